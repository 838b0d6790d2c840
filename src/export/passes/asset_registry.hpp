#pragma once
// Filling the export's asset table: every file of every group once under its own "r{}" id, the
// mono tracks extracted from broadcast WAVs as audio assets of their own, and the small timing
// rules that turn a registered asset into a span on its group's timecode timeline.
//
// For every asset `display_name` is what a writer shows (a file's name, a track's descriptive
// name) and `filename` the name of the file it came from, which the editor's lane nudges key on.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "export/records/bwf_tracks.hpp"
#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

// An asset whose origin is further than this from the earliest sound roll runs on another clock.
inline constexpr double k_clock_gap_secs = 60.0;

// --- registry builders -------------------------------------------------------------------

// Reads from each file with sound what its record does not carry: the bit depth of its first
// audio stream, and a broadcast WAV's time reference (with its sample rate) where the record,
// from an older build, has none. A file that does not probe keeps what it had.
void read_media_facts(std::vector<ExportGroup>& groups);

// The full registry: the run's default format, every file not excluded by sync (each excluded
// one leaves a SYNC note), then every extracted track, probed for its length with ffprobe.
ExportTimelineState route_audio_channels(const std::vector<ExportGroup>& groups, const ExtractedTrackMap& tracks,
                                         std::vector<std::string>& notes);

// The groups' files only, under a 1920 x 1080 default format at `rate`; no tracks, no notes.
ExportTimelineState register_group_assets(const std::vector<ExportGroup>& groups, double rate);

// Registers one file and answers its id. `offset` is where sync placed it on the group timeline
// (none: at its own start timecode). A file without a rate of its own is counted at `rate`, its
// start label at `label_rate` (its group's, group_label_rate; none: `rate`'s). A path registered
// before answers its id and changes nothing.
std::string register_file_asset(ExportTimelineState& state, const ExportFile& file, std::optional<double> offset,
                                double rate, std::optional<timebase::Rate> label_rate = std::nullopt);

// "A001 — Boom (TX)": the source's stem, the channel's name and the transcription mark.
std::string track_asset_name(std::string_view source_filename, const BwfTrack& track);

// The file name without its last extension; "audio" when nothing is left.
std::string media_file_stem(std::string_view filename);

// --- group timing (seconds) --------------------------------------------------------------

// The timecode at which the group's timeline starts, seen from an asset placed at `start` whose
// own timecode starts at `tc_start`: 0 for a group without timecode; the earliest sound roll's
// timecode when the group's clocks disagree and this asset's origin is more than a minute off it.
double file_start_delta_secs(const std::vector<ExportFile>& files, const ExportTimelineState& state, double start,
                             double tc_start);
// What to add to a sync-clock time (an asset's `start_secs`) for the group's day clock, on which
// its transcript, speech map and card times lie. A timecoded group's clocks meet in one file, the
// transcription's first roll (its media start less where sync placed it), so a camera whose own
// clock runs ahead is still placed by its sound; a group without that roll reads each asset's
// own start as above.
double file_start_delta_secs(const ExportGroup& group, const ExportTimelineState& state, const ExportAssetEntry& asset);

struct TimelineWindow {
  double start = 0.0;
  double end = 0.0;
  double start_again = 0.0;  // the writers read the start twice, as in and as anchor
};

// The asset's span on the group's day clock (its sync-clock start crossed once by
// `file_start_delta_secs`), with any `tc_corrections` entry for `path` (the same full path the
// asset was found by).
TimelineWindow clip_window_on_timeline(const ExportGroup& group, const ExportTimelineState& state,
                                       const ExportAssetEntry& asset, std::string_view path);

// Two overlapping timecoded files whose timecode distance and placement distance differ by
// more than a minute.
bool group_clocks_disagree(const std::vector<ExportFile>& files, const ExportTimelineState& state);

// The smallest timecode start of the group's registered, timecoded sound files.
std::optional<double> earliest_audio_start(const std::vector<ExportFile>& files, const ExportTimelineState& state);

// --- predicates --------------------------------------------------------------------------

bool name_listed_and_flagged(const std::vector<ExportFileOffset>& offsets, std::string_view path);
// No script, and a transcript with at least one line. `index` names an existing group.
bool group_is_exportable(const std::vector<ExportGroup>& groups, size_t index);
bool file_on_transcription_lane(const ExportGroup& group, const ExportFile& file);
// The same kind, and both bounds within 1 ms.
bool region_decision_matches(const RegionDecision& decision, const AnnotatedRegion& region);
ExportFile clone_export_file(const ExportFile& file);

// Stable order by start timecode read at 23.976 fps; a missing or unreadable timecode is 0.
void sort_files_by_start_tc(std::vector<ExportFile>& files);

}  // namespace tobrel::export_
