#pragma once
// Facts read from an ffprobe JSON answer that B-roll sorting, probing and sync all share.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace tobrel::broll {

// Sum over the "audio" streams of their "channels" (a non-negative integer), else 1 each.
uint64_t count_audio_channels(const nlohmann::json& streams);

// A codec name a probe reported that names something decodable: present, not empty, and none
// of "unknown", "apac", "none".
bool probe_text_is_known(std::optional<std::string_view> text);

}  // namespace tobrel::broll
