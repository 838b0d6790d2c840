#pragma once
// Before the timelines are built an export splits every polyphonic broadcast WAV (one
// microphone per channel) into mono 24-bit 48 kHz broadcast WAVs under _AudioTracks/<subject>/,
// each named after the recorder's label and stamped with the recording's own timecode, and
// first clears what a previous export into the same folder left there. Nothing here stops the
// export: every failure is a note and the work goes on.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "export/records/bwf_tracks.hpp"
#include "export/records/export_progress.hpp"
#include "export/records/export_records.hpp"

namespace tobrel::export_ {

inline constexpr std::string_view k_track_folder_root = "_AudioTracks";

// The files an export reads, known by device and inode rather than by name, so that another
// path to one of them (a hard link, another spelling of the folder) is known too. A recording may
// lie where the export keeps its own tracks (an earlier export's tracks brought back as media): an
// export never removes, moves or writes over one of these.
class SourceFiles {
 public:
  SourceFiles() = default;
  // Every media file of the groups that is there now.
  explicit SourceFiles(const std::vector<ExportGroup>& groups);
  // The file `p` leads to; nothing when there is none.
  void add(const std::filesystem::path& p);
  // Whether what stands at `p` itself is one of them (a link is not what it points at).
  bool holds(const std::filesystem::path& p) const;
  // Whether the file of this status (an lstat's) is one of them.
  bool holds_file(const struct stat& st) const;

 private:
  std::set<std::pair<uint64_t, uint64_t>> ids_;
};

// Removes the previous export's marker EDLs and extracted WAV tracks that are not in `keep` (the
// new export's files) or among `sources`, and the track folders they leave empty. No link under
// the export folder is followed, at any component: a linked folder or file is left as it is, with
// a note naming it.
void remove_previous_export(const std::filesystem::path& export_dir, const std::set<std::filesystem::path>& keep,
                            const SourceFiles& sources, std::vector<std::string>& notes);

// Extracts every channel of every broadcast WAV with two or more channels; the map lists what
// was written. The tracks are named in `export_dir`; with a `staging` folder they are written
// there, at the same place under it, for the run to move in once the export is whole. A track
// whose name a media file of the groups already holds takes another name beside it.
ExtractedTrackMap extract_bwf_tracks(const std::vector<ExportGroup>& groups, const std::filesystem::path& export_dir,
                                     const ProgressSink& progress, std::vector<std::string>& notes,
                                     const std::filesystem::path& staging = {});

// A subject's name or a track's name as one path component: quotation marks, asterisks,
// slashes, colons, angle brackets, question marks, backslashes, vertical bars and control
// characters removed, white space collapsed; nothing left, "." or ".." become "Unnamed"; a name
// too long for a folder entry is shortened to fit.
std::string track_folder_name(std::string_view name);

// One label per channel with repeats told apart by channel number: Boom, Lav, Lav gives Boom,
// Lav2, Lav3. An empty label is "Ch{n}".
std::vector<std::string> distinct_channel_labels(std::vector<std::string> labels);

// The ffmpeg arguments that write channel `channel` (from 1) of `source` as a mono track.
std::vector<std::string> track_extraction_args(const std::string& source, uint32_t channel, uint64_t start_sample,
                                               const std::string& track_path);

}  // namespace tobrel::export_
