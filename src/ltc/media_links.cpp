// The metadata side's functions behind the LTC scan. The camera-RAW sound comes with the RAW
// bridges; until they are joined a RAW clip has no WAV to scan.
#include "ltc/media_links.hpp"

#include "commands/metadata/audio_tracks.hpp"
#include "commands/metadata/media_kind.hpp"
#include "commands/metadata/timecode_status.hpp"
#include "export/timecode_text.hpp"

namespace tobrel::ltc {

std::optional<double> timecode_text_secs(const std::string& text, double rate) {
  return timecode::timecode_to_secs(text, rate);
}

std::optional<std::string> raw_kind_of(const std::string& path) { return media::raw_sdk_kind_for(path); }

Result<std::string> raw_audio_wav(const std::string& kind, const std::string& path) {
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
