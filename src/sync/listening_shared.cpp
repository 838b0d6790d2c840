// The pieces the listening services share: cache folders and keys, temporary raw files, the
// one-line ffmpeg error summary, the camera-RAW WAV and the choice of the stream to decode.
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cmath>

#include "commands/metadata/output_names.hpp"
#include "common/files.hpp"
#include "common/siphash.hpp"
#include "common/text.hpp"
#include "ltc/media_links.hpp"
#include "process/process.hpp"
#include "sync/listening.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::sync {

namespace {

void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

KeyBytes& KeyBytes::text(std::string_view s) {
  bytes_.append(s);
  bytes_.push_back(static_cast<char>(0xff));
  return *this;
}

KeyBytes& KeyBytes::millis(double secs) {
  double ms = std::round(secs * 1000.0);  // half away from zero
  int64_t v = !std::isfinite(ms) ? 0 : ms >= 9.2e18 ? INT64_MAX : ms <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(ms);
  put_le(bytes_, static_cast<uint64_t>(v), 8);
  return *this;
}

KeyBytes& KeyBytes::u32(uint32_t v) {
  put_le(bytes_, v, 4);
  return *this;
}

KeyBytes& KeyBytes::u64(uint64_t v) {
  put_le(bytes_, v, 8);
  return *this;
}

uint64_t KeyBytes::key() const { return siphash13(bytes_); }

Result<fs::path> playback_cache_folder() { return media::scratch_folder("tobrel_playback_cache"); }

uint64_t ltc_channel_set_hash(const std::string& path) {
  auto refs = lookup_ltc_channels(path);
  if (refs.empty()) return 0;
  KeyBytes k;
  for (const auto& r : refs) k.u32(r.stream).u32(r.channel);
  return k.key();
}

fs::path temp_raw_path(std::string_view label) {
  static std::atomic<uint64_t> counter{0};
  uint64_t n = counter.fetch_add(1);
  auto base = files::process_temp_dir();
  fs::path dir = base ? *base : fs::temp_directory_path();
  return dir / fmt::format("tobrel_{}_{}_{}.raw", label, ::getpid(), n);
}

void remove_temp_files(const std::vector<fs::path>& paths) {
  for (const auto& p : paths) {
    std::error_code ec;
    fs::remove(p, ec);
  }
}

std::string ffmpeg_stderr_summary(std::string_view stderr_bytes) {
  std::string text = process::utf8_lossy(stderr_bytes);
  std::string joined;
  size_t from = 0;
  while (from <= text.size()) {
    size_t nl = text.find('\n', from);
    std::string_view line = std::string_view(text).substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    from = nl == std::string::npos ? text.size() + 1 : nl + 1;
    while (!line.empty() && (line.back() == ' ' || (line.back() >= '\t' && line.back() <= '\r'))) line.remove_suffix(1);
    if (line.empty() || line.starts_with("  ")) continue;
    if (line.size() >= 14 && line.starts_with("ffmpeg version")) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined.append(line);
  }
  std::string summary = text::trim_unicode(joined);
  if (summary.empty()) summary = text::trim_unicode(text);
  return media::first_chars(summary, 240);
}

std::optional<std::string> ffmpeg_run_failure(const process::Output& out) {
  if (out.outcome == process::Outcome::could_not_start) return "FFmpeg failed to run: " + out.start_error;
  if (out.ok()) return std::nullopt;
  std::string summary = ffmpeg_stderr_summary(out.err);
  if (out.outcome != process::Outcome::exited) summary = out.describe() + (summary.empty() ? "" : ": " + summary);
  return summary;
}

Result<RawAudio> raw_audio_of(const std::string& path) {
  RawAudio raw{.kind = ltc::raw_kind_of(path)};
  if (!raw.kind) return raw;
  auto wav = ltc::raw_audio_wav(*raw.kind, path);
  if (!wav) return fail(fmt::format("{} {} audio extraction failed for {}: {}", "[RAW SDK]", *raw.kind, path, wav.error()));
  raw.wav = std::move(*wav);
  return raw;
}

AudioInputChoice choose_audio_input(const std::string& path, const std::optional<std::string>& raw_wav) {
  if (raw_wav) return {0, raw_wav_ltc_pan(path, *raw_wav)};
  // Always name the stream, also when the probe fails: ffmpeg's own pick may be another stream
  // than the one the LTC exclusion was worked out for. The stream comes from the same cached
  // probe the exclusion reads, so a sync run does not probe every file a second time.
  const uint32_t stream = first_decodable_stream(path);
  auto choice = exclude_ltc_from_stream(path, stream);
  if (!choice) return {stream, std::nullopt};
  return {choice->stream, choice->pan};
}

}  // namespace tobrel::sync
