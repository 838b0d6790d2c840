#pragma once
// The small xmeml writers of the Premiere document: each appends one element as whole lines
// (ended by a line feed) at the indentation its caller gives, or at the fixed depth where that
// element always sits. Times are whole frames of a timebase. Nothing here fails.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/passes/asset_placement.hpp"
#include "export/stringouts/broll_tree.hpp"
#include "export/passes/export_state.hpp"
#include "timebase/timebase.hpp"
#include "export/records/stringout.hpp"

namespace tobrel::export_ {

// The numbering of one Premiere document, handed by its driver to every writer: ids run
// sequence-1, clipitem-1, … across the document, and a file (an asset id, or a B-roll
// "broll-file-{}") is defined in full once, by the first clip item that uses it.
struct PremiereIds {
  uint64_t sequence_count = 0;
  uint64_t clipitem_count = 0;
  std::set<std::string, std::less<>> written_files;
};

// A sequence marker is a string-out marker: `value` is its name, `note` its comment, `kind` its
// colour (not written to xmeml).
using SequenceMarker = StringoutMarker;

// One line of text at `indent` spaces.
void write_line(std::string& out, int indent, std::string_view text);

struct Timebase {
  int64_t timebase = 0;
  bool ntsc = false;
  bool operator==(const Timebase&) const = default;
};

// The timebase and ntsc flag of the rate the export's documents declare (document_rate): its
// nominal frames, ntsc where it is slowed by 1000/1001 (23.976 -> (24, ntsc), 47.952 ->
// (48, ntsc), 119.88 -> (120, ntsc)), the same on every sequence.
Timebase rate_timebase(double rate);

void write_rate(std::string& out, int indent, double rate);
// "HH:MM:SS:FF" counted at the timebase, "HH:MM:SS;FF" drop frame where the rate has it (as the
// display format says); a negative frame counts as 0; hours do not wrap.
void write_timecode(std::string& out, int indent, int64_t frame, double rate);

void write_audio_format(std::string& out, int indent);
// At 16 spaces, where the sequence's video format always sits.
void write_video_format(std::string& out, int64_t width, int64_t height, double rate,
                        std::optional<media::PixelAspect> aspect);

// The `pixelaspectratio` name and `anamorphic` flag Premiere reads for a pixel aspect (none:
// square). A shape Premiere has no name for is written "square", as Premiere would take it anyway.
std::pair<std::string_view, bool> premiere_pixel_aspect(std::optional<media::PixelAspect> aspect, int64_t height);
// A B-roll sequence's video format, at its caller's depth.
void write_broll_video_format(std::string& out, int indent, int64_t width, int64_t height, double rate);

void write_marker(std::string& out, int indent, std::string_view name, std::string_view comment, int64_t in,
                  int64_t out_frame);
// A point marker (out -1) below two frames, else a range.
void write_sequence_marker(std::string& out, int indent, const SequenceMarker& marker);

void write_bin_open(std::string& out, int indent, std::string_view name);
void write_bin_close(std::string& out, int indent);
// A bin at 6 spaces with one sub-bin per child whose text is not empty; nothing at all when
// every child is empty.
void write_bin_tree(std::string& out, std::string_view name,
                    const std::vector<std::pair<std::string, std::string>>& children);

// The asset's `file`: in full the first time the document meets it, then by reference.
void write_clip_file(std::string& out, int indent, const ExportAssetEntry& asset, const ExportTimelineState& state,
                     PremiereIds& ids);
// A B-roll clip's `file`: the video block always, the audio block only when it has sound.
void write_broll_file(std::string& out, int indent, const BrollTreeClip& clip, std::string_view file_id,
                      bool first_time);

// One clip item to write on a track. Source in and out are frames of the asset's own rate on its
// timecode clock, or, when `relative`, timeline frames into the asset already.
struct ClipitemSource {
  std::string name;
  const ExportAssetEntry* asset = nullptr;
  int64_t source_in = 0;
  int64_t source_out = 0;
  int64_t start = 0;  // on the sequence
  int64_t end = 0;
  int64_t head_trim = 0;
  int64_t tail_trim = 0;
  bool relative = false;
  std::optional<std::string> label;
};

// A clip item at 18 spaces, the rotation filter on rotated picture.
void write_clipitem(std::string& out, const ClipitemSource& item, const ExportTimelineState& state,
                    PremiereIds& ids);
// The Basic Motion filter that turns a clip by `rotation` degrees.
void write_rotation_filter(std::string& out, int indent, int32_t rotation);

// The same for sound taken from the file's first audio track, never rotated.
void write_audio_clipitem(std::string& out, const ClipitemSource& item, const ExportTimelineState& state,
                          PremiereIds& ids);

// (in, out) in timeline frames into the file, trims applied: source frames less the file's own
// first frame, rescaled to the timeline rate (once, to the nearest) where the rates differ by
// more than 0.001; `relative` ones are timeline frames already.
std::pair<int64_t, int64_t> clipitem_in_out(int64_t source_in, int64_t source_out, int64_t head_trim,
                                            int64_t tail_trim, bool relative, double placement_start,
                                            double asset_rate, double timeline_rate);

// Picture files whose container carries the camera's own sound.
bool has_camera_audio(const ExportAssetEntry& asset);

// Lane number -> its media paths, in order.
using LaneFiles = std::map<uint32_t, std::vector<std::string>>;

// One audio track per lane key with the camera sound of the lane's files, whole files, placed
// relative to `origin_frame`.
void write_camera_audio_tracks(std::string& out, const std::vector<uint32_t>& lane_keys, const LaneFiles& lanes,
                               const PlacementContext& context, PremiereIds& ids, int64_t origin_frame);

// The label of a clip's colour: "Mango", "Forest", "Rose", "Violet"; none for any other.
std::optional<std::string> clip_colour_label(uint8_t colour);

}  // namespace tobrel::export_
