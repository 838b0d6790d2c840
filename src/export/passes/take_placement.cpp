// Logged takes on the reads of a roll: which reads sound scripted, where the log puts each
// take, and which read each take is.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/text.hpp"
#include "export/passes/perf_document.hpp"
#include "export/passes/perf_findall.hpp"
#include "export/passes/scripted_shared.hpp"
#include "timebase/timebase.hpp"
#include "transcription/words.hpp"

namespace tobrel::export_ {

// Reads the recogniser's frames greedily into text and returns the share of its words found in the
// script. Times count from the start of the emission, so callers subtract the roll's start first.
// Malformed input or a stretch with no words gives 0, which callers treat as unscripted.
double vocabulary_share(const CtcEmission& emission, bool spanish, const ScriptVocabulary& vocabulary,
                        double start_secs, double end_secs) {
  const double d = emission.frame_secs;
  const size_t F = emission.frames, V = emission.vocabulary;
  if (!(d > 0) || V == 0 || emission.values.size() < F * V) return 0;
  // Rounded outward to whole frames and held to the emission: with 0.02 s frames, 1.01 to 1.05
  // reads frames 50 to 52.
  const double lo = std::max(0.0, std::floor(start_secs / d));
  const double hi = std::min(static_cast<double>(F), std::ceil(end_secs / d));
  const size_t separator = spanish ? spanish_word_separator : english_word_separator;
  std::string heard;
  std::optional<size_t> previous;
  for (auto t = static_cast<size_t>(lo); static_cast<double>(t) < hi; ++t) {
    const double* row = emission.values.data() + t * V;
    size_t best = 0;
    for (size_t k = 1; k < V; ++k)
      if (row[k] > row[best]) best = k;
    const bool repeat = previous == best;
    // Remembered even when it is class 0, the blank. The same letter in adjoining frames is
    // written once, but a blank between two of them lets the second through, which is how double
    // letters survive.
    previous = best;
    if (best == 0 || repeat) continue;
    if (best == separator) heard += ' ';
    else if (auto c = ctc_token_char(spanish, static_cast<uint32_t>(best))) text::append_utf8(heard, *c);
  }
  const auto tokens = transcription::tokenize_words(heard);
  if (tokens.empty()) return 0;
  const auto known = std::count_if(tokens.begin(), tokens.end(), [&](const auto& t) { return vocabulary.contains(t); });
  // Repeated words count each time they are heard, so three known words among four tokens give
  // 0.75.
  return static_cast<double>(known) / static_cast<double>(tokens.size());
}

std::string cut_note(std::span<const uint32_t> lines) {
  if (lines.empty()) return "cut to the scripted words";
  if (lines.front() == lines.back()) return fmt::format("cut to line {}", lines.front());
  return fmt::format("cut to lines {}–{}", lines.front(), lines.back());
}

namespace {

std::optional<double> take_start_secs(const TakeRecord& take, double rate) {
  return take_label_secs(take, take.tc_in, rate);
}

}  // namespace

// Takes one difference, roll timecode minus logged time, from each roll that has a timecode and a
// paired take with a usable time, then lets median_score settle them. With no such pair the offset
// is 0 and log times stand unshifted.
double log_to_roll_offset(std::span<const RollEntry> rolls, std::span<const uint32_t> paired_take_numbers,
                          std::span<const TakeRecord> takes, double rate) {
  std::vector<double> diffs;
  for (size_t i = 0; i < rolls.size() && i < paired_take_numbers.size(); ++i) {
    if (!rolls[i].timecode_start_secs) continue;
    for (const auto& take : takes) {
      if (take.take != paired_take_numbers[i]) continue;
      if (auto secs = take_start_secs(take, rate)) {
        diffs.push_back(*rolls[i].timecode_start_secs - *secs);
        // Reached only once a time was found, so a record with the right number but no time is
        // passed over for a later one with the same number.
        break;
      }
    }
  }
  if (diffs.empty()) return 0;
  return median_score(diffs);
}

std::optional<double> expected_take_position(const TakeRecord& take, double offset_secs,
                                             std::optional<double> roll_timecode_secs, double rate) {
  auto secs = take_start_secs(take, rate);
  if (!secs) return std::nullopt;
  // Turns a logged time into a place on the roll: logged 3605 with an offset of 10 on a roll
  // starting at 3600 gives 15 s. A roll without timecode subtracts nothing.
  return *secs + offset_secs - roll_timecode_secs.value_or(0);
}

// Keeps takes and reads in order, never crossing, and prefers the most pairs, then the least total
// drift. If the drift limit admits them all, takes expected at 10 and 50 against reads at 12, 30
// and 49 pair with the first and third, drifting 3 s rather than 22.
std::vector<std::optional<size_t>> pair_takes_with_reads(std::span<const std::optional<double>> expected,
                                                         std::span<const double> read_starts) {
  const size_t m = expected.size(), n = read_starts.size();
  std::vector<std::optional<size_t>> out(m);
  // A single take without an expected position rules out comparing drifts, so all are paired by
  // order and the surplus on either side stays unpaired.
  if (std::any_of(expected.begin(), expected.end(), [](const auto& e) { return !e; })) {
    for (size_t i = 0; i < std::min(m, n); ++i) out[i] = i;
    return out;
  }
  struct Cell {
    size_t pairs = 0;
    double drift = 0;
    uint8_t move = 0;  // 0 skip take, 1 skip read, 2 pair
  };
  // Cell (i, j) holds the best result for the first i takes and first j reads; the extra row and
  // column stand for none of either.
  std::vector<Cell> t((m + 1) * (n + 1));
  auto at = [&](size_t i, size_t j) -> Cell& { return t[i * (n + 1) + j]; };
  auto better = [](const Cell& a, size_t pairs, double drift) {
    return pairs > a.pairs || (pairs == a.pairs && drift < a.drift);
  };
  for (size_t i = 0; i <= m; ++i)
    for (size_t j = 0; j <= n; ++j) {
      if (i == 0 && j == 0) continue;
      Cell& c = at(i, j);
      if (i > 0) c = {at(i - 1, j).pairs, at(i - 1, j).drift, 0};
      // The comparison is strict, so a full tie keeps the move written first, which is to skip the
      // take.
      if (j > 0 && (i == 0 || better(c, at(i, j - 1).pairs, at(i, j - 1).drift)))
        c = {at(i, j - 1).pairs, at(i, j - 1).drift, 1};
      if (i > 0 && j > 0) {
        const double diff = std::abs(*expected[i - 1] - read_starts[j - 1]);
        const auto& p = at(i - 1, j - 1);
        if (diff <= most_take_drift_secs && better(c, p.pairs + 1, p.drift + diff)) c = {p.pairs + 1, p.drift + diff, 2};
      }
    }
  // Walks back from the full problem; once either side runs out, the remaining takes stay empty.
  for (size_t i = m, j = n; i > 0 && j > 0;) {
    const auto move = at(i, j).move;
    if (move == 2) out[--i] = --j;
    else if (move == 0) --i;
    else --j;
  }
  return out;
}

std::vector<size_t> scripted_reads(std::span<const ScriptPerformance> reads, size_t takes,
                                   const CtcEmission* emission, bool spanish, const ScriptVocabulary& vocabulary,
                                   double roll_start_secs) {
  std::vector<size_t> kept;
  for (size_t r = 0; r < reads.size(); ++r) {
    // Reads are judged only when they outnumber the takes, and one without spans is kept unjudged.
    // The best span decides, so a single clearly scripted stretch saves a read with improvised
    // parts.
    if (reads.size() > takes && emission && !reads[r].read_spans.empty()) {
      double best = 0;
      for (const auto& [s, e] : reads[r].read_spans)
        best = std::max(best, vocabulary_share(*emission, spanish, vocabulary, s - roll_start_secs,
                                               e - roll_start_secs));
      if (best < 0.45) continue;
    }
    kept.push_back(r);
  }
  return kept;
}

}  // namespace tobrel::export_

