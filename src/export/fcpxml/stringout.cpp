/*
 * Writes a string-out as one project whose spine holds a single gap, with the media pieces
 * attached to that gap on lanes and the markers after them. Lanes are settled first for the groups
 * used, because sound may have to sit above the largest number of video lanes any of them needs.
 * Clip offsets and lengths are then summed in whole frames, and write_pieces cuts the group's
 * media to each clip. The gap starts at zero and spans the sequence, so timeline frames serve as
 * offsets inside it unchanged.
 */
#include "export/fcpxml/stringout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "export/passes/asset_placement.hpp"
#include "export/fcpxml/group_projects.hpp"
#include "export/fcpxml/notation.hpp"
#include "export/fcpxml/resources.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

// The pointer leads into the caller's vector and holds while that is unchanged. stringout_lanes
// also compares these pointers to tell groups apart.
const ExportGroup* find_group(const std::vector<ExportGroup>& groups, std::string_view id) {
  const auto it = std::find_if(groups.begin(), groups.end(), [&](const ExportGroup& g) { return g.id == id; });
  return it == groups.end() ? nullptr : &*it;
}

// Media path -> its lane in the string-out, for every group in the order of its first clip.
std::map<std::string, uint32_t> stringout_lanes(const std::vector<StringoutClip>& clips,
                                                const std::vector<ExportGroup>& groups,
                                                const ExportTimelineState& state, const ExtractedTrackMap& tracks,
                                                StringoutLanes layout) {
  std::vector<const ExportGroup*> order;
  for (const auto& c : clips) {
    const auto* g = find_group(groups, c.group_id);
    if (g != nullptr && std::find(order.begin(), order.end(), g) == order.end()) order.push_back(g);
  }
  // band_base is the sum of the highest lanes of the groups already handled, and most_video the
  // largest count of video lanes in one group.
  uint32_t band_base = 0, most_video = 0;
  std::map<std::string, uint32_t> video_lane, band_lane, packed_rank;
  for (const auto* g : order) {
    const auto entries = group_audio_entries(*g, tracks);
    const auto lanes = cluster_overlapping_media(entries, state);
    uint32_t highest = 0;
    // Clustering numbers pictures and sound together, so each kind is renumbered without holes.
    // With pictures on lanes 1 and 3 and sound on 2 and 4, pictures become 1 and 2, and the sound
    // ranks become 1 and 2.
    std::map<uint32_t, uint32_t> video_of;
    std::set<uint32_t> sound;
    for (const auto& path : entries) {
      const auto it = lanes.find(path);
      if (it == lanes.end()) continue;
      highest = std::max(highest, it->second);
      if (find_media_file(state, path)->file_type == "video") {
        // A lane met before keeps its number, since emplace does not overwrite.
        video_of.emplace(it->second, static_cast<uint32_t>(video_of.size() + 1));
      } else {
        sound.insert(it->second);
      }
    }
    most_video = std::max(most_video, static_cast<uint32_t>(video_of.size()));
    std::map<uint32_t, uint32_t> rank;
    for (const uint32_t lane : sound) rank.emplace(lane, static_cast<uint32_t>(rank.size() + 1));
    for (const auto& path : entries) {
      const auto it = lanes.find(path);
      if (it == lanes.end()) continue;
      if (find_media_file(state, path)->file_type == "video") {
        const auto v = video_of.find(it->second);
        video_lane[path] = v == video_of.end() ? 1 : v->second;
      } else {
        // In bands a group keeps its clustered sound lanes above those of earlier groups: if the
        // first group reaches lane 4, lane 2 of the next becomes 6.
        band_lane[path] = band_base + it->second;
        const auto r = rank.find(it->second);
        packed_rank[path] = r == rank.end() ? 1 : r->second;
      }
    }
    band_base += highest;
  }
  // Packed sound lanes wait for this second pass because most_video is final only after the last
  // group. With most_video at 2, ranks 1 and 2 land on lanes 3 and 4. Picture lanes are the same
  // in both layouts.
  std::map<std::string, uint32_t> final_lane = video_lane;
  for (const auto& [path, lane] : band_lane) {
    final_lane[path] = layout == StringoutLanes::group_bands ? lane : most_video + packed_rank[path];
  }
  return final_lane;
}

