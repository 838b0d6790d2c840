#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "transcription/whisper_transcript.hpp"

namespace tobrel::transcription {
namespace {

using nlohmann::json;

json token(const char* text, int from, int to) { return {{"text", text}, {"offsets", {{"from", from}, {"to", to}}}}; }

json segment(const char* text, int from, int to, json tokens = json::array()) {
  return {{"text", text}, {"offsets", {{"from", from}, {"to", to}}}, {"tokens", std::move(tokens)}};
}

std::vector<std::string> word_texts(const TranscriptLine& line) {
  std::vector<std::string> out;
  for (const auto& w : line.words) out.push_back(w.text);
  return out;
}

TEST(WhisperTranscript, StripSpecialTokens) {
  const std::pair<const char*, const char*> cases[] = {
      {"[_BEG_] hello", " hello"}, {"word[_TT_150]", "word"},  {"[_] x", "[_] x"},
      {"[_tt_1] x", "[_tt_1] x"},  {"[_BEG_ x", "[_BEG_ x"},  {"a [_B-1] b [_C_]", "a [_B-1] b "},
      {"[inaudible]", "[inaudible]"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_special_tokens(in), out) << in;
}

TEST(WhisperTranscript, TokensBecomeWords) {
  struct Case {
    const char* name;
    json tokens;
    std::vector<std::string> words;
    double last_end;
  };
  const Case cases[] = {
      {"leading spaces and stops", json::array({token(" Hello", 0, 300), token(",", 300, 350), token(" world", 400, 700), token(".", 700, 750)}),
       {"Hello,", "world."}, 10.75},
      {"joined apostrophe", json::array({token(" don", 0, 200), token("'t", 200, 300)}), {"don't"}, 10.3},
      {"new word after a stop", json::array({token(" end.", 0, 200), token("Next", 250, 400)}), {"end.", "Next"}, 10.4},
      {"unclosed bracket", json::array({token(" [inaudible", 0, 200), token(" speech]", 200, 500)}), {"[inaudible speech]"}, 10.5},
      {"control tokens", json::array({token("[_BEG_]", 0, 0), token(" so", 0, 200), token("[_TT_150]", 200, 900)}), {"so"}, 10.9},
      {"blank token skipped", json::array({token(" ", 0, 100), token(" yes", 100, 200)}), {"yes"}, 10.2},
      {"tokens not an array", json("nope"), {}, 0.0},
  };
  for (const auto& c : cases) {
    const json doc = {{"transcription", json::array({segment(" Some text ", 0, 1000, c.tokens)})}};
    const auto lines = parse_whisper_json(doc, 10.0, 1);
    ASSERT_TRUE(lines) << c.name;
    ASSERT_EQ(lines->size(), 1u) << c.name;
    EXPECT_EQ(word_texts(lines->front()), c.words) << c.name;
    if (!c.words.empty()) { EXPECT_DOUBLE_EQ(lines->front().words.back().end_secs, c.last_end) << c.name; }
  }
}

TEST(WhisperTranscript, SpeakerLabels) {
  struct Case {
    const char* name;
    uint32_t subjects;
    std::vector<const char*> texts;
    std::vector<std::string> speakers;
  };
  const Case cases[] = {
      {"interviewer question", 1, {"[SPEAKER_TURN] Where were you?", "At home"}, {"INTVW", "SUBJ"}},
      {"turn without a question", 1, {"[SPEAKER_TURN] I was home"}, {"SUBJ"}},
      {"two subjects", 2, {"First", "[SPEAKER_TURN] Second", "[SPEAKER_TURN] Third"}, {"SUBJ-1", "SUBJ-2", "SUBJ-1"}},
      {"marker alone changes nobody", 2, {"First", "[SPEAKER_TURN]", "Still first"}, {"SUBJ-1", "SUBJ-1"}},
      {"three subjects wrap", 3, {"[SPEAKER_TURN] a", "[SPEAKER_TURN] b", "[SPEAKER_TURN] c", "[SPEAKER_TURN] d"},
       {"SUBJ-1", "SUBJ-2", "SUBJ-3", "SUBJ-1"}},
  };
  for (const auto& c : cases) {
    json segments = json::array();
    for (const char* t : c.texts) segments.push_back(segment(t, 0, 1000));
    const auto lines = parse_whisper_json({{"transcription", segments}}, 0.0, c.subjects);
    ASSERT_TRUE(lines) << c.name;
    std::vector<std::string> speakers;
    for (const auto& l : *lines) speakers.push_back(l.speaker);
    EXPECT_EQ(speakers, c.speakers) << c.name;
    for (const auto& l : *lines) {
      EXPECT_EQ(l.is_interviewer, l.speaker == "INTVW") << c.name;
      EXPECT_EQ(l.flagged_for_review, l.is_interviewer) << c.name;
      EXPECT_EQ(l.text.find("[SPEAKER_TURN]"), std::string::npos) << c.name;
    }
  }
}

TEST(WhisperTranscript, MissingOrEmptyArrays) {
  for (const json& doc : {json::object(), json({{"transcription", "x"}}), json::array()}) {
    const auto lines = parse_whisper_json(doc, 0.0, 1);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error(), "No transcription array in Whisper output");
  }
  const auto empty = parse_whisper_json({{"transcription", json::array()}}, 5.0, 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Ill-typed members read as empty text and zero times.
  const auto odd = parse_whisper_json({{"transcription", json::array({{{"text", "Hi"}, {"offsets", {{"from", -5}, {"to", "x"}}}}})}}, 2.0, 1);
  ASSERT_TRUE(odd);
  ASSERT_EQ(odd->size(), 1u);
  EXPECT_DOUBLE_EQ(odd->front().start_secs, 2.0);
  EXPECT_DOUBLE_EQ(odd->front().end_secs, 2.0);
}

TranscriptLine line_of(const char* text, std::vector<TranscriptWord> words, double start, double end) {
  TranscriptLine line;
  line.text = text;
  line.speaker = "SUBJ";
  line.words = std::move(words);
  line.start_secs = start;
  line.end_secs = end;
  return line;
}

TEST(WhisperTranscript, SplitsLinesAtSentenceEnds) {
  const auto two = split_line_at_sentences(line_of(
      "We went home. Then we slept.",
      {{"We", 1.0, 1.2}, {"went", 1.3, 1.5}, {"home.", 1.6, 2.0}, {"Then", 3.0, 3.2}, {"we", 3.3, 3.4}, {"slept.", 3.5, 4.0}}, 0.5,
      4.5));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].text, "We went home.");
  EXPECT_DOUBLE_EQ(two[0].start_secs, 0.5);
  EXPECT_DOUBLE_EQ(two[0].end_secs, 2.0);
  EXPECT_EQ(word_texts(two[0]), (std::vector<std::string>{"We", "went", "home."}));
  EXPECT_EQ(two[1].text, "Then we slept.");
  EXPECT_DOUBLE_EQ(two[1].start_secs, 3.0);
  EXPECT_DOUBLE_EQ(two[1].end_secs, 4.5);
  EXPECT_EQ(two[1].speaker, "SUBJ");

