// The LTC scan of one file: probe its audio streams, read three 2-second windows of each
// stream at 48 kHz through ffmpeg, decode every channel that looks like LTC, and in full mode
// derive the file-start timecode from the first confirmed channel.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "common/log.hpp"
#include "ltc/ltc.hpp"
#include "process/probe_counts.hpp"
#include "ltc/media_links.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"
#include "ltc/ltc_registry.hpp"

namespace tobrel::ltc {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Finds which channels of a media file carry LTC and, on request, works out the timecode at the
// file's start. Child processes do the reading: ffprobe gives streams and duration, ffmpeg gives
// samples, and detect_ltc_channels drives both stream by stream, window by window, channel by
// channel. Confirmed channels gather in the result, while decoded frames gather as evidence that
// ltc_file_start reads once the streams are done. Probing and reading use the source path, which
// for camera RAW is a WAV, but the probe cache and the log use the original path.
constexpr double k_window_secs = 2.0;
// A 100 s file is read at 10, 50 and 90 s. In a file of 2 s or less all three windows start at 0,
// so its channels can be confirmed, but ltc_file_start gets no second distinct window and gives no
// timecode.
constexpr double k_fractions[] = {0.1, 0.5, 0.9};

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string pair_list(const std::vector<LtcChannelRef>& refs) {
  std::vector<std::string> parts;
  for (const auto& r : refs) parts.push_back(fmt::format("({}, {})", r.stream, r.channel));
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

// Returns 0 for an unknown duration, which makes detect_ltc_channels read each window from the
// start of the file.
double probe_duration(const std::string& source) {
  auto out = process::run({.program = paths::resolve_sidecar_path("ffprobe"),
                           .args = {"-v", "quiet", "-show_entries", "format=duration", "-of",
                                    "default=noprint_wrappers=1:nokey=1", "file:" + source},
                           .time_limit = 60s});
  if (!out.ok()) return 0.0;
  std::string text = out.out;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t b = 0;
  while (b < text.size() && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  text = text.substr(b);
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The number must fill the whole trimmed text: "12.5" passes, "N/A" gives 0. strtod also accepts
  // "inf" and "nan", hence the finite test.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v) || v <= 0) return 0.0;
  return v;
}

// The gate an unlabelled channel passes before decoding: loud enough, and crossing at a rate
// LTC can have (1200 to 6000 per second covers 24 to 30 fps with all ones or all zeros).
bool passes_gate(std::span<const double> samples) {
  // 4800 samples are 0.1 s at 48 kHz.
  if (samples.size() < 4800) return false;
  if (peak_magnitude(samples) < 0.01) return false;
  // Crossings are counted with the decoder's own comparator, so noise below a fifth of the peak
  // adds none. 4800 crossings in 96000 samples make 2400 per second, which passes.
  double rate = static_cast<double>(ltc_zero_crossings(samples).size()) /
                (static_cast<double>(samples.size()) / k_window_rate);
  return rate >= 1200.0 && rate <= 6000.0;
}

}  // namespace

Result<std::string> ltc_audio_source(const std::string& path) {
  if (auto kind = raw_kind_of(path)) return raw_audio_wav(*kind, path);
  return path;
}

// Turns a failed probe into an empty list; callers that must tell failure from a file without
// audio use try_probe_ltc_streams.
std::vector<ProbedAudioStream> probe_ltc_streams(const std::string& path) {
  return try_probe_ltc_streams(path).value_or(std::vector<ProbedAudioStream>{});
}

// None means the probe gave no usable answer; an empty vector means it answered and listed no
// audio stream.
std::optional<std::vector<ProbedAudioStream>> try_probe_ltc_streams(const std::string& path) {
  auto out = process::run({.program = paths::resolve_sidecar_path("ffprobe"),
                           .args = {"-v", "quiet", "-analyzeduration", "100M", "-probesize", "100M",
                                    "-print_format", "json", "-select_streams", "a", "-show_entries",
                                    "stream=channels,codec_name", "file:" + path},
                           .time_limit = 60s});
  if (!out.ok()) return std::nullopt;
  // With exceptions switched off, malformed JSON comes back as a discarded value instead of
  // throwing.
  auto doc = nlohmann::json::parse(out.out, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("streams");
  if (it == doc.end() || !it->is_array()) return std::nullopt;
  std::vector<ProbedAudioStream> streams;
  // Every array element gets an entry, even a malformed one, because the index is later used as N
  // in ffmpeg's "0:a:N" map.
  for (const auto& s : *it) {
    ProbedAudioStream p;
    if (s.is_object()) {
      auto ch = s.find("channels");
      if (ch != s.end() && ch->is_number_unsigned()) p.channels = static_cast<uint32_t>(ch->get<uint64_t>());
      auto name = s.find("codec_name");
      p.decodable = name != s.end() && name->is_string() && broll::probe_text_is_known(name->get_ref<const std::string&>());
    }
    streams.push_back(p);
  }
  return streams;
}

// Gives one sample vector per channel, scaled to -1.0 up to just under 1.0. The channel count must
// be nonzero, as it divides the byte count, and must match the stream, as ffmpeg is not told to
// remix.
std::optional<std::vector<std::vector<double>>> read_ltc_window(const std::string& source, uint32_t stream,
                                                                uint32_t channels, double start_secs) {
  auto out = process::run({.program = paths::resolve_sidecar_path("ffmpeg"),
                           .args = {"-v", "error", "-ss", fmt::format("{:.3f}", start_secs), "-i",
                                    "file:" + source, "-map", fmt::format("0:a:{}", stream), "-t",
                                    fmt::format("{:.3f}", k_window_secs), "-vn", "-ar", "48000", "-f",
                                    "s16le", "pipe:1"},
                           .time_limit = 60s});
  // Asks for at least two sample frames, 8 bytes for stereo. The division below then drops a
  // trailing partial frame.
  if (!out.ok() || out.out.size() < 4ull * channels) return std::nullopt;
  size_t frames = out.out.size() / (2ull * channels);
  std::vector<std::vector<double>> per_channel(channels, std::vector<double>(frames));
  const auto* p = reinterpret_cast<const unsigned char*>(out.out.data());
  // The bytes are interleaved by channel, low byte first: 0x00 0x80 becomes -32768 and so -1.0.
  for (size_t f = 0; f < frames; ++f)
    for (uint32_t c = 0; c < channels; ++c, p += 2)
      per_channel[c][f] = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))) / 32768.0;
  return per_channel;
}