// Writes one clip's share of every medium in its group. Each piece is bounded by the clip, by the
// file's synced span and by the media it can show; clip_offset and clip_frames are timeline
// frames.
void write_pieces(std::string& out, const StringoutClip& clip, const ExportGroup& group,
                  const ExportTimelineState& state, const ExtractedTrackMap& tracks,
                  const std::map<std::string, uint32_t>& lanes, int64_t clip_offset, int64_t clip_frames) {
  const double r = state.default_rate;
  const PlacementContext ctx{state, &group, true};
  const int64_t in_frame = timebase::frames_at(clip.in_secs, r);
  for (const auto& path : group_audio_entries(group, tracks)) {
    const auto* a = find_media_file(state, path);
    if (a == nullptr) continue;
    const double start = a->start_secs, end = a->start_secs + a->duration_secs;
    const double s = std::max(clip.in_secs, start), e = std::min(clip.out_secs, end);
    const int64_t q = timebase::frame_range(s, e, r).length();
    // Media that merely touches the clip, or overlaps it by less than a frame after rounding,
    // gives no piece.
    if (e <= s || q <= 0) continue;
    const auto placed = place_asset(ctx, *a);
    // Where the piece starts in the clip: a file that starts rolling inside the clip starts there.
    const int64_t d = in_frame < placed.start_frame ? placed.start_frame - in_frame : placed.offset_frames;
    // A negative d would put the piece before the clip, so that many frames are skipped: d = -2
    // gives z = 2 and the piece begins at the clip's first frame.
    int64_t z = std::max<int64_t>(0, -d);
    // The entry is computed twice on purpose: first to learn whether sound would begin before its
    // first sample, then again below with the enlarged skip, so that offset and start move
    // together.
    z += frames_to_first_sample(*a, stringout_piece_entry(*a, placed, clip.in_secs, z, r).media_secs, r);
    const PieceEntry entry = stringout_piece_entry(*a, placed, clip.in_secs, z, r);
    // The length ends at the clip's end and excludes skipped frames. In a clip of 100 frames, a
    // file that starts 30 in and overlaps for 80 gets min(80, 70) = 70, before the check against
    // the media.
    const int64_t w = piece_frames_inside(state, group, *a, entry, std::min(q, clip_frames - d) - z);
    if (w <= 0) continue;
    const auto lane = lanes.find(path);
    // The offset includes the skip z, matching the later media time in start. A clip's own display
    // name, when set, replaces the asset's.
    fmt::format_to(std::back_inserter(out),
                   "              <asset-clip ref=\"{}\" name=\"{}\" lane=\"{}\" offset=\"{}\" start=\"{}\" "
                   "duration=\"{}\" format=\"{}\"",
                   a->id, xml_escape(clip.display_name.value_or(a->display_name)),
                   lane == lanes.end() ? 1 : lane->second, fcp_time(clip_offset + d + z, r),
                   group_clip_start(state, group, *a, entry.media_secs, entry.grid_secs).text, fcp_time(w, r),
                   a->format_id);
    asset_clip_tail(out, needs_conform(*a, state), 14);
  }
}

}  // namespace

void write_fcp_stringout(std::string& out, std::string_view name, const std::vector<StringoutClip>& clips,
                         const std::vector<ExportGroup>& groups, const ExportTimelineState& state,
                         const ExtractedTrackMap& tracks, StringoutLanes layout,
                         const std::vector<StringoutMarker>& markers) {
  const double r = state.default_rate;
  auto it = std::back_inserter(out);
  fmt::format_to(it, "      <project name=\"{}\">\n", xml_escape(name));
  // Without clips the sequence gets an empty spine and markers are not written, as there is no gap
  // to hold them.
  if (clips.empty()) {
    fmt::format_to(it, "        <sequence format=\"{}\" duration=\"0s\" tcStart=\"0s\" tcFormat=\"{}\">\n",
                   state.default_format_id, fcp_tc_format(r));
    out += "          <spine/>\n        </sequence>\n      </project>\n";
    return;
  }
  const auto lanes = stringout_lanes(clips, groups, state, tracks, layout);
  std::vector<int64_t> offsets, lengths;
  int64_t total = 0;
  for (const auto& c : clips) {
    const int64_t n = timebase::frame_range(c.in_secs, c.out_secs, r).length();
    // The lead is added before the offset is stored, so it becomes empty space ahead of the clip.
    // Two clips of 50 frames, the second with a lead of 25, start at 0 and 75 and total 125.
    total += timebase::frames_at(c.lead_secs, r);
    offsets.push_back(total);
    lengths.push_back(n);
    total += n;
  }
  const std::string duration = fcp_time(total, r);
  fmt::format_to(it, "        <sequence format=\"{}\" duration=\"{}\" tcStart=\"0s\" tcFormat=\"{}\">\n",
                 state.default_format_id, duration, fcp_tc_format(r));
  out += "          <spine>\n";
  fmt::format_to(it, "            <gap offset=\"0s\" duration=\"{}\">\n", duration);
  for (size_t i = 0; i < clips.size(); ++i) {
    // A clip whose group is not found writes nothing, but its length is already counted, so later
    // clips keep their places.
    if (const auto* g = find_group(groups, clips[i].group_id)) {
      write_pieces(out, clips[i], *g, state, tracks, lanes, offsets[i], lengths[i]);
    }
  }
  // The FCPXML DTD wants a gap's attached clips before its markers, so this loop must follow the
  // pieces.
  for (const auto& m : markers) {
    fmt::format_to(it, "              <marker start=\"{}\" duration=\"{}\" value=\"{}\"", fcp_time(m.start_frames, r),
                   fcp_time(std::max<int64_t>(m.duration_frames, 1), r), xml_escape(m.value));
    if (!m.note.empty()) fmt::format_to(it, " note=\"{}\"", xml_escape(m.note));
    // In Final Cut a completed attribute makes the marker a to-do, and 0 leaves it open; other
    // kinds must omit it to stay plain markers.
    if (m.kind == k_kind_circled || m.kind == k_kind_to_do) out += " completed=\"0\"";
    out += "/>\n";
  }
  out += "            </gap>\n          </spine>\n        </sequence>\n      </project>\n";
}

}  // namespace tobrel::export_
