#pragma once
// What every pass over scripted material shares, so their texts and rules agree everywhere:
// the labels of scripts, slates and takes, a take's grade and marker note, timecode read as a
// frame inside a clip, the file and track a roll is heard through, the clip covering a file,
// merged read spans, the layout of a performance string-out and the slate and roll orders.
// None of them fails: what cannot be read gives none, 0 or an empty text.
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/records/bwf_tracks.hpp"
#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/records/stringout.hpp"
#include "export/text/time_spans.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

// --- scripts, groups and takes -----------------------------------------------------------

bool is_document_script(const ScriptRecord& script);
// The leading digits of the first slate ("12A" -> "12"), the slate when it has none, the
// script's id when there is no slate.
std::string script_scene_number(const ScriptRecord& script);
std::string script_display_label(const ScriptRecord& script);  // "Kitchen · 12"
// The short code, else the first take's slate, else empty.
std::string group_display_name(const ExportGroup& group);
std::string name_or_unnamed(std::string_view name);
// The path's file name; empty when there is none or it is not valid UTF-8.
std::string utf8_file_name(const std::string& path);
bool group_uses_script(const ScriptRecord& script, const ExportGroup& group);
// Whether some file heard the document script with this id.
bool name_in_use(const std::vector<ExportFile>& files, std::string_view script_id);
// Whether this file heard it.
bool file_names_script(const ExportFile& file, std::string_view script_id);

std::string take_label(std::string_view slate, const TakeRecord& take);       // "12A-3.2 ★"
std::string take_clip_label(std::string_view slate, const TakeRecord& take);  // "12A-2 ★ NG"
// 0 circled, 2 logged "NG", 1 otherwise.
uint8_t take_grade(const TakeRecord& take);
// "log TC unreadable · false start · 12.3\" · note", the parts that apply.
std::string take_note_text(const TakeRecord& take, bool tc_unreadable);
// The takes as reads: every camera that rolled a take logged a run of it, and those runs are one
// read. The k-th record of a take number and sub-take from one camera is the same read as the
// k-th from every other camera; only the first record of each read is kept, in order. A record
// without a take number stands alone, and one camera's records of one take are each a read.
std::vector<const TakeRecord*> one_record_per_take(const std::vector<const TakeRecord*>& takes);
std::vector<const TakeRecord*> one_record_per_take(const std::vector<TakeRecord>& takes);

// Tenths, half away from zero; a whole value without its decimal ("3", "12.3").
std::string format_tenths(double secs);
std::string join_with_dot(std::string_view first, std::string_view second);
// "12A" -> (12, "A"); "B" -> (none, "B").
std::pair<std::optional<uint64_t>, std::string> split_take_label(std::string_view text);

// --- time and media ----------------------------------------------------------------------

struct ClipFrame {
  uint64_t index = 0;
  bool unreadable = false;  // the text was blank or did not read
  bool operator==(const ClipFrame&) const = default;
};

// One of a logged take's labels (its tc_in or tc_out): counted at the rate its `fps_label`
// states, drop frame by a ';' or a "DF" there, else at `fps`. None when it does not read.
std::optional<timebase::Timecode> take_timecode(const TakeRecord& take, std::string_view label, double fps);
// The same label on the day clock.
std::optional<double> take_label_secs(const TakeRecord& take, std::string_view label, double fps);
// The frame at `fps` of a clip of `frame_count` frames, whose first frame the label `anchor`
// names, at which the take's tc_in (take_timecode) falls; 0 unless both read; never outside the
// clip. Unreadable when its tc_in is blank or does not read.
ClipFrame take_clip_frame(const TakeRecord& take, const std::optional<timebase::Timecode>& anchor,
                          uint64_t frame_count, double fps);

// Some file starts at a timecode other than zero.
bool any_file_has_start_tc(const std::vector<ExportFile>& files);
// The seconds of the first pair with this name, 0 without one.
double lookup_named_value(const std::vector<std::pair<std::string, double>>& pairs, std::string_view name);

// The asset a group's file is heard through: its chosen extracted track when one is
// registered, else the file itself unless it is held back.
const ExportAssetEntry* resolve_track_file(std::string_view group_id, const std::string& path,
                                           const ExportTimelineState& state, const ExtractedTrackMap& tracks);

// Where a roll's media lies on the transcript's clock and where sync put it: in a timecoded
// group its media start on the day clock (a broadcast WAV's time reference exactly, else its
// start label), in one without timecode its sync offset; moved by `offset_secs` (a correction
// or the editor's offset for the roll). Every crossing between the two goes through these.
timebase::FileClocks roll_clocks(const ExportAssetEntry& asset, bool timecoded, double offset_secs);
// The same for any file of the group: a file without a time reference (a camera's) starts on the
// transcript's clock where sync put it, crossed to the day clock through the transcription's
// roll (`file_start_delta_secs`), not where its own label says, which may run off its sound.
timebase::FileClocks placed_file_clocks(const ExportGroup& group, const ExportTimelineState& state,
                                        const ExportAssetEntry& asset, double offset_secs);

// The whole file as a clip of the group, with no grade.
StringoutClip clip_for_media(const ExportGroup& group, const ExportAssetEntry& asset);
// Names the clip after the best take logged on its roll and grades it with the best grade.
void label_roll_clip(StringoutClip& clip, std::string_view slate, const std::vector<TakeRecord>& takes);

// Reads closer than 3 s joined, then spans closer than twice the pad.
std::vector<TimeSpan> merge_read_spans(std::vector<TimeSpan> spans, double pad_secs);

// --- performance string-outs -------------------------------------------------------------

struct PieceMarker {
  std::string value;
  std::string note;
  int64_t offset_frames = 0;  // from the piece's first frame
  uint8_t kind = k_kind_plain;
  bool operator==(const PieceMarker&) const = default;
};

struct PerformancePiece {
  StringoutClip clip;
  int64_t length_frames = 0;
  bool gap = false;  // the first piece of a roll or of a read
  bool circled = false;
  bool bsf = false;  // the take was graded "BSF"
  std::vector<PieceMarker> markers;
  bool operator==(const PerformancePiece&) const = default;
};

inline constexpr double k_piece_gap_secs = 2.0;

struct PieceLayout {
  std::vector<StringoutClip> clips;
  std::vector<StringoutMarker> markers;
};

// Back to back from frame 0, a 2 s lead before every flagged piece but the first.
PieceLayout lay_out_pieces(const std::vector<PerformancePiece>& pieces, double fps);

// Appends one marker on the first free frame of [first, last] from the desired one onward,
// else the nearest free one before it, else on the desired frame itself.
void place_marker(std::vector<StringoutMarker>& markers, std::set<int64_t>& occupied, int64_t desired, int64_t first,
                  int64_t last, std::string value, std::string note, uint8_t kind);

// --- orders (for stable sorts) -----------------------------------------------------------

// Slates 2, 10, 10A, B.
bool slate_group_order(const ExportGroup& a, const ExportGroup& b);
// The same order on the slate labels themselves.
bool slate_label_order(std::string_view a, std::string_view b);
// Rolls by start timecode (at their own rate, else `fps`), unreadable ones last, then by name.
bool roll_file_order(double fps, const ExportFile& a, const ExportFile& b);

}  // namespace tobrel::export_
