// Reads of script lines in one take: matching at one position with outlying blocks cut, the
// restart of a broken-off line, and the settling of reads of different lines over one stretch.
#include <algorithm>
#include <cmath>

#include "export/passes/performance_document.hpp"
#include "transcription/words.hpp"

namespace tobrel::export_ {

namespace {

// A block this many window words or more away from its neighbour belongs to another read.
constexpr uint64_t k_outlier_gap_words = 9;
constexpr size_t k_restart_probe_words = 5;

uint64_t matched_words(std::span<const MatchingBlock> blocks) {
  uint64_t m = 0;
  for (const auto& b : blocks) m += b.length;
  return m;
}

// `n` must not be zero, or the result is not a usable score; lines without tokens are turned away
// before they get here.
double share_of(uint64_t matched, size_t n) { return static_cast<double>(matched) / static_cast<double>(n); }

// The reads of one line in the tokens, as (first token, last token, score, false start).
struct TokenRead {
  size_t first = 0;
  size_t last = 0;
  double score = 0;
  bool false_start = false;
};

// Walks forward through the tokens, one at a time where nothing matches and past the whole read
// where something does, so the reads of a line do not overlap. A match is also searched for a
// second beginning, which splits it into a false start and a full read.
std::vector<TokenRead> heard_reads_of_line(std::span<const std::string> line, std::span<const std::string> t) {
  std::vector<TokenRead> out;
  const size_t n = line.size(), T = t.size();
  size_t pos = 0;
  auto probe_matches = [&](size_t p, size_t from) {
    return std::equal(t.begin() + static_cast<std::ptrdiff_t>(p),
                      t.begin() + static_cast<std::ptrdiff_t>(p + k_restart_probe_words),
                      line.begin() + static_cast<std::ptrdiff_t>(from));
  };
  while (pos < T) {
    const auto r = match_line_at_position(line, t, pos);
    if (!r) {
      ++pos;
      continue;
    }
    const MatchingBlock &first = r->blocks.front(), &last = r->blocks.back();
    const size_t start = pos + first.window_pos;
    const size_t next = pos + last.window_pos + last.length;
    // Lines of up to four words cannot fill the five-word probe, so they are taken as they are and
    // never marked as false starts.
    if (n <= 4) {
      out.push_back({start, next - 1, r->score, false});
      pos = next;
      continue;
    }
    std::optional<std::pair<size_t, LineMatch>> restart;
    for (size_t p = start + 2; p + k_restart_probe_words <= next; ++p) {
      if (p + k_restart_probe_words > T) break;
      // The probe may also begin at the line's second word, for a restart that loses its first. A
      // five-word line is excluded because that probe would run past its end.
      if (!probe_matches(p, 0) && !(n != 5 && probe_matches(p, 1))) continue;
      auto r2 = match_line_at_position(line, t, p);
      // The new match must score well and begin within three words of the probe; otherwise the
      // repeated words are no proof of a restart.
      if (r2 && r2->score >= k_line_read_ratio && r2->blocks.front().window_pos < 3) {
        restart.emplace(p, std::move(*r2));
        break;
      }
    }
    if (!restart) {
      // With no restart, a weak score alone marks the read as broken off.
      out.push_back({start, next - 1, r->score, r->score < k_line_read_ratio});
      pos = next;
      continue;
    }
    const auto& [p, r2] = *restart;
    std::vector<MatchingBlock> kept;
    // Only blocks that end before the restart belong to the first attempt. With a restart at token
    // 6, a block over tokens 0 to 3 stays and one over 5 to 10 goes whole; for a ten-word line the
    // false start then scores 0.4.
    for (const auto& b : r->blocks)
      if (pos + b.window_pos + b.length - 1 < p) kept.push_back(b);
    if (!kept.empty())
      out.push_back({start, pos + kept.back().window_pos + kept.back().length - 1, share_of(matched_words(kept), n),
                     true});
    const MatchingBlock &f2 = r2.blocks.front(), &l2 = r2.blocks.back();
    out.push_back({p + f2.window_pos, p + l2.window_pos + l2.length - 1, r2.score, false});
    pos = p + l2.window_pos + l2.length;
  }
  return out;
}

template <typename Word>
std::vector<std::string> texts_of(std::span<const Word> words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const auto& w : words) out.push_back(w.text);
  return out;
}

}  // namespace

// Keeps one token per word, the first, and records which word it came from. If the second of three
// words yields no token, the positions are 0 and 2, and through them callers get back to the word
// times.
NormalizedWords normalize_transcript_words(std::span<const std::string> words) {
  NormalizedWords out;
  for (size_t i = 0; i < words.size(); ++i) {
    auto tokens = transcription::tokenize_words(words[i]);
    if (tokens.empty()) continue;
    out.tokens.push_back(std::move(tokens.front()));
    out.word_positions.push_back(i);
  }
  return out;
}

