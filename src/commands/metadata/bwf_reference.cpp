/*
 * Turns ffprobe's JSON into a sample count paired with the sample rate that gives it meaning.
 * read_bwf_reference runs the probe and hands the result to bwf_reference_in_probe, which also
 * serves callers that already hold a probe. A piece that is missing or does not read ends in
 * nullopt, not in an error text.
 */
#include "commands/metadata/bwf_reference.hpp"

#include <nlohmann/json.hpp>

#include "common/text_parse.hpp"
#include "process/ffprobe_run.hpp"

namespace tobrel::media {

const nlohmann::json* probe_audio_stream(const nlohmann::json& probe) {
  if (auto it = probe.find("streams"); it != probe.end() && it->is_array())
    for (const auto& s : *it)
      if (s.is_object() && s.value("codec_type", "") == "audio") return &s;
  return nullptr;
}

std::optional<uint64_t> probe_whole_number(const nlohmann::json* object, std::string_view key) {
  if (!object || !object->is_object()) return std::nullopt;
  auto it = object->find(key);
  if (it == object->end()) return std::nullopt;
  std::optional<uint64_t> v;
  // ffprobe writes sample rates and tags as text, so the string case is the usual one; a negative
  // or fractional JSON number matches neither branch and leaves v empty.
  if (it->is_string()) v = parse_int<uint64_t>(it->get_ref<const std::string&>());
  else if (it->is_number_unsigned()) v = it->get<uint64_t>();
  return v;
}

std::optional<BwfReference> bwf_reference_in_probe(const nlohmann::json& probe) {
  if (!probe.is_object()) return std::nullopt;
  const nlohmann::json* tags = nullptr;
  if (auto f = probe.find("format"); f != probe.end() && f->is_object())
    if (auto t = f->find("tags"); t != f->end()) tags = &*t;
  const auto rate = probe_whole_number(probe_audio_stream(probe), "sample_rate");
  // Tested before the cast below: a rate of 4294967296 would otherwise be cut to 0.
  if (!rate || *rate == 0 || *rate > UINT32_MAX) return std::nullopt;
  const auto samples = probe_whole_number(tags, "time_reference");
  if (!samples) return std::nullopt;
  return BwfReference{*samples, static_cast<uint32_t>(*rate)};
}

std::optional<BwfReference> read_bwf_reference(const std::string& path) {
  auto probe =
      run_ffprobe_json({"-show_entries", std::string(k_bwf_reference_entries), "-of", "json"}, path, {"{}", "{}", "{}"});
  if (!probe) return std::nullopt;
  return bwf_reference_in_probe(*probe);
}

}  // namespace tobrel::media
