/*
 * Builds complete Premiere sequences as text, from an interview group or from a list of resolved
 * segments, and gathers a card's rows into such segments with their markers. Group sequences place
 * whole files on lanes relative to the group's earliest frame. String-outs first work out the
 * tracks the groups need, then place the clips of each segment, and only then write, since a track
 * has to be written in one go. Both follow the same order: open the sequence, video tracks, switch
 * to audio, audio tracks, close. The PremiereIds passed through them continues the numbering and
 * the record of defined files from one sequence to the next.
 */
#include "export/premiere/sequences.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "commands/metadata/output_names.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/fcpxml/group_projects.hpp"
#include "export/fcpxml/notation.hpp"
#include "export/text/stringout_text.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

// Limits both the name and the comment of a transcript marker; the speaker's name in front is not
// counted.
constexpr size_t k_marker_text_chars = 200;
constexpr uint8_t k_row_marker_colour = k_kind_plain;
constexpr uint8_t k_crew_marker_colour = k_kind_to_do;

// Stops with the sequence, media and video elements open and the video format written. Video
// tracks come next, then video_to_audio, the audio tracks and close_sequence; any other order
// gives badly nested text. tc_frame is the start timecode: the group's origin for whole-file
// sequences, 0 for string-outs.
void open_sequence(std::string& out, PremiereIds& ids, std::string_view name, int64_t duration, int64_t tc_frame,
                   const ExportTimelineState& state, const std::vector<SequenceMarker>& markers) {
  const double r = state.default_rate;
  write_line(out, 10, fmt::format("<sequence id=\"sequence-{}\">", ++ids.sequence_count));
  write_line(out, 12, fmt::format("<name>{}</name>", xml_escape(name)));
  write_line(out, 12, fmt::format("<duration>{}</duration>", duration));
  write_rate(out, 12, r);
  write_timecode(out, 12, tc_frame, r);
  write_line(out, 12, "<in>-1</in>");
  write_line(out, 12, "<out>-1</out>");
  for (const auto& m : markers) write_sequence_marker(out, 12, m);
  write_line(out, 12, "<media>");
  write_line(out, 14, "<video>");
  write_video_format(out, state.default_width, state.default_height, r, state.default_aspect);
}

void video_to_audio(std::string& out) {
  write_line(out, 14, "</video>");
  write_line(out, 14, "<audio>");
  write_audio_format(out, 16);
}

void close_sequence(std::string& out) {
  write_line(out, 14, "</audio>");
  write_line(out, 12, "</media>");
  write_line(out, 10, "</sequence>");
}

void open_track(std::string& out) { write_line(out, 16, "<track>"); }

void close_track(std::string& out) {
  write_line(out, 18, "<enabled>TRUE</enabled>");
  write_line(out, 18, "<locked>FALSE</locked>");
  write_line(out, 16, "</track>");
}

// A count of zero or less writes nothing, so callers can pass a plain difference.
void empty_tracks(std::string& out, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    open_track(out);
    close_track(out);
  }
}

// The view may point into the group, so it must not outlive it.
std::string_view subject_or_unnamed(const ExportGroup& group) {
  return group.subject_name.empty() ? std::string_view("Unnamed") : std::string_view(group.subject_name);
}

// ---- group sequences ----------------------------------------------------------------------

struct GroupLanes {
  LaneFiles video;  // lane number -> paths
  LaneFiles audio;  // audio track number (from 1) -> paths
};

// Sorts a group's files into numbered video and audio tracks. Video keeps its lane numbers, while
// sound lanes are renumbered from 1 without gaps: sound on lanes 2 and 5 lands on tracks 1 and 2.
// A file without a lane goes to number 1 of its type, and an unregistered file is left out.
GroupLanes group_lanes(const ExportGroup& group, const ExportTimelineState& state, const ExtractedTrackMap& tracks,
                       const PlacementContext& context) {
  const auto entries = group_audio_entries(group, tracks);
  const auto lanes = cluster_overlapping_media(entries, state);
  GroupLanes out;
  std::vector<std::pair<std::string, std::optional<uint32_t>>> sound;
  for (const auto& path : entries) {
    const auto* a = find_media_file(state, path);
    if (a == nullptr) continue;
    const auto lane = lanes.find(path);
    const std::optional<uint32_t> n = lane == lanes.end() ? std::nullopt : std::optional(lane->second);
    if (a->file_type == "video") {
      out.video[n.value_or(1)].push_back(path);
    } else {
      sound.emplace_back(path, n);
    }
  }
  // A set, so that track numbers rise with the lane numbers whatever the order of the files.
  std::set<uint32_t> distinct;
  for (const auto& [path, n] : sound)
    if (n) distinct.insert(*n);
  std::map<uint32_t, uint32_t> track_of;
  // The right side of the assignment is evaluated before the new key is inserted, so the first
  // lane gets 1 and not 2.
  for (const uint32_t n : distinct) track_of[n] = static_cast<uint32_t>(track_of.size() + 1);
  for (const auto& [path, n] : sound) out.audio[n ? track_of[*n] : 1].push_back(path);
  sort_lane_files(out.video, context);
  sort_lane_files(out.audio, context);
  return out;
}

