// The floor that keeps weak audio evidence from overruling trusted timecode, the checks that
// report (without moving anything) where audio and timecode disagree, and the engine's answer.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "commands/metadata/ffprobe_reader.hpp"
#include "common/log.hpp"
#include "project/stp_project.hpp"
#include "sync/engine_state.hpp"
#include "sync/window_measure.hpp"

namespace tobrel::sync {

// Returns nothing when the offset may stand, and changes no state: the caller hands a refusal to
// record_refusal. Refusing takes four things together: a height below the floor, a timecode
// position for the file, more than 60 s between the two, and a witness that timecode and sound
// agree elsewhere in the group. With 100 s expected and 250 s offered the delta is +150 s, yet
// without a witness the audio offset is still accepted, since the timecode itself may be what is
// off.
std::optional<SyncRefusal> refuse_below_floor(const SyncEngineState& s, const FileMetadata& f, const std::string& stage,
                                              double ncc, double offset_secs) {
  if (ncc >= k_floor_sync) return std::nullopt;
  auto expected = s.tc_derived_offset(f);
  if (!expected) return std::nullopt;
  const double tc_delta = offset_secs - *expected;
  if (std::fabs(tc_delta) <= 60.0) return std::nullopt;
  for (const auto& [w_path, w] : s.placements) {
    // A witness has to be placed by sound and at or above the floor. A file placed by its timecode
    // would agree with timecode by construction and prove nothing.
    if (w_path == f.path || w.origin != OffsetOrigin::phat_placed || w.ncc < k_floor_sync) continue;
    const auto* rec = s.file(w_path);
    if (!rec) continue;
    auto w_expected = s.tc_derived_offset(*rec);
    // The witness's own sound must put it within 2 s of its timecode position. The first one found
    // is enough.
    if (!w_expected || std::fabs(w.offset_secs - *w_expected) > 2.0) continue;
    logf("[V2 SYNC]", "  {} REFUSED (ncc {:.4f} < {:.2f}, tc Δ {:+.1f}s against a corroborated frame; witness {} at {:+.3f}s; "
         "would-be offset {:+.3f}s, stage {})",
         f.filename, ncc, k_floor_sync, tc_delta, rec->filename, w.offset_secs - *w_expected, offset_secs, stage);
    return SyncRefusal{.file_path = f.path,
                       .filename = f.filename,
                       .file_type = f.file_type,
                       .label_tc = f.timecode_start.value_or(""),
                       .fps = f.frame_rate.value_or(0.0),
                       .ncc = ncc,
                       .floor = k_floor_sync,
                       .tc_delta_secs = tc_delta,
                       .would_be_offset_secs = offset_secs,
                       .stage = stage};
  }
  return std::nullopt;
}

void record_refusal(SyncEngineState& s, SyncRefusal refusal) {
  // The path is read before the refusal is moved into the list; the other way round it would be
  // taken from a moved-from string.
  s.refused.insert(refusal.file_path);
  s.refusals.push_back(std::move(refusal));
}

// Compares two distances from the reference file, one by sound and one by timecode, for files that
// look like the same recorder's. If the sound puts a file 120.08 s after the reference and
// timecode says 120 s, the residual is +0.08 s, or 2 frames at 25 fps. Without a placed reference
// that has usable timecode there is nothing to compare against.
void check_same_recorder_drift(SyncEngineState& s) {
  const auto* r = s.reference_file();
  if (!r || !s.is_placed(r->path)) return;
  auto tc_r = start_tc_secs_if_usable(*r, s.label_rate);
  if (!tc_r) return;
  const double r_offset = s.placements.at(r->path).offset_secs;
  for (const auto& [path, p] : s.placements) {
    if (path == r->path || p.origin != OffsetOrigin::phat_placed) continue;
    const auto* f = s.file(path);
    if (!f) continue;
    if (!look_like_one_recorder(*f, *r)) continue;
    auto tc_p = start_tc_secs_if_usable(*f, s.label_rate);
    if (!tc_p) continue;
    const double diff = *tc_p - *tc_r;
    // A file that starts at the reference's own timecode, which includes a second record of the
    // same start, has no distance over which clocks could part.
    if (std::fabs(diff) < 1e-6) continue;
    const double residual = (p.offset_secs - r_offset) - diff;
    // More than a second apart is not recorded as drift at all, neither here nor in the reports.
    if (std::fabs(residual) > 1.0) continue;
    s.drift[path] = residual;
    DriftReport report;
    report.max_disagreement_frames = std::fabs(residual * rate_of(*f));
    // A smaller residual is still stored, with detected false. Its entry also makes
    // report_measured_drift pass over this file.
    report.detected = report.max_disagreement_frames >= 1.5;
    s.drift_reports[path] = std::move(report);
  }
}

// Takes drift from the slope of a long measurement instead of from timecode. It runs over
// sound-placed files outside the reference lane and leaves alone a file that already has a report,
// so what was written earlier wins.
void report_measured_drift(SyncEngineState& s) {
  for (const auto& [path, p] : s.placements) {
    if (p.origin != OffsetOrigin::phat_placed || p.fallback || s.is_refused(path) || s.drift_reports.count(path)) continue;
    const auto* f = s.file(path);
    if (!f || lane_key_of(*f) == s.reference_lane_id) continue;
    // The best-supported measurement that gives this file's head.
    const SyncEngineState::LongPair* best = nullptr;
    // At least two segments must agree before a slope is believed. Only a strictly greater count
    // replaces the best so far, so the first of equals stays.
    for (const auto& [key, lp] : s.long_pairs)
      if (lp.head == path && lp.m.accepted && lp.m.agreeing >= 2 && (!best || lp.m.agreeing > best->m.agreeing))
        best = &lp;
    if (!best) continue;
    const auto& m = best->m;
    // The lag line runs on the shorter run's clock; the file's sound drifts with the slope when it
    // is that run, against it when it is the longer one.
    const bool file_is_shorter = (best->a == path) == m.a_is_shorter;
    // If the path is b and a is not the shorter run, both sides of the comparison above are false,
    // the file is the shorter run and the slope keeps its sign.
    const double drift = file_is_shorter ? m.drift : -m.drift;
    const double fps = rate_of(*f);
    // The drift is a ratio, so it grows with length: 0.00002 over an hour is 0.072 s, or 1.8
    // frames at 25 fps. Half that slope gives 0.9 frames and no report.
    const double tail_frames = drift * f->duration_secs * fps;
    if (std::fabs(tail_frames) < 1.0) continue;
    DriftReport report;
    // Segment times run on the shorter run's clock, so for a longer file the thirds are measured
    // along the other run's length, not its own.
    const double x_len = file_is_shorter ? f->duration_secs : duration_of_path(best->a == path ? best->b : best->a, s.files);
    const std::pair<DriftPosition, double> parts[] = {
        {DriftPosition::head, 0.0}, {DriftPosition::middle, 0.5}, {DriftPosition::tail, 1.0}};
    for (const auto& [position, share] : parts) {
      // The height of the agreeing segment nearest that part of the file.
      const double at = share * x_len;
      double ncc = 0.0, nearest = INFINITY;
      for (const auto& seg : m.segments)
        if (seg.agrees && std::fabs(seg.at_secs + k_segment_secs / 2 - at) < nearest) {
          // The distance is taken from the middle of the segment, because at_secs marks its
          // beginning.
          nearest = std::fabs(seg.at_secs + k_segment_secs / 2 - at);
          ncc = seg.height;
        }
      // The offset grows in a straight line from the head, which the placement already fits: a
      // tail 1.8 frames off gives 0, 0.9 and 1.8.
      report.segments.push_back({.position = position, .offset_frames = tail_frames * share, .ncc = ncc});
    }
    report.max_disagreement_frames = std::fabs(tail_frames);
    // Any drift that got this far is at least one frame at the tail and counts as detected; the
    // other checks ask for 1.5.
    report.detected = true;
    report.measured_delta_secs = drift * f->duration_secs;
    report.measured_against = best->a == path ? best->b : best->a;
    // The rate is logged with the opposite sign to drift: a drift of +0.00002 reads as -20 ppm,
    // with a tail at a positive number of frames.
    logf("[V2 SYNC]", "  {} runs {:+.1f} ppm against {}: its tail sits {:+.2f} frames from where its head places it",
         path, -drift * 1e6, *report.measured_against, tail_frames);
    s.drift_reports[path] = std::move(report);
  }
}

namespace {

// Gives the span on the timeline, lane corrections included, so spans of files on different lanes
// can be compared.
TimelineSpan span_of(const SyncEngineState& s, const std::string& path) {
  return {lane_relative_offset(path, s.placements, s.lane_offsets, s.files, s.lane_verdicts, s.reference_lane_id),
          duration_of_path(path, s.files)};
}

// Nothing comes back when the options forbid reading audio. Files whose sound could not be read
// are gathered in unread_audio, which assemble_result later turns into named entries.
std::optional<WindowMeasurement> listen(SyncEngineState& s, const char* label, const std::string& clip,
                                        const std::string& counterpart, const PairWindow& w) {
  if (!s.options.read_audio) return std::nullopt;
  return measure_pair_window(label, clip, counterpart, w.clip_start, w.counterpart_start, w.secs, &s.unread_audio);
}

std::string prominence_debug(const std::optional<double>& p) {
  return p ? fmt::format("Some({:.1f})", *p) : std::string("None");
}

// A fallback placement only parks a file, so an overlap with it says nothing about what was
// recorded together.
bool usable_counterpart(const SyncEngineState& s, const std::string& path, const SyncPlacement& p) {
  return p.origin != OffsetOrigin::unknown && !p.fallback && s.file(path);
}

// The usable placed file other than path, accepted by `allowed`, with the greatest overlap of at
// least 10 s with span; equal overlaps keep the path that sorts first.
std::optional<std::string> greatest_overlap(const SyncEngineState& s, const std::string& path, TimelineSpan span,
                                            const std::function<bool(const std::string&)>& allowed) {
  std::optional<std::string> best;
  double best_overlap = 0.0;
  for (const auto& [c_path, cp] : s.placements) {
    // The order matters: usable_counterpart makes sure the file record exists before `allowed`
    // runs, and the filter in run_cor looks into that record without a test of its own.
    if (c_path == path || !usable_counterpart(s, c_path, cp) || !allowed(c_path)) continue;
    const double ov = overlap_secs(span, span_of(s, c_path));
    if (ov >= k_min_overlap_secs && (!best || ov > best_overlap)) {
      best = c_path;
      best_overlap = ov;
    }
  }
  return best;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

namespace {

// One planned listen of a check: the file, its counterpart (none: nothing to measure) and the
// window; the measurement is filled in afterwards.
struct PlannedPair {
  std::string path;
  std::optional<std::string> counterpart;
  // Only run_tcx sets this; it tells in the log whether the reference or another file was listened
  // to.
  const char* label = "";
  PairWindow window;
  // Stays empty when there was no counterpart, when listening is off or when the listen gave no
  // measurement.
  std::optional<WindowMeasurement> m;
};

// The pairs of a check are independent of each other: they are listened to a few at a time and
// reported afterwards in their own order.
void listen_all(SyncEngineState& s, const char* label, std::vector<PlannedPair>& plan) {
  // The pointers lead into plan, so plan must not grow or shrink until the jobs are done. Each job
  // writes to its own entry only.
  std::vector<PlannedPair*> todo;
  for (auto& p : plan)
    if (p.counterpart) todo.push_back(&p);
  few_at_a_time(todo.size(), k_window_jobs, [&](size_t i) {
    todo[i]->m = listen(s, label, todo[i]->path, *todo[i]->counterpart, todo[i]->window);
  });
}

}  // namespace

// Listens to files that timecode placed and reports where their sound disagrees. The reference is
// the counterpart whenever it overlaps enough, even if another file overlaps more; otherwise the
// greatest overlap is used. The work runs in three steps, planning, listening and reporting, so
// the log keeps the order of the placements however the listens finish.
void run_tcx(SyncEngineState& s) {
  const auto started = std::chrono::steady_clock::now();
  const auto* r = s.reference_file();
  if (!r || !s.is_placed(r->path)) {
    logf("[TCX]", "no group anchor in placements — pass skipped (0 pairs)");
    return;
  }
  const TimelineSpan r_span = span_of(s, r->path);
  std::vector<PlannedPair> plan;
  for (const auto& [f_path, fp] : s.placements) {
    if (f_path == r->path || fp.origin != OffsetOrigin::tc_derived || !s.file(f_path)) continue;
    PlannedPair pair{.path = f_path};
    const TimelineSpan f_span = span_of(s, f_path);
    if (overlap_secs(f_span, r_span) >= k_min_overlap_secs) {
      pair.counterpart = r->path;
      pair.label = " (anchor)";
    } else {
      pair.counterpart = greatest_overlap(s, f_path, f_span, [](const std::string&) { return true; });
      pair.label = " (greatest-overlap)";
    }
    if (pair.counterpart) pair.window = centred_window(f_span, span_of(s, *pair.counterpart));
    plan.push_back(std::move(pair));
  }
  listen_all(s, "TCX", plan);

  size_t pairs = 0, reports = 0;
  for (const auto& p : plan) {
    if (!p.counterpart) {
      logf("[TCX]", "{} — no counterpart with ≥{}s overlap; no measurement, no report", p.path, 10);
      continue;
    }
    // Counts pairs that were planned with a counterpart, including those whose listen brought no
    // measurement.
    ++pairs;
    if (!p.m) continue;
    const auto& m = *p.m;
    // The file record can be read without a test, because planning skipped paths that have none.
    const double frames = m.lag_secs * rate_of(*s.file(p.path));
    if (!clears_window_floors(m)) {
      logf("[TCX]", "{} vs {} — BELOW FLOORS (ncc={:.4f} < {:.2f} or prominence={} < {:.1f}); no report [would have been {:+.4f}s / {:+.2f}f]",
           p.path, *p.counterpart, m.ncc, k_window_ncc_floor, prominence_debug(m.prominence), k_window_prominence_floor, m.lag_secs, frames);
      continue;
    }
    // At 25 fps a lag of 0.02 s is 0.5 frames and passes as agreement, 0.04 s is 1 frame and is
    // reported with detected false, and 0.08 s is 2 frames and is reported as detected.
    if (std::fabs(frames) < 0.75) {
      logf("[TCX]", "{} vs {} — agrees ({:+.4f}s / {:+.2f}f < {:.2f}f, ncc={:.4f}); no report", p.path, *p.counterpart,
           m.lag_secs, frames, 0.75, m.ncc);
      continue;
    }
    logf("[TCX]", "{} vs {}{} — FLAG {:+.4f}s ({:+.2f}f) ncc={:.4f} prominence={:.1f} window={:.1f}s", p.path, *p.counterpart,
         p.label, m.lag_secs, frames, m.ncc, *m.prominence, p.window.secs);
    DriftReport report;
    report.max_disagreement_frames = std::fabs(frames);
    report.detected = std::fabs(frames) >= 1.5;
    report.measured_delta_secs = m.lag_secs;
    report.measured_against = *p.counterpart;
    s.drift_reports[p.path] = std::move(report);
    ++reports;
  }
  logf("[TCX]", "pass complete | pairs measured={} | reports written={} | elapsed={:.2f}s", pairs, reports,
       seconds_since(started));
}

// The counterpart of run_tcx for files that sound placed. Measuring such a file against its own
// partner would only repeat the evidence that placed it, so the second opinion has to come from
// elsewhere.
void run_cor(SyncEngineState& s) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<PlannedPair> plan;
  for (const auto& [f_path, fp] : s.placements) {
    if (fp.origin != OffsetOrigin::phat_placed || fp.fallback) continue;
    PlannedPair pair{.path = f_path};
    const TimelineSpan f_span = span_of(s, f_path);
    // A file with no anchor has no known partner to be independent of, so it gets no counterpart
    // and is counted among the lonely ones.
    if (fp.anchor) {
      // Independent: neither the placement partner nor a file of the partner's lane.
      const auto partner_lane = lane_id_of_path(*fp.anchor, s.files);
      pair.counterpart = greatest_overlap(s, f_path, f_span, [&](const std::string& c_path) {
        const auto c_lane = s.file(c_path)->lane_id;
        // If the partner is on lane A, no file of lane A will do. When either file has no lane,
        // only the partner itself is ruled out.
        return c_path != *fp.anchor && !(c_lane && partner_lane && *c_lane == *partner_lane);
      });
    }
    if (pair.counterpart) pair.window = centred_window(f_span, span_of(s, *pair.counterpart));
    plan.push_back(std::move(pair));
  }
  listen_all(s, "COR", plan);

  size_t pairs = 0, reports = 0, lonely = 0;
  for (const auto& p : plan) {
    const auto& fp = s.placements.at(p.path);
    if (!p.counterpart) {
      logf("[COR]", "{} — no INDEPENDENT counterpart with ≥{}s overlap (placement partner={}); no measurement, no report [confidence={:.4f}]",
           p.path, 10, media::debug_text(fp.anchor), fp.ncc);
      ++lonely;
      continue;
    }
    ++pairs;
    if (!p.m) continue;
    const auto& m = *p.m;
    const double frames = m.lag_secs * rate_of(*s.file(p.path));
    if (clears_window_floors(m)) {
      logf("[COR]", "{} vs {} (indep, lane≠placement-partner's) — {:+.4f}s ({:+.2f}f) ncc={:.4f} prominence={:.1f} window={:.1f}s confidence={:.4f}",
           p.path, *p.counterpart, m.lag_secs, frames, m.ncc, *m.prominence, p.window.secs, fp.ncc);
      // Written for any lag once the floors are cleared, a lag of zero included, since agreement
      // is worth recording here too.
      s.verification_reports[p.path] = {.counterpart = *p.counterpart, .measured_delta_secs = m.lag_secs, .ncc = m.ncc,
                                        .window_secs = p.window.secs};
      ++reports;
    } else {
      logf("[COR]", "{} vs {} — BELOW FLOORS (ncc={:.4f}, prominence={}); no report [would have been {:+.4f}s / {:+.2f}f, confidence={:.4f}]",
           p.path, *p.counterpart, m.ncc, prominence_debug(m.prominence), m.lag_secs, frames, fp.ncc);
    }
  }
  logf("[COR]", "pass complete | phat clips in scope={} | pairs measured={} | reports written={} | no independent counterpart={} | elapsed={:.2f}s",
       plan.size(), pairs, reports, lonely, seconds_since(started));
}

// Must come last: it moves the log, reports and refusals out of the state. The status is settled
// first, from the worst case to the best, and may then be lowered by refusals and unread files.
SyncResult assemble_result(SyncEngineState& s) {
  SyncResult r;
  const bool any_fallback =
      std::any_of(s.placements.begin(), s.placements.end(), [](const auto& p) { return p.second.fallback; });
  auto any_verdict = [&](VerificationStatus v) {
    return std::any_of(s.lane_verdicts.begin(), s.lane_verdicts.end(), [&](const auto& e) { return e.second.status == v; });
  };
  // With no verdicts at all this is true, so a group without them ends up confirmed unless a
  // fallback, a refusal or an unread file says otherwise.
  const bool all_verified = std::all_of(s.lane_verdicts.begin(), s.lane_verdicts.end(),
                                        [](const auto& e) { return e.second.status == VerificationStatus::verified; });
  // One fallback or one lane that needs a manual sync fails the whole group, however many lanes
  // are verified.
  if (any_fallback || any_verdict(VerificationStatus::manual_sync)) {
    r.status = "failed";
    r.confidence = 0.0;
    r.confidence_status = ConfidenceStatus::manual_sync_needed;
  } else if (any_verdict(VerificationStatus::ambiguous)) {
    r.status = "approximate";
    r.confidence = 50.0;
    r.confidence_status = ConfidenceStatus::review_recommended;
  } else if (all_verified) {
    r.status = "confirmed";
    r.confidence = 100.0;
    r.confidence_status = ConfidenceStatus::confirmed;
  } else {
    r.status = "approximate";
    r.confidence = 75.0;
    r.confidence_status = ConfidenceStatus::approximate;
  }
  // Refused files are off the timeline until the editor syncs them by hand: such a group is
  // never "confirmed", whatever its lane verdicts say.
  if (!s.refusals.empty() && r.status == "confirmed") {
    r.status = "approximate";
    r.confidence = 50.0;
    r.confidence_status = ConfidenceStatus::review_recommended;
    s.note(fmt::format("[V2 SYNC] {} file(s) refused and waiting for a manual sync — the group is not confirmed",
                       s.refusals.size()));
  }
  // A file the call could not hear is named with why, and a group with one is not confirmed:
  // on a busy machine that is the difference between "not heard" and "heard and found wanting".
  const auto unread = s.unread_audio.reasons();
  for (const auto& f : s.files) {
    auto it = unread.find(f.path);
    if (it == unread.end()) continue;
    // A path that occurs twice among the files is listed and noted once.
    if (std::any_of(r.unread_audio.begin(), r.unread_audio.end(), [&](const auto& u) { return u.file_path == f.path; }))
      continue;
    r.unread_audio.push_back({f.path, f.filename, it->second});
    s.note(fmt::format("[V2 SYNC] sound not read: {} ({}) — nothing of it was heard", f.path, it->second));
  }
  // A group the refusals have already lowered no longer matches, so its values stay as set there.
  if (!r.unread_audio.empty() && r.status == "confirmed") {
    r.status = "approximate";
    r.confidence = 50.0;
    r.confidence_status = ConfidenceStatus::review_recommended;
  }
  const auto* ref = s.reference_file();
  r.reference_file = ref ? ref->path : std::string();
  // The offsets are built before the moves below, because they need the refusals that the result
  // then takes over.
  r.file_offsets = build_file_offsets(s.files, s.refusals, s.placements, s.lane_offsets, s.lane_verdicts,
                                      s.reference_lane_id, s.drift);
  r.debug_log = std::move(s.debug_log);
  r.reference_lane_id = s.reference_lane_id;
  r.lane_offsets = s.lane_offsets;
  r.verification = s.lane_verdicts;
  r.drift_reports = std::move(s.drift_reports);
  r.verification_reports = std::move(s.verification_reports);
  r.roll_refinements = std::move(s.roll_refinements);
  r.refusals = std::move(s.refusals);
  return r;
}

}  // namespace tobrel::sync
