/*
 * Lays a group's media out on one timeline, as a sync project of whole files or as a transcript
 * project with markers, and works out where in its media each piece may start and how long it may
 * run. Both writers place an asset, skip ahead to its first sample where needed, trim the length
 * to what the media holds and then write the clip on a lane. The start and length rules are shared
 * with the string-out pieces. Placement is counted in frames of the timeline's default rate, while
 * a start lies on the media's own clock.
 */
#include "export/fcpxml/group_projects.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "export/passes/asset_placement.hpp"
#include "export/passes/covering_files.hpp"
#include "export/fcpxml/notation.hpp"
#include "export/fcpxml/resources.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

constexpr size_t k_marker_text_chars = 200;
// The length of one sample at 48 kHz; sound that begins late by no more than this counts as being
// on time.
constexpr double k_sample_secs = 1.0 / 48000.0;
// Taken off before rounding up, so that floating-point noise does not cost a frame: a product of
// 1.0000000001 gives 1 and not 2.
constexpr double k_frame_slack = 1e-6;

// The media that share one lane. The key matters for video only and the spans, in seconds of group
// time, for everything else; lanes count from 1.
struct LaneCluster {
  std::string kind;
  std::string key;
  std::vector<std::pair<double, double>> spans;
  uint32_t lane = 0;
};

// Video joins by its lane id, whatever the overlap, and video without an id joins nothing and so
// gets a lane of its own. Other media join where they overlap no span. Ends are open: beside a
// span of 0–10, a file at 10–20 fits and one at 9–20 does not.
bool cluster_accepts(const LaneCluster& c, const ExportAssetEntry& a, double s, double e) {
  if (c.kind != a.file_type) return false;
  if (a.file_type == "video") return !a.lane_id.empty() && a.lane_id == c.key;
  return std::none_of(c.spans.begin(), c.spans.end(), [&](const auto& sp) { return s < sp.second && e > sp.first; });
}

std::string project_name(const ExportGroup& group, std::string_view what) {
  return fmt::format("{} — {}", group.subject_name.empty() ? "Unnamed" : group.subject_name, what);
}