// The start is counted from origin, and the paths are written in the order given, which
// group_lanes has already sorted by start. The track is written even if no file qualifies, so the
// track count matches the lane count.
void whole_file_track(std::string& out, const std::vector<std::string>& paths, const PlacementContext& context,
                      PremiereIds& ids, int64_t origin) {
  const ExportTimelineState& state = context.state;
  open_track(out);
  for (const auto& path : paths) {
    const auto* a = find_media_file(state, path);
    if (a == nullptr) continue;
    const auto placed = place_asset(context, *a);
    const int64_t start = placed.start_frame - origin;
    // Timeline frames into the file from its first: the clip's out and its end agree, and its
    // last frame shows the file.
    const int64_t length = placed_asset_frames(state, *context.group, *a, placed.remainder_secs);
    if (length <= 0) continue;
    write_clipitem(out,
                   {.name = a->display_name,
                    .asset = a,
                    .source_in = 0,
                    .source_out = length,
                    .start = start,
                    .end = start + length,
                    .relative = true},
                   state, ids);
  }
  close_track(out);
}

// The group must have a transcript; group_sequence checks that before calling. Lines whose time
// has no frame are skipped. With a length of 1 frame, write_sequence_marker writes these as
// points.
std::vector<SequenceMarker> transcript_markers(const ExportGroup& group, const PlacementContext& context) {
  const auto base = transcript_origin(context);
  std::vector<SequenceMarker> markers;
  for (const auto& line : group.transcript->lines) {
    const auto at = base.frame_of(line.start_secs);
    if (!at) continue;
    const std::string text = media::first_chars(line.text, k_marker_text_chars);
    markers.push_back({.value = fmt::format("{}: {}", line.speaker.empty() ? "SUBJ" : line.speaker, text),
                       .note = text,
                       .start_frames = *at,
                       .duration_frames = 1});
  }
  return markers;
}

// Builds the sync and transcript sequences alike; they differ in the name, the markers and the
// need for transcript lines. Every early return yields an empty string and comes before
// open_sequence, so a group with nothing to show uses up no sequence id.
std::string group_sequence(const ExportGroup& group, const ExportTimelineState& state,
                           const ExtractedTrackMap& tracks, PremiereIds& ids, uint32_t min_audio_tracks,
                           bool include_camera_audio, bool transcript) {
  if (transcript && (!group.transcript || group.transcript->lines.empty())) return {};
  const PlacementContext context{state, &group, true};
  const auto last = latest_end_frame(group.files, context);
  if (!last) return {};
  const int64_t origin = earliest_placement_frame(group.files, context);
  if (*last - origin <= 0) return {};
  const GroupLanes lanes = group_lanes(group, state, tracks, context);
  std::vector<uint32_t> video_keys;
  for (const auto& [n, paths] : lanes.video) video_keys.push_back(n);

  std::string out;
  const auto name = fmt::format("{} — {}", subject_or_unnamed(group), transcript ? "Full Transcript" : "Sync");
  // The origin serves twice: as the start timecode, and as the frame subtracted from each file's
  // placement, so the earliest file begins at 0 while the timecode keeps the group's clock.
  open_sequence(out, ids, name, *last - origin, origin, state,
                transcript ? transcript_markers(group, context) : std::vector<SequenceMarker>{});
  for (const auto& [n, paths] : lanes.video) whole_file_track(out, paths, context, ids, origin);
  if (lanes.video.empty()) write_line(out, 16, "<track/>");
  video_to_audio(out);
  const auto sound_tracks = static_cast<int64_t>(lanes.audio.size());
  // Without sound files, the camera sound of the video lanes takes the ordinary audio tracks, one
  // for each lane.
  if (sound_tracks > 0) {
    for (const auto& [n, paths] : lanes.audio) whole_file_track(out, paths, context, ids, origin);
  } else {
    write_camera_audio_tracks(out, video_keys, lanes.video, context, ids, origin);
  }
  const int64_t written = sound_tracks > 0 ? sound_tracks : static_cast<int64_t>(video_keys.size());
  // Pads up to the minimum before any additional camera tracks. With a minimum of 4 and 2 sound
  // tracks, 2 empty ones follow and camera sound starts on track 5.
  empty_tracks(out, static_cast<int64_t>(min_audio_tracks) - written);
  if (sound_tracks > 0 && include_camera_audio)
    write_camera_audio_tracks(out, video_keys, lanes.video, context, ids, origin);
  if (lanes.video.empty() && sound_tracks == 0 && min_audio_tracks == 0) write_line(out, 16, "<track/>");
  close_sequence(out);
  return out;
}

