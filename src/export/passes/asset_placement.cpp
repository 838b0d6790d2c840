/*
 * Turns asset times in seconds into whole timeline frames, and derives from them a group's extent
 * and the clock of its transcript. place_asset does the rounding of positions, and the functions
 * for the first frame, the last frame and the transcript origin all go through it, so they agree
 * only when given the same context. The lookups return pointers into the caller's vectors, which
 * hold only as long as those vectors are not changed.
 */
#include "export/passes/asset_placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>

#include "common/log.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/passes/timecode_passes.hpp"
#include "export/records/frame_rate.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

// Without a group, or with manual offsets switched off, the nudge is 0.
double lane_nudge(const PlacementContext& context, const ExportAssetEntry& asset) {
  return context.group && context.apply_manual_offsets ? manual_lane_offset(*context.group, asset) : 0.0;
}

}  // namespace

double manual_lane_offset(const ExportGroup& group, const ExportAssetEntry& asset) {
  // The control character between the two parts keeps keys apart that would otherwise read the
  // same, such as "a" with "bc" and "ab" with "c".
  auto it = group.lane_offsets_manual.find(fmt::format("{}\x1f{}", asset.lane_id, asset.filename));
  return it == group.lane_offsets_manual.end() ? 0.0 : it->second;
}

AssetPlacement place_asset(const PlacementContext& context, const ExportAssetEntry& asset) {
  const double rate = context.state.default_rate;
  const double b = asset.clock_correction_secs + lane_nudge(context, asset);
  const double d = asset.start_secs + b;
  AssetPlacement out;
  const ExportAssetEntry* anchor = nullptr;
  if (context.group) {
    auto it = context.state.sound_pairs.find({context.group->id, asset.path});
    // A pair whose anchor id is not among the assets leaves the anchor null, and the asset is then
    // rounded by its own position.
    if (it != context.state.sound_pairs.end()) anchor = find_asset_by_id(context.state.assets, it->second);
  }
  if (anchor) {
    const double a = anchor->start_secs + anchor->clock_correction_secs + lane_nudge(context, *anchor);
    // At 25 fps, with the anchor at 10.016 s (250.4 frames) and the asset at 12.024 s (300.6),
    // this gives 250 + 50 = 300, while the asset rounded alone would give 301.
    out.start_frame = timebase::frames_at(a, rate) + timebase::frames_at(d - a, rate);
  } else {
    out.start_frame = timebase::frames_at(d, rate);
  }
  out.start_secs = static_cast<double>(out.start_frame) / rate;
  // May be negative, and for a paired asset may exceed half a frame: in the example above it is
  // 0.024 s, or 0.6 of a frame.
  out.remainder_secs = d - out.start_secs;
  out.offset_secs = b;
  out.offset_frames = timebase::frames_at(b, rate);
  return out;
}

const ExportAssetEntry* find_asset_by_id(const std::vector<ExportAssetEntry>& assets, std::string_view id) {
  auto it = std::find_if(assets.begin(), assets.end(), [&](const ExportAssetEntry& a) { return a.id == id; });
  return it == assets.end() ? nullptr : &*it;
}

const ExportGroup* find_group_by_id(const std::vector<ExportGroup>& groups, std::string_view id) {
  auto it = std::find_if(groups.begin(), groups.end(), [&](const ExportGroup& g) { return g.id == id; });
  return it == groups.end() ? nullptr : &*it;
}

const ExportAssetEntry* segment_primary_asset(const ResolvedSegment& segment,
                                              const std::vector<ExportAssetEntry>& assets) {
  if (const auto* a = find_asset_by_id(assets, segment.primary_asset_id)) return a;
  logf("[EXPORT]",
       "BUG: segment primary asset id \"{}\" ({} · {:.3f}s) is not in the asset registry — the segment's "
       "content anchor and audio in-point projection are both unavailable and its audio lanes will emit unanchored "
       "truth",
       segment.primary_asset_id, segment.source_name, segment.start_secs);
  return nullptr;
}

