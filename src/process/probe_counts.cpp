/*
 * Tallies audio channels and screens codec names, tolerating malformed or absent values instead of
 * failing.
 */
#include "process/probe_counts.hpp"

#include <nlohmann/json.hpp>

namespace tobrel::broll {

uint64_t count_audio_channels(const nlohmann::json& streams) {
  uint64_t total = 0;
  if (!streams.is_array()) return 0;
  for (const auto& s : streams) {
    if (!s.is_object()) continue;
    auto type = s.find("codec_type");
    // get_ref throws on a non-string, so the is_string test must come first.
    if (type == s.end() || !type->is_string() || type->get_ref<const std::string&>() != "audio") continue;
    auto ch = s.find("channels");
    bool counted = ch != s.end() && (ch->is_number_unsigned() || (ch->is_number_integer() && ch->get<int64_t>() >= 0));
    // Channels of 6, -1 and "2" add 6, 1 and 1, while an explicit 0 adds nothing.
    total += counted ? ch->get<uint64_t>() : 1;
  }
  return total;
}

bool probe_text_is_known(std::optional<std::string_view> text) {
  return text && !text->empty() && *text != "unknown" && *text != "apac" && *text != "none";
}

}  // namespace tobrel::broll