// ---- string-out sequences -----------------------------------------------------------------

struct PathTrack {
  bool video = false;
  uint32_t index = 0;  // from 0
};

// The tracks shared by all groups of one string-out. Every group numbers its own lanes from 0, so
// clips of different groups use the same tracks, and the two counts hold the largest need of any
// single group.
struct StringoutLayout {
  std::map<std::string, PathTrack, std::less<>> tracks;
  // A key also marks the group as handled, so later segments of the same group do not lay it out
  // again.
  std::map<std::string, bool, std::less<>> group_has_audio;
  uint32_t video_tracks = 0;
  uint32_t largest_audio = 0;
};

StringoutLayout stringout_layout(const std::vector<ResolvedSegment>& segments, const std::vector<ExportGroup>& groups,
                                 const ExportTimelineState& state, const ExtractedTrackMap& tracks) {
  StringoutLayout layout;
  for (const auto& segment : segments) {
    if (layout.group_has_audio.count(segment.group_id)) continue;
    const ExportGroup* group = find_group_by_id(groups, segment.group_id);
    if (group == nullptr) continue;
    const auto entries = group_audio_entries(*group, tracks);
    const auto lanes = cluster_overlapping_media(entries, state);
    std::map<uint32_t, uint32_t> video_number, audio_number;
    std::set<uint32_t> sound_lanes;
    for (const auto& path : entries) {
      const auto* a = find_media_file(state, path);
      const auto lane = lanes.find(path);
      if (a == nullptr || lane == lanes.end()) continue;
      if (a->file_type == "video") {
        // An existing lane keeps its number, so video lanes are numbered by first appearance:
        // files on lanes 3, 1 and 3 give lane 3 the number 1 and lane 1 the number 2. Sound lanes
        // are numbered in rising order below.
        video_number.emplace(lane->second, static_cast<uint32_t>(video_number.size() + 1));
      } else {
        sound_lanes.insert(lane->second);
      }
    }
    for (const uint32_t n : sound_lanes) audio_number[n] = static_cast<uint32_t>(audio_number.size() + 1);
    for (const auto& [path, lane] : lanes) {
      const bool video = find_media_file(state, path)->file_type == "video";
      const auto& numbers = video ? video_number : audio_number;
      const auto it = numbers.find(lane);
      // Numbers count from 1 and indexes from 0, hence the subtraction. A path that an earlier
      // group already placed keeps that track, because emplace does not overwrite.
      layout.tracks.emplace(path, PathTrack{video, it == numbers.end() ? 0 : it->second - 1});
    }
    layout.group_has_audio[segment.group_id] = !sound_lanes.empty();
    layout.video_tracks = std::max(layout.video_tracks, static_cast<uint32_t>(video_number.size()));
    layout.largest_audio = std::max(layout.largest_audio, static_cast<uint32_t>(audio_number.size()));
  }
  return layout;
}

// A clip held between placing and writing. Placing goes segment by segment and writing track by
// track, so the results have to wait here. Source frames are timeline frames into the file, with
// trims already applied.
struct PlacedClipitem {
  std::string name;
  std::optional<std::string> label;
  const ExportAssetEntry* asset = nullptr;
  int64_t record_start = 0;
  int64_t source_in = 0;
  int64_t source_out = 0;
  int64_t visible = 0;
  bool group_has_audio = false;
};

// Marked relative with no trims, so clipitem_in_out returns the stored in and out unchanged.
ClipitemSource as_source(const PlacedClipitem& c) {
  return {.name = c.name,
          .asset = c.asset,
          .source_in = c.source_in,
          .source_out = c.source_out,
          .start = c.record_start,
          .end = c.record_start + c.visible,
          .relative = true,
          .label = c.label};
}

}  // namespace

