// The metadata side's functions behind the LTC scan; a camera-RAW clip is scanned through the
// WAV its bridge writes once into the audio cache.
#include "ltc/media_links.hpp"

#include "commands/metadata/audio_tracks.hpp"
#include "commands/metadata/camera_raw.hpp"
#include "commands/metadata/media_kind.hpp"
#include "commands/metadata/timecode_status.hpp"

namespace tobrel::ltc {

std::optional<std::string> raw_kind_of(const std::string& path) { return media::raw_sdk_kind_for(path); }

Result<std::string> raw_audio_wav(const std::string& kind, const std::string& path) {
  if (kind == "r3d") return media::extract_r3d_audio_wav(path);
  if (kind == "braw") return media::extract_braw_audio_wav(path);
  if (kind == "xocn") return media::extract_xocn_audio_wav(path);
  return fail(kind + " audio is not available in this build (" + path + ")");
}

std::vector<std::string> channel_labels(const std::string& path, uint32_t count) {
  return media::read_channel_labels(path, count);
}

bool timecode_usable(const std::string& status, const std::optional<std::string>& start,
                     std::optional<double> frame_rate, const std::string& path,
                     const std::optional<std::string>& source) {
  return media::apply_timecode_status(status, start, frame_rate, path, source);
}

}  // namespace tobrel::ltc