int64_t earliest_placement_frame(const std::vector<ExportFile>& files, const PlacementContext& context) {
  std::optional<int64_t> earliest;
  for (const auto& f : files)
    if (const auto* a = find_media_file(context.state, f.path)) {
      const int64_t frame = place_asset(context, *a).start_frame;
      // The optional tells "nothing found yet" from a real frame 0, and start frames can also be
      // negative.
      if (!earliest || frame < *earliest) earliest = frame;
    }
  return earliest.value_or(0);
}

std::optional<int64_t> latest_end_frame(const std::vector<ExportFile>& files, const PlacementContext& context) {
  std::optional<int64_t> latest;
  for (const auto& f : files)
    if (const auto* a = find_media_file(context.state, f.path)) {
      // Start and length are rounded separately and then added, so the end can differ by a frame
      // from the end time rounded as a whole.
      const int64_t end = place_asset(context, *a).start_frame + timebase::frames_at(a->duration_secs, context.state.default_rate);
      if (!latest || end > *latest) latest = end;
    }
  return latest;
}

double earliest_timecode_start(const std::vector<ExportFile>& files, const ExportTimelineState& state) {
  // Compares the assets' own media origins, without corrections or nudges. A file with a start
  // timecode beats one without, even if the other's origin is earlier.
  auto smallest = [&](bool timecoded_only) {
    std::optional<double> best;
    for (const auto& f : files) {
      if (timecoded_only && !file_has_start_tc(f)) continue;
      if (const auto* a = find_media_file(state, f.path))
        if (!best || a->media_origin_secs < *best) best = a->media_origin_secs;
    }
    return best;
  };
  if (auto t = smallest(true)) return *t;
  return smallest(false).value_or(0.0);
}

std::optional<int64_t> TranscriptOrigin::frame_of(double secs) const {
  const int64_t f = timebase::frames_at(secs - origin_secs, rate);
  // A group without media has no timeline to bound its markers.
  if (f < 0 || (length_frames > 0 && f >= length_frames)) return std::nullopt;
  return f;
}

// Needs a context with a group, which is read without a test.
TranscriptOrigin transcript_origin(const PlacementContext& context) {
  const ExportTimelineState& state = context.state;
  const double rate = state.default_rate;
  const auto& files = context.group->files;
  const int64_t first = earliest_placement_frame(files, context);
  // Without registered media the length comes out as 0, which frame_of takes as no upper bound.
  const int64_t length = latest_end_frame(files, context).value_or(first) - first;
  const ExportAssetEntry* heard = nullptr;
  int best = 0;
  for (const auto& f : files) {
    const auto* a = find_media_file(state, f.path);
    if (a == nullptr) continue;
    // Ranks transcription sound 3, other sound 2 and anything else 1. The strict comparison below
    // keeps the first file of the best rank.
    const int rank = f.file_type != "audio" ? 1 : file_on_transcription_lane(*context.group, f) ? 3 : 2;
    if (rank > best) heard = a, best = rank;
  }
  double origin = static_cast<double>(first) / rate;
  if (heard != nullptr) {
    const auto placed = place_asset(context, *heard);
    // Transcript time less the file's clock shift is its place on the sync clock; the file then
    // sits on the timeline where its placement (corrections and nudges included) puts it.
    const double moved = placed.start_secs + placed.remainder_secs - heard->start_secs;
    // With the first frame at 3600 s, a file delta of 2.0 s and a file moved by 0.5 s, the origin
    // is 3601.5 s, so a word at that time falls on frame 0.
    origin += file_start_delta_secs(*context.group, state, *heard) - moved;
  }
  return {origin, rate, length};
}

std::string timecode_text(double secs, double rate) {
  // NaN and infinity have no frame number, so they are caught before the conversion.
  if (!std::isfinite(secs)) return "00:00:00:00";
  return timebase::frame_label(timebase::frames_at(secs, rate), rate, true);
}

bool range_has_subject_line(const std::vector<TranscriptLine>& lines, const CardEntry& row) {
  if (row.lines.size() < 2) return false;
  const uint64_t first = row.lines[0], last = row.lines[1];
  // Refuses a reversed range or one that runs past the transcript before a line is read; `last` is
  // itself part of the range.
  if (last < first || last >= lines.size()) return false;
  for (uint64_t i = first; i <= last; ++i)
    if (!lines[i].is_interviewer) return true;
  return false;
}

}  // namespace tobrel::export_
