/*
 * Picks the media file that should carry a stretch of a group's time, by how long each file
 * overlaps it. One search, best_by_overlap, does the choosing, and its callers differ in the clock
 * they read a file's start on, so the window they pass must be on that same clock.
 * window_in_file_time and split_window_at_files work on the group's day clock and build on
 * covering_file_for_window, the first to express a window in the chosen file's own time, the
 * second to cut it where files begin or end. Files without a registered asset are passed over
 * throughout.
 */
#include "export/passes/covering_files.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "export/passes/asset_placement.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/passes/scripted_shared.hpp"

namespace tobrel::export_ {

namespace {

constexpr double k_boundary_secs = 0.02;
constexpr double k_rate_match = 0.001;

using SpanStart = std::function<double(const ExportAssetEntry&)>;

// Picture comes before sound whatever the lengths: for a window of 100 to 110, a video covering
// just 108 to 110 beats a sound file covering all of it. Sound files and extracted tracks are
// compared with each other when no video overlaps.
std::optional<std::string> best_by_overlap(const ExportGroup& group, const ExportTimelineState& state,
                                           const SpanStart& start_of, double a, double b) {
  const ExportAssetEntry* best = nullptr;
  double best_overlap = 0.0;
  auto consider = [&](const std::string& path) {
    const auto* asset = find_media_file(state, path);
    if (!asset) return;
    const double s = start_of(*asset);
    // Zero or negative when the file and the window do not meet, so such a file never beats the
    // initial 0.
    const double overlap = std::min(b, s + asset->duration_secs) - std::max(a, s);
    // Strict, so of equal overlaps the file considered first is kept.
    if (overlap > best_overlap) {
      best_overlap = overlap;
      best = asset;
    }
  };
  for (const auto& f : group.files)
    if (f.file_type == "video") consider(f.path);
  if (best) return best->path;
  // A withheld source is skipped because its extracted tracks, considered next, stand in for it.
  for (const auto& f : group.files)
    if (f.file_type == "audio" && !state.withheld_paths.count(f.path)) consider(f.path);
  if (auto it = state.group_extra_paths.find(group.id); it != state.group_extra_paths.end())
    for (const auto& path : it->second) consider(path);
  if (best) return best->path;
  return std::nullopt;
}

struct ClockSpan {
  double start = 0.0;
  double end = 0.0;
};

ClockSpan span_on_group_clock(const ExportGroup& group, const ExportTimelineState& state, const ExportAssetEntry& a) {
  // An asset at sync time 12.5 in a group whose crossing is 35987.5 starts at 36000. No
  // `tc_corrections` entry is added here, unlike in clip_window_on_timeline.
  const double o = file_start_delta_secs(group, state, a) + a.start_secs;
  return {o, o + a.duration_secs};
}

std::vector<std::string> group_media_paths(const ExportGroup& group, const ExportTimelineState& state) {
  std::vector<std::string> paths;
  for (const auto& f : group.files) paths.push_back(f.path);
  if (auto it = state.group_extra_paths.find(group.id); it != state.group_extra_paths.end())
    paths.insert(paths.end(), it->second.begin(), it->second.end());
  return paths;
}

}  // namespace

// With `use_timecode` the window is compared with each file's own origin, otherwise with its sync
// placement; `a` and `b` must be given to match.
std::optional<std::string> best_covering_file(const ExportGroup& group, const ExportTimelineState& state,
                                              bool use_timecode, double a, double b) {
  return best_by_overlap(
      group, state, [&](const ExportAssetEntry& x) { return use_timecode ? x.media_origin_secs : x.start_secs; }, a, b);
}

std::optional<std::string> best_covering_file_placed(const ExportGroup& group, const ExportTimelineState& state,
                                                     bool with_manual_offset, double a, double b) {
  // The window is on the sync clock here; the flag adds each asset's manual lane offset to where
  // sync placed it.
  return best_by_overlap(
      group, state,
      [&](const ExportAssetEntry& x) { return x.start_secs + (with_manual_offset ? manual_lane_offset(group, x) : 0.0); },
      a, b);
}

std::optional<std::string> covering_file_for_window(const ExportGroup& group, const ExportTimelineState& state,
                                                    double a, double b) {
  // Each file where it lies on the group's day clock: where sync placed it, carried across by
  // the group's one crossing, so a camera whose clock runs ahead still covers what it heard.
  return best_by_overlap(
      group, state, [&](const ExportAssetEntry& x) { return x.start_secs + file_start_delta_secs(group, state, x); }, a, b);
}

std::optional<FileWindow> window_in_file_time(const ExportGroup& group, const ExportTimelineState& state, double a,
                                              double b) {
  auto p = covering_file_for_window(group, state, a, b);
  if (!p) return std::nullopt;
  const auto* asset = find_media_file(state, *p);
  if (!asset) return std::nullopt;
  const double o = span_on_group_clock(group, state, *asset).start;
  // The file need not cover the whole window, so the bounds can fall outside it: a window of 100
  // to 110 in a file starting at 104 becomes -4 to 6.
  return FileWindow{*p, a - o, b - o};
}

// `current` is read and updated, so a caller that passes the same variable for successive windows
// stays on one file as long as it covers them.
std::vector<FilePiece> split_window_at_files(const ExportGroup& group, const ExportTimelineState& state,
                                             std::optional<std::string>& current, double a, double b) {
  std::vector<FilePiece> pieces;
  if (a >= b) return pieces;
  std::vector<double> cuts = {a, b};
  // File edges within 0.02 s of either end make no cut, which would leave a sliver there.
  const double a2 = a + k_boundary_secs, b2 = b - k_boundary_secs;
  for (const auto& path : group_media_paths(group, state))
    if (const auto* asset = find_media_file(state, path)) {
      const auto span = span_on_group_clock(group, state, *asset);
      for (double t : {span.start, span.end})
        if (t > a2 && t < b2) cuts.push_back(t);
    }
  std::sort(cuts.begin(), cuts.end());
  // Cuts closer than 0.02 s to the last one kept are merged into it: file edges at 104 and 104.01
  // in a window of 100 to 110 leave 100, 104 and 110, so two pieces.
  std::vector<double> kept;
  for (double t : cuts)
    if (kept.empty() || t - kept.back() >= k_boundary_secs) kept.push_back(t);

  for (size_t i = 0; i + 1 < kept.size(); ++i) {
    const double h = kept[i], l = kept[i + 1];
    if (!(l > h + k_boundary_secs)) continue;
    std::optional<std::string> file;
    // The file in use is tried first and kept if it spans the stretch to within 0.02 s, even where
    // another file would overlap as much.
    const auto* held = current ? find_media_file(state, *current) : nullptr;
    if (held) {
      const auto span = span_on_group_clock(group, state, *held);
      if (span.start <= h + k_boundary_secs && span.end >= l - k_boundary_secs) file = current;
    }
    if (!file) {
      // When nothing covers the stretch, the piece is stored without a file and `current` keeps
      // its value for the next one.
      file = covering_file_for_window(group, state, h, l);
      if (file) current = file;
    }
    // Neighbours on the same file become one piece, and so do neighbours without a file, since two
    // empty optionals compare equal.
    if (!pieces.empty() && pieces.back().file == file) pieces.back().end = l;
    else pieces.push_back({file, h, l});
  }
  return pieces;
}

const ExportAssetEntry* best_overlapping_video(const ExportTimelineState& state, const std::vector<ExportFile>& files,
                                               const ExportAssetEntry& reference) {
  const double rate = state.default_rate;
  // A reference that does not run at the run's default rate gets no video at all; the loop holds
  // each candidate to the same rate.
  if (std::fabs(reference.frame_rate - rate) > k_rate_match) return nullptr;
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  // Sorting makes ties independent of the order of `files`: with the strict comparison below, the
  // lowest path wins.
  std::sort(paths.begin(), paths.end());
  const ExportAssetEntry* best = nullptr;
  double best_overlap = 0.0;
  for (const auto& path : paths) {
    const auto* v = find_media_file(state, path);
    if (!v || v->file_type != "video" || std::fabs(v->frame_rate - rate) > k_rate_match) continue;
    // Both spans are read on the sync clock, so no crossing to the day clock is needed.
    const double g = std::min(reference.start_secs + reference.duration_secs, v->start_secs + v->duration_secs) -
                     std::max(reference.start_secs, v->start_secs);
    if (g > best_overlap) {
      best_overlap = g;
      best = v;
    }
  }
  return best;
}

}  // namespace tobrel::export_