namespace tobrel::export_ {
namespace {

constexpr double kPieceShare = 0.6;
constexpr double kShortestHeardPiece = 0.75;

}  // namespace

PlacedTake place_take_pieces(const ScriptPerformance& read, const RollWindow& w, double handle_secs,
                             double clock_offset_secs, const CtcEmission* emission, bool spanish,
                             const ScriptVocabulary& vocabulary, double roll_start_secs) {
  PlacedTake out;
  const double pad = handle_secs + clock_offset_secs;
  // Held to at least 1 so that a missing frame rate cannot cause a division by zero.
  const double rate = std::max(1.0, w.frame_rate);
  const double frame = 1.0 / rate;
  auto pieces = merge_read_spans(read.read_spans, pad);
  // A lone piece is never dropped for its wording. With two or more, each is judged alone and all
  // may go, which leads to the empty return below.
  if (emission && pieces.size() >= 2) {
    std::erase_if(pieces, [&](const TimeSpan& p) {
      const bool drop =
          vocabulary_share(*emission, spanish, vocabulary, p.first - roll_start_secs, p.second - roll_start_secs) <
          kPieceShare;
      out.dropped_unscripted += drop;
      return drop;
    });
  }
  std::vector<TimeSpan> raw;
  for (const auto& [s, e] : pieces) {
    const double in = std::max(w.clip_start_secs(), w.clip_secs(s) - pad);
    const double o = std::min(w.clip_end_secs(), w.clip_secs(e) + pad);
    // A piece outside the clip, or too thin to hold a frame, goes without being counted as
    // dropped.
    if (timebase::frame_range(in, o, rate).empty()) continue;
    if (w.by_listening && o - in < kShortestHeardPiece) {
      ++out.dropped_short;
      continue;
    }
    PlacedPiece piece{in, o, std::nullopt, std::nullopt};
    for (size_t i = 0; i < read.line_numbers.size() && i < read.read_spans.size(); ++i) {
      const auto& [ls, le] = read.read_spans[i];
      // Only spans lying within the merged piece name its lines; the small tolerance absorbs
      // rounding at shared edges.
      if (ls < s - 1e-6 || le > e + 1e-6) continue;
      if (!piece.first_line) piece.first_line = read.line_numbers[i];
      piece.last_line = read.line_numbers[i];
    }
    out.pieces.push_back(piece);
    raw.emplace_back(s, e);
  }
  if (out.pieces.empty()) return out;
  if (read.call_end_secs) {
    auto& first = out.pieces.front();
    const double call = w.clip_secs(*read.call_end_secs);
    // Applies when padding reached back over the call, and only if a frame of the piece remains.
    // At 25 fps, a piece in at 1.50 with a call ending at 2.00 starts at 2.04.
    if (call >= first.in_secs && first.out_secs - (call + frame) >= frame) first.in_secs = call + frame;
  }
  out.resets = out.pieces.size() - 1;
  // The gap between kept pieces less the padding on both sides: reads 1 to 3 and 6 to 8 with a pad
  // of 0.5 leave 2 s. A dropped piece between them counts as part of the gap.
  for (size_t i = 1; i < raw.size(); ++i) out.interior_secs += raw[i].first - raw[i - 1].second - 2 * pad;
  // Built from the read's own spans, so these clips follow neither the dropping of pieces nor the
  // trim after the call.
  for (size_t i = 0; i < read.line_numbers.size() && i < read.read_spans.size(); ++i) {
    const auto& [ls, le] = read.read_spans[i];
    const double in = std::max(w.clip_start_secs(), w.clip_secs(ls) - pad);
    const double o = std::min(w.clip_end_secs(), w.clip_secs(le) + pad);
    if (!timebase::frame_range(in, o, rate).empty()) out.line_clips.push_back({read.line_numbers[i], in, o});
  }
  return out;
}

}  // namespace tobrel::export_

