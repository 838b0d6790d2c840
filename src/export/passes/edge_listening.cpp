// Listening for where the words that open or close a cut are heard in a stretch of a roll.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "common/score_ties.hpp"
#include "common/sha256.hpp"
#include "export/passes/emission_cache.hpp"
#include "export/passes/perf_findall.hpp"
#include "export/passes/perf_verify.hpp"

namespace tobrel::export_ {
namespace {

constexpr double kWindowStepSecs = 0.25;

// Exact bit patterns give the map key a strict order even for NaN, and only identical ranges
// match; 0.0 and -0.0 are different keys.
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

}  // namespace

// Room around the words, between 3 and 12 s: an estimate of 1 s gives 3, 3 s gives 6.6 and 6 s
// gives 12.
double edge_window_secs(double duration_estimate_secs) {
  const double w = duration_estimate_secs * 2.2;
  // A NaN estimate takes the shortest window.
  if (!(w >= 3)) return 3;
  return std::min(w, 12.0);
}

// Slides a window over the range and aligns the words in each position. Positions that cannot be
// aligned are left out, so the result can be empty or have gaps.
std::vector<EdgeWindow> edge_windows(const CtcEmission& emission, bool spanish, std::span<const std::string> spoken,
                                     double range_start_secs, double range_end_secs, double window_secs,
                                     EdgeKind edge) {
  std::vector<EdgeWindow> out;
  const double b = emission.frame_secs;
  const size_t F = emission.frames, V = emission.vocabulary;
  // The matrix must hold a full row for every frame, since the slices below are cut from it
  // without further checks. The negated test also turns away a NaN frame length.
  if (!(b > 0) || F == 0 || V == 0 || emission.values.size() < F * V || spoken.empty()) return out;
  if (!(range_start_secs <= range_end_secs)) return out;
  const align::CharLookup lookup = [spanish](char32_t c) { return model_symbol_index(spanish, c); };
  const uint32_t separator = spanish ? spanish_word_separator : english_word_separator;
  std::vector<double> scores;
  for (size_t k = 0;; ++k) {
    // Computed from the index rather than summed up, so rounding does not build up. The end
    // counts: 10 to 11 s gives five starts.
    const double v = range_start_secs + kWindowStepSecs * static_cast<double>(k);
    if (v > range_end_secs) break;
    const size_t lo = static_cast<size_t>(std::max(0.0, std::trunc(v / b)));
    const double hi_frames = std::trunc((v + window_secs) / b);
    // The cap at 1e15 comes before the cast because converting a double too large for the integer
    // type is undefined. With 0.02 s frames, a 3 s window at 10 s covers frames 500 up to 650.
    const size_t hi = hi_frames <= 0 ? 0 : std::min(static_cast<size_t>(std::min(hi_frames, 1e15)), F);
    // Fewer than eleven frames are not worth aligning, which also drops windows beyond the roll's
    // end.
    if (hi <= lo || hi - lo <= 10) continue;
    auto aligned = align::align_words(std::span<const double>(emission.values.data() + lo * V, (hi - lo) * V),
                                      hi - lo, V, spoken, lookup, separator);
    if (!aligned || aligned->empty()) continue;
    const auto& a = *aligned;
    scores.clear();
    for (const auto& word : a) scores.push_back(word.score);
    const bool head = edge == EdgeKind::head;
    const auto& edge_word = head ? a.front() : a.back();
    // Silence between the edge word and its neighbour; a single word has none and passes the gap
    // test.
    double gap = 0;
    if (a.size() > 1)
      gap = head ? b * (static_cast<double>(a[1].start_frame) - a[0].end_frame)
                 : b * (static_cast<double>(a.back().start_frame) - a[a.size() - 2].end_frame);
    // Aligned frames count from the window's start: frame 25 of 0.02 s in a window at 10 s is an
    // edge at 10.5 s.
    out.push_back({median_score(scores), v, v + b * (head ? edge_word.start_frame : edge_word.end_frame),
                   edge_word.score, b * (static_cast<double>(edge_word.end_frame) - edge_word.start_frame), gap});
  }
  return out;
}

// Picks the best window, then asks whether the words fit nearly as well somewhere else. An edge
// that is not heard comes back as a default decision, without a position.
EdgeDecision decide_edge(std::span<const EdgeWindow> windows, double window_secs) {
  if (windows.empty()) return {};
  // Medians within the tolerance of the highest are one score. The median does not see one
  // word, so among them the window that hears the edge word best wins, then the earliest.
  const auto found = scores::first_near_highest(
      windows.begin(), windows.end(), [](const EdgeWindow& w) { return w.median_score; }, scores::k_log_prob_tolerance,
      [](const EdgeWindow& w) { return w.edge_word_score; }, scores::k_log_prob_tolerance);
  const EdgeWindow* best = found == windows.end() ? &windows.front() : &*found;
  double competitor = -std::numeric_limits<double>::infinity();
  bool far = false;
  // Windows starting within one window length overlap the best one and may hear the same words, so
  // only those farther off compete. Without any, the margin is infinite.
  for (const auto& w : windows)
    if (std::abs(w.start_secs - best->start_secs) > window_secs) {
      competitor = far ? std::max(competitor, w.median_score) : w.median_score;
      far = true;
    }
  const double margin = far ? best->median_score - competitor : std::numeric_limits<double>::infinity();
  // All five limits must hold. A best median of -0.40 against a distant -0.42 leaves a margin of
  // 0.02 and is not heard; against -0.50 it passes this limit.
  const bool heard = best->median_score > -1 && best->edge_word_score > -4 && best->edge_word_secs <= 2 &&
                     best->edge_gap_secs <= 1.5 && margin > 0.03;
  if (!heard) return {};
  return {true, best->edge_secs, best->median_score, margin};
}

// The separator before each word keeps "ab", "c" apart from "a", "bc", so other words at the same
// edge never reuse a decision.
std::string edge_decision_key(const std::string& decision_key, std::span<const std::string> spoken, EdgeKind edge) {
  std::string text = edge == EdgeKind::head ? "head" : "tail";
  for (const auto& w : spoken) {
    text.push_back('\x01');
    text += w;
  }
  return decision_key + "#" + sha256_hex(text);
}

// Looks in memory, then in the roll's disk entry, and only then decodes and aligns. A new answer
// goes to memory and, when there is a disk key, to disk as well.
EdgeDecision verify_piece_edges(AlignerState& state, const EdgeListenRequest& request) {
  const bool spanish = request.spanish;
  const std::string lang = language_code(spanish);
  const auto spoken = spoken_words(request.words, spanish);
  const std::string key_text = edge_decision_key(request.decision_key, spoken, request.edge);
  const auto memory_key = std::tuple{request.roll_path,           request.channel, lang, key_text,
                                     bits(request.range_start_secs), bits(request.range_end_secs)};
  auto stored = [&]() -> const EdgeDecision* {
    auto it = state.decisions.find(memory_key);
    if (it == state.decisions.end()) return nullptr;
    ++state.decisions_from_cache;
    return &it->second;
  };
  if (const auto* d = stored()) return *d;

  const RollChannelKey roll{request.roll_path, request.channel, lang};
  std::optional<EmissionCacheKey> disk_key;
  // Taken before the roll is heard, so that the write can tell whether the file changed meanwhile.
  if (state.verified(spanish)) disk_key = emission_cache_key(request.roll_path, request.channel, spanish);
  if (disk_key && !state.decisions_loaded.contains(roll)) {
    // Marked before reading, so a missing or unreadable entry is tried only once per roll, channel
    // and language.
    state.decisions_loaded.insert(roll);
    if (auto entries = read_cached_decisions(*disk_key)) {
      for (const auto& e : *entries)
        state.decisions.emplace(std::tuple{request.roll_path, request.channel, lang, e.decision_key,
                                           bits(e.range_start_secs), bits(e.range_end_secs)},
                                e.decision);
    }
    if (const auto* d = stored()) return *d;
  }

  EdgeDecision decision;
  // An inverted range or words with no spoken form are not heard without decoding the roll.
  if (!state.verified(spanish)) {
    note_missing_aligner(state, spanish);
  } else if (!spoken.empty() && request.range_start_secs <= request.range_end_secs) {
    if (auto emission = get_line_emission(state, request.roll_path, request.roll_label, request.channel, spanish)) {
      const double w = edge_window_secs(request.duration_estimate_secs);
      auto windows = edge_windows(*emission, spanish, spoken, request.range_start_secs, request.range_end_secs, w,
                                  request.edge);
      decision = decide_edge(windows, w);
    }
  }
  ++state.decisions_computed;
  // Edges not heard are stored too, so asking again does not repeat the search.
  state.decisions[memory_key] = decision;

  if (disk_key) {
    // The map's order is the entry's: key text bytewise, then the two ranges' bit patterns.
    std::vector<StoredEdgeDecision> entries;
    // One disk entry holds all decisions of a roll, channel and language, so the whole set is
    // written each time. Empty text and zero ranges form the lowest key of that set, and the loop
    // stops at the first key outside it.
    for (auto it = state.decisions.lower_bound(std::tuple{request.roll_path, request.channel, lang, std::string(),
                                                          uint64_t{0}, uint64_t{0}});
         it != state.decisions.end(); ++it) {
      const auto& [path, channel, language, text, start, end] = it->first;
      if (path != request.roll_path || channel != request.channel || language != lang) break;
      entries.push_back({text, std::bit_cast<double>(start), std::bit_cast<double>(end), it->second});
    }
    write_cached_decisions(state, *disk_key, entries);
  }
  return decision;
}

}  // namespace tobrel::export_
