/*
 * Converts between string-out clips, which keep source time, and resolved segments, which keep
 * time on their group's timeline, and offers the string-out steps as one set of functions. A row
 * is resolved to a clip and wrapped as a segment; splitting and collecting crew talk turn a
 * segment back into a clip, do their work on it and, for a split, wrap each piece again. The
 * segment carries the clip it was made from, so nothing the segment has no field for is lost on
 * the way.
 */
#include "export/stringouts/segment_sources.hpp"

#include <algorithm>

#include "export/passes/asset_placement.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/stringouts/coverage_split.hpp"
#include "export/stringouts/curated_stringouts.hpp"
#include "export/stringouts/row_resolution.hpp"

namespace tobrel::export_ {

namespace {

// The asset's clock shift: what takes a clip's source time onto its group's timeline.
double clock_shift(const std::vector<ExportGroup>& groups, const ExportTimelineState& state,
                   const ExportAssetEntry& asset, std::string_view group_id) {
  const ExportGroup* group = find_group_by_id(groups, group_id);
  // With no such group there is nothing to shift against, so source time is used as timeline time.
  if (group == nullptr) return 0.0;
  return file_start_delta_secs(*group, state, asset);
}

// The clip a segment was placed from; a segment made elsewhere is read back as a plain clip.
StringoutClip clip_of_segment(const ResolvedSegment& segment, const std::vector<ExportGroup>& groups,
                              const ExportTimelineState& state) {
  // The stored clip wins over the segment's own fields, so a change made only to the segment's
  // times is not seen here.
  if (segment.clip) return *segment.clip;
  StringoutClip clip{.group_id = segment.group_id,
                     .subject_name = segment.source_name,
                     .asset_id = segment.primary_asset_id,
                     .display_name = segment.clip_name_override,
                     .frame_rate = segment.source_frame_rate,
                     .window_start_secs = segment.start_secs,
                     .window_end_secs = segment.end_secs,
                     .lead_secs = segment.lead_gap_secs,
                     .kind = segment.label_colour};
  const ExportAssetEntry* asset = find_asset_by_id(state.assets, segment.primary_asset_id);
  const double v = asset == nullptr ? 0.0 : clock_shift(groups, state, *asset, segment.group_id);
  if (asset != nullptr) clip.asset_format_id = asset->format_id;
  // Undoes the shift that resolved_segment_of adds: with a shift of 5, a segment from 12 to 20
  // reads back as source 7 to 15, while the window above keeps 12 to 20.
  clip.in_secs = segment.start_secs - v;
  clip.out_secs = segment.end_secs - v;
  return clip;
}

}  // namespace

// Adds the clock shift to both ends, so the length stays the same. An asset that cannot be found
// gives a shift of 0 and a source timecode of 0 instead of failing.
ResolvedSegment resolved_segment_of(const StringoutClip& clip, const std::vector<ExportGroup>& groups,
                                    const ExportTimelineState& state) {
  const ExportAssetEntry* asset = find_asset_by_id(state.assets, clip.asset_id);
  const double v = asset == nullptr ? 0.0 : clock_shift(groups, state, *asset, clip.group_id);
  // How far into the file the clip begins. With the clip in at 7, the asset starting at 2 and its
  // media origin at 3600, the distance is 5 and the source timecode is 3605.
  const double into_file = asset == nullptr ? 0.0 : clip.in_secs - asset->start_secs;
  return {.group_id = clip.group_id,
          .source_name = clip.subject_name,
          .primary_asset_id = clip.asset_id,
          .clip_name_override = clip.display_name,
          .start_secs = clip.in_secs + v,
          .end_secs = clip.out_secs + v,
          .lead_gap_secs = clip.lead_secs,
          .label_colour = clip.kind,
          .source_frame_rate = clip.frame_rate,
          .source_tc_secs = (asset == nullptr ? 0.0 : asset->media_origin_secs) + into_file,
          .clip = clip};
}

// None of the functions captures anything, so the set can be copied and kept freely; all they need
// arrives as arguments.
SegmentSources default_segment_sources() {
  return {
      .resolve = [](const CardEntry& row, const std::vector<ExportGroup>& groups, const ExportTimelineState& state,
                    uint32_t handles, std::vector<std::string>& notes,
                    std::optional<std::pair<double, double>> unit) -> std::optional<ResolvedSegment> {
        const auto clip = resolve_transcript_lines(row, groups, state, handles, notes, unit);
        // No clip means no segment; `notes` was handed on to the resolver, so nothing is added
        // here.
        if (!clip) return std::nullopt;
        return resolved_segment_of(*clip, groups, state);
      },
      .split = [](const ResolvedSegment& segment, const std::vector<ExportGroup>& groups,
                  const ExportTimelineState& state, uint32_t handles, bool hero) {
        std::vector<ResolvedSegment> pieces;
        // Each piece becomes a segment with its own clip, so a later step reads back the piece and
        // not the whole it was cut from.
        for (const auto& piece : split_by_coverage(clip_of_segment(segment, groups, state), groups, state, handles, hero))
          pieces.push_back(resolved_segment_of(piece, groups, state));
        return pieces;
      },
      .check_select_row = [](const CardEntry& row, const std::vector<ExportGroup>& groups,
                             std::vector<std::string>& notes) { note_selects_segment_cap(row, groups, notes); },
      .collect_crew_talk = [](std::vector<CrewTalkRecord>& records, const ResolvedSegment& segment,
                              const std::vector<ExportGroup>& groups, const ExportTimelineState& state,
                              int64_t position) {
        const StringoutClip piece = clip_of_segment(segment, groups, state);
        for (const auto& note : crew_talk_notes(piece, groups, state, position)) {
          // A region that two pieces both hold is one stretch of talk: the record grows.
          auto same = std::find_if(records.begin(), records.end(), [&](const CrewTalkRecord& r) {
            // The same text counts as one stretch when the ranges overlap or just touch. A record
            // from 100 to 150 takes in a note that starts at 150, while one starting at 151 gets
            // its own record.
            return r.text == note.text && r.start_frames <= note.start + note.duration &&
                   note.start <= r.start_frames + r.length_frames;
          });
          if (same == records.end()) {
            records.push_back({.text = note.text, .start_frames = note.start, .length_frames = note.duration});
            continue;
          }
          // The end must be worked out before start_frames moves, because it is read from the old
          // start and length. A record at 100 with length 50 and a note at 90 with duration 30
          // give an end of 150, a start of 90 and a length of 60.
          const int64_t end = std::max(same->start_frames + same->length_frames, note.start + note.duration);
          same->start_frames = std::min(same->start_frames, note.start);
          same->length_frames = end - same->start_frames;
        }
      },
  };
}

}  // namespace tobrel::export_