namespace tobrel::export_ {

UnloggedReads unlogged_reads(std::span<const ScriptPerformance> reads, const std::vector<bool>& claimed,
                             const CtcEmission* emission, bool spanish, const ScriptVocabulary& vocabulary,
                             double roll_start_secs, std::string_view slate, uint32_t roll_take_number) {
  UnloggedReads out;
  for (size_t r = 0; r < reads.size(); ++r) {
    // A read past the end of `claimed` counts as unclaimed.
    if (r < claimed.size() && claimed[r]) continue;
    const auto& read = reads[r];
    if (emission && vocabulary_share(*emission, spanish, vocabulary, read.start_secs - roll_start_secs,
                                     read.end_secs - roll_start_secs) < kPieceShare) {
      ++out.dropped_unscripted;
      continue;
    }
    UnloggedRead u;
    // Numbered by the reads kept so far, so dropped ones leave no gap in the labels.
    u.label = fmt::format("{}-{} · unlogged read {}", slate, roll_take_number, out.reads.size() + 1);
    u.note = cut_note(read.line_numbers);
    u.span = {read.start_secs, read.end_secs};
    if (!read.line_numbers.empty()) u.lines = std::pair{read.line_numbers.front(), read.line_numbers.back()};
    out.reads.push_back(std::move(u));
  }
  return out;
}

}  // namespace tobrel::export_
