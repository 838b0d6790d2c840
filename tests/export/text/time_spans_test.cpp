#include <gtest/gtest.h>

#include "export/text/time_spans.hpp"
#include "transcription/sentence_rules.hpp"

namespace tobrel::export_ {
namespace {

using transcription::TranscriptWord;

TEST(TimeSpans, MergeAndSubtract) {
  EXPECT_EQ(merge_time_spans({{5, 6}, {3, 2}, {1, 2}, {2, 3}, {4, 4}, {2.5, 2.7}}),
            (std::vector<TimeSpan>{{1, 3}, {5, 6}}));
  EXPECT_TRUE(merge_time_spans({}).empty());

  struct Case {
    std::vector<TimeSpan> from, cover, left;
  };
  const Case cases[] = {
      {{{0, 10}}, {{2, 3}, {5, 6}}, {{0, 2}, {3, 5}, {6, 10}}},  // a cover cutting speech in three
      {{{0, 10}}, {{-1, 11}}, {}},
      {{{0, 10}}, {}, {{0, 10}}},
      {{{0, 4}, {6, 10}}, {{3, 7}}, {{0, 3}, {7, 10}}},
      {{{0, 4}}, {{4, 5}, {0, 0.5}}, {{0.5, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(subtract_time_spans(c.from, c.cover), c.left);
}

TranscriptLine line(bool interviewer, std::vector<TranscriptWord> words, double start = 0, double end = 0) {
  TranscriptLine l;
  l.is_interviewer = interviewer;
  l.start_secs = start;
  l.end_secs = end;
  l.words = std::move(words);
  return l;
}

TEST(TimeSpans, AnswerAndInterviewerSpans) {
  ExportGroup group;
  EXPECT_TRUE(answer_word_spans(group).empty());
  group.transcript = ExportTranscript{};
  group.transcript->lines = {
      line(false, {{"late", 20.0, 20.4}, {"Well,", 10.0, 10.5}, {"uh", 10.6, 10.6}, {"...", 10.7, 11.0}}),
      line(true, {{"And", 12.0, 12.3}, {"then?", 12.4, 13.1}, {"[laughs]", 13.5, 13.5}}),
      line(false, {}, 15.0, 16.0),  // line-granular: the line's own span
      line(true, {}, 17.0, 17.0),   // nothing to cover
  };
  const std::vector<TimeSpan> answers{{10.0, 10.5}, {15.0, 16.0}, {20.0, 20.4}};
  EXPECT_EQ(answer_word_spans(group), answers);
  EXPECT_EQ(interviewer_line_spans(group.transcript->lines), (std::vector<TimeSpan>{{12.0, 13.1}}));
  EXPECT_EQ(interviewer_line_spans(group), (std::vector<TimeSpan>{{12.0, 13.1}}));
  EXPECT_TRUE(interviewer_line_spans(ExportGroup{}).empty());
  // Indexed, asked twice: the second answer is the one kept, each group's its own.
  ExportGroup other = group;
  other.transcript->lines[1].words[0].start_secs = 11.5;
  const std::vector<ExportGroup> groups{group, other};
  const SpokenWordIndex index(groups);
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(answer_word_spans(groups[0]), answers);
    EXPECT_EQ(interviewer_line_spans(groups[0]), (std::vector<TimeSpan>{{12.0, 13.1}}));
    EXPECT_EQ(interviewer_line_spans(groups[1]), (std::vector<TimeSpan>{{11.5, 13.1}}));
  }
}

// Handles reach as far as asked, but stop short of the interviewer's words either side.
TEST(TimeSpans, HandlesStopAtTheInterviewersWords) {
  ExportGroup group;
  group.transcript = ExportTranscript{};
  group.transcript->lines = {
      line(true, {{"So", 8.0, 8.3}, {"why?", 8.4, 9.5}}),
      line(false, {{"Because.", 10.0, 11.0}}),
      line(true, {{"Right.", 11.4, 11.8}}),
      line(false, {{"Later", 20.0, 21.0}}),
      line(true, {{"Overlapping", 21.5, 23.0}}),
  };
  struct Case {
    double start, end, handles, frame;
    TimeSpan reach;
  };
  const Case cases[] = {
      {10.0, 11.0, 0.96, 0, {9.52, 11.38}},  // the question's last word, the next interjection
      {10.0, 11.0, 0.2, 0, {9.8, 11.2}},     // short handles never reach them
      {10.0, 11.0, 0.0, 0, {10.0, 11.0}},
      {9.0, 11.0, 0.96, 0, {9.0, 11.38}},    // a clip opening inside the question gets no head handle
      {20.0, 22.0, 0.96, 0, {19.04, 22.0}},  // nor a tail that ends inside their words
      {18.0, 19.5, 0.96, 0, {17.04, 19.98}},  // a handle ending inside the subject's word stops before it
      // A frame more off each word, so that rounding outward onto frames stays off it.
      {10.0, 11.0, 0.96, 0.04, {9.56, 11.34}},
      {18.0, 19.99, 0.96, 0.04, {17.04, 19.99}},
  };
  for (const auto& c : cases) {
    const auto got = handle_reach(group, c.start, c.end, c.handles, c.frame);
    EXPECT_NEAR(got.first, c.reach.first, 1e-9) << c.start << " " << c.handles;
    EXPECT_NEAR(got.second, c.reach.second, 1e-9) << c.end << " " << c.handles;
  }
  EXPECT_EQ(handle_reach(ExportGroup{}, 1.0, 2.0, 0.5, 0.04), (TimeSpan{0.5, 2.5}));
}

}  // namespace
}  // namespace tobrel::export_
