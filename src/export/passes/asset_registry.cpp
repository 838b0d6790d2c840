/*
 * Builds the table of media assets an export refers to and converts their positions between
 * clocks. Each entry carries two starts: `media_origin_secs`, taken from the file's own start, and
 * `start_secs`, where sync placed it. read_media_facts has to run before registration, because an
 * entry copies the file's bit depth and time reference as they stand then. Registration appends to
 * `state.assets` and records the position by path in `state.asset_index`. The timing functions
 * look entries up by path, derive the day-clock time at the group's sync zero, and add it to
 * `start_secs` to place a clip.
 */
#include "export/passes/asset_registry.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/metadata/bwf_reference.hpp"
#include "process/ffprobe_run.hpp"
#include "common/files.hpp"
#include "common/text_parse.hpp"
#include "export/records/frame_rate.hpp"
#include "export/passes/scripted_shared.hpp"
#include "export/passes/timecode_passes.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {
// Inclusive on either side: against a region starting at 12.0, a decision at 12.0004 matches and
// one at 12.002 does not.
constexpr double k_region_match_secs = 0.001;

std::string group_label(const ExportGroup& group) {
  return group.short_code.empty() ? group.subject_name : group.short_code;
}

// Reads the bare number ffprobe prints for the container's length. A probe that ran but printed no
// finite number gives none, just like one that could not start, so the caller needs a fallback.
std::optional<double> probed_duration(const std::string& path) {
  auto out = media::run_ffprobe({"-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1"}, path);
  if (out.outcome == process::Outcome::could_not_start) return std::nullopt;
  auto v = parse_f64(trim_blank(out.out_text()));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Where the file starts on the day clock, on the asset: 0 without a start; a time reference is
// kept as samples too, so no writer has to round it.
void set_media_origin(ExportAssetEntry& asset, const ExportFile& file, timebase::Rate label_rate) {
  const auto start = file_media_start(file, label_rate);
  // Set before the early return below, so an asset without a sample count still has its origin in
  // seconds.
  asset.media_origin_secs = start ? start->day_secs() : 0.0;
  // A sample count means nothing without its rate, so the two are stored together or not at all.
  if (!start || !file.time_reference_samples || file.sample_rate == 0) return;
  asset.start_samples = file.time_reference_samples;
  asset.sample_rate = file.sample_rate;
}

void register_tracks(ExportTimelineState& state, const std::vector<ExportGroup>& groups,
                     const ExtractedTrackMap& tracks) {
  for (const auto& group : groups)
    for (const auto& source : group.files) {
      // Tracks are keyed by group and source path together, so a source listed in two groups has
      // its tracks looked up for each.
      auto it = tracks.find({group.id, source.path});
      if (it == tracks.end()) continue;
      const double rate = usable_frame_rate(source.frame_rate).value_or(state.default_rate);
      const auto offset = named_offset_secs(group.file_offsets, source.path);
      for (const auto& track : it->second) {
        // The first registration of a path wins; a second push would grow the table while the
        // index stayed on the old entry.
        if (state.asset_index.count(track.path)) continue;
        ExportAssetEntry a;
        a.path = track.path;
        a.display_name = track_asset_name(source.filename, track);
        a.file_type = "audio";
        a.format_id = state.default_format_id;
        a.lane_id = source.lane_id;
        a.filename = source.filename;
        set_media_origin(a, source, group_label_rate(group));
        // A track takes its source's sync offset or, lacking one, the source's own origin, so it
        // stays aligned with the file it came from.
        a.start_secs = offset.value_or(a.media_origin_secs);
        // The track is measured where it was written, which can differ from the path the export
        // names; a failed probe falls back to the source's length.
        a.duration_secs = probed_duration(track.written_path.empty() ? track.path : track.written_path).value_or(source.duration_secs);
        a.frame_rate = rate;
        a.audio_bit_depth = k_track_bit_depth;
        a.id = next_resource_id(state);
        state.asset_index.emplace(a.path, state.assets.size());
        state.assets.push_back(std::move(a));
      }
    }
  // The tracks stand in for their source on every timeline.
  for (const auto& [key, list] : tracks) {
    // A withheld source keeps any asset it has; the choice of a covering sound file skips it and
    // tries the group's extra paths, filled here, instead.
    state.withheld_paths.insert(key.second);
    auto& paths = state.group_extra_paths[key.first];
    for (const auto& t : list) paths.push_back(t.path);
  }
}

void read_file_facts(ExportFile& file) {
  auto probe = media::run_ffprobe_json(
      {"-show_entries", fmt::format("{},bits_per_sample,bits_per_raw_sample", media::k_bwf_reference_entries), "-of",
       "json"},
      file.path, {"{}", "{}", "{}"});
  if (!probe) return;
  // The record's time reference was read when the file came in; an older build's has none.
  if (file.is_bwf && !(file.time_reference_samples && file.sample_rate > 0))
    if (auto reference = media::bwf_reference_in_probe(*probe)) {
      file.time_reference_samples = reference->samples;
      file.sample_rate = reference->sample_rate;
    }
  // Compressed sound has no bits per sample; its raw depth is the one it decodes to, when said.
  const nlohmann::json* audio = media::probe_audio_stream(*probe);
  // The order matters: with bits_per_sample 0 and bits_per_raw_sample 24 the first is refused and
  // 24 is stored. The upper bound of 64 also keeps the cast to 32 bits lossless.
  for (std::string_view key : {"bits_per_sample", "bits_per_raw_sample"})
    if (auto bits = media::probe_whole_number(audio, key); bits && *bits > 0 && *bits <= 64) {
      file.audio_bit_depth = static_cast<uint32_t>(*bits);
      break;
    }
}

}  // namespace

