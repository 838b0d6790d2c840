#pragma once
// Which channels of a file carry LTC, the probe of its audio streams, and the filters that leave
// those channels out of extracted sound. The LTC channel registry and the audio-stream probe
// cache are process-wide; each lock is held only for a lookup or an insert, never while a child
// runs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ltc/ltc.hpp"

namespace tobrel::ltc {

// --- LTC channel registry --------------------------------------------------------------------

// Replaces what the registry holds for the path (an empty list records "scanned, no LTC").
void remember_ltc_channels(const std::string& path, const std::vector<LtcChannelRef>& channels);
// The stored list; empty when the path was never scanned.
std::vector<LtcChannelRef> lookup_ltc_channels(const std::string& path);
// True once the path was scanned or registered, also with an empty list.
bool ltc_channels_known(const std::string& path);
// Channel numbers of the registry entries of `path` on `stream`, in stored order.
std::vector<uint32_t> ltc_channels_of_stream(const std::string& path, uint32_t stream);

// --- audio stream probe cache ----------------------------------------------------------------

void store_audio_streams(const std::string& path, const std::vector<ProbedAudioStream>& streams);
// The cached probe of the path's audio source, probing (and caching) it on first use.
std::vector<ProbedAudioStream> cached_audio_streams(const std::string& path);
// True when a probe of the path answered and found no audio stream: a file with no sound, not
// one whose sound could not be read.
bool probed_without_audio(const std::string& path);
// Index of the first decodable stream of the cached probe, 0 when none is: what
// probe_sync_audio_streams answers (a failed probe read as 0), without another ffprobe.
uint32_t first_decodable_stream(const std::string& path);

// --- LTC exclusion ---------------------------------------------------------------------------

struct LtcStreamChoice {
  std::optional<std::string> pan;
  uint32_t stream = 0;
  bool stream_changed = false;
};

// "pan=mono|c0=0.500000*c0+0.500000*c1" over the kept channels; none when nothing or
// everything is excluded.
std::optional<std::string> ltc_exclusion_pan(uint32_t channel_count, const std::vector<uint32_t>& excluded);
// The stream and filter that leave the file's LTC out; none: extract as if there were none.
std::optional<LtcStreamChoice> exclude_ltc_from_stream(const std::string& path, uint32_t stream);
// The filter for the WAV the camera-RAW bridge produced for path.
std::optional<std::string> raw_wav_ltc_pan(const std::string& path, const std::string& wav_path);
std::string raw_extract_method_label(const std::string& kind);

}  // namespace tobrel::ltc
