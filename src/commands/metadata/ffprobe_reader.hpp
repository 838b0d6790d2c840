#pragma once
// The media-file record of every file that is not a camera-RAW clip, from one ffprobe run, and
// the tag readers the RAW readers share.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "records/file_metadata.hpp"
#include "common/result.hpp"

namespace tobrel::media {

using Json = nlohmann::json;

// Runs ffprobe once (-show_streams -show_format) and builds the record.
Result<FileMetadata> read_ffprobe_metadata(const std::string& path);

// The record from ffprobe's JSON answer (its "streams" and "format"), for a file at path whose
// modification time is mtime_unix. ProRes RAW is measured through the AVFoundation layer.
Result<FileMetadata> record_from_probe(const Json& probe, const std::string& path, std::optional<int64_t> mtime_unix);

// Stream timecode tags, then format tags, then a broadcast-WAV time_reference sample count.
std::optional<std::string> read_timecode_tag(const Json& streams, const Json& format);

struct CreatedAt {
  std::optional<std::string> created_at;         // YYYY-MM-DD
  std::optional<std::string> created_at_source;  // "media" or "filesystem"
};
CreatedAt read_creation_time(const Json& streams, const Json& format, const std::string& path);
CreatedAt read_creation_time_at(const Json& streams, const Json& format, std::optional<int64_t> mtime_unix);
std::optional<int64_t> read_creation_time_unix(const Json& streams, const Json& format, const std::string& path);
std::optional<int64_t> read_creation_time_unix_at(const Json& streams, const Json& format,
                                                  std::optional<int64_t> mtime_unix);

// RFC 3339, else a zone-less date-time read as UTC; seconds since 1970 UTC.
std::optional<int64_t> parse_media_date(std::string_view text);

// "1h 2m 5s", "0m 59s".
std::string format_duration_display(double secs);

// "23.976 fps", "25 fps".
std::string format_frame_rate_display(double fps);

bool is_prores_raw(std::string_view codec);

// The speed of an "sSPEED=023.976-ND" line of the format's comment tag, and whether it says
// drop frame ("029.970-DF"). A line whose figure is no frame rate (not a number, 0, negative,
// past timebase::k_max_frame_rate) is passed over.
struct BwfSpeed {
  double fps = 0.0;
  bool drop = false;
};
std::optional<BwfSpeed> read_bwf_speed(const Json& format);


// The optional form of log lines: None, or Some("text").
std::string debug_text(const std::optional<std::string>& v);

}  // namespace tobrel::media
