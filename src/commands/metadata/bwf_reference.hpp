#pragma once
// A broadcast WAV's time reference: where its first sample lies in the day, as a count of samples
// at its own sample rate. The one reading of it from ffprobe, for the interview's audio and the
// export alike; the label a record carries is only this rounded to a frame.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "timebase/timebase.hpp"

namespace tobrel::media {

struct BwfReference {
  uint64_t samples = 0;
  uint32_t sample_rate = 0;
  bool operator==(const BwfReference&) const = default;
  timebase::MediaStart start() const { return timebase::MediaStart::of_samples(samples, sample_rate); }
};

// The probe's arguments that bwf_reference_in_probe reads (with whatever else a caller asks).
inline constexpr std::string_view k_bwf_reference_entries = "format_tags=time_reference:stream=codec_type,sample_rate";

// The first audio stream of a JSON probe; none when it has none.
const nlohmann::json* probe_audio_stream(const nlohmann::json& probe);
// A whole number of a probe object, written as text ("48000") or as a number; what does not read
// and a missing key are none.
std::optional<uint64_t> probe_whole_number(const nlohmann::json* object, std::string_view key);

// The time reference and the first audio stream's sample rate of a probe made with at least
// k_bwf_reference_entries; none unless both read and the rate fits.
std::optional<BwfReference> bwf_reference_in_probe(const nlohmann::json& probe);
// Probes the file for it. Waits on ffprobe: callers run it on the blocking pool.
std::optional<BwfReference> read_bwf_reference(const std::string& path);

}  // namespace tobrel::media
