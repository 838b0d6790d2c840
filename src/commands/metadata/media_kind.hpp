#pragma once
// What kind of media a path is before its audio is touched: a camera-RAW clip whose sound comes
// from a bridge, an ordinary video, or audio; and which audio stream to decode when the
// preferred one cannot be.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::media {

// "braw", "r3d", "xocn" (an .mxf whose X-OCN audio layout parses), or none.
std::optional<std::string> raw_sdk_kind_for(const std::string& path);

enum MediaClass : int { media_audio = 0, media_video = 1, media_camera_raw = 2 };
int classify_raw_or_video(std::string_view file_type, const std::string& path);

// The audio ordinal (N of 0:a:N) to decode: preferred when its codec is decodable, else the
// first decodable one, else preferred. A failed probe answers preferred.
uint32_t probe_audio_stream_codecs(const std::string& path, uint32_t preferred);
// The same, remembered per (path, preferred) for the life of the process.
uint32_t pick_audio_stream_cached(const std::string& path, uint32_t preferred);

// The choice over an ffprobe "streams" list of audio streams.
uint32_t choose_audio_stream(const nlohmann::json& streams, uint32_t preferred);

// The text after the last dot of the file name; none without one (or with only a leading dot)
// or when it is not UTF-8.
std::optional<std::string> file_extension(const std::string& path);
// That extension with A-Z lowered; "" when there is none.
std::string lower_extension(const std::string& path);

}  // namespace tobrel::media