// Files that are not registered sort last. The sort is stable, so files starting on the same frame
// keep their order.
void sort_lane_files(LaneFiles& lanes, const PlacementContext& context) {
  auto key = [&](const std::string& path) {
    const auto* a = find_media_file(context.state, path);
    return a == nullptr ? std::numeric_limits<int64_t>::max() : place_asset(context, *a).start_frame;
  };
  for (auto& [n, paths] : lanes)
    std::stable_sort(paths.begin(), paths.end(),
                     [&](const std::string& x, const std::string& y) { return key(x) < key(y); });
}

std::string write_sync_sequence(const ExportGroup& group, const ExportTimelineState& state,
                                const ExtractedTrackMap& tracks, PremiereIds& ids, uint32_t min_audio_tracks,
                                bool include_camera_audio) {
  return group_sequence(group, state, tracks, ids, min_audio_tracks, include_camera_audio, false);
}

std::string write_transcript_sequence(const ExportGroup& group, const ExportTimelineState& state,
                                      const ExtractedTrackMap& tracks, PremiereIds& ids, uint32_t min_audio_tracks,
                                      bool include_camera_audio) {
  return group_sequence(group, state, tracks, ids, min_audio_tracks, include_camera_audio, true);
}

// Places a clip for every file of the segment's group that overlaps the segment, then writes the
// tracks. Segments follow one another on the record side, each after its own lead gap. Notes are
// added for clips cut or dropped because their in point falls before the file's first frame.
std::string write_stringout_sequence(std::string_view name, const std::vector<ResolvedSegment>& segments,
                                     const std::vector<ExportGroup>& groups, const ExportTimelineState& state,
                                     const ExtractedTrackMap& tracks, const std::vector<SequenceMarker>& markers,
                                     PremiereIds& ids, uint32_t min_audio_tracks, bool include_camera_audio,
                                     std::vector<std::string>& notes) {
  const double rate = state.default_rate;
  int64_t duration = 0;
  // Rounds each gap and each segment separately and then adds, exactly as position does below, so
  // the duration matches the end of the last segment.
  for (const auto& s : segments)
    duration += timebase::frames_at(s.lead_gap_secs, rate) + timebase::frame_range(s.start_secs, s.end_secs, rate).length();
  const StringoutLayout layout = stringout_layout(segments, groups, state, tracks);

  std::vector<std::vector<PlacedClipitem>> video(layout.video_tracks), audio(layout.largest_audio);
  int64_t position = 0;
  for (const auto& segment : segments) {
    const timebase::FrameRange window = timebase::frame_range(segment.start_secs, segment.end_secs, rate);
    const int64_t window_start = window.start, len = window.length();
    const int64_t record = position + timebase::frames_at(segment.lead_gap_secs, rate);
    // Moves on before the group is looked up, so a segment whose group is missing leaves a hole of
    // its own length and later segments stay in place.
    position = record + len;
    const ExportGroup* group = find_group_by_id(groups, segment.group_id);
    if (group == nullptr) continue;
    const PlacementContext context{state, group, true};
    const bool has_audio = layout.group_has_audio.at(segment.group_id);

    const bool has_primary = segment_primary_asset(segment, state.assets) != nullptr;
    for (const auto& path : group_audio_entries(*group, tracks)) {
      const auto* a = find_media_file(state, path);
      if (a == nullptr) continue;
      const double from = std::max(segment.start_secs, a->start_secs);
      const double overlap = std::min(segment.end_secs, a->start_secs + a->duration_secs) - from;
      const int64_t x = timebase::frame_range(from, from + overlap, rate).length();
      if (overlap <= 0 || x < 1) continue;
      const auto placed = place_asset(context, *a);
      // The clip's offset from the start of the window. A file placed at 1040 in a window starting
      // at 1000 gives 40. With an offset of -3 and both clip and window 100 frames long, head
      // becomes 3, 97 frames stay visible and the clip starts exactly at record.
      const int64_t y =
          placed.start_frame - window_start > 0 ? placed.start_frame - window_start : placed.offset_frames;
      const int64_t head = std::max<int64_t>(0, -y);
      const int64_t tail = std::max<int64_t>(0, y + x - len);
      int64_t visible = x - head - tail;
      if (visible < 1) continue;
      int64_t start = record + y + head;
      std::pair<int64_t, int64_t> in_out;
      if (has_primary) {
        // Where the clip starts in the file, rounded once to the nearest of its frames (as the
        // Final Cut document does); a file that starts rolling inside the clip starts there at
        // its first frame.
        const bool late = placed.start_frame > window_start;
        const int64_t in =
            late ? 0 : timebase::frames_at(segment.start_secs - placed.start_secs - placed.remainder_secs, rate);
        in_out = clipitem_in_out(in, in + x, head, tail, true, a->start_secs, a->frame_rate, rate);
      } else {
        // Without a primary asset the in and out are taken on the file's own clock and rate, and
        // clipitem_in_out removes the file's start and rescales them.
        in_out = clipitem_in_out(timebase::frames_at(from, a->frame_rate), timebase::frames_at(from + overlap, a->frame_rate), head, tail,
                                 false, a->start_secs, a->frame_rate, rate);
      }
      int64_t skipped = head;
      // Moving the start by the same number of frames keeps the rest in sync. With in at -2, 50
      // frames visible and a start of 200, the clip begins at 202 with in 0 and 48 frames. With in
      // at -5 and 5 visible frames nothing would remain, so it is dropped with a note.
      if (in_out.first < 0) {
        const int64_t cut = -in_out.first;
        skipped += cut;
        start += cut;
        if (in_out.first + visible < 1) {
          notes.push_back(fmt::format(
              "{}: {} — DROPPED from \"{}\": its whole window rounded before the file starts ({} frame(s) at {})",
              segment.source_name, a->display_name, name, cut, start));
          continue;
        }
        notes.push_back(fmt::format(
            "{}: {} — head trimmed {} frame(s) to the file's first frame in \"{}\" at {} (its anchored placement "
            "rounded before the file starts; a cross-clock group — see P14)",
            segment.source_name, a->display_name, cut, name, start));
        visible -= cut;
        in_out.first = 0;
      }
      PieceEntry entry = stringout_piece_entry(*a, placed, segment.start_secs, skipped, rate);
      if (!has_primary) entry.xmeml_frames = in_out.first;
      const int64_t kept = piece_frames_inside(state, *group, *a, entry, visible);
      // The out point gives up as many frames as the visible length, so out minus in still equals
      // the span on the sequence. If 45 of 48 frames are kept, out moves back by 3.
      in_out.second -= visible - kept;
      visible = kept;
      if (visible < 1) continue;
      const auto track = layout.tracks.find(path);
      const PathTrack where = track == layout.tracks.end() ? PathTrack{a->file_type == "video", 0} : track->second;
      auto& lanes = where.video ? video : audio;
      // The lanes were sized from the layout, so a clip whose index falls outside them is left
      // out.
      if (where.index >= lanes.size()) continue;
      lanes[where.index].push_back({.name = segment.clip_name_override.value_or(a->display_name),
                                    .label = clip_colour_label(segment.label_colour),
                                    .asset = a,
                                    .record_start = start,
                                    .source_in = in_out.first,
                                    .source_out = in_out.second,
                                    .visible = visible,
                                    .group_has_audio = has_audio});
    }
  }

  std::string out;
  open_sequence(out, ids, name, duration, 0, state, markers);
  for (const auto& clips : video) {
    open_track(out);
    for (const auto& c : clips) write_clipitem(out, as_source(c), state, ids);
    close_track(out);
  }
  if (video.empty()) write_line(out, 16, "<track/>");
  video_to_audio(out);
  // Here min_audio_tracks is the exact number of ordinary audio tracks, so the caller's figure has
  // to cover the sound lanes of the largest group. Camera sound joins these tracks for groups
  // without sound files, video track k feeding audio track k.
  for (uint32_t k = 0; k < min_audio_tracks; ++k) {
    std::vector<std::pair<const PlacedClipitem*, bool>> clips;  // (clip, camera sound)
    if (k < audio.size())
      for (const auto& c : audio[k]) clips.emplace_back(&c, false);
    if (k < video.size())
      for (const auto& c : video[k])
        if (!c.group_has_audio && has_camera_audio(*c.asset)) clips.emplace_back(&c, true);
    // The two sources were added one after the other and have to be merged by time. Sound clips at
    // 0 and 200 and a camera clip at 100 come out as 0, 100, 200.
    std::stable_sort(clips.begin(), clips.end(), [](const auto& x, const auto& y) {
      return x.first->record_start < y.first->record_start;
    });
    open_track(out);
    for (const auto& [c, camera] : clips) {
      if (camera) {
        write_audio_clipitem(out, as_source(*c), state, ids);
      } else {
        write_clipitem(out, as_source(*c), state, ids);
      }
    }
    close_track(out);
  }
  if (include_camera_audio) {
    // Groups that do have sound files get their camera sound on separate tracks after the ordinary
    // ones. A video track without such a clip adds no track.
    for (const auto& clips : video) {
      auto camera = [](const PlacedClipitem& c) { return c.group_has_audio && has_camera_audio(*c.asset); };
      if (std::none_of(clips.begin(), clips.end(), camera)) continue;
      open_track(out);
      for (const auto& c : clips)
        if (camera(c)) write_audio_clipitem(out, as_source(c), state, ids);
      close_track(out);
    }
  }
  const bool any_audio = std::any_of(layout.group_has_audio.begin(), layout.group_has_audio.end(),
                                     [](const auto& g) { return g.second; });
  if (video.empty() && min_audio_tracks == 0 && !any_audio) write_line(out, 16, "<track/>");
  close_sequence(out);
  return out;
}