  // The next word starts before the sentence's last word ends: no split.
  const auto overlap = line_of("Home. Then.", {{"Home.", 1.0, 2.0}, {"Then.", 1.9, 2.5}}, 1.0, 2.5);
  EXPECT_EQ(split_line_at_sentences(overlap), std::vector<TranscriptLine>{overlap});

  // A word missing from the text leaves the line whole.
  const auto missing = line_of("Home. Later.", {{"Home.", 1.0, 1.5}, {"Then.", 2.0, 2.5}}, 1.0, 2.5);
  EXPECT_EQ(split_line_at_sentences(missing), std::vector<TranscriptLine>{missing});

  // A piece with no duration falls back to the remaining split points.
  const auto fallback = split_line_at_sentences(line_of(
      "One. Two. Three.", {{"One.", 1.0, 1.5}, {"Two.", 1.5, 1.5}, {"Three.", 2.0, 2.5}}, 1.0, 3.0));
  ASSERT_EQ(fallback.size(), 2u);
  EXPECT_EQ(fallback[0].text, "One.");
  EXPECT_EQ(fallback[1].text, "Two. Three.");

  // Splitting runs inside the parser too.
  const json doc = {{"transcription", json::array({segment(" Yes. No way.", 0, 2000,
                                                           json::array({token(" Yes.", 0, 400), token(" No", 600, 800),
                                                                        token(" way.", 800, 1200)}))})}};
  const auto lines = parse_whisper_json(doc, 0.0, 1);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].text, "Yes.");
  EXPECT_EQ((*lines)[1].text, "No way.");
}

}  // namespace
}  // namespace tobrel::transcription
