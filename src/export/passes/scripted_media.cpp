/*
 * Reads logged timecode labels into frames and seconds, finds the media a roll is heard through,
 * puts that media on its clocks, and builds, grades and orders roll clips. Label reading starts in
 * take_timecode, which take_label_secs and take_clip_frame build on. placed_file_clocks hands over
 * to roll_clocks unless a timecoded group's file lacks a sample-exact start. clip_for_media must
 * run before label_roll_clip, which replaces the plain kind with a grade. No state is kept between
 * calls.
 */
#include "export/passes/scripted_shared.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "common/text.hpp"
#include "export/records/frame_rate.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/passes/timecode_passes.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

constexpr double k_read_join_secs = 3.0;

}  // namespace

std::optional<timebase::Timecode> take_timecode(const TakeRecord& take, std::string_view label, double fps) {
  const std::string_view t = text::trim_unicode_view(label);
  if (t.empty()) return std::nullopt;
  // A rate written on the take wins over fps, and a label that does not parse at that rate gives
  // none: there is no second try at fps. A written rate that says nothing about drop frame is read
  // as non-drop.
  if (const auto written = timebase::written_rate_of(take.fps_label))
    return timebase::parse_timecode(t, written->rate, written->drop.value_or(false));
  const auto rate = timebase::rate_of(fps);
  return rate ? timebase::parse_timecode(t, *rate) : std::nullopt;
}

std::optional<double> take_label_secs(const TakeRecord& take, std::string_view label, double fps) {
  const auto tc = take_timecode(take, label, fps);
  if (!tc) return std::nullopt;
  return tc->start().secs();
}

ClipFrame take_clip_frame(const TakeRecord& take, const std::optional<timebase::Timecode>& anchor,
                          uint64_t frame_count, double fps) {
  const auto label = take_timecode(take, take.tc_in, fps);
  if (!label) return {0, true};
  const auto rate = timebase::rate_of(fps);
  // A readable label without an anchor, a rate or frames gives frame 0 but is not marked
  // unreadable. The zero test also keeps frame_count - 1 from wrapping round below.
  if (!anchor || !rate || frame_count == 0) return {0, false};
  // Where the two labels' frames begin subtract exactly, and are counted once at the clip's rate:
  // at one rate, the difference of their frame counts.
  const int64_t frame = timebase::count_at(label->start() - anchor->start(), *rate);
  // Negative counts must leave here, before the unsigned cast turns them into huge ones. In a clip
  // of 100 frames, -5 gives 0 and 120 gives 99.
  if (frame <= 0) return {0, false};
  return {std::min(static_cast<uint64_t>(frame), frame_count - 1), false};
}

bool any_file_has_start_tc(const std::vector<ExportFile>& files) {
  return std::any_of(files.begin(), files.end(), file_has_start_tc);
}

double lookup_named_value(const std::vector<std::pair<std::string, double>>& pairs, std::string_view name) {
  for (const auto& [n, secs] : pairs)
    if (n == name) return secs;
  return 0.0;
}

const ExportAssetEntry* resolve_track_file(std::string_view group_id, const std::string& path,
                                           const ExportTimelineState& state, const ExtractedTrackMap& tracks) {
  if (auto it = tracks.find({std::string(group_id), path}); it != tracks.end() && !it->second.empty()) {
    const auto& list = it->second;
    // The first track marked as the transcription channel wins, else the first in the list. If
    // that track is not registered, the search goes on with the file itself; the other tracks are
    // not tried.
    auto chosen = std::find_if(list.begin(), list.end(), [](const BwfTrack& t) { return t.is_transcription_channel; });
    const BwfTrack& track = chosen != list.end() ? *chosen : list.front();
    if (const auto* asset = find_media_file(state, track.path)) return asset;
  }
  // Holding back applies to the original file only: a registered extracted track has already been
  // returned above.
  if (state.withheld_paths.count(path)) return nullptr;
  return find_media_file(state, path);
}

timebase::FileClocks roll_clocks(const ExportAssetEntry& asset, bool timecoded, double offset_secs) {
  timebase::ExactSecs start =
      timebase::exact_of(timecoded ? asset.media_origin_secs : asset.start_secs).value_or(timebase::ExactSecs{});
  // The sample count replaces the start taken from seconds, so a long time of day picks up no
  // floating-point error.
  if (timecoded && asset.start_samples && asset.sample_rate > 0)
    start = timebase::MediaStart::of_samples(*asset.start_samples, asset.sample_rate).day;
  // The offset moves only the first clock; the second stays at the asset's own start_secs.
  return {{start + timebase::exact_of(offset_secs).value_or(timebase::ExactSecs{})}, {asset.start_secs}};
}

