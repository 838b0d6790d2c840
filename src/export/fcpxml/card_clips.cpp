/*
 * Writes the rows of a card as FCPXML bin clips, with the group's other audio attached as lanes.
 * Each ordered row is resolved to a segment, moved to the sync clock and framed at the timeline
 * rate; the primary asset then gives the clip's offset, start and length, and each further audio
 * file is placed against that same window. One residue and one anchor are worked out per segment
 * and shared by the primary and its lanes, so rounding to frames does not pull them apart.
 */
#include "export/fcpxml/card_clips.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "export/passes/asset_placement.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/passes/tail_listening.hpp"
#include "export/fcpxml/group_projects.hpp"
#include "export/fcpxml/notation.hpp"
#include "export/fcpxml/resources.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

constexpr std::string_view k_conform_line = "<conform-rate scaleEnabled=\"0\"/>";
struct Lead {
  int64_t frames = 0;    // where the asset starts after the window start, else its offset frames
  double sub_secs = 0.0;  // its sub-frame part
};

// Splits a placement into whole frames and the seconds that rounding left over, which callers add
// to the media time. With the window at frame 100, an asset starting at frame 110 with a remainder
// of 0.004 s gives 10 frames and -0.004 s. An asset that does not start later keeps its offset: 3
// frames for 0.13 s at 25 fps gives 0.12 - 0.13 = -0.01 s.
Lead asset_lead(const AssetPlacement& placed, int64_t window_start, double rate) {
  if (placed.start_frame > window_start) return {placed.start_frame - window_start, -placed.remainder_secs};
  return {placed.offset_frames, static_cast<double>(placed.offset_frames) / rate - placed.offset_secs};
}

// Without a group, or with manual offsets turned off, there is no nudge; the test also guards the
// group pointer.
double lane_nudge(const PlacementContext& context, const ExportAssetEntry& asset) {
  return context.group && context.apply_manual_offsets ? manual_lane_offset(*context.group, asset) : 0.0;
}

// Every file type other than "video" counts as audio here.
LaneMedia media_of(const ExportAssetEntry& asset) {
  return asset.file_type == "video" ? LaneMedia::video : LaneMedia::audio;
}

// fcp_lane_start of the media time c + d + e, held near the anchor frame (frames into the
// asset) when anchored.
std::string lane_start(bool anchored, const ExportAssetEntry& asset, double secs, double rate, double anchor_frame) {
  return fcp_lane_start(media_of(asset), secs, rate,
                        anchored ? std::optional<int64_t>(std::llround(anchor_frame)) : std::nullopt,
                        fcp_asset_start(asset))
      .text;
}

// (numerator, denominator) of "n/ds", "ns" or "0s".
std::pair<int64_t, int64_t> parse_time(const std::string& text) {
  // Drops the closing "s" first, so "1001/30000s" gives 1001 and 30000, and "0s" gives 0 and 1.
  // Text without digits leaves the defaults, and a zero denominator becomes 1 because fcp_time_sum
  // divides by it.
  const std::string_view v(text.data(), text.empty() ? 0 : text.size() - 1);
  const size_t slash = v.find('/');
  int64_t n = 0, d = 1;
  std::from_chars(v.data(), v.data() + std::min(slash, v.size()), n);
  if (slash != std::string_view::npos) std::from_chars(v.data() + slash + 1, v.data() + v.size(), d);
  return {n, d == 0 ? 1 : d};
}

