/*
 * Finds the common word runs of a scripted line and a window of words, and slides that window over
 * a transcript to collect the reads. Words first become small integer ids taken from the line, so
 * comparing them needs no string work. The block finder then takes the longest common run,
 * searches what is left before and after it, and repeats until nothing matches. Its run-length
 * buffers are shared by every window of one search and must be all zero between ranges. The
 * acceptance rule and the read limits rely on the blocks coming back in order.
 */
#include "export/passes/perf_align.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace tobrel::export_ {

namespace {

// Words are compared as small ids: the line's distinct words number from 0, and a word the
// line does not have can never match, so all such words share one id that is never indexed.
constexpr uint32_t k_absent = std::numeric_limits<uint32_t>::max();

// The index keys are views into the line's own strings, so the line must outlive this object. A
// repeated word keeps its first id: "the cat the" gives 0, 1, 0 and two distinct words.
struct LineIds {
  std::unordered_map<std::string_view, uint32_t> index;
  std::vector<uint32_t> ids;

  explicit LineIds(std::span<const std::string> line) {
    ids.reserve(line.size());
    for (const auto& w : line) ids.push_back(index.try_emplace(w, static_cast<uint32_t>(index.size())).first->second);
  }
  uint32_t distinct() const { return static_cast<uint32_t>(index.size()); }
  std::vector<uint32_t> of(std::span<const std::string> words) const {
    std::vector<uint32_t> out;
    out.reserve(words.size());
    for (const auto& w : words) {
      auto it = index.find(w);
      out.push_back(it == index.end() ? k_absent : it->second);
    }
    return out;
  }
};

// The decomposition of one line against windows, reusing its buffers from window to window.
class BlockFinder {
 public:
  BlockFinder(std::span<const uint32_t> line, uint32_t distinct) : line_(line), positions_(distinct) {}

  std::vector<MatchingBlock> blocks(std::span<const uint32_t> window) {
    for (auto& p : positions_) p.clear();
    // Positions are appended in rising order, which lets longest() stop at the first one past its
    // range. Absent words are skipped because their id would index beyond the table.
    for (size_t j = 0; j < window.size(); ++j)
      if (window[j] != k_absent) positions_[window[j]].push_back(static_cast<uint32_t>(j));
    if (prev_.size() < window.size()) {
      prev_.resize(window.size(), 0);
      cur_.resize(window.size(), 0);
    }
    std::vector<MatchingBlock> found;
    // A stack of ranges stands in for recursion. Only left with left and right with right are
    // searched again, so blocks never cross, and the sort makes the order of popping irrelevant.
    std::vector<std::tuple<size_t, size_t, size_t, size_t>> ranges = {{0, line_.size(), 0, window.size()}};
    while (!ranges.empty()) {
      auto [alo, ahi, blo, bhi] = ranges.back();
      ranges.pop_back();
      const MatchingBlock m = longest(alo, ahi, blo, bhi);
      if (m.length == 0) continue;
      found.push_back(m);
      if (alo < m.line_pos && blo < m.window_pos) ranges.emplace_back(alo, m.line_pos, blo, m.window_pos);
      if (m.line_pos + m.length < ahi && m.window_pos + m.length < bhi)
        ranges.emplace_back(m.line_pos + m.length, ahi, m.window_pos + m.length, bhi);
    }
    std::sort(found.begin(), found.end(), [](const MatchingBlock& a, const MatchingBlock& b) {
      return std::tie(a.line_pos, a.window_pos, a.length) < std::tie(b.line_pos, b.window_pos, b.length);
    });
    std::vector<MatchingBlock> joined;
    for (const auto& b : found) {
      if (!joined.empty() && joined.back().line_pos + joined.back().length == b.line_pos &&
          joined.back().window_pos + joined.back().length == b.window_pos)
        joined.back().length += b.length;
      else
        joined.push_back(b);
    }
    return joined;
  }