void read_media_facts(std::vector<ExportGroup>& groups) {
  // The type and track count are tested first, so a file without sound costs neither the path
  // check nor a probe.
  for (auto& group : groups)
    for (auto& file : group.files)
      if ((file.file_type == "audio" || file.audio_track_count > 0) && files::check_not_special_file(file.path))
        read_file_facts(file);
}

// Directories are dropped first, then the last extension: `day1/A001.take2.wav` gives
// `A001.take2`. A leading dot does not start an extension, so `.wav` stays `.wav`.
std::string media_file_stem(std::string_view filename) {
  const std::string name = std::filesystem::path(std::string(filename)).filename().string();
  if (name.empty() || name == "." || name == "..") return "audio";
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string track_asset_name(std::string_view source_filename, const BwfTrack& track) {
  return fmt::format("{} — {}{}", media_file_stem(source_filename), track.channel_name,
                     track.is_transcription_channel ? " (TX)" : "");
}

std::string register_file_asset(ExportTimelineState& state, const ExportFile& file, std::optional<double> offset,
                                double rate, std::optional<timebase::Rate> label_rate) {
  // A path shared by two groups therefore keeps the placement, rate and lane of its first
  // registration.
  if (const auto* existing = find_media_file(state, file.path)) return existing->id;
  const auto [width, height] = parse_frame_size(file.resolution, state.default_width, state.default_height);
  const double own_rate = usable_frame_rate(file.frame_rate).value_or(rate);
  ExportAssetEntry a;
  // A video gets a format for its own frame size, rate and pixel aspect; other files share the
  // run's default format, which must be set before this call.
  a.format_id = file.file_type == "video" ? format_resource_id(state, width, height, own_rate, file_pixel_aspect(file))
                                          : state.default_format_id;
  set_media_origin(a, file, label_rate.value_or(timebase::label_rate_beside(rate)));
  // With an origin of 36000 s and a sync offset of 12.5, `start_secs` is 12.5 and the origin stays
  // 36000; without an offset both are 36000.
  a.start_secs = offset.value_or(a.media_origin_secs);
  a.id = next_resource_id(state);
  a.path = file.path;
  a.display_name = file.filename;
  a.filename = file.filename;
  a.file_type = file.file_type;
  a.lane_id = file.lane_id;
  a.rotation = file.rotation;
  a.duration_secs = file.duration_secs;
  a.frame_rate = own_rate;
  if (file.audio_bit_depth) a.audio_bit_depth = *file.audio_bit_depth;
  // The size before the push is the new entry's position, and `a.path` has to be read before `a`
  // is moved from.
  state.asset_index.emplace(a.path, state.assets.size());
  state.assets.push_back(std::move(a));
  // `a` has been moved from, so the id is read back from the table.
  return state.assets.back().id;
}

ExportTimelineState route_audio_channels(const std::vector<ExportGroup>& groups, const ExtractedTrackMap& tracks,
                                         std::vector<std::string>& notes) {
  ExportTimelineState state = new_export_context();
  // The run's defaults are applied before the loop, since registration reads `default_rate` and
  // `default_format_id` from the state.
  apply_run_default_format(state, groups);
  for (const auto& group : groups)
    for (const auto& file : group.files) {
      // An excluded file gets no entry here, so the lookups by path in the timing and coverage
      // rules pass over it unless another group registers the same path.
      if (name_listed_and_flagged(group.file_offsets, file.path)) {
        notes.push_back(fmt::format("SYNC — {} ({}) is marked excluded by the sync engine and is on no timeline: the "
                                    "engine did not place it, and an unplaced clip is not placed at its raw timecode",
                                    file.filename, group_label(group)));
        continue;
      }
      register_file_asset(state, file, named_offset_secs(group.file_offsets, file.path), state.default_rate,
                          group_label_rate(group));
    }
  register_tracks(state, groups, tracks);
  map_group_files(state, groups);
  return state;
}

ExportTimelineState register_group_assets(const std::vector<ExportGroup>& groups, double rate) {
  // A rate that usable_frame_rate refuses is replaced here, before it reaches the default format
  // and the files without a rate of their own.
  rate = usable_frame_rate(rate).value_or(k_export_fallback_rate.fps());
  ExportTimelineState state = new_export_context();
  state.default_rate = rate;
  state.default_format_id = format_resource_id(state, k_default_frame_width, k_default_frame_height, rate, std::nullopt);
  for (const auto& group : groups)
    for (const auto& file : group.files)
      if (!name_listed_and_flagged(group.file_offsets, file.path))
        register_file_asset(state, file, named_offset_secs(group.file_offsets, file.path), rate, group_label_rate(group));
  return state;
}

bool group_clocks_disagree(const std::vector<ExportFile>& files, const ExportTimelineState& state) {
  std::vector<RollSpan> spans;
  for (const auto& f : files) {
    // A file without a start has origin 0, which beside a timecode of 36000 s would look like
    // another clock.
    if (!file_has_start_tc(f)) continue;
    if (const auto* a = find_media_file(state, f.path))
      spans.push_back({a->media_origin_secs, a->start_secs, a->start_secs + a->duration_secs});
  }
  return spans_offsets_disagree(spans);
}

std::optional<double> earliest_audio_start(const std::vector<ExportFile>& files, const ExportTimelineState& state) {
  std::optional<double> earliest;
  for (const auto& f : files) {
    // The origin of 0 that a file without a start carries would win the minimum, so such files are
    // left out.
    if (f.file_type != "audio" || !file_has_start_tc(f)) continue;
    if (const auto* a = find_media_file(state, f.path))
      if (!earliest || a->media_origin_secs < *earliest) earliest = a->media_origin_secs;
  }
  return earliest;
}

namespace {

// The asset's file on its group's two clocks: its exact start where it kept one.
timebase::FileClocks asset_clocks(const ExportAssetEntry& a) {
  // The sample count gives the start exactly; the other branch has to convert it back from a
  // double.
  if (a.start_samples && a.sample_rate > 0)
    return {timebase::MediaStart::of_samples(*a.start_samples, a.sample_rate), timebase::RecSecs{a.start_secs}};
  return {{timebase::exact_of(a.media_origin_secs).value_or(timebase::ExactSecs{})}, timebase::RecSecs{a.start_secs}};
}

// The day-clock time at the group's sync zero, seen through one of its files.
double delta_through(const std::vector<ExportFile>& files, const ExportTimelineState& state,
                     const timebase::FileClocks& file) {
  // Without timecode in the group there is no day clock to cross to, so sync times are used
  // unchanged.
  if (!any_file_has_start_tc(files)) return 0.0;
  // Where the group's sync clock starts on its day clock, through the file.
  const double d = timebase::day_of(file, timebase::RecSecs{0.0}).secs;
  // The crossing itself is compared, not the file's origin: with the earliest sound at 36000, a
  // crossing of 39600 is replaced by 36000 and one of 36030 is kept. Without a timecoded sound
  // file there is nothing to fall back on and `d` stands.
  if (group_clocks_disagree(files, state))
    if (auto e = earliest_audio_start(files, state); e && std::fabs(d - *e) > k_clock_gap_secs) return *e;
  return d;
}

}  // namespace

double file_start_delta_secs(const std::vector<ExportFile>& files, const ExportTimelineState& state, double start,
                             double tc_start) {
  return delta_through(
      files, state,
      {timebase::MediaStart{timebase::exact_of(tc_start).value_or(timebase::ExactSecs{})}, timebase::RecSecs{start}});
}

double file_start_delta_secs(const ExportGroup& group, const ExportTimelineState& state, const ExportAssetEntry& asset) {
  // When the transcription roll is registered, `asset` plays no part: the group's assets all move
  // by the same amount, which keeps their sync distances intact. The check for disagreeing clocks
  // is not made on this path.
  if (any_file_has_start_tc(group.files))
    if (const ExportFile* roll = first_transcription_roll(group))
      if (const auto* heard = find_media_file(state, roll->path))
        // One instant, its first sample, on both clocks.
        return timebase::day_of(asset_clocks(*heard), timebase::RecSecs{0.0}).secs;
  return delta_through(group.files, state, asset_clocks(asset));
}

TimelineWindow clip_window_on_timeline(const ExportGroup& group, const ExportTimelineState& state,
                                       const ExportAssetEntry& asset, std::string_view path) {
  // A correction of 0.5, a crossing of 35987.5, a start of 12.5 and a length of 60 give a window
  // from 36000.5 to 36060.5. The correction shifts both ends and leaves the length alone.
  const double start = lookup_named_value(group.tc_corrections, path) +
                       file_start_delta_secs(group, state, asset) +
                       asset.start_secs;
  return {start, start + asset.duration_secs, start};
}

bool name_listed_and_flagged(const std::vector<ExportFileOffset>& offsets, std::string_view path) {
  // One excluded entry is enough where a path is listed more than once; an unlisted path is not
  // excluded.
  return std::any_of(offsets.begin(), offsets.end(),
                     [&](const ExportFileOffset& o) { return o.file_path == path && o.excluded; });
}

bool group_is_exportable(const std::vector<ExportGroup>& groups, size_t index) {
  // `at` throws std::out_of_range for an index past the end.
  const ExportGroup& g = groups.at(index);
  return !g.script_id && g.transcript && !g.transcript->lines.empty();
}

bool file_on_transcription_lane(const ExportGroup& group, const ExportFile& file) {
  // A group without transcription lanes answers false whatever the file.
  return std::find(group.transcription_lane_ids.begin(), group.transcription_lane_ids.end(), file.lane_id) !=
         group.transcription_lane_ids.end();
}

bool region_decision_matches(const RegionDecision& decision, const AnnotatedRegion& region) {
  return decision.kind == region.kind && std::fabs(decision.start_secs - region.start_secs) <= k_region_match_secs &&
         std::fabs(decision.end_secs - region.end_secs) <= k_region_match_secs;
}

ExportFile clone_export_file(const ExportFile& file) { return file; }

void sort_files_by_start_tc(std::vector<ExportFile>& files) {
  // Missing and unreadable labels share key 0, so they sort level with 00:00:00:00, and the stable
  // sort keeps them in the order given.
  auto key = [](const ExportFile& f) {
    // The label's figures, the order older builds kept rolls in.
    return timebase::timecode_to_secs(f.timecode_start.value_or("00:00:00:00"), timebase::k_default_rate_figure)
        .value_or(0.0);
  };
  std::stable_sort(files.begin(), files.end(), [&](const ExportFile& a, const ExportFile& b) { return key(a) < key(b); });
}

}  // namespace tobrel::export_
