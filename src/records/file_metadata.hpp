#pragma once
// FileMetadata: the one record that describes a media file everywhere in the program. Probing
// builds it, the page keeps it and hands it back in command arguments, the project stores it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tobrel::media {

// One LTC-carrying channel: the audio stream's ordinal among the file's audio streams and the
// channel within it, both from 0.
struct LtcChannelRef {
  uint32_t stream = 0;
  uint32_t channel = 0;
  bool operator==(const LtcChannelRef&) const = default;
};

// Evidence behind a start timecode decoded from LTC.
struct LtcTcEvidence {
  uint64_t windows = 0;
  double spread_frames = 0.0;
  std::string rate_label;
  bool operator==(const LtcTcEvidence&) const = default;
};

enum class LaneAssignmentOrigin { Auto, Explicit };

struct FileMetadata {
  std::string path;
  std::string filename;
  std::string file_type;  // "video" or "audio"
  std::string codec;
  double duration_secs = 0.0;
  std::string duration_display;
  std::optional<double> frame_rate;
  std::optional<std::string> frame_rate_display;
  std::optional<std::string> resolution;
  std::optional<std::string> timecode_start;
  std::string timecode_status;  // "ok", "zero", "none"
  std::optional<std::string> timecode_source;  // "ltc" or none
  std::optional<LtcTcEvidence> ltc_tc_evidence;
  uint32_t audio_track_count = 0;
  bool is_bwf = false;
  std::optional<std::string> created_at;
  std::optional<std::string> created_at_source;  // "media" or "filesystem"
  bool manually_assigned = false;
  std::optional<std::string> reel_name;
  std::optional<int64_t> creation_time_unix;
  std::optional<std::string> lane_id;
  std::optional<std::string> reel_id_camera_set;
  std::optional<std::string> reel_id_full;
  LaneAssignmentOrigin lane_assignment_origin = LaneAssignmentOrigin::Auto;
  bool has_valid_tc = false;
  std::optional<std::vector<LtcChannelRef>> ltc_channels;
  std::optional<int32_t> rotation;
  std::optional<std::string> sample_aspect_ratio;  // "40:33"; none for square pixels
  // A broadcast WAV's time reference, its first sample counted from midnight at `sample_rate`:
  // where it starts, exactly; its label is only this rounded to a frame of the recorder's speed.
  std::optional<uint64_t> time_reference_samples;
  std::optional<uint32_t> sample_rate;
  bool operator==(const FileMetadata&) const = default;
};

}  // namespace tobrel::media
