/*
 * Checks what transcript_health counts in an interview group and the one-line note
 * transcript_health_note makes of it. Groups are built in memory by line and with_lines, so an
 * expected figure can be worked out from the times beside it. The first three tests cover line and
 * word counts, the shares that bring the re-transcribe advice, and speech-map time without words.
 * The last keeps a SpokenWordIndex alive and checks that indexed groups and an altered copy get
 * their own counts.
 */
#include <gtest/gtest.h>

#include "export/text/transcript_health.hpp"
#include "transcription/sentence_rules.hpp"

namespace tobrel::export_ {
namespace {

using transcription::TranscriptWord;

TranscriptLine line(double start, double end, std::vector<TranscriptWord> words = {}, bool interviewer = false) {
  TranscriptLine l;
  l.start_secs = start;
  l.end_secs = end;
  l.words = std::move(words);
  l.is_interviewer = interviewer;
  return l;
}

ExportGroup with_lines(std::vector<TranscriptLine> lines) {
  ExportGroup g;
  g.transcript = ExportTranscript{"complete", std::move(lines)};
  return g;
}

TEST(TranscriptHealth, CountsLinesAndWords) {
  EXPECT_EQ(transcript_health(ExportGroup{}), TranscriptHealth{});
  EXPECT_EQ(transcript_health_note(ExportGroup{}), std::nullopt);
  EXPECT_EQ(transcript_health_note(with_lines({})), std::nullopt);

  struct Case {
    const char* name;
    std::vector<TranscriptLine> lines;
    uint64_t grid, counted, zero, following, back_to_back;
  };
  // A line's length may miss 2.0 s slightly: 10-12.0005 is 0.5 ms over and counts, 10-12.002 is 2
  // ms over and does not. In the accents case, "42" starts and ends at 0.1 (zero 1); two words
  // have a predecessor, but only "42" starts where the last one ended (back_to_back 1). In the
  // last case "two" follows "one" across the uncounted "--", its 0.5 ms gap still back to back,
  // while "three" opens a new line and follows nothing.
  const std::vector<Case> cases = {
      {"10.000-12.0005 is on the grid", {line(10.000, 12.0005)}, 1, 0, 0, 0, 0},
      {"10-12.002 is not", {line(10, 12.002)}, 0, 0, 0, 0, 0},
      {"punctuation alone is no word",
       {line(0, 1, {{"—", 0, 0.1}, {"...", 0.1, 0.2}, {"[laughs]", 0.2, 0.3}, {" ", 0.3, 0.4}, {"", 0.4, 0.5}})},
       0, 0, 0, 0, 0},
      {"letters, digits and accents are",
       {line(0, 1, {{"é", 0, 0.1}, {"42", 0.1, 0.1}, {"¿Qué?", 0.5, 0.6}})}, 0, 3, 1, 2, 1},
      {"words are counted within their line",
       {line(0, 3, {{"one", 0, 1}, {"--", 1, 1}, {"two", 1.0005, 2}}), line(3, 4, {{"three", 2, 3}})}, 0, 3, 0, 1, 1},
  };
  for (const auto& c : cases) {
    const auto h = transcript_health(with_lines(c.lines));
    EXPECT_EQ(h.subject_lines, c.lines.size()) << c.name;
    EXPECT_EQ(h.grid_lines, c.grid) << c.name;
    EXPECT_EQ(h.counted_words, c.counted) << c.name;
    EXPECT_EQ(h.zero_duration_words, c.zero) << c.name;
    EXPECT_EQ(h.following_words, c.following) << c.name;
    EXPECT_EQ(h.back_to_back_words, c.back_to_back) << c.name;
  }

  // Interviewer lines count only towards having word timings.
  auto asked = with_lines({line(0, 2, {{"Why?", 0, 1}}, true)});
  const auto h = transcript_health(asked);
  EXPECT_EQ(h.subject_lines, 0u);
  EXPECT_EQ(h.counted_words, 0u);
  EXPECT_TRUE(h.has_word_timings);
  // With no subject lines or words both shares would divide by zero; the note must print them as
  // 0.0%.
  EXPECT_EQ(transcript_health_note(asked),
            "transcript health: 0.0% of 0 subject lines on a flat 2.0s grid · 0.0% of 0 words zero-duration");
}

TEST(TranscriptHealth, NoteAndAdvice) {
  const std::string advice =
      " — word-precision on this transcript is precision about noise; re-transcribe recommended (↻)";
  // Half of four lines on the grid: the advice.
  auto half = with_lines({line(0, 2, {{"a", 0, 1}}), line(2, 4), line(4, 5), line(5, 6.5)});
  EXPECT_EQ(transcript_health_note(half),
            "transcript health: 50.0% of 4 subject lines on a flat 2.0s grid · 0.0% of 1 words zero-duration" + advice);

  // 49 of 100 lines on the grid and 9 of 100 words without length: no advice.
  std::vector<TranscriptLine> lines;
  for (int i = 0; i < 100; ++i) {
    const double t = 10.0 * i;
    lines.push_back(line(t, t + (i < 49 ? 2.0 : 3.0), {{"word", t, i < 9 ? t : t + 0.5}}));
  }
  EXPECT_EQ(transcript_health_note(with_lines(lines)),
            "transcript health: 49.0% of 100 subject lines on a flat 2.0s grid · 9.0% of 100 words zero-duration");
  // One more word without length reaches a tenth.
  lines[9].words[0].end_secs = lines[9].words[0].start_secs;
  // Index 9 was the first word with a length, so clearing it makes 10 of 100. The grid share stays
  // at 49%, which shows that the word share alone brings the advice.
  EXPECT_EQ(transcript_health_note(with_lines(lines)),
            "transcript health: 49.0% of 100 subject lines on a flat 2.0s grid · 10.0% of 100 words zero-duration" +
                advice);

  // A line-granular transcript gets no advice, however flat its grid.
  EXPECT_EQ(transcript_health_note(with_lines({line(0, 2), line(2, 4)})),
            "transcript health: 100.0% of 2 subject lines on a flat 2.0s grid · no word timings (line-granular "
            "transcript)");
}

TEST(TranscriptHealth, SpeechWithoutWords) {
  struct Case {
    double speech_end;
    uint64_t runs;
    double secs;
  };
  // Words cover 0-1 s; the interviewer's line covers 20-21 s.
  for (const Case& c : std::vector<Case>{{5.9, 0, 0}, {6.0, 1, 5.0}, {27.0, 2, 25.0}}) {
    // Speech to 5.9 leaves 1-5.9, 4.9 s, which is too short to count; to 6.0 it leaves exactly 5.0
    // s, one run. To 27.0 the interviewer's line splits the rest into 1-20 and 21-27, so 19 + 6 =
    // 25 s in two runs. The interviewer, empty and backwards entries must add nothing.
    auto g = with_lines({line(0, 1, {{"Hello", 0, 1}}), line(20, 21, {{"And?", 20, 21}}, true)});
    g.speech_map_entries = {{0, c.speech_end, "subject_speech"},
                            {21, 30, "likely_interviewer"},
                            {c.speech_end, c.speech_end, "subject_speech"},
                            {8, 7, "subject_speech"}};
    const auto h = transcript_health(g);
    EXPECT_EQ(h.unworded_runs, c.runs) << c.speech_end;
    EXPECT_NEAR(h.unworded_secs, c.secs, 1e-9) << c.speech_end;
  }
  auto g = with_lines({line(0, 1, {{"Hello", 0, 1}})});
  // The two entries touch at 6, so they make one run of 5 + 6.5 = 11.5 s rather than two.
  g.speech_map_entries = {{1, 6, "subject_speech"}, {6, 12.5, "subject_speech"}};
  EXPECT_EQ(transcript_health_note(g),
            "transcript health: 0.0% of 1 subject lines on a flat 2.0s grid · 0.0% of 1 words zero-duration · 11.5s of "
            "audio the speech map calls speech has no transcript word in it (1 run)");
}

// An export asks for every clip it cuts: while an index holds the groups, the health counted
// once, each group its own, and a copy outside the index counted afresh.
TEST(TranscriptHealth, IndexedGroupsCountOnce) {
  auto a = with_lines({line(0, 2, {{"One", 0, 0.5}, {"two", 0.5, 0.5}}), line(3, 5, {{"And?", 3, 4}}, true)});
  a.speech_map_entries = {{6, 12, "subject_speech"}};
  auto b = with_lines({line(0, 1, {{"Hello", 0, 1}})});
  const TranscriptHealth plain_a = transcript_health(a), plain_b = transcript_health(b);
  // If both groups had equal health, an answer taken from the wrong group would go unseen below.
  ASSERT_NE(plain_a, plain_b);
  const std::vector<ExportGroup> groups{a, b};
  // The index has to stay in scope for the checks that follow. Being declared after groups, it is
  // also destroyed before them.
  const SpokenWordIndex index(groups);
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(transcript_health(groups[0]), plain_a);
    EXPECT_EQ(transcript_health(groups[1]), plain_b);
  }
  // The copy differs from the indexed group only in its speech map, so an answer looked up by
  // content such as the transcript would wrongly give it the 1 run of 6-12.
  ExportGroup changed = groups[0];
  changed.speech_map_entries.clear();
  EXPECT_EQ(transcript_health(changed).unworded_runs, 0u);
  EXPECT_EQ(transcript_health(groups[0]).unworded_runs, 1u);
}

}  // namespace
}  // namespace tobrel::export_
