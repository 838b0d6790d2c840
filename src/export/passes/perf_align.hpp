#pragma once
// Where a scripted line is read in a run of words, from the words alone: the common runs of the
// line and a window of words (Ratcliff and Obershelp, with no junk or popularity heuristics),
// and the reads found by sliding that window along a transcript. Words are tokens already
// normalised by transcription::normalize_token; two match only when byte for byte equal.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tobrel::export_ {

// A run of `length` words common to the line (from `line_pos`) and the window (from `window_pos`).
struct MatchingBlock {
  uint64_t line_pos = 0;
  uint64_t window_pos = 0;
  uint64_t length = 0;
  bool operator==(const MatchingBlock&) const = default;
};

// A read of the line: transcript words first..last (inclusive, over the whole transcript), with
// the matched share of the line's words.
struct LineReadSpan {
  uint64_t first = 0;
  uint64_t last = 0;
  double score = 0;
  bool operator==(const LineReadSpan&) const = default;
};

// The common runs in line order, neighbours that continue each other joined, no closing empty
// block. Of equally long runs the one earliest in the line, then in the window, is taken first.
std::vector<MatchingBlock> line_matching_blocks(std::span<const std::string> line, std::span<const std::string> window);

// Every read of the line in the transcript, in transcript order, never overlapping: a window of
// floor(1.6 n) + 2 words read from each start in turn, accepted at a matched share of 0.6 with
// the match starting near the window start, or on a strong start of five words or more.
std::vector<LineReadSpan> find_line_reads(std::span<const std::string> line, std::span<const std::string> transcript);

inline constexpr double k_line_read_ratio = 0.6;

// floor(n x 1.6) + 2: the window a line of n words is looked for in.
size_t line_window_length(size_t line_words);

// Whether a window with these blocks (of a line of n words) reads the line.
bool window_reads_line(std::span<const MatchingBlock> blocks, size_t line_words);

}  // namespace tobrel::export_