void write_clip(std::string& out, const ResolvedSegment& resolved, const ExportCard& card,
                const std::vector<ExportGroup>& groups, const ExportTimelineState& state,
                const ExtractedTrackMap& tracks, std::vector<std::string>& notes) {
  const double rate = state.default_rate;
  const ExportAssetEntry* primary = find_asset_by_id(state.assets, resolved.primary_asset_id);
  const ExportGroup* group = find_group_by_id(groups, resolved.group_id);
  const PlacementContext context{state, group, true};

  // The segment is on its group's transcript clock; the media is placed on the sync clock,
  // which the primary's clock shift takes it to.
  ResolvedSegment segment = resolved;
  // Both ends move by the same shift, so the segment keeps its length. This must happen before the
  // window, residue and anchor below are taken from it.
  if (primary != nullptr && group != nullptr) {
    const double shift = file_start_delta_secs(*group, state, *primary);
    segment.start_secs -= shift;
    segment.end_secs -= shift;
  }

  const timebase::FrameRange window = timebase::frame_range(segment.start_secs, segment.end_secs, rate);
  const int64_t len = window.length();
  std::string duration = fcp_time(len, rate);
  // Turns clock time into time in the file: for a file that starts at 100 s with a media origin of
  // 3600 s, a segment at 112 s reads from 3612 s.
  const double source_start =
      primary ? segment.start_secs - (primary->start_secs - primary->media_origin_secs) : segment.start_secs;
  const std::string label = xml_escape(fmt::format("{} \u00B7 {}", segment.source_name,
                                                   timecode_text(segment.source_tc_secs, segment.source_frame_rate)));
  const int64_t window_start = window.start;
  const double residue = segment_subframe_residue(segment, context, window_start);
  const auto [anchored, anchor] = segment_anchor_frame(segment, context, window_start);

  int64_t offset_frames = 0;
  std::string start;
  if (primary) {
    const Lead lead = asset_lead(place_asset(context, *primary), window_start, rate);
    // A negative lead is cut off the head: a lead of -4 frames gives a head of 4, so the media is
    // read 4 frames later and the clip's offset comes out as 0.
    int64_t head = std::max<int64_t>(0, -lead.frames);
    double media_in = source_start + lead.sub_secs + static_cast<double>(head) / rate + residue;
    // The source range stays inside the media: whole frames off the head that starts before
    // the file's first frame, and off the tail that runs past its last (frames counted from
    // media_in).
    const double media_first = primary->media_origin_secs, media_last = media_first + primary->duration_secs;
    // The bounds are taken relative to media_in. At 25 fps, with a length of 100, no head, and
    // media_in 0.08 s before the file's first frame, the range starts at frame 2: the head becomes
    // 2, media_in moves up to the first frame, and 98 frames stay if the file is long enough.
    const timebase::FrameRange inside =
        timebase::clip_to_media({0, std::max<int64_t>(0, len - head)}, media_first - media_in, media_last - media_in,
                                document_rate(rate));
    const int64_t early = inside.start;
    head += early;
    media_in += static_cast<double>(early) / rate;
    const int64_t kept = inside.length();
    // Comes before the return below, so a row with nothing left to show is still passed on for a
    // note. The head already includes the early frames here, so the last argument is what was lost
    // at the tail alone.
    note_window_past_file(segment.source_name, fmt::format("a bin clip of \"{}\"", card.title),
                          primary->display_name, notes, static_cast<double>(std::max<int64_t>(early, 0)) / rate,
                          static_cast<double>(len - head - kept) / rate);
    // Nothing of the primary lies in the window, so the whole row is left out, its audio lanes and
    // keyword included.
    if (kept <= 0) return;
    offset_frames = lead.frames + head;
    duration = fcp_time(kept, rate);
    const double f = anchored ? lane_anchor_frame(context, *primary, offset_frames, anchor) : 0.0;
    start = lane_start(anchored, *primary, media_in, segment.source_frame_rate, f);
  } else {
    // With no primary there is no placement to correct, so the start is simply taken to a frame at
    // the source's rate and the offset stays 0.
    start = fcp_time(timebase::frames_at(source_start, segment.source_frame_rate), segment.source_frame_rate);
  }

  // A primary that needs conforming is wrapped in a sync-clip of the timeline's default format,
  // and the conform line goes on the asset-clip inside it. The lanes and the keyword then belong
  // to the sync-clip, whose times run from 0.
  const bool conform = primary && needs_conform(*primary, state);
  const std::string format = primary ? primary->format_id : state.default_format_id;
  // The inserter appends to the same string, so writes through it and direct appends to out come
  // out in the order of the calls.
  auto it = std::back_inserter(out);
  if (conform) {
    fmt::format_to(it, "      <sync-clip name=\"{}\" offset=\"{}\" duration=\"{}\" format=\"{}\">\n", label,
                   fcp_time(offset_frames, rate), duration, state.default_format_id);
    fmt::format_to(it, "        <asset-clip ref=\"{}\" name=\"{}\" offset=\"0s\" start=\"{}\" duration=\"{}\" format=\"{}\">\n",
                   segment.primary_asset_id, label, start, duration, format);
    fmt::format_to(it, "          {}\n        </asset-clip>\n", k_conform_line);
  } else {
    fmt::format_to(it, "      <asset-clip ref=\"{}\" name=\"{}\" offset=\"{}\" start=\"{}\" duration=\"{}\" format=\"{}\">\n",
                   xml_escape(segment.primary_asset_id), label, fcp_time(offset_frames, rate), start, duration, format);
  }
  // An anchored clip's offset is a time of its parent's own timeline: an asset-clip's runs from
  // its start, a sync-clip's from 0.
  const std::string local_origin = conform ? std::string("0s") : start;

  uint32_t lane = 1;
  for (const auto& path : group ? group_audio_entries(*group, tracks) : std::vector<std::string>{}) {
    const auto* a = find_media_file(state, path);
    // The primary is already the clip itself, and a path without a media entry has nothing to
    // refer to.
    if (a == nullptr || a->id == segment.primary_asset_id) continue;
    // The part shared by segment and file, on the sync clock: a segment of 10 to 14 s and a file
    // of 12 to 30 s give 12 s and an overlap of 2 s, which is 50 frames at 25 fps. A share that
    // comes to less than one frame is skipped.
    const double from = std::max(segment.start_secs, a->start_secs);
    const double overlap = std::min(segment.end_secs, a->start_secs + a->duration_secs) - from;
    const int64_t x = timebase::frame_range(from, from + overlap, rate).length();
    if (overlap <= 0 || x < 1) continue;
    const Lead lead = asset_lead(place_asset(context, *a), window_start, rate);
    const int64_t head = std::max<int64_t>(0, -lead.frames);
    const double f = anchored ? lane_anchor_frame(context, *a, lead.frames + head, anchor) : 0.0;
    // Takes the same residue as the primary, so both sources shift by the same fraction of a frame
    // and stay in step.
    const std::string lane_begin =
        lane_start(anchored, *a, from - (a->start_secs - a->media_origin_secs) + lead.sub_secs + static_cast<double>(head) / rate + residue,
                   a->frame_rate, f);
    // The lane's offset counts from where the parent begins, hence the subtraction: a parent at
    // frame 2 and a lane at frame 12 give 10 frames past the parent's local origin. Lane numbers
    // rise only for files that are written, so skipped ones leave no gaps. The tag is left open
    // for asset_clip_tail to finish.
    fmt::format_to(it, "        <asset-clip ref=\"{}\" name=\"{}\" lane=\"{}\" offset=\"{}\" start=\"{}\" duration=\"{}\" format=\"{}\"",
                   a->id, xml_escape(a->display_name), lane++,
                   fcp_time_sum(local_origin, fcp_time(lead.frames + head - offset_frames, rate)), lane_begin,
                   fcp_time(x - head, rate), a->format_id);
    asset_clip_tail(out, needs_conform(*a, state), 8);
  }
  // Spelled as the driver names the card's keyword collection: a comma would split the keyword
  // and leave the clip out of its collection.
  fmt::format_to(it, "        <keyword start=\"{}\" duration=\"{}\" value=\"{}\"/>\n", conform ? "0s" : start, duration,
                 xml_escape(keyword_safe_text(card.title)));
  out += conform ? "      </sync-clip>\n" : "      </asset-clip>\n";
}

}  // namespace