std::vector<SequenceMarker> crew_talk_markers(const std::vector<CrewTalkRecord>& records, double timeline_rate) {
  std::vector<SequenceMarker> markers;
  for (const auto& r : records) {
    // Rounds to whole seconds but shows at least 1: at 24 frames a second, 60 frames is 2.5 and
    // shows as 3, while 5 frames would round to 0 and shows as 1. The marker itself keeps the
    // exact length in frames.
    const int64_t secs =
        std::max<int64_t>(1, std::llround(static_cast<double>(r.length_frames) / timeline_rate));
    markers.push_back({.value = fmt::format("crew talk \u00B7 {} s", secs),
                       .note = r.text,
                       .start_frames = r.start_frames,
                       .duration_frames = r.length_frames,
                       .kind = k_crew_marker_colour});
  }
  return markers;
}

// Resolves each row, splits it into pieces and appends these in row order, counting position in
// timeline frames. A row that does not resolve, or splits into nothing, adds neither segment nor
// marker and leaves the position unchanged.
CardSegments collect_card_segments(const ExportCard& card, const std::vector<ExportGroup>& groups,
                                   const std::vector<const CardEntry*>& rows, const ExportTimelineState& state,
                                   uint32_t handles, std::vector<std::string>& notes, const SegmentSources& sources) {
  const bool hero = card.id == k_hero_card_id;
  // These two cards get a marker for each row. Other cards get one where the subject changes, so
  // pieces from groups A, A, B, A are marked at the first, third and fourth.
  const bool marker_per_row = hero || card.id == k_outside_card_id;
  const double rate = state.default_rate;
  auto display_name = [&](std::string_view group_id) -> std::string {
    const ExportGroup* g = find_group_by_id(groups, group_id);
    return g == nullptr ? "Unknown" : g->subject_name;
  };
  auto marker = [](std::string name, int64_t at) {
    return SequenceMarker{.value = std::move(name), .start_frames = at, .duration_frames = 1, .kind = k_row_marker_colour};
  };

  CardSegments out;
  std::vector<CrewTalkRecord> crew;
  int64_t position = 0;
  for (const CardEntry* row : rows) {
    std::optional<std::pair<double, double>> unit;
    if (hero) {
      unit = classify_row_unit(*row, groups).window;
      sources.check_select_row(*row, groups, notes);
    }
    const auto resolved = sources.resolve(*row, groups, state, handles, notes, unit);
    if (!resolved) continue;
    const auto pieces = sources.split(*resolved, groups, state, handles, hero);
    if (pieces.empty()) continue;
    if (marker_per_row) {
      const std::string who = display_name(pieces.front().group_id);
      const std::string text = row_display_text(*row);
      out.markers.push_back(marker(clip_label(who, hero ? clean_transcript_text(text) : text), position));
    }
    for (const auto& piece : pieces) {
      const bool new_subject = out.segments.empty() || out.segments.back().group_id != piece.group_id;
      if (!marker_per_row && new_subject) out.markers.push_back(marker(display_name(piece.group_id), position));
      // Runs before position moves on, so crew talk is collected against the frame where its piece
      // begins. The hero card collects none.
      if (!hero) sources.collect_crew_talk(crew, piece, groups, state, position);
      position += timebase::frame_range(piece.start_secs, piece.end_secs, rate).length();
      out.segments.push_back(piece);
    }
  }
  // Crew markers follow all the row and subject markers, so the list as a whole is not in time
  // order.
  for (auto& m : crew_talk_markers(crew, rate)) out.markers.push_back(std::move(m));
  return out;
}

}  // namespace tobrel::export_