 private:
  // The longest common run in the range; run lengths ending at (i, j) kept for the previous
  // line position only, as difflib's find_longest_match keeps them.
  MatchingBlock longest(size_t alo, size_t ahi, size_t blo, size_t bhi) {
    MatchingBlock best{alo, blo, 0};
    for (size_t i = alo; i < ahi; ++i) {
      for (uint32_t j : positions_[line_[i]]) {
        if (j < blo) continue;
        if (j >= bhi) break;
        const uint32_t k = (j > 0 ? prev_[j - 1] : 0) + 1;
        cur_[j] = k;
        touched_cur_.push_back(j);
        if (k > best.length) best = {i + 1 - k, j + 1 - static_cast<size_t>(k), k};
      }
      // Clearing only the touched cells leaves cur_ all zero after the swap, so no run leaks into
      // a later row.
      for (uint32_t j : touched_prev_) prev_[j] = 0;
      touched_prev_.clear();
      std::swap(prev_, cur_);
      std::swap(touched_prev_, touched_cur_);
    }
    for (uint32_t j : touched_prev_) prev_[j] = 0;
    touched_prev_.clear();
    return best;
  }

  std::span<const uint32_t> line_;
  std::vector<std::vector<uint32_t>> positions_;  // by word id: ascending window positions
  std::vector<uint32_t> prev_, cur_;
  std::vector<uint32_t> touched_prev_, touched_cur_;
};

}  // namespace

size_t line_window_length(size_t line_words) {
  return static_cast<size_t>(std::floor(static_cast<double>(line_words) * 1.6)) + 2;
}

bool window_reads_line(std::span<const MatchingBlock> blocks, size_t line_words) {
  if (blocks.empty() || line_words == 0) return false;
  uint64_t matched = 0;
  for (const auto& b : blocks) matched += b.length;
  const double ratio = static_cast<double>(matched) / static_cast<double>(line_words);
  const MatchingBlock& first = blocks.front();
  const bool near_start = first.window_pos <= 2;
  // A short line must match in full: two words of three reach 0.67 but miss the minimum of three.
  // The other way in serves long lines: an opening run of five words out of twenty is only 0.25,
  // yet it passes.
  if (near_start && matched >= std::min<uint64_t>(line_words, 5) && ratio >= k_line_read_ratio) return true;
  return near_start && first.line_pos <= 1 && first.length > 4;
}

std::vector<MatchingBlock> line_matching_blocks(std::span<const std::string> line, std::span<const std::string> window) {
  const LineIds ids(line);
  const auto window_ids = ids.of(window);
  BlockFinder finder(ids.ids, ids.distinct());
  return finder.blocks(window_ids);
}

std::vector<LineReadSpan> find_line_reads(std::span<const std::string> line, std::span<const std::string> transcript) {
  std::vector<LineReadSpan> reads;
  if (line.empty() || transcript.empty()) return reads;
  const LineIds ids(line);
  const auto words = ids.of(transcript);
  BlockFinder finder(ids.ids, ids.distinct());
  const size_t n = line.size(), span = line_window_length(n), total = words.size();
  size_t b = 0;
  while (b < total) {
    const auto window = std::span<const uint32_t>(words).subspan(b, std::min(span, total - b));
    const auto blocks = finder.blocks(window);
    if (!window_reads_line(blocks, n)) {
      ++b;
      continue;
    }
    uint64_t matched = 0;
    for (const auto& blk : blocks) matched += blk.length;
    const MatchingBlock &first = blocks.front(), &last = blocks.back();
    // Block positions count from the window, so b takes them back to the transcript. The search
    // resumes after the last matched word, not after the window, so a second read close behind is
    // still found.
    reads.push_back({b + first.window_pos, b + last.window_pos + last.length - 1,
                     static_cast<double>(matched) / static_cast<double>(n)});
    b += last.window_pos + last.length;
  }
  return reads;
}

}  // namespace tobrel::export_