// Adds exactly over the least common multiple, without passing through floating point:
// "1001/30000s" and "1/25s" give (1001 + 1200)/30000, so "2201/30000s". The fraction is not
// reduced, and a sum of zero or less is written as "0s".
std::string fcp_time_sum(const std::string& a, const std::string& b) {
  const auto [an, ad] = parse_time(a);
  const auto [bn, bd] = parse_time(b);
  const int64_t d = std::lcm(ad, bd);
  const int64_t n = an * (d / ad) + bn * (d / bd);
  return n <= 0 ? std::string("0s") : fmt::format("{}/{}s", n, d);
}

// The seconds to add so that the primary's start lands on a whole frame at the timeline rate,
// counted from the zero of its grid. At 25 fps a start of 1.013 s is 25.325 frames, which goes to
// frame 25 or 1.0 s, so the residue is -0.013 s. Without a primary it is 0.
double segment_subframe_residue(const ResolvedSegment& segment, const PlacementContext& context,
                                int64_t window_start_frame) {
  const ExportAssetEntry* primary = segment_primary_asset(segment, context.state.assets);
  if (primary == nullptr) return 0.0;
  const double rate = context.state.default_rate;
  // Where the clip starts in the primary's media, to the nearest frame of the primary's own grid.
  double b = asset_lead(place_asset(context, *primary), window_start_frame, rate).sub_secs;
  b += segment.start_secs - (primary->start_secs - primary->media_origin_secs) - asset_grid_zero(*primary);
  return static_cast<double>(timebase::frames_at(b, rate)) / rate - b;
}