// Block positions in the result count from `pos`, not from the start of the take, so callers must
// add `pos` back.
std::optional<LineMatch> match_line_at_position(std::span<const std::string> line, std::span<const std::string> take,
                                                size_t pos) {
  const size_t n = line.size();
  if (n == 0 || pos >= take.size()) return std::nullopt;
  const auto window = take.subspan(pos, std::min(take.size() - pos, line_window_length(n)));
  auto blocks = line_matching_blocks(line, window);
  if (!window_reads_line(blocks, n)) return std::nullopt;
  const uint64_t need = std::min<uint64_t>(n, 5);
  // Relies on the blocks being in window order without overlap.
  auto gap_after = [](const MatchingBlock& a, const MatchingBlock& b) {
    return b.window_pos - a.window_pos - a.length;
  };
  std::vector<MatchingBlock> kept = blocks;
  // The front is trimmed first, so two blocks far apart leave the later one. A block at 0 of
  // length 2 followed by one at 11 has a gap of 9 and is cut; with the next at 10 it stays.
  size_t front = 0;
  while (kept.size() - front > 1 && gap_after(kept[front], kept[front + 1]) >= k_outlier_gap_words) ++front;
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(front));
  while (kept.size() > 1 && gap_after(kept[kept.size() - 2], kept.back()) >= k_outlier_gap_words) kept.pop_back();
  // Nothing was cut, so the acceptance test already passed still holds. After a cut the smaller
  // set has to qualify again.
  if (kept.size() == blocks.size()) {
    const double score = share_of(matched_words(blocks), n);
    return LineMatch{std::move(blocks), score};
  }
  const uint64_t matched = matched_words(kept);
  const double ratio = share_of(matched, n);
  // A run of five words or more from the line's first or second word is enough by itself, even
  // when the share of a long line is low.
  const bool strong = kept.front().line_pos <= 1 && kept.front().length >= 5;
  if (!((ratio >= k_line_read_ratio && matched >= need) || strong)) return std::nullopt;
  return LineMatch{std::move(kept), ratio};
}

std::vector<TakeLineRead> read_lines_in_heard_words(std::span<const NormalizedLine> lines,
                                                    std::span<const HeardWord> words, double file_start_secs) {
  const auto heard = normalize_transcript_words(texts_of(words));
  std::vector<TakeLineRead> out;
  for (const auto& line : lines) {
    if (line.tokens.empty()) continue;
    for (const auto& r : heard_reads_of_line(line.tokens, heard.tokens)) {
      // The token indexes go through the word positions, since words without tokens shift the two
      // lists apart. Heard times count from the file's start, which is added here.
      const HeardWord &a = words[heard.word_positions[r.first]], &b = words[heard.word_positions[r.last]];
      out.push_back({file_start_secs + a.start_secs, file_start_secs + b.end_secs, line.number, r.false_start,
                     r.score});
    }
  }
  return out;
}

std::vector<TakeLineRead> read_lines_in_transcript(std::span<const NormalizedLine> lines,
                                                   std::span<const TranscriptWord> words) {
  const auto said = normalize_transcript_words(texts_of(words));
  std::vector<TakeLineRead> out;
  for (const auto& line : lines) {
    if (line.tokens.empty()) continue;
    for (const auto& r : find_line_reads(line.tokens, said.tokens)) {
      const TranscriptWord &a = words[said.word_positions[r.first]], &b = words[said.word_positions[r.last]];
      // Transcript times are used as they stand, with no file start added, and here the score
      // alone decides a false start.
      out.push_back({a.start_secs, b.end_secs, line.number, r.score < k_line_read_ratio, r.score});
    }
  }
  return out;
}

// Works through pairs in start order and drops one read of each contested pair. False starts and
// reads of the same line are left alone, and survivors come back in input order, not by start.
std::vector<TakeLineRead> resolve_overlapping_reads(std::span<const TakeLineRead> reads) {
  std::vector<size_t> order(reads.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // read_start_order: by start, the order found for equal starts
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return reads[a].start_secs < reads[b].start_secs; });
  std::vector<bool> dropped(reads.size(), false);
  for (size_t x = 0; x < order.size(); ++x) {
    const TakeLineRead& a = reads[order[x]];
    for (size_t y = x + 1; y < order.size(); ++y) {
      const TakeLineRead& b = reads[order[y]];
      // In start order, once one read begins after `a` ends all the later ones do too.
      if (b.start_secs >= a.end_secs) break;
      if (a.line_number == b.line_number || a.false_start || b.false_start || dropped[order[x]] ||
          dropped[order[y]])
        continue;
      const double shared = std::max(std::min(a.end_secs, b.end_secs) - std::max(a.start_secs, b.start_secs), 0.0);
      const double la = a.end_secs - a.start_secs, lb = b.end_secs - b.start_secs;
      // Contested when the overlap is at least half the shorter read: 10 to 14 against 12 to 15
      // shares 2 of 3 s. The floor keeps a read of no length from dividing by zero.
      if (shared / std::max(std::min(la, lb), 0.000001) < 0.5) continue;
      uint32_t expected = 1;
      // The line expected next follows the nearest earlier read that is kept and whole. Those
      // reads are settled by now, since later pairs can only drop reads from `x` onward.
      for (size_t w = x; w-- > 0;) {
        const size_t k = order[w];
        if (!dropped[k] && !reads[k].false_start) {
          expected = reads[k].line_number + 1;
          break;
        }
      }
      // The tests run from strongest to weakest. A well-scored read wins over one inside it of at
      // most half its length, even if the short one scores higher: 10 to 20 beats 12 to 15. Then
      // come the better score, the expected line, and last the lower line number.
      bool drop_a;
      if (a.start_secs <= b.start_secs && b.end_secs <= a.end_secs && lb <= la / 2 && a.score >= k_line_read_ratio)
        drop_a = false;
      else if (b.start_secs <= a.start_secs && a.end_secs <= b.end_secs && la <= lb / 2 &&
               b.score >= k_line_read_ratio)
        drop_a = true;
      else if (std::abs(a.score - b.score) > 0.000000001)
        drop_a = a.score < b.score;
      else if (b.line_number == expected)
        drop_a = true;
      else if (a.line_number == expected)
        drop_a = false;
      else
        drop_a = !(a.line_number < b.line_number);
      dropped[drop_a ? order[x] : order[y]] = true;
    }
  }
  std::vector<TakeLineRead> out;
  for (size_t i = 0; i < reads.size(); ++i)
    if (!dropped[i]) out.push_back(reads[i]);
  return out;
}

}  // namespace tobrel::export_
