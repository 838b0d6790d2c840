#pragma once
// The JSON form of the media-file record: one declaration each for FileMetadata, LtcChannelRef
// and LtcTcEvidence, from which json/record.hpp derives the reader and both writers.
#include <array>
#include <string_view>
#include <tuple>

#include "records/file_metadata.hpp"
#include "json/describe.hpp"

namespace tobrel::json {

template <>
struct EnumNames<media::LaneAssignmentOrigin> {
  static constexpr std::array<std::string_view, 2> names{"Auto", "Explicit"};
};

template <>
struct Describe<media::LtcChannelRef> {
  using T = media::LtcChannelRef;
  static constexpr std::string_view name = "LtcChannelRef";
  static constexpr auto fields = std::make_tuple(required("stream", &T::stream), required("channel", &T::channel));
};

template <>
struct Describe<media::LtcTcEvidence> {
  using T = media::LtcTcEvidence;
  static constexpr std::string_view name = "LtcTcEvidence";
  static constexpr auto fields = std::make_tuple(required("windows", &T::windows),
                                                 required("spread_frames", &T::spread_frames),
                                                 required("rate_label", &T::rate_label));
};

template <>
struct Describe<media::FileMetadata> {
  using T = media::FileMetadata;
  static constexpr std::string_view name = "FileMetadata";
  static constexpr auto fields = std::make_tuple(
      required("path", &T::path),
      required("filename", &T::filename),
      required("file_type", &T::file_type),
      required("codec", &T::codec),
      required("duration_secs", &T::duration_secs),
      required("duration_display", &T::duration_display),
      optional("frame_rate", &T::frame_rate),
      optional("frame_rate_display", &T::frame_rate_display),
      optional("resolution", &T::resolution),
      optional("timecode_start", &T::timecode_start),
      required("timecode_status", &T::timecode_status),
      optional("timecode_source", &T::timecode_source),
      optional("ltc_tc_evidence", &T::ltc_tc_evidence),
      required("audio_track_count", &T::audio_track_count),
      required("is_bwf", &T::is_bwf),
      optional("created_at", &T::created_at),
      optional("created_at_source", &T::created_at_source),
      required("manually_assigned", &T::manually_assigned),
      optional("reel_name", &T::reel_name),
      optional("creation_time_unix", &T::creation_time_unix),
      optional("lane_id", &T::lane_id).alias("camera_id"),
      optional("reel_id_camera_set", &T::reel_id_camera_set),
      optional("reel_id_full", &T::reel_id_full),
      defaulted("lane_assignment_origin", &T::lane_assignment_origin),
      defaulted("has_valid_tc", &T::has_valid_tc),
      optional("ltc_channels", &T::ltc_channels),
      optional("rotation", &T::rotation),
      // Written only for pixels that are not square, so records of square media keep their form.
      optional("sample_aspect_ratio", &T::sample_aspect_ratio).omit_when_empty(),
      // Last, so a record written as an array before they were read still reads.
      optional("time_reference_samples", &T::time_reference_samples).omit_when_empty(),
      optional("sample_rate", &T::sample_rate).omit_when_empty());
};

}  // namespace tobrel::json

namespace tobrel::media {

// The compact form (command answers, the load answer) and the indented form of the project file.
std::string serialize_file_metadata(const FileMetadata& m);
std::string write_file_metadata_pretty(const FileMetadata& m);

}  // namespace tobrel::media
