#pragma once
// The raw material of every sync measurement: a stretch of a file's sound as 8 kHz mono signed
// 16-bit PCM (the sync PCM format), with the file's LTC channels left out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/text.hpp"
#include "ltc/ltc.hpp"
#include "ltc/ltc_registry.hpp"

namespace tobrel::sync {

using ltc::LtcChannelRef;
using ltc::ProbedAudioStream;

// The registry and the LTC exclusion live with the LTC code; sync reads them by their old names.
using ltc::LtcStreamChoice;
using ltc::remember_ltc_channels;
using ltc::lookup_ltc_channels;
using ltc::ltc_channels_known;
using ltc::ltc_channels_of_stream;
using ltc::store_audio_streams;
using ltc::cached_audio_streams;
using ltc::first_decodable_stream;
using ltc::ltc_exclusion_pan;
using ltc::exclude_ltc_from_stream;
using ltc::raw_wav_ltc_pan;
using ltc::raw_extract_method_label;

// --- extraction ------------------------------------------------------------------------------

inline constexpr int k_sync_rate = 8000;

// Writes duration_secs of the file's sound from start_secs as sync PCM at out_path (the caller
// owns and removes it).
Result<void> extract_sync_pcm(const std::string& path, const std::string& out_path,
                              double start_secs, double duration_secs);
// Samples of a sync PCM file as value / 32768; a trailing odd byte is ignored.
Result<std::vector<double>> read_pcm_file(const std::string& path);
// Index of the first decodable audio stream (0 when none is).
Result<uint32_t> probe_sync_audio_streams(const std::string& path);

using text::exact_decimal;
// "-ss" split: a coarse input seek in whole milliseconds at most 10 s before the start.
struct SeekSplit {
  double pre = 0.0;
  double fine = 0.0;
};
SeekSplit split_seek(double start_secs);

}  // namespace tobrel::sync