// The first `n` characters of UTF-8 text.
std::string first_chars(std::string_view text, size_t n) {
  size_t at = 0;
  for (size_t count = 0; at < text.size() && count < n; ++count) {
    // Steps over one lead byte and then its continuation bytes, those of the form 10xxxxxx, so the
    // cut never falls inside a character. A two-byte letter counts as one.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

struct GroupFrames {
  int64_t first = 0;
  int64_t last = 0;
};

// Gives none if there is no end frame or the range is empty or reversed. Both project writers then
// return before they have opened an element.
std::optional<GroupFrames> group_frames(const PlacementContext& ctx, const ExportGroup& group) {
  const auto last = latest_end_frame(group.files, ctx);
  if (!last) return std::nullopt;
  const int64_t first = earliest_placement_frame(group.files, ctx);
  if (*last - first <= 0) return std::nullopt;
  return GroupFrames{first, *last};
}

// The sequence starts at the group's first frame, but the gap that carries all clips begins at
// zero. Callers therefore subtract the first frame from every clip offset: with a first frame of
// 100, a clip at frame 140 is written at 40.
void open_project(std::string& out, std::string_view name, const ExportTimelineState& state, GroupFrames frames) {
  const double r = state.default_rate;
  const std::string duration = fcp_time(frames.last - frames.first, r);
  auto it = std::back_inserter(out);
  fmt::format_to(it, "      <project name=\"{}\">\n", xml_escape(name));
  fmt::format_to(it, "        <sequence format=\"{}\" duration=\"{}\" tcStart=\"{}\" tcFormat=\"{}\">\n",
                 state.default_format_id, duration, fcp_time(frames.first, r), fcp_tc_format(r));
  out += "          <spine>\n";
  fmt::format_to(it, "            <gap offset=\"0s\" duration=\"{}\">\n", duration);
}

void close_project(std::string& out) {
  out += "            </gap>\n          </spine>\n        </sequence>\n      </project>\n";
}

void write_group_clip(std::string& out, const ExportTimelineState& state, const ExportAssetEntry& asset,
                      uint32_t lane, int64_t offset_frames, const std::string& start, int64_t duration_frames) {
  const double r = state.default_rate;
  fmt::format_to(std::back_inserter(out),
                 "              <asset-clip ref=\"{}\" name=\"{}\" lane=\"{}\" offset=\"{}\" start=\"{}\" "
                 "duration=\"{}\" format=\"{}\"",
                 asset.id, xml_escape(asset.display_name), lane, fcp_time(offset_frames, r), start,
                 fcp_time(duration_frames, r), asset.format_id);
  asset_clip_tail(out, needs_conform(asset, state), 14);
}

}  // namespace

// Cuts the wanted length at the end of the media. With an origin of 100 s, a duration of 10 s and
// a start at 108 s, 2 s are left, so 100 frames at 25 fps become 50. A start before the media
// counts from its origin, and a negative length counts as 0.
int64_t frames_inside(const ExportAssetEntry& asset, double media_secs, int64_t frames, double rate) {
  const double in = std::max(media_secs, asset.media_origin_secs);
  const double first = asset.media_origin_secs - in, end = asset.media_origin_secs + asset.duration_secs - in;
  return timebase::clip_to_media({0, std::max<int64_t>(frames, 0)}, first, end, document_rate(rate)).length();
}

int64_t placed_asset_frames(const ExportTimelineState& state, const ExportGroup& group, const ExportAssetEntry& asset,
                            double remainder_secs) {
  const double media = asset.media_origin_secs - remainder_secs;
  return piece_frames_inside(state, group, asset, {media, media, 0},
                             timebase::frames_at(asset.duration_secs, state.default_rate));
}

// Sound placed between frames can begin after the frame its placement rounds to; starting the
// piece at its first sample instead would play it early. A picture shows its first frame on the
// nearest frame.
int64_t frames_to_first_sample(const ExportAssetEntry& asset, double media_secs, double rate) {
  if (asset.file_type == "video") return 0;
  const double early = asset.media_origin_secs - media_secs;
  // At 25 fps, sound that begins 0.01 s after its frame gives 0.25, rounded up to 1: the piece has
  // to start one frame later, where there is sound.
  return early > k_sample_secs ? static_cast<int64_t>(std::ceil(early * rate - k_frame_slack)) : 0;
}

// Lists all of the group's files in order, pictures included. Only an audio file with an entry in
// the track map is replaced, by the paths of its extracted tracks; if that entry is empty, the
// file adds nothing.
std::vector<std::string> group_audio_entries(const ExportGroup& group, const ExtractedTrackMap& tracks) {
  std::vector<std::string> entries;
  for (const auto& file : group.files) {
    if (file.file_type == "audio") {
      if (const auto it = tracks.find({group.id, file.path}); it != tracks.end()) {
        for (const auto& t : it->second) entries.push_back(t.path);
        continue;
      }
    }
    entries.push_back(file.path);
  }
  return entries;
}

// Each entry takes the first lane that accepts it, so the result depends on the order of the
// entries. Sounds at 0–10, 5–15 and 10–20 get lanes 1, 2 and 1. Picture and sound draw from the
// same numbering, and paths without an asset are missing from the map.
std::map<std::string, uint32_t> cluster_overlapping_media(const std::vector<std::string>& entries,
                                                          const ExportTimelineState& state) {
  std::vector<LaneCluster> clusters;
  std::map<std::string, uint32_t> lanes;
  for (const auto& path : entries) {
    const auto* a = find_media_file(state, path);
    if (a == nullptr) continue;
    const double s = a->start_secs, e = a->start_secs + a->duration_secs;
    auto c = std::find_if(clusters.begin(), clusters.end(), [&](const auto& c) { return cluster_accepts(c, *a, s, e); });
    if (c == clusters.end()) {
      clusters.push_back({a->file_type, a->lane_id, {}, static_cast<uint32_t>(clusters.size() + 1)});
      c = std::prev(clusters.end());
    }
    c->spans.emplace_back(s, e);
    lanes[path] = c->lane;
  }
  return lanes;
}

// Counts the distinct lanes that hold sound; the picture lanes count only for a group with no
// sound at all.
uint32_t count_group_lanes(const ExportTimelineState& state, const ExtractedTrackMap& tracks,
                           const ExportGroup& group) {
  const auto entries = group_audio_entries(group, tracks);
  const auto lanes = cluster_overlapping_media(entries, state);
  std::set<uint32_t> sound, picture;
  for (const auto& [path, lane] : lanes) {
    // Not null here, because cluster_overlapping_media enters only paths it has found in this same
    // state.
    const auto* a = find_media_file(state, path);
    (a->file_type == "video" ? picture : sound).insert(lane);
  }
  return static_cast<uint32_t>(sound.empty() ? picture.size() : sound.size());
}

LaneStart group_clip_start(const ExportTimelineState& state, const ExportGroup& group, const ExportAssetEntry& asset,
                           double media_secs, double grid_secs) {
  const double g = asset.frame_rate;
  const FcpStart start = fcp_asset_start(asset);
  // Rounding the placement onto the timeline's grid can reach a little before the media's first
  // sample; an editor refuses a clip that starts before its asset, so it starts there instead.
  media_secs = std::max(media_secs, start.clock_secs);
  grid_secs = std::max(grid_secs, start.clock_secs);
  if (asset.file_type == "video") return fcp_lane_start(LaneMedia::video, media_secs, g, std::nullopt, start);
  std::optional<int64_t> boundary;
  if (const auto* video = best_overlapping_video(state, group.files, asset)) {
    const PlacementContext ctx{state, &group, true};
    // How far the picture is into its media, as far into it as the piece is into its own; the
    // boundary is that frame of the picture, counted on the sound's own grid.
    const double into_sound = grid_secs - start.clock_secs;
    // Corrects for the two files lying differently against the frame grid: 2.00 s into the sound,
    // with a remainder of 0 for the picture and 0.01 for the sound, is 2.01 s into the picture.
    // The picture's frame and the distance between the two are then rounded separately.
    const double into_picture = into_sound - place_asset(ctx, *video).remainder_secs + place_asset(ctx, asset).remainder_secs;
    boundary = timebase::frames_at(into_picture, g) + timebase::frames_at(into_sound - into_picture, g);
  }
  return fcp_lane_start(LaneMedia::audio, media_secs, g, boundary, start);
}

// Finds where a piece enters its media, in three forms: exact seconds, seconds on the timeline's
// grid, and frames for xmeml. At 25 fps, a file with origin 100 s placed at 10 s without remainder
// and entered at 12 s gives 102 s, 102 s and 50. Frames already skipped move all three alike.
PieceEntry stringout_piece_entry(const ExportAssetEntry& asset, const AssetPlacement& placed, double in_secs,
                                 int64_t skipped, double rate) {
  const int64_t in_frame = timebase::frames_at(in_secs, rate);
  const bool late = in_frame < placed.start_frame;
  // How far into the media, on the timeline's grid: a file that starts rolling inside the clip
  // starts there at its first frame.
  const double into = late ? 0.0 : static_cast<double>(in_frame) / rate - placed.start_secs;
  const double grid = asset.media_origin_secs - placed.remainder_secs + into + static_cast<double>(skipped) / rate;
  const int64_t xmeml_in =
      late ? 0 : timebase::frames_at(in_secs - placed.start_secs - placed.remainder_secs, rate);
  // The exact entry adds back the part of a frame that was lost when the in point was rounded; the
  // grid value stays without it.
  return {grid + in_secs - static_cast<double>(in_frame) / rate, grid, xmeml_in + skipped};
}

// The same piece can start at slightly different points: the exact one, the one Final Cut is given
// and the one counted in xmeml frames. Taking the shortest of the three lengths keeps the piece
// inside its media from each of them; 50, 49 and 50 frames give 49.
int64_t piece_frames_inside(const ExportTimelineState& state, const ExportGroup& group, const ExportAssetEntry& asset,
                            const PieceEntry& entry, int64_t frames) {
  const double r = state.default_rate;
  const double final_cut = group_clip_start(state, group, asset, entry.media_secs, entry.grid_secs).clock_secs;
  const double xmeml = asset.media_origin_secs + static_cast<double>(entry.xmeml_frames) / r;
  return std::min({frames_inside(asset, entry.media_secs, frames, r), frames_inside(asset, final_cut, frames, r),
                   frames_inside(asset, xmeml, frames, r)});
}

void write_fcp_sync_project(std::string& out, const ExportGroup& group, const ExportTimelineState& state,
                            const ExtractedTrackMap& tracks) {
  const PlacementContext ctx{state, &group, true};
  const auto frames = group_frames(ctx, group);
  if (!frames) return;
  const double r = state.default_rate;
  const auto entries = group_audio_entries(group, tracks);
  const auto lanes = cluster_overlapping_media(entries, state);
  open_project(out, project_name(group, "Sync"), state, *frames);
  for (const auto& path : entries) {
    const auto* a = find_media_file(state, path);
    if (a == nullptr) continue;
    const int64_t length = timebase::frames_at(a->duration_secs, r);
    if (length <= 0) continue;
    const auto placed = place_asset(ctx, *a);
    const auto lane = lanes.find(path);
    const double media = a->media_origin_secs - placed.remainder_secs;
    // The skipped frames move the offset and the media start together and shorten the length,
    // which keeps the sound in sync. With origin 100 s and remainder 0.01 s at 25 fps, the frame
    // falls on 99.99 s, so the clip starts one frame later at 100.03 s.
    const int64_t late = frames_to_first_sample(*a, media, r);
    const double shown = media + static_cast<double>(late) / r;
    const int64_t kept = piece_frames_inside(state, group, *a, {shown, shown, late}, length - late);
    if (kept <= 0) continue;
    write_group_clip(out, state, *a, lane == lanes.end() ? 1 : lane->second, placed.start_frame + late - frames->first,
                     group_clip_start(state, group, *a, shown, shown).text, kept);
  }
  close_project(out);
}

void write_fcp_transcript_project(std::string& out, const ExportGroup& group, const ExportTimelineState& state,
                                  const ExtractedTrackMap& tracks) {
  if (!group.transcript || group.transcript->lines.empty()) return;
  const PlacementContext ctx{state, &group, false};
  const auto frames = group_frames(ctx, group);
  if (!frames) return;
  const double r = state.default_rate;

  // The flag lets the first file found set both bounds; otherwise the initial zeros would enter
  // the minimum and maximum. The bounds come from the group's own files and then limit the
  // extracted tracks below.
  bool any = false;
  double lo = 0.0, hi = 0.0;
  for (const auto& f : group.files) {
    const auto* a = find_media_file(state, f.path);
    if (a == nullptr) continue;
    lo = any ? std::min(lo, a->start_secs) : a->start_secs;
    hi = any ? std::max(hi, a->start_secs + a->duration_secs) : a->start_secs + a->duration_secs;
    any = true;
  }
  const auto base = transcript_origin(ctx);

  open_project(out, project_name(group, "Full Transcript"), state, *frames);
  uint32_t lane = 0;
  for (const auto& path : group_audio_entries(group, tracks)) {
    const auto* a = find_media_file(state, path);
    if (a == nullptr) continue;
    const double s = std::max(lo, a->start_secs), e = std::min(hi, a->start_secs + a->duration_secs);
    // Measured from the asset's own start. If the bounds begin at 10 s and the asset at 8 s, the
    // range starts 2 s in, at frame 50 for 25 fps.
    const timebase::FrameRange range = timebase::frame_range(s - a->start_secs, e - a->start_secs, r);
    const int64_t length = range.length();
    if (e <= s || length <= 0) continue;
    const auto placed = place_asset(ctx, *a);
    int64_t into = range.start;
    const int64_t late = frames_to_first_sample(*a, a->media_origin_secs - placed.remainder_secs + static_cast<double>(into) / r, r);
    into += late;
    const double media = a->media_origin_secs - placed.remainder_secs + static_cast<double>(into) / r;
    const int64_t kept = piece_frames_inside(state, group, *a, {media, media, into}, length - late);
    if (kept <= 0) continue;
    // Every piece has a lane to itself here, with no clustering. The number goes up only when a
    // clip is really written, so skipped entries leave no holes.
    write_group_clip(out, state, *a, ++lane, placed.start_frame + into - frames->first,
                     group_clip_start(state, group, *a, media, media).text, kept);
  }
  for (const auto& line : group.transcript->lines) {
    const auto at = base.frame_of(line.start_secs);
    // A line for which the transcript origin gives no frame is left without a marker.
    if (!at) continue;
    const std::string speaker = line.speaker.empty() ? "SUBJ" : line.speaker;
    // The text is shortened before it is escaped, so the limit counts characters of the transcript
    // and cannot cut through an XML entity.
    fmt::format_to(std::back_inserter(out), "              <marker start=\"{}\" duration=\"{}\" value=\"{}: {}\"/>\n",
                   fcp_time(*at, r), fcp_frame_duration(r), xml_escape(speaker),
                   xml_escape(first_chars(line.text, k_marker_text_chars)));
  }
  close_project(out);
}

}  // namespace tobrel::export_
