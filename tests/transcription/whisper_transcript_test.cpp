/*
 * Feeds small Whisper documents, built in memory, to the transcript parser and compares the lines
 * that come back. Token text is joined into words, turn signals choose the speaker, times are held
 * in order, and a line is split where a sentence ends. Marker stripping, control-character
 * escaping and the sentence split are also called directly, so a failure there can be told from
 * one in the parser.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>

#include "transcription/whisper_transcript.hpp"

namespace tobrel::transcription {
namespace {

using nlohmann::json;

// Offsets are milliseconds, to which the parser adds its start in seconds: a token that ends at
// 400 with a start of 10 s ends at 10.4.
json token(const char* text, int from, int to) { return {{"text", text}, {"offsets", {{"from", from}, {"to", to}}}}; }

json segment(const char* text, int from, int to, json tokens = json::array()) {
  return {{"text", text}, {"offsets", {{"from", from}, {"to", to}}}, {"tokens", std::move(tokens)}};
}

std::vector<std::string> word_texts(const TranscriptLine& line) {
  std::vector<std::string> out;
  for (const auto& w : line.words) out.push_back(w.text);
  return out;
}

// In these cases a marker goes when it opens with a bracket and underscore, is closed, and holds
// capitals, digits and underscores: [_TT_150] goes, while [_tt_1], [_B-1] and the unclosed [_BEG_
// stay. Spaces round it are kept, as a token's leading space decides whether it starts a new word.
TEST(WhisperTranscript, StripSpecialTokens) {
  const std::pair<const char*, const char*> cases[] = {
      {"[_BEG_] hello", " hello"}, {"word[_TT_150]", "word"},  {"[_] x", "[_] x"},
      {"[_tt_1] x", "[_tt_1] x"},  {"[_BEG_ x", "[_BEG_ x"},  {"a [_B-1] b [_C_]", "a [_B-1] b "},
      {"[inaudible]", "[inaudible]"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_special_tokens(in), out) << in;
}

// A token with a leading space opens a word and one without joins the word before, so don and 't
// make don't. Two cases break that rule: after a stop, Next is a word of its own without a space,
// and an open bracket holds [inaudible speech] together across one.
TEST(WhisperTranscript, TokensBecomeWords) {
  struct Case {
    const char* name;
    json tokens;
    std::vector<std::string> words;
    double last_end;
  };
  // A control token adds no text but still moves the end of the word before it: so ends at 200 ms,
  // and [_TT_150] carries the word on to 900 ms, hence 10.9.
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
    // The text holds none of the words in the table, so the sentence split cannot find them and
    // leaves one line, even where end. is followed by Next.
    const json doc = {{"transcription", json::array({segment(" Some text ", 0, 1000, c.tokens)})}};
    const auto lines = parse_whisper_json(doc, 10.0, 1);
    ASSERT_TRUE(lines) << c.name;
    ASSERT_EQ(lines->size(), 1u) << c.name;
    EXPECT_EQ(word_texts(lines->front()), c.words) << c.name;
    // The case with no words must not reach back(), which is undefined on an empty vector; its 0.0
    // is a filler.
    if (!c.words.empty()) { EXPECT_DOUBLE_EQ(lines->front().words.back().end_secs, c.last_end) << c.name; }
  }
}

// With one subject, a question after a turn is the interviewer's, and the next line without a
// marker is the subject's again. With more subjects each turn moves to the next number and wraps
// after the last. A marker on the first line moves nothing, so three subjects give a to d the
// numbers 1, 2, 3, 1; a marker with no text yields no line and no turn.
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

// What the real whisper-cli writes beside the text marker: stereo diarisation's louder channel
// per segment ("?" when it cannot tell) and a speaker-turn model's flag on the segment before a
// turn.
TEST(WhisperTranscript, TurnSignalsOfTheRealProgram) {
  struct Seg {
    const char* text;
    const char* speaker;  // nullptr: no member
    bool turn_next;
  };
  struct Case {
    const char* name;
    uint32_t subjects;
    std::vector<Seg> segments;
    std::vector<std::string> speakers;
  };
  // A change is measured against the last known channel: a and b on 0 are SUBJ-1, c on 1 turns to
  // SUBJ-2, the ? of d keeps it, and e on 0 turns back. A flag and a marker at the same place must
  // count once, since two turns among two subjects would bring b back to SUBJ-1.
  const Case cases[] = {
      {"channel changes", 2, {{"a", "0", false}, {"b", "0", false}, {"c", "1", false}, {"d", "?", false}, {"e", "0", false}},
       {"SUBJ-1", "SUBJ-1", "SUBJ-2", "SUBJ-2", "SUBJ-1"}},
      {"mono: every segment unknown", 2, {{"a", "?", false}, {"b", "?", false}}, {"SUBJ-1", "SUBJ-1"}},
      {"first channel is no turn", 2, {{"a", "1", false}, {"b", "1", false}}, {"SUBJ-1", "SUBJ-1"}},
      {"turn after a flagged segment", 2, {{"a", nullptr, false}, {"b", nullptr, true}, {"c", nullptr, false}},
       {"SUBJ-1", "SUBJ-1", "SUBJ-2"}},
      {"flag on an empty segment still turns", 2, {{"a", nullptr, false}, {"", nullptr, true}, {"b", nullptr, false}},
       {"SUBJ-1", "SUBJ-2"}},
      {"flag and marker are one turn", 2, {{"a", nullptr, true}, {"[SPEAKER_TURN] b", nullptr, false}}, {"SUBJ-1", "SUBJ-2"}},
      {"one subject: the question after a turn", 1, {{"I was there.", nullptr, true}, {"Where?", nullptr, false}},
       {"SUBJ", "INTVW"}},
  };
  for (const auto& c : cases) {
    json segments = json::array();
    for (const auto& seg : c.segments) {
      json j = segment(seg.text, 0, 1000);
      if (seg.speaker) j["speaker"] = seg.speaker;
      j["speaker_turn_next"] = seg.turn_next;
      segments.push_back(std::move(j));
    }
    const auto lines = parse_whisper_json({{"transcription", segments}}, 0.0, c.subjects);
    ASSERT_TRUE(lines) << c.name;
    std::vector<std::string> speakers;
    for (const auto& l : *lines) speakers.push_back(l.speaker);
    EXPECT_EQ(speakers, c.speakers) << c.name;
  }
}

TEST(WhisperTranscript, TimesHeldInsideTheAudioAndTheirLine) {
  using Span = std::pair<double, double>;
  struct Case {
    const char* name;
    json segment;
    std::optional<double> audio_secs;
    Span line;
    std::vector<Span> words;
  };
  // The start of 10 s plus 5 s of audio sets a ceiling of 15. Words are then held inside their
  // line: x from 500 to 1500 ms in a line from 1000 becomes 11.0 to 11.5. A joined word takes the
  // end of its last piece, so don't would end at 1100 ms, before its start at 1200, and is raised
  // to 11.2.
  const Case cases[] = {
      // As the real program writes it: the segment ends at its 28 s timestamp on 5 s of audio.
      {"past the audio's end",
       segment(" Past the end", 2200, 28000,
               json::array({token(" Past", 2200, 7190), token(" the", 7190, 7190), token(" end", 7190, 7190),
                            token("[_TT_1400]", 28000, 28000)})),
       5.0, {12.2, 15.0}, {{12.2, 15.0}, {15.0, 15.0}, {15.0, 15.0}}},
      {"wholly past the audio", segment(" Late", 6000, 7000, json::array({token(" Late", 6000, 7000)})), 5.0,
       {15.0, 15.0}, {{15.0, 15.0}}},
      {"segment running backwards", segment(" Back", 3000, 1000, json::array({token(" Back", 3000, 3500)})),
       std::nullopt, {13.0, 13.0}, {{13.0, 13.0}}},
      {"tokens outside their line or backwards",
       segment(" x y", 1000, 2000, json::array({token(" x", 500, 1500), token(" y", 1800, 1600)})), std::nullopt,
       {11.0, 12.0}, {{11.0, 11.5}, {11.8, 11.8}}},
      {"a joined piece ending before its word began",
       segment(" don't", 1000, 2000, json::array({token(" don", 1200, 1400), token("'t", 1000, 1100)})), 5.0,
       {11.0, 12.0}, {{11.2, 11.2}}},
      {"no audio length: only the order", segment(" Long", 0, 28000, json::array({token(" Long", 0, 28000)})),
       std::nullopt, {10.0, 38.0}, {{10.0, 38.0}}},
  };
  for (const auto& c : cases) {
    const auto lines = parse_whisper_json({{"transcription", json::array({c.segment})}}, 10.0, 1, c.audio_secs);
    ASSERT_TRUE(lines) << c.name;
    ASSERT_EQ(lines->size(), 1u) << c.name;
    const auto& line = lines->front();
    EXPECT_DOUBLE_EQ(line.start_secs, c.line.first) << c.name;
    EXPECT_DOUBLE_EQ(line.end_secs, c.line.second) << c.name;
    ASSERT_EQ(line.words.size(), c.words.size()) << c.name;
    for (size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_DOUBLE_EQ(line.words[i].start_secs, c.words[i].first) << c.name << " word " << i;
      EXPECT_DOUBLE_EQ(line.words[i].end_secs, c.words[i].second) << c.name << " word " << i;
    }
  }
}

TEST(WhisperTranscript, RawControlCharactersInStringsEscaped) {
  // JSON allows raw tabs and line breaks between values but not inside a string, so the escaper
  // has to follow quotes and backslashes to know where it is. In the second case the result reads
  // as the escape for a line feed and then the letter b.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"t\":\"a\tb\"}", "{\"t\":\"a\\u0009b\"}"},
      {"{\n\t\"t\": \"a\nb\"\n}", "{\n\t\"t\": \"a\\u000ab\"\n}"},  // layout outside strings stays
      {"{\"t\":\"q\\\"\r\"}", "{\"t\":\"q\\\"\\u000d\"}"},         // after an escaped quote, still inside
      {"{\"t\":\"b\\\\\"\n}", "{\"t\":\"b\\\\\"\n}"},               // an escaped backslash ends nothing
      {"{\"t\":\"a\\u0009\"}", "{\"t\":\"a\\u0009\"}"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(escape_raw_controls(in), out) << in;
    EXPECT_TRUE(json::accept(escape_raw_controls(in))) << in;
  }
  EXPECT_EQ(json::parse(escape_raw_controls("{\"t\":\"a\tb\nc\"}"))["t"], "a\tb\nc");
}

TEST(WhisperTranscript, MissingOrEmptyArrays) {
  for (const json& doc : {json::object(), json({{"transcription", "x"}}), json::array()}) {
    const auto lines = parse_whisper_json(doc, 0.0, 1);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error(), "No transcription array in Whisper output");
  }
  // An empty array is a valid result with no lines, unlike a missing one.
  const auto empty = parse_whisper_json({{"transcription", json::array()}}, 5.0, 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Ill-typed members read as empty text and zero times.
  const auto odd = parse_whisper_json({{"transcription", json::array({{{"text", "Hi"}, {"offsets", {{"from", -5}, {"to", "x"}}}}})}}, 2.0, 1);
  ASSERT_TRUE(odd);
  ASSERT_EQ(odd->size(), 1u);
  // The negative start counts as zero too; otherwise the line would begin at 1.995.
  EXPECT_DOUBLE_EQ(odd->front().start_secs, 2.0);
  EXPECT_DOUBLE_EQ(odd->front().end_secs, 2.0);
}

// The line's own times are given apart from its words', so a test can tell which of the two a
// piece took.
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
  // The outer pieces keep the line's own 0.5 and 4.5, while the cut takes the word times: home.
  // ends at 2.0 and Then starts at 3.0, which leaves the pause in neither piece.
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
  // Cutting after both One. and Two. would leave Two. running from 1.5 to 1.5, so only the first
  // cut is kept and Two. stays with Three.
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
