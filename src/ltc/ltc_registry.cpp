// The LTC channel registry, the audio-stream probe cache and the exclusion rule that keeps LTC
// channels out of every mix-down.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "common/log.hpp"
#include "ltc/media_links.hpp"
#include "ltc/ltc_registry.hpp"

namespace tobrel::ltc {

namespace {

// Keeps two process-wide maps keyed by path, one of LTC channels and one of probed audio streams,
// and builds from them the ffmpeg pan filters that leave LTC out. Scan results enter through
// remember_ltc_channels; stream lists are stored by the scan or fetched on a miss by
// cached_audio_streams. exclude_ltc_from_stream joins both to choose a stream and a filter. A scan
// must be remembered before extraction, or no channel is excluded. Each map has its own mutex and
// hands out copies, so callers hold no reference into it.
template <class V>
struct LockedMap {
  std::mutex lock;
  std::map<std::string, V> map;

  void put(const std::string& key, const V& value) {
    std::lock_guard g(lock);
    map[key] = value;
  }
  std::optional<V> get(const std::string& key) {
    std::lock_guard g(lock);
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
};

// Created on first use and never freed: workers may still look up while the process exits.
LockedMap<std::vector<LtcChannelRef>>& registry() {
  static auto* r = new LockedMap<std::vector<LtcChannelRef>>();
  return *r;
}

LockedMap<std::vector<ProbedAudioStream>>& probe_cache() {
  static auto* c = new LockedMap<std::vector<ProbedAudioStream>>();
  return *c;
}

}  // namespace

void remember_ltc_channels(const std::string& path, const std::vector<LtcChannelRef>& channels) {
  registry().put(path, channels);
}

std::vector<LtcChannelRef> lookup_ltc_channels(const std::string& path) {
  return registry().get(path).value_or(std::vector<LtcChannelRef>{});
}

bool ltc_channels_known(const std::string& path) { return registry().get(path).has_value(); }

std::vector<uint32_t> ltc_channels_of_stream(const std::string& path, uint32_t stream) {
  std::vector<uint32_t> out;
  for (const auto& ref : lookup_ltc_channels(path))
    if (ref.stream == stream) out.push_back(ref.channel);
  return out;
}

void store_audio_streams(const std::string& path, const std::vector<ProbedAudioStream>& streams) {
  probe_cache().put(path, streams);
}

std::vector<ProbedAudioStream> cached_audio_streams(const std::string& path) {
  // The lock is already released when the probe below runs, so two threads that miss together may
  // both probe, and the later store wins.
  if (auto hit = probe_cache().get(path)) return *hit;
  auto source = ltc::ltc_audio_source(path);
  if (!source) return {};
  auto streams = ltc::try_probe_ltc_streams(*source);
  // A probe that failed (on a busy machine, one that ran out of time) is not the file's answer:
  // kept, it would stand for every later sync of the file in this process, its LTC channels
  // mixed into the sound. The next call probes again.
  if (!streams) return {};
  store_audio_streams(path, *streams);
  return *streams;
}

bool probed_without_audio(const std::string& path) {
  if (!cached_audio_streams(path).empty()) return false;
  // An empty list above can also mean a failed probe. Only a probe that answered leaves a cache
  // entry, so this second lookup tells the two apart.
  const auto hit = probe_cache().get(path);
  return hit && hit->empty();
}

uint32_t first_decodable_stream(const std::string& path) {
  const auto streams = cached_audio_streams(path);
  for (uint32_t s = 0; s < streams.size(); ++s)
    if (streams[s].decodable) return s;
  return 0;
}

std::optional<std::string> ltc_exclusion_pan(uint32_t channel_count, const std::vector<uint32_t>& excluded) {
  if (channel_count == 0) return std::nullopt;
  std::vector<uint32_t> kept;
  for (uint32_t c = 0; c < channel_count; ++c)
    if (std::find(excluded.begin(), excluded.end(), c) == excluded.end()) kept.push_back(c);
  // Compares what was kept, so excluding channel 5 of a stereo stream counts as excluding nothing.
  if (kept.empty() || kept.size() == channel_count) return std::nullopt;
  // Equal gains make the mix an average: four channels with one excluded give 0.333333 each.
  double gain = 1.0 / static_cast<double>(kept.size());
  std::string sum;
  for (uint32_t c : kept) sum += fmt::format("{}{:.6f}*c{}", sum.empty() ? "" : "+", gain, c);
  return "pan=mono|c0=" + sum;
}

std::optional<LtcStreamChoice> exclude_ltc_from_stream(const std::string& path, uint32_t stream) {
  if (lookup_ltc_channels(path).empty()) return std::nullopt;
  auto streams = cached_audio_streams(path);
  // A stream needs at least one channel left over. An index beyond the probed list is unusable
  // too, so after a failed probe no stream qualifies and the result is none.
  auto usable = [&](uint32_t s) {
    return s < streams.size() && streams[s].decodable &&
           ltc_channels_of_stream(path, s).size() < streams[s].channels;
  };
  uint32_t chosen = stream;
  if (!usable(stream)) {
    auto n = static_cast<uint32_t>(streams.size());
    // The stream count stands for "none found". The search starts at 0, so it may settle on a
    // stream before the requested one.
    chosen = n;
    for (uint32_t s = 0; s < n; ++s)
      if (usable(s)) {
        chosen = s;
        break;
      }
    if (chosen == n) {
      logf("[LTC]", "{} — every audio channel classified as LTC; falling back to unchanged behavior", path);
      return std::nullopt;
    }
    logf("[LTC]", "{} — stream {} is entirely LTC; advancing selection to stream {}", path, stream, chosen);
  }
  auto excluded = ltc_channels_of_stream(path, chosen);
  auto pan = ltc_exclusion_pan(streams[chosen].channels, excluded);
  if (!pan) {
    // No filter here means the chosen stream has no channel to exclude. If the stream moved, the
    // caller must still learn of it: with stream 0 all LTC and stream 1 clean, the answer is
    // stream 1 without a filter.
    if (chosen == stream) return std::nullopt;
    return LtcStreamChoice{std::nullopt, chosen, true};
  }
  logf("[LTC]", "excluding ch [{}] (stream {}) of {}", fmt::join(excluded, ", "), chosen, path);
  return LtcStreamChoice{pan, chosen, chosen != stream};
}

// Exclusions are looked up under the original path, but the channel count comes from probing the
// WAV itself. A failed probe counts as 0 channels and yields no exclusion filter.
std::optional<std::string> raw_wav_ltc_pan(const std::string& path, const std::string& wav_path) {
  auto excluded = ltc_channels_of_stream(path, 0);
  if (!excluded.empty()) {
    auto streams = ltc::probe_ltc_streams(wav_path);
    uint32_t count = streams.empty() ? 0 : streams.front().channels;
    if (auto pan = ltc_exclusion_pan(count, excluded)) {
      logf("[LTC]", "excluding ch [{}] (stream 0) of {}", fmt::join(excluded, ", "), path);
      return pan;
    }
    logf("[LTC]", "{} — SDK WAV has no surviving channel after exclusion; falling back to unchanged behavior", path);
  }
  // Reached only without an exclusion filter; this kind then takes channel 0 alone instead of a
  // mix.
  if (ltc::raw_kind_of(path) == std::optional<std::string>("xocn")) return "pan=mono|c0=c0";
  return std::nullopt;
}

std::string raw_extract_method_label(const std::string& kind) {
  if (kind == "r3d") return "red_sdk";
  if (kind == "braw") return "braw_sdk";
  if (kind == "xocn") return "xocn_native";
  return "raw_sdk";
}

}  // namespace tobrel::ltc
