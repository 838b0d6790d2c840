#pragma once
// The timecode passes an export runs on its own copies of the groups and cards before any clip
// is placed: where sync put a file, which rate a group's timecode counts in, the correction
// that moves an interview's stored times from the wall-clock reading of its rolls' timecode to
// the frame count the timelines use, and the mapping of interviews shot without timecode from
// the transcription's back-to-back layout onto the clips as sync placed them.
//
// Both passes edit what they are given and must run once per copy: a second run adds the
// correction again. Nothing here fails; what cannot be read is logged and left as it was.
#include <optional>
#include <string_view>
#include <vector>

#include "export/records/export_records.hpp"
#include "export/records/export_request_records.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

// --- timecode text and roll spans --------------------------------------------------------

// `timecode_start` present, not empty and not exactly "00:00:00:00" ("00:00:00;00" counts).
bool file_has_start_tc(const ExportFile& file);
// What the file's record says of where it starts, its label read past white space.
timebase::StartFacts start_facts(const ExportFile& file);
// The rate the group's files without a rate of their own count their labels at
// (timebase::group_label_rate): sync and transcription count them alike.
timebase::Rate group_label_rate(const ExportGroup& group);
// Where the file starts on the day clock (timebase::media_start_of): the broadcast WAV's time
// reference where its record has one, else its start label counted at its own rate, or at
// `label_rate` when it has none. None without a start label or for one that does not read.
std::optional<timebase::MediaStart> file_media_start(const ExportFile& file, timebase::Rate label_rate);
// The roll the group's transcription audio starts with: the first, by its start label, of the
// files on the transcription lanes that carry a start timecode; none when there is none.
const ExportFile* first_transcription_roll(const ExportGroup& group);

// One note for each file whose start timecode lies past the rate it is counted at
// (timebase::label_fault), naming the file: its label is read on, the note says as what.
void note_labels_past_rate(const std::vector<ExportGroup>& groups, std::vector<std::string>& notes);

// Where sync placed the file: none when the group was never placed, the path is not listed or
// the file was excluded.
std::optional<double> named_offset_secs(const std::vector<ExportFileOffset>& offsets, std::string_view path);

struct RollSpan {
  double tc_secs = 0.0;
  double placed_start_secs = 0.0;
  double placed_end_secs = 0.0;
};

// Two overlapping rolls whose timecodes and placements differ by more than a minute.
bool spans_offsets_disagree(const std::vector<RollSpan>& spans);
// The rate the group's timecode counts in: the first timecoded camera's rate (none when it has
// none), or `fallback` when no camera carries timecode or the rolls' clocks disagree with sync.
std::optional<double> group_timecode_rate(const ExportGroup& group, std::optional<double> fallback);

// --- correction of interview rolls -------------------------------------------------------

// Per group: moves every stored time from the clock its transcription was stored on (counted
// from the concatenation's start: its first roll's media start, or on older interviews the
// anchor label's figures) onto the day clock the timelines place media on (each roll's media
// start, `file_media_start` at the group's label rate), piecewise per roll when the
// transcription stitched several. The times then name the frames the timelines play;
// `tc_corrections` is left empty, as no file is placed off its media start. `cards` are the
// export's; other callers pass none.
void correct_group_timecodes(std::vector<ExportGroup>& groups, std::vector<ExportCard>& cards);

// --- clips without timecode --------------------------------------------------------------

struct LayoutEntry {
  double cpos = 0.0;  // start in the concatenated transcription audio
  double duration = 0.0;
  double target = 0.0;  // start as sync placed the clip
};

// A concatenation time at the same point of its clip as placed; times before the first clip
// move with it, times past the last with the last; no entries leave it unchanged.
double map_time_through_layout(const std::vector<LayoutEntry>& entries, double t);

// Per group without any timecode: maps transcript, speech map and card times from the
// concatenation onto the clips' placements, logging every decision under "[tcless]".
void map_timecodeless_clips(std::vector<ExportGroup>& groups, std::vector<ExportCard>& cards);

}  // namespace tobrel::export_
