/*
 * These tests run clip windows against short transcripts and check how the edges move onto the
 * subject's speech and which notes explain it. Most transcripts are text fragments that
 * interview() turns into a group, and refine_clip_edges then returns the new window and appends
 * its notes. A randomized test checks that a window is never widened or emptied, and the last
 * tests cover the limit on a tail's breath and the test for a stretch filled by questions.
 * Registered tail spans are state shared between calls, so a test that adds some must clear them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "export/passes/clip_edges.hpp"
#include "export/passes/loudness.hpp"
#include "export/support/transcript_kit.hpp"
#include "transcription/sentence_rules.hpp"

namespace tobrel::export_ {
namespace {

using test::interview;

// Ana answers at 6.0 after a question that runs 1.0-5.8.
constexpr const char* k_question_then_answer = R"(
  {"is_interviewer":true,"start_secs":1,"end_secs":5.8,"text":"So what happened then?","words":[
    {"text":"So","start_secs":1,"end_secs":1.5},{"text":"what","start_secs":1.6,"end_secs":3},
    {"text":"happened then?","start_secs":3.1,"end_secs":5.8}]},
  {"start_secs":6,"end_secs":7.2,"text":"I went.","words":[
    {"text":"I","start_secs":6,"end_secs":6.5},{"text":"went.","start_secs":6.6,"end_secs":7.2}]})";

// A question in two lines with a 2 s silence between them; Ana answers at 10.5.
constexpr const char* k_question_with_silence = R"(
  {"is_interviewer":true,"start_secs":0,"end_secs":4,"text":"Tell me","words":[
    {"text":"Tell","start_secs":0,"end_secs":2},{"text":"me","start_secs":2,"end_secs":4}]},
  {"is_interviewer":true,"start_secs":6,"end_secs":10.4,"text":"about it","words":[
    {"text":"about","start_secs":6,"end_secs":8},{"text":"it","start_secs":8,"end_secs":10.4}]},
  {"start_secs":10.5,"end_secs":12,"text":"Well okay.","words":[
    {"text":"Well","start_secs":10.5,"end_secs":11},{"text":"okay.","start_secs":11.2,"end_secs":12}]})";

// Differs from the transcript above only in the pause between the question's lines, 0.5 s here
// (4.0 to 4.5) against 2 s. The answer stays at 10.5, so a different result comes from the pause
// alone.
constexpr const char* k_question_running_on = R"(
  {"is_interviewer":true,"start_secs":0,"end_secs":4,"text":"Tell me","words":[
    {"text":"Tell","start_secs":0,"end_secs":2},{"text":"me","start_secs":2,"end_secs":4}]},
  {"is_interviewer":true,"start_secs":4.5,"end_secs":10.4,"text":"about it","words":[
    {"text":"about","start_secs":4.5,"end_secs":8},{"text":"it","start_secs":8,"end_secs":10.4}]},
  {"start_secs":10.5,"end_secs":12,"text":"Well okay.","words":[
    {"text":"Well","start_secs":10.5,"end_secs":11},{"text":"okay.","start_secs":11.2,"end_secs":12}]})";

// The case opens its clip at 1, which puts the answer at 18 a full 17 s away, beyond the 15 s
// search.
constexpr const char* k_question_no_answer_near = R"(
  {"is_interviewer":true,"start_secs":0,"end_secs":4,"text":"Tell me","words":[
    {"text":"Tell","start_secs":0,"end_secs":2},{"text":"me","start_secs":2,"end_secs":4}]},
  {"start_secs":18,"end_secs":19,"text":"Yes.","words":[{"text":"Yes.","start_secs":18,"end_secs":19}]})";

// Ana speaks 3.5-5.0 and 4.5-6.0 in the variants; a "likely_interviewer" stretch 0-3.
constexpr const char* k_answer_at_3_5 =
    R"({"start_secs":3.5,"end_secs":5,"text":"Right.","words":[{"text":"Right.","start_secs":3.5,"end_secs":5}]})";
// For a clip that opens at 2, this answer is 2.5 s away and out of the 2 s reach, while the one at
// 3.5 is 1.5 s away and within it.
constexpr const char* k_answer_at_4_5 =
    R"({"start_secs":4.5,"end_secs":6,"text":"Right.","words":[{"text":"Right.","start_secs":4.5,"end_secs":6}]})";
// An entry of the speech map, not a transcript line: no words of the interviewer exist here, only
// the classification of the sound.
constexpr const char* k_other_voice = R"({"start_secs":0,"end_secs":3,"classification":"likely_interviewer"})";

// Ana's last word ends at 20.0; the interviewer cuts in 0.1 s later, or 2.3 s later.
constexpr const char* k_next_word_close = R"(
  {"start_secs":19,"end_secs":20,"text":"That was it.","words":[
    {"text":"That","start_secs":19,"end_secs":19.4},{"text":"was it.","start_secs":19.5,"end_secs":20}]},
  {"is_interviewer":true,"start_secs":20.1,"end_secs":21,"text":"And?","words":[
    {"text":"And?","start_secs":20.1,"end_secs":21}]})";
// A tail at 20.3 stops 2 s short of the next word, so it may stay as a breath. With the closer
// word at 20.1 the same tail would run into the interviewer.
constexpr const char* k_next_word_far = R"(
  {"start_secs":19,"end_secs":20,"text":"That was it.","words":[
    {"text":"That","start_secs":19,"end_secs":19.4},{"text":"was it.","start_secs":19.5,"end_secs":20}]},
  {"is_interviewer":true,"start_secs":22.3,"end_secs":23,"text":"And?","words":[
    {"text":"And?","start_secs":22.3,"end_secs":23}]})";

// How far the opening guard looks for the subject depends on what the clip opens on. In a question
// that runs on it is 15 s, so an answer 9 s away is used. After a 2 s silence in the question it
// is 6 s, and the same answer is out of reach. On another voice it is 2 s.
TEST(ClipEdges, RefinesEdgesWithTheirNotes) {
  struct Case {
    const char* label;
    std::string lines, speech_map;
    double start, end;
    std::pair<double, double> want;
    std::vector<std::string> notes;
  };
  // Each row gives the transcript, the speech map, the window passed in, the window expected and
  // the notes. In the first, 2 lies inside the question 1.0-5.8 and Ana's first word is at 6, so 4
  // s go. Away from other speech, a head 0.3 s early snaps to the word, but one 0.7 s early is
  // left where it is.
  const Case cases[] = {
      {"start 4 s inside a question", k_question_then_answer, "", 2, 7.2, {6, 7.2},
       {"INFO — Ana: opening guard (question) trimmed 4.000s forward off an interviewer question"}},
      {"answer 9 s away past a 2 s silence", k_question_with_silence, "", 1.5, 12, {1.5, 12},
       {"INFO — Ana: clip opens inside an interviewer question and no subject onset within 6.0s — left alone"}},
      {"answer 9 s away, the question running on", k_question_running_on, "", 1.5, 12, {10.5, 12},
       {"INFO — Ana: opening guard (question) trimmed 9.000s forward off an interviewer question"}},
      {"no answer within 15 s", k_question_no_answer_near, "", 1, 19, {1, 19},
       {"INFO — Ana: clip opens inside an interviewer question and no subject onset within 15.0s — left alone"}},
      {"other voice, answer 1.5 s later", k_answer_at_3_5, k_other_voice, 2, 5, {3.5, 5},
       {"INFO — Ana: opening guard trimmed 1.500s forward off non-subject speech"}},
      {"other voice, answer 2.5 s later", k_answer_at_4_5, k_other_voice, 2, 6, {2, 6},
       {"INFO — Ana: clip opens on non-subject speech and no subject onset within 2.0s — left alone"}},
      {"0.3 s before the first word", k_answer_at_3_5, "", 3.2, 5, {3.5, 5},
       {"INFO — Ana: head snapped 0.300s forward onto speech"}},
      {"0.7 s before the first word", k_answer_at_3_5, "", 2.8, 5, {2.8, 5}, {}},
      {"tail into the next word", k_next_word_close, "", 19, 20.3, {19, 20},
       {"INFO — Ana: tail snapped 0.300s back onto speech"}},
      {"tail as a breath", k_next_word_far, "", 19, 20.3, {19, 20.3},
       {"INFO — Ana — tail left as a breath 0.300s past the last word at 20.000s — the next transcript word bounds "
        "it (EI-12)"}},
      {"tail gap under 1 ms", k_next_word_far, "", 19, 20.0005, {19, 20.0005}, {}},
      {"inverted window", k_next_word_far, "", 20, 19, {20, 19}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto group = interview(c.lines, c.speech_map);
    std::vector<std::string> notes;
    const auto got = refine_clip_edges(group, notes, c.start, c.end);
    EXPECT_DOUBLE_EQ(got.first, c.want.first);
    EXPECT_DOUBLE_EQ(got.second, c.want.second);
    // The whole list is compared, so a row with no notes also checks for silence: the head 0.7 s
    // early, the tail gap under 1 ms and the inverted window must add none. Being left alone after
    // a failed search does add one.
    EXPECT_EQ(notes, c.notes);
  }
}

TEST(ClipEdges, RegisteredTailIsNeitherSnappedNorNoted) {
  const auto group = interview(k_next_word_close);
  // The registry outlives a single test, so spans left by earlier code could otherwise decide this
  // result.
  clear_tail_registry();
  register_tail_span("g1", TailSpan{20.0, 20.25, -30, -20, 0});
  // Belongs to another group; the clip is in g1, whose own span ends at 20.25.
  register_tail_span("g2", TailSpan{20.0, 20.6, -30, -20, 0});
  std::vector<std::string> notes;
  EXPECT_EQ(refine_clip_edges(group, notes, 19, 20.3), (std::pair<double, double>{19, 20.3}));  // 0.05 s past it
  EXPECT_TRUE(notes.empty());
  clear_tail_registry();
  // The same call without the registered span snaps the tail back to the last word's end, which
  // shows that the span alone held it at 20.3.
  EXPECT_EQ(refine_clip_edges(group, notes, 19, 20.3), (std::pair<double, double>{19, 20}));
}

TEST(ClipEdges, NeverLeavesTheGivenWindow) {
  // The fixed seed brings a failing round back when the same build is run again.
  std::mt19937 rng(58);
  std::uniform_real_distribution<double> pos(0, 60), len(0, 3), gap(-0.5, 2);
  std::bernoulli_distribution coin(0.3);
  for (int round = 0; round < 300; ++round) {
    ExportGroup group;
    group.id = "g1";
    group.subject_name = "Ana";
    group.transcript = ExportTranscript{};
    double t = pos(rng) / 10;
    for (int l = 0; l < 8; ++l) {
      TranscriptLine line;
      line.is_interviewer = coin(rng);
      for (int w = 0; w < 4; ++w) {
        // The gap can be negative, so words may overlap or start before the previous one, and
        // about three in ten have no length at all.
        const double s = t + gap(rng), e = s + len(rng) * (coin(rng) ? 0 : 1);
        line.words.push_back({coin(rng) ? "[laughs]" : "word.", s, e});
        // Keeps the running time from stepping back after a word that ends early.
        t = std::max(t, e);
      }
      // Taken from the first and last word, not from the extremes, so with overlapping words a
      // line can be shorter than the words it holds.
      line.start_secs = line.words.front().start_secs;
      line.end_secs = line.words.back().end_secs;
      group.transcript->lines.push_back(line);
    }
    if (coin(rng)) {
      const double a = pos(rng) / 2;
      group.speech_map_entries.push_back({a, a + len(rng) * 3, "likely_interviewer"});
    }
    // The window opens between 0 and 30 s and lasts up to 15 s, regardless of the words, so edges
    // fall inside words, in pauses and past the end of the transcript.
    const double a = pos(rng) / 2, b = a + len(rng) * 5;
    std::vector<std::string> notes;
    const auto [s, e] = refine_clip_edges(group, notes, a, b);
    if (a < b) {
      EXPECT_GE(s, a);
      EXPECT_LE(e, b);
      // Strictly less: the trims at the head and the tail together must not use up the clip.
      EXPECT_LT(s, e);
    } else {
      // A window with no length has to come back exactly as given.
      EXPECT_EQ(s, a);
      EXPECT_EQ(e, b);
    }
  }
}

TEST(ClipEdges, BreathLimit) {
  // A subject word 10.0-11.0 after one ending at 9.8; the next word at 11.3.
  constexpr const char* lines = R"(
    {"start_secs":9.5,"end_secs":11,"text":"so long","words":[
      {"text":"so","start_secs":9.5,"end_secs":9.8},{"text":"long","start_secs":10,"end_secs":11}]},
    {"start_secs":11.3,"end_secs":12,"text":"next","words":[{"text":"next","start_secs":11.3,"end_secs":12}]})";
  std::vector<ExportGroup> groups{interview(lines)};
  groups.push_back(groups[0]);
  groups[1].transcript->lines[0].is_interviewer = true;
  // Bound only after the last push_back, since growing the vector can move the groups and leave
  // earlier references dangling.
  const ExportGroup &group = groups[0], &asked = groups[1];
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A time that is not a number comes back as such and is not turned into a limit.
  EXPECT_TRUE(std::isnan(tail_breath_limit(group, nan)));
  struct Case {
    const ExportGroup* group;
    double t, want;
  };
  // The limit stays 0.02 s clear of the next word, so an end at 9.8 may reach 9.98 before "long"
  // at 10.0.
  const Case cases[] = {
      {&group, 9.8, 10.0 - 0.02},  // the next word is close
      {&group, 10.5, 11.28},       // inside a subject's word: its end, then up to the next word
      {&asked, 10.5, 10.5},        // inside the interviewer's word: the end stays
      {&group, 12, 12},            // no word after it
      {&group, 9.0, 9.48},         // nothing before: half a second, 0.02 s short of "so"
  };
  // Both passes must agree. The index is not handed to the function; the second pass just keeps
  // one built over these groups alive while the calls run, and it goes away with the pass.
  for (const bool indexed : {false, true}) {
    std::optional<SpokenWordIndex> index;
    if (indexed) index.emplace(groups);
    for (const auto& c : cases) EXPECT_NEAR(tail_breath_limit(*c.group, c.t), c.want, 1e-9) << c.t << " " << indexed;
  }
}

TEST(ClipEdges, InterviewerCoversStretch) {
  const std::vector<TimeSpan> q = {{0, 4}, {4.5, 8}, {10, 12}};
  struct Case {
    double a, b;
    bool want;
  };
  // Short holes between or after the questions are tolerated: 4 to 4.5 passes, and so does the 1 s
  // from 8 to 9. The 1.5 s up to 9.5 fails, as does the 2 s hole from 8 to 10. A stretch with no
  // question in it follows the same measure, so 0.9 s passes and 2 s fails.
  const Case cases[] = {{1, 8, true}, {1, 9, true}, {1, 9.5, false}, {1, 12, false}, {10.5, 13, true},
                        {3, 3, true}, {13, 13.9, true}, {13, 15, false}};
  for (const auto& c : cases) EXPECT_EQ(interviewer_covers_stretch(q, c.a, c.b), c.want) << c.a << " " << c.b;
  // Of the starts 0, 4.5 and 10, the 0 equals the lower bound and does not count, which leaves
  // 4.5. Once the fourth argument is 4.5 as well, that start is out too and the last argument
  // comes back. The last argument also wins when it is the smaller value, as with 1.
  EXPECT_EQ(min_value_in_range(q, 0, 10, 20, 99), 4.5);
  EXPECT_EQ(min_value_in_range(q, 0, 10, 4.5, 99), 99);
  EXPECT_EQ(min_value_in_range(q, 0, 10, 20, 1), 1);
}

}  // namespace
}  // namespace tobrel::export_
