// Camera files on slates by time. A camera's span is laid over the windows whose slate is known;
// windows depend only on the nominal rate, so each rate's list is built once for all cameras.
#include <algorithm>
#include <cmath>
#include <map>

#include "timebase/timebase.hpp"
#include "script_docs/paperwork.hpp"
#include "script_docs/scripted_planning.hpp"

namespace tobrel::script_docs {
namespace {

using Windows = std::vector<ClockWindow>;

struct Span {
  double start_secs;
  double end_secs;
};

std::vector<ClockWindow> paperwork_windows(const std::vector<LoggedRun>& runs, const KnownSlates& known, double rate) {
  Windows out;
  for (const auto& run : runs) {
    if (!known.contains(run.slate)) continue;
    const auto start = timebase::timecode_to_secs(run.tc_in, rate);
    const auto end = timebase::timecode_to_secs(run.tc_out, rate);
    if (start && end && *end > *start) out.push_back({run.slate, *start, *end});
  }
  return out;
}

std::vector<ClockWindow> sound_windows(const std::vector<ScriptedFileClaim>& claims, double rate) {
  Windows out;
  for (const auto& claim : claims) {
    auto slate = claim_slate(claim);
    if (!slate || !claim.timecode_start || !claim.duration_secs || !(*claim.duration_secs > 0)) continue;
    const auto start = timebase::timecode_to_secs(*claim.timecode_start, rate);
    if (!start) continue;
    const double end = *start + *claim.duration_secs;
    if (end > *start) out.push_back({std::move(*slate), *start, end});
  }
  return out;
}

// Both sides are read at the nominal rate: reading the camera at its exact rate while the log is
// read at the nominal one puts a 23.976 camera 36 s late at ten in the morning.
std::optional<Span> camera_span(const ScriptedCameraClaim& camera, bool needs_frame_rate) {
  if (!camera.timecode_start || !camera.duration_secs || !(*camera.duration_secs > 0)) return std::nullopt;
  if (needs_frame_rate && !(camera.frame_rate && *camera.frame_rate > 0)) return std::nullopt;
  const auto start = timebase::timecode_to_secs(*camera.timecode_start, nominal_frame_rate(camera.frame_rate));
  if (!start) return std::nullopt;
  return Span{*start, *start + *camera.duration_secs};
}

CameraPlacement place_one(const ScriptedCameraClaim& camera, const std::optional<Span>& span, const Windows& windows,
                          PlacementMethod method) {
  CameraPlacement out{camera.path, {}, std::nullopt, PlacementMethod::none};
  if (!span) return out;
  std::map<std::string, double> totals;
  for (const auto& w : windows) {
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

template <class Build>
std::vector<CameraPlacement> place_all(const std::vector<ScriptedCameraClaim>& cameras, bool needs_frame_rate,
                                       PlacementMethod method, Build&& build) {
  std::map<double, Windows> by_rate;
  std::vector<CameraPlacement> out;
  out.reserve(cameras.size());
  for (const auto& camera : cameras) {
    const double rate = nominal_frame_rate(camera.frame_rate);
    auto it = by_rate.find(rate);
    if (it == by_rate.end()) it = by_rate.emplace(rate, build(rate)).first;
    out.push_back(place_one(camera, camera_span(camera, needs_frame_rate), it->second, method));
  }
  return out;
}

}  // namespace

std::optional<std::string> claim_slate(const ScriptedFileClaim& claim) {
  if (!claim.scene) return std::nullopt;
  std::string slate = split_on_hyphen(*claim.scene);
  if (slate.empty()) return std::nullopt;
  return slate;
}

double nominal_frame_rate(std::optional<double> frame_rate) {
  if (!frame_rate) return 24.0;
  const double n = std::round(*frame_rate);
  return n < 1.0 || std::isnan(n) ? 1.0 : n;
}

std::vector<CameraPlacement> place_cameras_by_paperwork(const std::vector<ScriptedCameraClaim>& cameras,
                                                        const std::vector<LoggedRun>& runs,
                                                        const KnownSlates& known_slates) {
  return place_all(cameras, true, PlacementMethod::paperwork,
                   [&](double rate) { return paperwork_windows(runs, known_slates, rate); });
}

std::vector<CameraPlacement> place_cameras_by_sound(const std::vector<ScriptedCameraClaim>& cameras,
                                                    const std::vector<ScriptedFileClaim>& claims,
                                                    const std::vector<LoggedRun>& runs,
                                                    const KnownSlates& known_slates) {
  auto by_sound = place_all(cameras, false, PlacementMethod::sound,
                            [&](double rate) { return sound_windows(claims, rate); });
  auto by_paperwork = place_cameras_by_paperwork(cameras, runs, known_slates);
  for (size_t i = 0; i < by_sound.size(); ++i)
    if (by_sound[i].candidates.empty()) by_sound[i] = std::move(by_paperwork[i]);
  return by_sound;
}

}  // namespace tobrel::script_docs
