#pragma once
// Whole-file audio for correlation: a file's sound at 1 kHz, extracted once per file and sync
// call into the call's cache, and the one-call GCC-PHAT measurement on it. The engine hears long
// takes whole (up to three hours: 86 MB of samples): a clip that starts twenty minutes into a
// recording shares none of the recording's first five minutes.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/file_metadata.hpp"
#include "sync/gcc_phat.hpp"

namespace tobrel::sync {

inline constexpr double k_mst_cap_secs = 300.0;
inline constexpr double k_whole_take_cap_secs = 3.0 * 3600.0;
inline constexpr int k_mst_rate = 1000;

// Path -> samples at 1 kHz; an empty list records a failed or silent extraction.
using MstAudioCache = std::map<std::string, std::vector<double>>;

// True when the cache holds non-empty samples for the file after the call: its first cap_secs.
// Extracts at most once per path and cache, also after a failure. When the sound could not be
// read (not when it was read and is empty), why gets the reason on the call that tried.
bool extract_mst_audio(const media::FileMetadata& file, MstAudioCache& cache, double cap_secs = k_mst_cap_secs,
                       std::string* why = nullptr);

// gcc_phat_prepare + gcc_phat_peak with the peak search's debug line dropped. With spectra, the
// forward transforms of a and b are kept there under their keys for the rest of the call.
PhatPeak phat_measure(std::span<const double> a, std::span<const double> b, double sample_rate,
                      std::optional<LagWindow> window);
PhatPeak phat_measure(std::span<const double> a, std::span<const double> b, double sample_rate,
                      std::optional<LagWindow> window, PhatSpectra& spectra, const std::string& key_a,
                      const std::string& key_b);

}  // namespace tobrel::sync
