#pragma once
// An interview recorded roll after roll becomes one mono 16 kHz WAV on the interview's own
// clock: the first roll's first sample starts it, each later roll as far in as its start says,
// silence in the gaps. A roll's start is its media start on the day clock (timebase.hpp): a
// broadcast WAV's time reference, else its label's frames at its own rate or, for sound, at the
// group's label rate (media::group_label_rate of the group's files, cameras included), where
// sync and the export start it too. The WAV is a cache in this process's
// private temporary folder; the project keeps its timing, and a later launch rebuilds it and
// checks it still lines up.
// Every function here waits on ffmpeg: callers run them on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/file_metadata.hpp"
#include "common/result.hpp"
#include "json/describe.hpp"
#include "records/layout_secs.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::transcription {

struct InterviewAudio {
  std::string output_path;
  std::string interview_start_tc;  // the first roll's label
  double interview_start_secs = 0.0;  // day clock: the first roll's first sample, the WAV's zero
  double total_duration_secs = 0.0;
  LayoutSecs concat_layout_secs;  // each roll's start in the WAV, seconds from its zero
};

// One roll placed on the interview clock: its position in the given list and where it starts on
// the day clock.
struct LayoutPlacement {
  size_t position = 0;
  double start_secs = 0.0;
  bool operator==(const LayoutPlacement&) const = default;
};

// The rolls with timecode status "ok" and a start timecode, in timecode order (equal starts keep
// list order); a roll that starts inside the previous one is placed at that one's end. A label
// without a rate of its own counts at `label_rate`, the group's.
std::vector<LayoutPlacement> concat_layout(std::span<const media::FileMetadata> files, timebase::Rate label_rate);

// Channel track_number of each roll (from 1; 0 reads as 1) joined into "interview_audio.wav" in
// the group's work folder.
Result<InterviewAudio> build_interview_audio(std::span<const media::FileMetadata> files, uint32_t track_number,
                                             const std::string& group_id, timebase::Rate label_rate);

// The concat demuxer's list of the segment files, one "file '…'" line each. A path holding a
// control character cannot be written as a line and is refused.
Result<std::string> concat_list_text(const std::vector<std::filesystem::path>& segments);

// Steps over files from `cursor`: the path of the next record whose file cannot be found
// (following links), leaving cursor just past it; none at the end of the list.
std::optional<std::string> first_missing_path(std::span<const media::FileMetadata> files, size_t& cursor);

// What the project stored of the first build, each compared only when given.
struct StoredInterviewAudio {
  std::optional<double> start_secs;
  std::optional<double> duration_secs;
  std::optional<std::vector<double>> layout_secs;
};

// Builds the WAV again and refuses (deleting it) one that no longer lines up with the stored
// timing; answers the WAV's path. An interview laid out by an earlier build's reading of its
// rolls' starts is laid out by that reading again.
Result<std::string> rebuild_interview_audio(std::span<const media::FileMetadata> files, uint32_t track_number,
                                            const std::string& group_id, timebase::Rate label_rate,
                                            const StoredInterviewAudio& stored);

// True when the path is given, not empty, and its metadata can be read.
bool concat_cache_present(const std::optional<std::string>& path);

// Jobs on one work folder (building its WAV, transcribing it) hold this for their whole run:
// two builds of one group would overwrite each other's segment files.
std::unique_lock<std::mutex> hold_work_folder(const std::filesystem::path& folder);

}  // namespace tobrel::transcription

template <> struct tobrel::json::Describe<tobrel::transcription::InterviewAudio> {
  using T = tobrel::transcription::InterviewAudio;
  static constexpr std::string_view name = "InterviewAudio";
  static constexpr auto fields = std::make_tuple(
      required("output_path", &T::output_path), required("interview_start_tc", &T::interview_start_tc),
      required("interview_start_secs", &T::interview_start_secs),
      required("total_duration_secs", &T::total_duration_secs),
      required("concat_layout_secs", &T::concat_layout_secs));
};
