// Camera files on slates by time. A camera's span is laid over the windows whose slate is known;
// every label is counted at its own record's rate, and a record that writes none is read at the
// camera's, so each camera rule's list is built once for all cameras of that rule.
#include <algorithm>
#include <cmath>
#include <map>

#include "script_docs/paperwork.hpp"
#include "script_docs/scripted_planning.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::script_docs {
namespace {

using Windows = std::vector<ClockWindow>;

// Seconds on the scale of label_day_start, the same one the windows use, so both must be built
// through it to be comparable.
struct Span {
  double start_secs;
  double end_secs;
};

// A run's own fps label decides how both of its time codes count; the camera's rule steps in
// through the fallback. An unknown slate, an unreadable time code or an out that is not after the
// in drops the run silently, so a window handed on has positive length.
std::vector<ClockWindow> paperwork_windows(const std::vector<LoggedRun>& runs, const KnownSlates& known,
                                           LabelRule fallback) {
  Windows out;
  for (const auto& run : runs) {
    if (!known.contains(run.slate)) continue;
    const LabelRule rule = label_rule(run.fps_label, fallback);
    const auto start = label_day_start(run.tc_in, rule);
    const auto end = label_day_start(run.tc_out, rule);
    if (start && end && *end > *start) out.push_back({run.slate, start->secs(), end->secs()});
  }
  return out;
}

// Unlike the paperwork windows, these are not held against the known slates: a slate named by a
// sound file is enough.
std::vector<ClockWindow> sound_windows(const std::vector<ScriptedFileClaim>& claims, LabelRule fallback) {
  Windows out;
  for (const auto& claim : claims) {
    auto slate = claim_slate(claim);
    // Written as a negated comparison so that a NaN duration is turned away together with zero and
    // negative ones.
    if (!slate || !claim.timecode_start || !claim.duration_secs || !(*claim.duration_secs > 0)) continue;
    const auto start = label_day_start(*claim.timecode_start, claim_rule(claim, fallback));
    if (!start) continue;
    const double end = start->secs() + *claim.duration_secs;
    // A tiny duration can vanish when added to a large start: 36000 plus 1e-12 is still 36000 in a
    // double, and such a window is dropped.
    if (end > start->secs()) out.push_back({std::move(*slate), start->secs(), end});
  }
  return out;
}

// Without a span the camera still gets a placement, but an empty one. The paperwork pass insists
// on a positive frame rate; the sound pass lets a camera without one through.
std::optional<Span> camera_span(const ScriptedCameraClaim& camera, bool needs_frame_rate) {
  if (!camera.timecode_start || !camera.duration_secs || !(*camera.duration_secs > 0)) return std::nullopt;
  if (needs_frame_rate && !(camera.frame_rate && *camera.frame_rate > 0)) return std::nullopt;
  const auto start = label_day_start(*camera.timecode_start, camera_rule(camera));
  if (!start) return std::nullopt;
  return Span{start->secs(), start->secs() + *camera.duration_secs};
}

// Sums the overlap per slate and names a slate when exactly one was touched. A span of 100 to 160
// over A 90-120, A 130-140 and B 150-200 gives A 30 and B 10: two candidates, so slate stays empty
// and method stays none, however clear the lead.
CameraPlacement place_one(const ScriptedCameraClaim& camera, const std::optional<Span>& span, const Windows& windows,
                          PlacementMethod method) {
  CameraPlacement out{camera.path, {}, std::nullopt, PlacementMethod::none};
  if (!span) return out;
  std::map<std::string, double> totals;
  for (const auto& w : windows) {
    // Negative for windows apart and zero for windows that merely touch, which is why the next
    // test asks for more than zero.
    const double overlap = std::min(span->end_secs, w.end_secs) - std::max(span->start_secs, w.start_secs);
    if (overlap > 0) totals[w.slate] += overlap;
  }
  for (auto& [slate, secs] : totals) out.candidates.push_back({slate, secs});
  // Stable over the map's byte order, so equal overlaps stay slate-ascending.
  std::stable_sort(out.candidates.begin(), out.candidates.end(),
                   [](const SlateOverlap& a, const SlateOverlap& b) { return a.overlap_secs > b.overlap_secs; });
  if (out.candidates.size() == 1) {
    out.slate = out.candidates.front().slate;
    out.method = method;
  }
  return out;
}

// Gives one placement per camera in input order, even for a camera without a span;
// place_cameras_by_sound pairs two such results by index. The key keeps 24/1 and 24000/1001 apart,
// as it does drop and non-drop counting.
template <class Build>
std::vector<CameraPlacement> place_all(const std::vector<ScriptedCameraClaim>& cameras, bool needs_frame_rate,
                                       PlacementMethod method, Build&& build) {
  std::map<std::tuple<int64_t, int64_t, bool>, Windows> by_rule;
  std::vector<CameraPlacement> out;
  out.reserve(cameras.size());
  for (const auto& camera : cameras) {
    const LabelRule rule = camera_rule(camera);
    const auto key = std::make_tuple(rule.rate.num, rule.rate.den, rule.drop);
    auto it = by_rule.find(key);
    if (it == by_rule.end()) it = by_rule.emplace(key, build(rule)).first;
    out.push_back(place_one(camera, camera_span(camera, needs_frame_rate), it->second, method));
  }
  return out;
}

}  // namespace

// A missing scene and one that leaves nothing after the split both give nullopt, so sound_windows
// never files a window under an empty slate.
std::optional<std::string> claim_slate(const ScriptedFileClaim& claim) {
  if (!claim.scene) return std::nullopt;
  std::string slate = split_on_hyphen(*claim.scene);
  if (slate.empty()) return std::nullopt;
  return slate;
}

std::vector<CameraPlacement> place_cameras_by_paperwork(const std::vector<ScriptedCameraClaim>& cameras,
                                                        const std::vector<LoggedRun>& runs,
                                                        const KnownSlates& known_slates) {
  return place_all(cameras, true, PlacementMethod::paperwork,
                   [&](LabelRule rule) { return paperwork_windows(runs, known_slates, rule); });
}

std::vector<CameraPlacement> place_cameras_by_sound(const std::vector<ScriptedCameraClaim>& cameras,
                                                    const std::vector<ScriptedFileClaim>& claims,
                                                    const std::vector<LoggedRun>& runs,
                                                    const KnownSlates& known_slates) {
  auto by_sound = place_all(cameras, false, PlacementMethod::sound,
                            [&](LabelRule rule) { return sound_windows(claims, rule); });
  auto by_paperwork = place_cameras_by_paperwork(cameras, runs, known_slates);
  // Paperwork steps in where sound touched no slate at all. A camera with several sound candidates
  // keeps them and stays undecided, even if paperwork would have named one slate.
  for (size_t i = 0; i < by_sound.size(); ++i)
    if (by_sound[i].candidates.empty()) by_sound[i] = std::move(by_paperwork[i]);
  return by_sound;
}

}  // namespace tobrel::script_docs
