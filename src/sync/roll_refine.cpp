/*
 * Fine-tunes rolls placed by timecode, measuring a short window of sound against one overlapping
 * counterpart and moving the roll by the lag found. Three phases run in a fixed order: rolls of
 * the reference lane against trusted lanes, then files of timecode-measured lanes against the
 * reference file or refined rolls, then the files left over against reference-lane rolls the
 * second phase would not accept. Measuring changes no placement; each phase gathers its results
 * and applies them together, so later phases work from the moved positions. A refinement from the
 * last phase also needs a witness from the same lane.
 */
#include "sync/roll_refine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/log.hpp"
#include "sync/window_measure.hpp"

namespace tobrel::sync {

namespace {

// Mode 0 takes files of trusted lanes other than the reference lane. Modes 1 and 2 stay on the
// reference lane: 1 wants a roll that has been refined, 2 also accepts unrefined ones. The partner
// passes in both.
bool counterpart_allowed(const std::string& path, const std::string& lane, const RefinePolicy& policy,
                         const LaneVerdicts& lane_verdicts, const std::string& reference_lane_id) {
  if (policy.mode == 0) return lane != reference_lane_id && lane_pair_trusted(reference_lane_id, lane, lane_verdicts);
  if (lane != reference_lane_id) return false;
  if (policy.partner && *policy.partner == path) return true;
  const RollRefinement* earlier = nullptr;
  if (policy.refinements)
    if (auto it = policy.refinements->find(path); it != policy.refinements->end()) earlier = &it->second;
  // A roll that was itself moved to fit this file would simply agree with it, so it is no
  // independent counterpart.
  if (policy.mode == 1) return earlier && earlier->counterpart != policy.roll_path;
  return !(earlier && earlier->counterpart == policy.roll_path);
}

void log_no_counterpart(uint8_t phase, const std::string& roll) {
  logf("[ROLL-REFINE]",
       "phase={} {} — no eligible counterpart with ≥{}s overlap; no measurement, no movement (pure TC stands)", phase,
       roll, 10);
}

// Only positions taken straight from timecode may be moved; the reference file, audio-placed files
// and fallbacks stay where they are.
bool eligible_roll(const media::FileMetadata& f, const Placements& placements) {
  auto it = placements.find(f.path);
  return it != placements.end() && it->second.origin == OffsetOrigin::tc_derived && !it->second.fallback;
}

// Adds each delta to the current offset, so passing the same result twice would move the roll
// twice.
void apply_refinements(const std::vector<std::pair<std::string, RollRefinement>>& found, RefineState& s) {
  for (const auto& [path, r] : found) {
    if (auto it = s.placements.find(path); it != s.placements.end()) it->second.offset_secs += r.delta_secs;
    s.roll_refinements[path] = r;
  }
}

}  // namespace

// Picks the allowed counterpart with the longest overlap and measures one window against it. An
// empty result means no movement, whether for lack of a counterpart, of a measurement or of a
// clear enough peak.
std::optional<RollRefinement> run_roll_refine(const media::FileMetadata& roll, uint8_t phase,
                                              const RefinePolicy& policy, const Placements& placements,
                                              const std::vector<media::FileMetadata>& files,
                                              const LaneOffsets& lane_offsets, const LaneVerdicts& lane_verdicts,
                                              const std::string& reference_lane_id,
                                              const std::set<std::string>& sequential_files,
                                              UnreadAudio* unread_audio) {
  // Both spans go through the same conversion, so that overlaps are compared on one timeline.
  auto offset_of = [&](const std::string& path) {
    return lane_relative_offset(path, placements, lane_offsets, files, lane_verdicts, reference_lane_id);
  };
  const TimelineSpan span_r{offset_of(roll.path), roll.duration_secs};

  const media::FileMetadata* best = nullptr;
  double best_overlap = 0.0;
  TimelineSpan best_span;
  // Placements are keyed in byte order, so equal overlaps keep the path that sorts first.
  for (const auto& [path, placement] : placements) {
    if (path == roll.path) continue;
    const auto* c = find_file_by_path(path, files);
    if (!c || !c->lane_id) continue;
    if (!counterpart_allowed(path, *c->lane_id, policy, lane_verdicts, reference_lane_id)) continue;
    if (sequential_files.count(path)) continue;
    // A counterpart whose own position is unknown or a fallback would make the overlap
    // meaningless.
    if (placement.origin == OffsetOrigin::unknown || placement.fallback) continue;
    const TimelineSpan span_c{offset_of(path), c->duration_secs};
    const double overlap = overlap_secs(span_r, span_c);
    if (overlap < k_min_overlap_secs) continue;
    if (!best || overlap > best_overlap) {
      best = c;
      best_overlap = overlap;
      best_span = span_c;
    }
  }
  if (!best) {
    log_no_counterpart(phase, roll.path);
    return std::nullopt;
  }

  // The window is taken where the two spans overlap, so it depends on the current placements of
  // both files.
  const PairWindow w = centred_window(span_r, best_span);
  const double window = w.secs;
  auto m = measure_pair_window("ROLL-REFINE", roll.path, best->path, w.clip_start, w.counterpart_start, window,
                               unread_audio);
  if (!m) return std::nullopt;

  if (clears_window_floors(*m)) {
    // Frames serve the log only: a lag of 0.04 s at a rate of 25 shows as 1.00f. What moves the
    // roll is the lag in seconds.
    const double frames = m->lag_secs * rate_of(roll);
    logf("[ROLL-REFINE]", "phase={} {} vs {} — REFINE {:+.4f}s ({:+.2f}f) ncc={:.4f} window={:.1f}s", phase,
         roll.path, best->path, m->lag_secs, frames, m->ncc, window);
    return RollRefinement{.counterpart = best->path, .delta_secs = m->lag_secs, .ncc = m->ncc,
                          .window_secs = window, .phase = phase, .corroborated_by = std::nullopt};
  }
  // Rounded half away from zero first, so 12.25 shows as 12.3.
  const std::string prominence =
      m->prominence ? fmt::format("Some({:.1f})", std::round(*m->prominence * 10.0) / 10.0) : "None";
  logf("[ROLL-REFINE]", "phase={} {} vs {} — BELOW FLOORS (ncc={:.4f}, prominence={}); no movement [would have been {:+.4f}s]",
       phase, roll.path, best->path, m->ncc, prominence, m->lag_secs);
  return std::nullopt;
}

// Lets a phase 3 measurement through only if another file of the same lane moved by a similar
// amount. On success the refinement comes back with the witness's path filled in; otherwise
// nothing is returned and the roll stays put.
std::optional<RollRefinement> refine_p3_witness(const std::string& roll_path, const std::string& lane_id,
                                                RollRefinement r, const std::string& reference_file,
                                                const RollRefinements& refinements,
                                                const std::vector<media::FileMetadata>& files) {
  const double d = r.delta_secs;
  const std::string* corroborator = nullptr;
  for (const auto& [path, w] : refinements) {
    // A witness must have been measured against the reference file itself. One that needed
    // corroboration is skipped, so no result rests on a chain of borrowed support.
    if (path == roll_path || w.counterpart != reference_file || w.corroborated_by) continue;
    const auto* wf = find_file_by_path(path, files);
    if (!wf || wf->lane_id != lane_id) continue;
    // The two shifts must differ by less than the smaller of them. Shifts of 0.040 and 0.030
    // differ by 0.010 and agree; 0.080 and 0.030 differ by 0.050 and contradict. Opposite signs
    // always contradict, and so does a shift of exactly zero.
    if (std::abs(d - w.delta_secs) >= std::min(std::abs(d), std::abs(w.delta_secs))) {
      logf("[REFINE-P3]", "{} — witness {} CONTRADICTS ({:+.5f}s vs the file's own {:+.5f}s); no application, pure TC stands",
           roll_path, path, w.delta_secs, d);
      return std::nullopt;
    }
    // The first agreeing witness is the one named, but the loop goes on, because a single later
    // contradiction still rejects the measurement.
    if (!corroborator) corroborator = &path;
  }
  if (!corroborator) {
    logf("[REFINE-P3]",
         "{} — measured {:+.5f}s against an ineligible (unrefined) roll, but NO independent witness corroborates it; "
         "declined stays declined, pure TC stands bit-identical",
         roll_path, d);
    return std::nullopt;
  }
  logf("[REFINE-P3]", "{} — APPLYING its OWN measured {:+.5f}s (counterpart {}), corroborated by {}", roll_path, d,
       r.counterpart, *corroborator);
  r.corroborated_by = *corroborator;
  return r;
}

// Runs the three phases in order on the shared state. Each needs the refinements and offsets the
// one before it has applied, so they cannot be swapped or merged.
void run_refine_phases(RefineState& s) {
  const auto started = std::chrono::steady_clock::now();
  const SyncLane* reference_lane = nullptr;
  for (const auto& lane : s.lanes)
    if (lane.id == s.reference_lane_id) {
      reference_lane = &lane;
      break;
    }
  std::optional<std::string> reference_file;
  if (reference_lane && !reference_lane->files.empty()) reference_file = reference_lane->files.front().path;

  auto refine = [&](const media::FileMetadata& roll, uint8_t phase, const RefinePolicy& policy) {
    return run_roll_refine(roll, phase, policy, s.placements, s.files, s.lane_offsets, s.lane_verdicts,
                           s.reference_lane_id, s.sequential_files, s.unread_audio);
  };
  auto later_policy = [&](uint8_t mode, const std::string& roll) {
    // Points at the live refinements, yet a phase does not see its own results, since those are
    // stored only after its loop ends.
    return RefinePolicy{.mode = mode, .partner = reference_file, .roll_path = roll, .refinements = &s.roll_refinements};
  };

  // Phase 1: every measurement is made before any of them moves a roll.
  size_t phase1_rolls = 0;
  std::vector<std::pair<std::string, RollRefinement>> found;
  // File 0 is the reference file and is never refined, so a lane with a single file has nothing to
  // do.
  if (reference_lane && reference_lane->files.size() >= 2) {
    phase1_rolls = reference_lane->files.size() - 1;
    for (size_t i = 1; i < reference_lane->files.size(); ++i) {
      const auto& roll = reference_lane->files[i];
      if (!eligible_roll(roll, s.placements)) continue;
      if (auto r = refine(roll, 1, RefinePolicy{.mode = 0, .roll_path = roll.path}))
        found.emplace_back(roll.path, std::move(*r));
    }
  }
  apply_refinements(found, s);

  std::vector<const SyncLane*> tc_lanes;
  for (const auto& lane : s.lanes)
    if (lane.id != s.reference_lane_id && lane_pair_measured_by_timecode(s.reference_lane_id, lane.id, s.lane_verdicts))
      tc_lanes.push_back(&lane);
  // Sorting by lane id keeps the order of measurements and log lines independent of how s.lanes is
  // arranged.
  std::sort(tc_lanes.begin(), tc_lanes.end(), [](auto* a, auto* b) { return a->id < b->id; });

  size_t phase2_calls = 0;
  // Emptied before each phase, or the earlier deltas would be applied a second time.
  found.clear();
  for (const auto* lane : tc_lanes)
    for (const auto& roll : lane->files) {
      if (!eligible_roll(roll, s.placements)) continue;
      ++phase2_calls;
      if (auto r = refine(roll, 2, later_policy(1, roll.path))) found.emplace_back(roll.path, std::move(*r));
    }
  apply_refinements(found, s);

  size_t phase3_calls = 0;
  found.clear();
  for (const auto* lane : tc_lanes)
    for (const auto& roll : lane->files) {
      // Files refined in phase 2 are done; only those it left unmoved get this weaker, witnessed
      // attempt.
      if (s.roll_refinements.count(roll.path) || !eligible_roll(roll, s.placements)) continue;
      ++phase3_calls;
      auto r = refine(roll, 3, later_policy(2, roll.path));
      if (!r) continue;
      // Without a reference file no refinement can have been made against it: no witness.
      if (auto kept = refine_p3_witness(roll.path, lane->id, std::move(*r), reference_file.value_or(""),
                                        s.roll_refinements, s.files))
        found.emplace_back(roll.path, std::move(*kept));
    }
  // Applied after the loop, so files accepted in this phase could not act as witnesses for one
  // another.
  apply_refinements(found, s);

  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  logf("[ROLL-REFINE]",
       "pass complete | phase 1 rolls considered={} | phase 2 files considered={} | phase 3 files considered={} | "
       "refined={} | elapsed={:.2f}s",
       phase1_rolls, phase2_calls, phase3_calls, s.roll_refinements.size(), elapsed);
}

}  // namespace tobrel::sync
