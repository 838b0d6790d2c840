/*
 * Checks how search_reads_by_listening gathers the places where script lines were heard into
 * reads, given as lists of line numbers. The tests hand it LineOccurrence values, optional word
 * records and line texts, a number of takes and the roll's start time, then compare the lines and
 * times that come back. Grouping is covered first, then snapping a place to transcript words and
 * marking the call before it, and last the removal of dominated and weak places.
 */
#include <gtest/gtest.h>

#include "export/passes/perf_findall.hpp"

namespace tobrel::export_ {
namespace {

using Lines = std::vector<std::vector<uint32_t>>;
using transcription::TranscriptWord;

LineOccurrence occ(uint32_t line, double start, double end, double coverage = 0.5, double score = -0.2) {
  return {line, start, end, coverage, score};
}

Lines lines_of(const HeardReads& h) {
  Lines out;
  for (const auto& r : h.reads) out.push_back(r.line_numbers);
  return out;
}

// Lines 1..n, one second each, two seconds apart.
std::vector<LineOccurrence> ladder(uint32_t n) {
  std::vector<LineOccurrence> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back(occ(i + 1, 2.0 * i, 2.0 * i + 1));
  return out;
}

TEST(HeardReads, GroupingTable) {
  struct Case {
    const char* name;
    std::vector<LineOccurrence> occurrences;
    // Zero leaves the number of reads open, so gaps, line order and overlaps decide. A count asks
    // for that many reads, but five places cannot give more than five, as the case with nine takes
    // shows.
    size_t takes;
    Lines reads;
  };
  for (const auto& c : std::vector<Case>{
           {"heard twice 1 s apart", {occ(1, 0, 2), occ(1, 3, 5)}, 0, {{1}}},
           {"heard twice 2 s apart", {occ(1, 0, 2), occ(1, 4, 6)}, 0, {{1}, {1}}},
           {"line 3 then line 2", {occ(3, 0, 2), occ(2, 3, 5)}, 0, {{3}, {2}}},
           {"a gap of exactly 25 s", {occ(1, 0, 2), occ(2, 27, 29)}, 0, {{1}, {2}}},
           {"a gap of 24.5 s", {occ(1, 0, 2), occ(2, 26.5, 28)}, 0, {{1, 2}}},
           {"a gap of exactly 25 s, planned", {occ(1, 0, 2), occ(2, 27, 29)}, 1, {{1}, {2}}},
           {"overlapping its last line by more than half", {occ(1, 0, 4), occ(2, 1, 3)}, 0, {{1}, {2}}},
           {"five even chains, two takes", ladder(5), 2, {{1, 2, 3, 4}, {5}}},
           {"five even chains, no takes", ladder(5), 0, {{1, 2, 3, 4, 5}}},
           {"five even chains, nine takes", ladder(5), 9, {{1}, {2}, {3}, {4}, {5}}},
       }) {
    auto h = search_reads_by_listening(c.occurrences, {}, {}, c.takes, 0);
    EXPECT_EQ(lines_of(h), c.reads) << c.name;
  }
}

TEST(HeardReads, PlansUpTo48CandidatesAndGroupsGreedilyBeyond) {
  auto planned = search_reads_by_listening(ladder(48), {}, {}, 3, 0);
  EXPECT_EQ(planned.reads.size(), 3u);
  auto greedy = search_reads_by_listening(ladder(49), {}, {}, 3, 0);
  // From 49 places on the three takes no longer count: the 1 s gaps are far below the 25 s limit,
  // so one read holds them all.
  ASSERT_EQ(greedy.reads.size(), 1u);
  EXPECT_EQ(greedy.reads[0].line_numbers.size(), 49u);
}

TEST(HeardReads, AnchorsOnWordsAndMarksTheCall) {
  const std::vector<LineEntry> lines = {{1, {"Hello", "there,", "world."}}};
  auto words_with = [](const std::string& before) {
    return std::vector<TranscriptWord>{{before, 100.0, 100.5},
                                       {"Hello", 101.0, 101.4},
                                       {"there", 101.5, 101.9},
                                       {"world", 102.0, 102.4}};
  };
  // Heard only over the last two words: the anchor extends back to the first.
  const std::vector<LineOccurrence> heard = {occ(1, 1.45, 2.6)};
  for (const auto& [before, call] : std::vector<std::pair<std::string, bool>>{
           {"Action!", true}, {"[clap]", true}, {"acción", true}, {"okay", false}}) {
    const auto records = roll_word_records(words_with(before), 100.0);
    auto h = search_reads_by_listening(heard, records, lines, 1, 100.0);
    ASSERT_EQ(h.reads.size(), 1u) << before;
    const auto& r = h.reads[0];
    // The place covers 101.45 to 102.6 on the timeline, yet the read takes its edges from the
    // words: the start of Hello and the end of world.
    EXPECT_DOUBLE_EQ(r.start_secs, 101.0) << before;
    EXPECT_NEAR(r.end_secs, 102.4, 1e-9) << before;
    EXPECT_NEAR(r.last_word_end_secs.value_or(0), 102.4, 1e-9) << before;
    EXPECT_EQ(r.call_end_secs.has_value(), call) << before;
    if (call) { EXPECT_DOUBLE_EQ(*r.call_end_secs, 100.5) << before; }
  }
  // A single matched word does not anchor: the place keeps its own times.
  const std::vector<LineOccurrence> one_word = {occ(1, 1.7, 2.1)};
  auto h = search_reads_by_listening(one_word, roll_word_records(words_with("Action"), 100.0), lines, 1, 100.0);
  ASSERT_EQ(h.reads.size(), 1u);
  EXPECT_DOUBLE_EQ(h.reads[0].start_secs, 101.7);
  // Without an anchor no call is marked either, although the word before the line is one that
  // counted above.
  EXPECT_FALSE(h.reads[0].call_end_secs);
  EXPECT_FALSE(h.reads[0].last_word_end_secs);
}

TEST(HeardReads, DominanceAndWeakCandidates) {
  const std::vector<LineEntry> lines = {{1, {"one", "long", "line"}}, {2, {"short"}}, {3, {"next"}}};
  // Line 2 inside a better-weighted line 1 is dropped.
  auto h = search_reads_by_listening(std::vector{occ(1, 0, 3, 0.8), occ(2, 1, 2, 0.9)}, {}, lines, 0, 0);
  EXPECT_EQ(lines_of(h), (Lines{{1}}));
  // A weak line leaves its read; a read of nothing else goes with it.
  h = search_reads_by_listening(
      std::vector{occ(1, 0, 3, 0.9), occ(3, 4, 5, 0.2, -0.6), occ(3, 40, 41, 0.2, -0.7), occ(2, 80, 81, 0.2, -0.5)},
      {}, lines, 0, 0);
  // The three later places share a coverage of 0.2 and differ by score: -0.6 and -0.7 go, -0.5
  // stays.
  EXPECT_EQ(lines_of(h), (Lines{{1}, {2}}));
  EXPECT_EQ(h.weak_removed, 2u);
  EXPECT_EQ(h.reads[0].read_spans, (std::vector<std::pair<double, double>>{{0, 3}}));
}

}  // namespace
}  // namespace tobrel::export_