LtcDetection detect_ltc_channels(const std::string& path, bool collect_timecode, std::optional<double> file_rate) {
  auto t0 = Clock::now();
  LtcDetection result;
  auto source = ltc_audio_source(path);
  if (!source) {
    log_line("[LTC]", fmt::format("{} — probe input unavailable ({}); not classified", path, source.error()));
    return result;
  }
  const auto probed = try_probe_ltc_streams(*source);
  // Only what a probe found is kept for the sync's extractions: a failed one is asked again.
  if (probed) store_audio_streams(path, *probed);
  const auto streams = probed.value_or(std::vector<ProbedAudioStream>{});
  uint64_t total = 0;
  for (const auto& s : streams) total += s.channels;
  // Also ends the scan after a failed probe, where the total is 0. A lone mono channel is not
  // decoded, whatever its label.
  if (total < 2) return result;

  double duration = probe_duration(*source);
  std::vector<uint32_t> labelled;
  auto labels = channel_labels(*source, static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
  for (uint32_t i = 0; i < labels.size(); ++i)
    if (is_ltc_label(labels[i])) labelled.push_back(i);

  uint64_t windows_read = 0, budget = 0;
  for (const auto& s : streams)
    if (s.decodable && s.channels > 0) budget += 3;
  std::vector<LtcWindowEvidence> evidence;

  for (uint32_t t = 0; t < streams.size(); ++t) {
    const auto& stream = streams[t];
    if (!stream.decodable || stream.channels == 0) continue;
    // Holds channels in the order they confirm, not by number: channel 1 decoding at 10% comes
    // before channel 0 decoding at 50%. That order decides which one supplies the timecode.
    std::vector<uint32_t> confirmed;
    auto is_confirmed = [&](uint32_t c) { return std::find(confirmed.begin(), confirmed.end(), c) != confirmed.end(); };
    for (double fraction : k_fractions) {
      // Keeps the whole window inside the file: for 10 s, the 0.9 position moves from 9 s back to
      // 8 s.
      double start = duration > k_window_secs ? std::clamp(duration * fraction, 0.0, duration - k_window_secs) : 0.0;
      auto window = read_ltc_window(*source, t, stream.channels, start);
      // A failed read costs only this window; the others can still confirm the channel.
      if (!window) continue;
      ++windows_read;
      for (uint32_t c = 0; c < stream.channels; ++c) {
        // Without timecode one decode settles a channel. With it, later windows must still be
        // decoded, since the start needs agreement between them.
        if (!collect_timecode && is_confirmed(c)) continue;
        // Labels are matched by channel number against the first audio stream only. A label skips
        // the gate, but the channel must still decode to be confirmed.
        bool is_labelled = t == 0 && std::find(labelled.begin(), labelled.end(), c) != labelled.end();
        const auto& samples = (*window)[c];
        if (!is_labelled && !passes_gate(samples)) continue;
        auto run = ltc_decode_window(samples);
        if (!run) continue;
        if (!is_confirmed(c)) {
          log_line("[LTC]", fmt::format("{} — stream {} ch {} DECODES as LTC at {:.1f}s (sync_words={} successors={} labeled={})",
                                        path, t, c, start, run->sync_words, run->successors, is_labelled));
          confirmed.push_back(c);
        }
        if (collect_timecode) evidence.push_back(LtcWindowEvidence{t, c, start, std::move(run->frames)});
      }
      if (!collect_timecode && confirmed.size() == stream.channels) break;
    }
    for (uint32_t c : confirmed) result.channels.push_back(LtcChannelRef{t, c});
  }

  log_line("[LTC]", fmt::format("{} — classified in {:.2f}s | streams={} channels={} windows_read={} ltc={}", path,
                                seconds_since(t0), streams.size(), total, windows_read, pair_list(result.channels)));

  if (!collect_timecode || result.channels.empty()) return result;
  const auto first = result.channels.front();
  if (result.channels.size() > 1) {
    std::vector<LtcChannelRef> others(result.channels.begin() + 1, result.channels.end());
    log_line("[LTC-TC]", fmt::format("{} — {} further confirmed LTC channel(s) {} ignored for TC; first confirmed channel (s{}c{}) wins",
                                     path, others.size(), pair_list(others), first.stream, first.channel));
  }
  std::vector<LtcWindowEvidence> own;
  // Only the winning channel's windows go on: ltc_file_start treats equal window starts as
  // duplicates, so windows of two channels would displace each other.
  for (auto& e : evidence)
    if (e.stream == first.stream && e.channel == first.channel) own.push_back(std::move(e));
  auto start = ltc_file_start(own, file_rate);
  if (!start) {
    log_line("[LTC-TC]", fmt::format("{} — NO synthesis (windows with a decode: {}; agreement not established). Classification stands, TC stays absent. total windows_read={} (budget {}) in {:.2f}s",
                                     path, own.size(), windows_read, budget, seconds_since(t0)));
    return result;
  }
  result.timecode_start = start->text;
  result.exact_start_frames = start->exact_start_frames;
  // Taken from the unwrapped frame value, so it can be negative: -25 frames at 25 fps give -1.0 s,
  // while the text reads 23:59:59:00.
  result.exact_start_secs = start->exact_start_frames / start->rate;
  result.rate = start->rate;
  result.windows = start->windows;
  result.spread_frames = start->spread_frames;
  result.stream = first.stream;
  result.channel = first.channel;
  result.nominal_fps = start->nominal_fps;
  result.drop_frame = start->drop_frame;
  log_line("[LTC-TC]", fmt::format("{} — file-start TC {} from s{}c{} | rate={:.3f} count={} df={} windows={} spread={:.3f}f | total windows_read={} (budget {}) in {:.2f}s",
                                   path, start->text, first.stream, first.channel, start->rate, start->nominal_fps,
                                   start->drop_frame, start->windows, start->spread_frames, windows_read, budget,
                                   seconds_since(t0)));
  return result;
}

}  // namespace tobrel::ltc
