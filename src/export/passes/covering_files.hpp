#pragma once
// Which recorded file covers a moment of an interview, and where that moment lies inside it.
// Cameras and recorders start and stop at different times; every window that is played,
// measured or written first finds its file here. A picture file that overlaps wins over sound;
// a recorder whose channels were extracted is represented by its tracks, never by itself.
#include <optional>
#include <string>
#include <vector>

#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"

namespace tobrel::export_ {

struct FilePiece {
  std::optional<std::string> file;  // none: nothing was rolling
  double start = 0.0;               // group clock
  double end = 0.0;
  bool operator==(const FilePiece&) const = default;
};

struct FileWindow {
  std::string file;
  double start = 0.0;  // seconds from the file's first sample
  double end = 0.0;
  bool operator==(const FileWindow&) const = default;
};

// The file whose span overlaps [a, b] most, spans by timecode start when `use_timecode`, else by
// placement; the earliest listed wins a tie.
std::optional<std::string> best_covering_file(const ExportGroup& group, const ExportTimelineState& state,
                                              bool use_timecode, double a, double b);
// The same by placement, with the editor's lane nudges when `with_manual_offset`.
std::optional<std::string> best_covering_file_placed(const ExportGroup& group, const ExportTimelineState& state,
                                                     bool with_manual_offset, double a, double b);

// The covering file of a day-clock window (picture first, then sound): each file spans its
// sync placement plus `file_start_delta_secs` of the group.
std::optional<std::string> covering_file_for_window(const ExportGroup& group, const ExportTimelineState& state,
                                                    double a, double b);

// The window in the covering file's own time.
std::optional<FileWindow> window_in_file_time(const ExportGroup& group, const ExportTimelineState& state, double a,
                                              double b);

// The window cut where files start and stop, each piece on the file that covers it. `current`
// is the caller's file from the previous call: a piece stays on it as long as it keeps rolling.
std::vector<FilePiece> split_window_at_files(const ExportGroup& group, const ExportTimelineState& state,
                                             std::optional<std::string>& current, double a, double b);

// The picture at the timeline rate that overlaps `reference` most by placement; the first by
// path on ties; none unless `reference` itself runs at the timeline rate.
const ExportAssetEntry* best_overlapping_video(const ExportTimelineState& state, const std::vector<ExportFile>& files,
                                               const ExportAssetEntry& reference);

}  // namespace tobrel::export_