// Gives the window start as a frame on the sync clock, as the primary's rounded media position
// implies it, with false when there is no primary. At 25 fps, for a primary that starts at 100 s
// with no corrections and no lead, media frame 300 gives 300 + 2500 = 2800. The value may hold a
// fraction, because the asset's own place on the clock is not rounded.
std::pair<bool, double> segment_anchor_frame(const ResolvedSegment& segment, const PlacementContext& context,
                                             int64_t window_start_frame) {
  const ExportAssetEntry* primary = segment_primary_asset(segment, context.state.assets);
  if (primary == nullptr) return {false, 0.0};
  const double rate = context.state.default_rate;
  const auto placed = place_asset(context, *primary);
  const Lead lead = asset_lead(placed, window_start_frame, rate);
  const double p = primary->start_secs, t = primary->media_origin_secs - asset_grid_zero(*primary);
  const double a = static_cast<double>(timebase::frames_at(lead.sub_secs + segment.start_secs - (p - t), rate)) -
                   static_cast<double>(timebase::frames_at(t, rate)) +
                   rate * (p + primary->clock_correction_secs + lane_nudge(context, *primary)) -
                   static_cast<double>(lead.frames);
  return {true, a};
}

// The way back from segment_anchor_frame: takes the clock frame to a frame inside the given asset.
// Anchor 2800 with an asset starting at 90 s at 25 fps (frame 2250) and a record offset of 0 gives
// 550. The difference is rounded once as a whole, so fractions of the anchor and of the asset's
// place are weighed together.
double lane_anchor_frame(const PlacementContext& context, const ExportAssetEntry& asset, int64_t record_offset_frames,
                         double anchor_frame) {
  const double rate = context.state.default_rate;
  const double own = rate * (asset.start_secs + asset.clock_correction_secs + lane_nudge(context, asset));
  // The asset's start on its own grid, at the timeline's rate and at its own (fcp_lane_start
  // counts from the asset's start at its own rate).
  const double t = asset.media_origin_secs - asset_grid_zero(asset);
  // The last two terms matter only when the rates differ: with t at 2 s, a 25 fps timeline and a
  // 50 fps asset they add 50 - 100 = -50.
  return static_cast<double>(std::llround(anchor_frame - own + static_cast<double>(record_offset_frames))) +
         static_cast<double>(timebase::frames_at(t, rate)) - static_cast<double>(timebase::frames_at(t, asset.frame_rate));
}

void write_fcp_stringout_clips(std::string& out, const ExportCard& card, const std::vector<ExportGroup>& groups,
                               const CardRowsInput& rows, const ExportTimelineState& state,
                               const ExtractedTrackMap& tracks, std::vector<std::string>& notes, uint32_t handles,
                               const SegmentSources& sources, const CardRowOrder& order_rows) {
  // The order function alone decides which rows ship and in what sequence. A row that does not
  // resolve is skipped without moving the others, since each clip's offset comes from its own
  // window and not from a running total.
  for (const CardEntry* row : order_rows(card, rows.excluded, rows.subject_order)) {
    const auto segment = sources.resolve(*row, groups, state, handles, notes, std::nullopt);
    if (segment) write_clip(out, *segment, card, groups, state, tracks, notes);
  }
}

}  // namespace tobrel::export_
