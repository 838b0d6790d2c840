#pragma once
// What the LTC scan and sync extraction need from the metadata side (camera-RAW kind, the RAW
// clip's cached WAV, channel labels, the usable-timecode rule). One file links them, so the
// owners' functions replace these bodies in one place.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace tobrel::ltc {

// "r3d", "braw" or "xocn" for a camera-RAW clip whose sound comes from a vendor bridge.
std::optional<std::string> raw_kind_of(const std::string& path);
// The clip's sound as a cached multi-channel WAV, or the bridge's error text.
Result<std::string> raw_audio_wav(const std::string& kind, const std::string& path);
// One label per channel position (exactly `count` texts).
std::vector<std::string> channel_labels(const std::string& path, uint32_t count);
// has_valid_tc for a record whose timecode was just set.
bool timecode_usable(const std::string& status, const std::optional<std::string>& start,
                     std::optional<double> frame_rate, const std::string& path,
                     const std::optional<std::string>& source);

}  // namespace tobrel::ltc