timebase::FileClocks placed_file_clocks(const ExportGroup& group, const ExportTimelineState& state,
                                        const ExportAssetEntry& asset, double offset_secs) {
  const bool timecoded = any_file_has_start_tc(group.files);
  if (!timecoded || (asset.start_samples && asset.sample_rate > 0)) return roll_clocks(asset, timecoded, offset_secs);
  // With start_secs 10, a delta of 3600 and an offset of 0.5 the file starts at 3610.5 on the day
  // clock.
  const double day = asset.start_secs + file_start_delta_secs(group, state, asset) + offset_secs;
  return {{timebase::exact_of(day).value_or(timebase::ExactSecs{})}, {asset.start_secs}};
}

StringoutClip clip_for_media(const ExportGroup& group, const ExportAssetEntry& asset) {
  StringoutClip clip;
  clip.group_id = group.id;
  clip.subject_name = group.subject_name;
  clip.asset_id = asset.id;
  clip.asset_format_id = asset.format_id;
  clip.in_secs = clip.window_start_secs = asset.start_secs;
  clip.out_secs = clip.window_end_secs = asset.start_secs + asset.duration_secs;
  clip.frame_rate = asset.frame_rate;
  clip.kind = k_kind_plain;
  return clip;
}

void label_roll_clip(StringoutClip& clip, std::string_view slate, const std::vector<TakeRecord>& takes) {
  if (takes.empty()) return;
  // A missing take number sorts after every number, a missing sub-take as empty.
  auto rank = [](const TakeRecord& t) {
    // Grade decides before take number, so a circled take 5 beats an ungraded take 2. Sub-takes
    // compare as text, which puts "10" before "2".
    return std::make_tuple(take_grade(t), t.take.has_value() ? 0 : 1, t.take.value_or(0),
                           std::string_view(t.sub_take ? *t.sub_take : std::string_view()));
  };
  const TakeRecord* best = &takes.front();
  uint8_t kind = take_grade(takes.front());
  for (const auto& t : takes) {
    // The strict comparison keeps the earlier record when two rank the same.
    if (rank(t) < rank(*best)) best = &t;
    kind = std::min(kind, take_grade(t));
  }
  clip.display_name = take_clip_label(slate, *best);
  clip.kind = kind;
}

std::vector<TimeSpan> merge_read_spans(std::vector<TimeSpan> spans, double pad_secs) {
  // Both passes compare a span only with the last one kept, so the spans must be in order of
  // start.
  std::stable_sort(spans.begin(), spans.end(), [](const TimeSpan& a, const TimeSpan& b) { return a.first < b.first; });
  std::vector<TimeSpan> reads;
  for (const auto& s : spans) {
    if (!reads.empty() && s.first <= reads.back().second + k_read_join_secs)
      reads.back().second = std::max(reads.back().second, s.second);
    else
      reads.push_back(s);
  }
  std::vector<TimeSpan> out;
  for (const auto& s : reads) {
    // Spans this close would touch or overlap once padded on both sides; the padding itself is not
    // added here. With a pad of 2, spans 0-10, 12-20 and 23.5-30 first become 0-20 and 23.5-30,
    // then 0-30, as the gap of 3.5 is within 4. A pad of 1.5 or less joins nothing further.
    if (!out.empty() && s.first <= out.back().second + 2.0 * pad_secs)
      out.back().second = std::max(out.back().second, s.second);
    else
      out.push_back(s);
  }
  return out;
}

bool roll_file_order(double fps, const ExportFile& a, const ExportFile& b) {
  auto start_of = [&](const ExportFile& f) -> std::optional<timebase::ExactSecs> {
    const auto start = file_media_start(f, timebase::label_rate_beside(fps));
    if (!start) return std::nullopt;
    return start->day;
  };
  const auto sa = start_of(a), sb = start_of(b);
  // A file with a start goes before one without, which keeps the order consistent for sorting.
  // Names decide only when both starts are missing or equal.
  if (sa.has_value() != sb.has_value()) return sa.has_value();
  if (sa && *sa != *sb) return *sa < *sb;
  return a.filename < b.filename;
}

}  // namespace tobrel::export_
