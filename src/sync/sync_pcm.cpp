// Sync PCM extraction: a stretch of one file's sound as 8 kHz mono s16le, LTC channels left out.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "process/probe_counts.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "ltc/media_links.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::sync {

namespace {

using namespace std::chrono_literals;

// A FIFO or a stalled mount must not hold a worker forever; decoding itself is far faster.
std::chrono::milliseconds extraction_limit(double duration_secs) {
  // Two minutes of grace plus one second for each second of sound, so a 60 s stretch may take 180
  // s. The clamp counts a negative length as 0 and stops the allowance growing beyond one day of
  // sound.
  double secs = 120.0 + std::clamp(duration_secs, 0.0, 86400.0);
  return std::chrono::milliseconds(static_cast<int64_t>(secs * 1000.0));
}

// Two bytes make one mono 16-bit sample. The count only goes into log lines, so a length that
// cannot be read shows as 0 rather than failing the extraction.
uint64_t samples_written(const std::string& out_path) {
  return paths::file_length(out_path).value_or(0) / 2;
}

// A process that did not exit by itself is told by its own description; otherwise the cause is the
// start of what it wrote to stderr.
std::string stderr_head(const process::Output& out) {
  if (out.outcome != process::Outcome::exited) return out.describe();
  std::string text = process::utf8_lossy(out.err);
  // First 200 characters, not bytes: never split a UTF-8 sequence.
  size_t chars = 0, i = 0;
  for (; i < text.size() && chars < 200; ++chars) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of its sequence: 0xC3 starts a two-byte one, so that
    // character adds 1 to chars and 2 to i.
    i += c < 0x80 ? 1 : (c < 0xE0 ? 2 : (c < 0xF0 ? 3 : 4));
  }
  return text.substr(0, std::min(i, text.size()));
}

// The stream ffmpeg would pick, limited to what it can decode: most channels, lowest index.
uint32_t widest_decodable_stream(const std::vector<ProbedAudioStream>& streams, bool* found) {
  // Stays 0 when nothing is decodable, so the answer alone cannot tell "stream 0" from "none";
  // *found does.
  uint32_t best = 0;
  *found = false;
  // The strict comparison lets the earlier stream win a tie: channel counts 2, 6, 6 choose index
  // 1.
  for (uint32_t s = 0; s < streams.size(); ++s)
    if (streams[s].decodable && (!*found || streams[s].channels > streams[best].channels)) {
      best = s;
      *found = true;
    }
  return best;
}

// Builds the arguments up to the input and its fine seek; whatever a caller adds afterwards
// applies to the output. A start of 25.5 s gives "-ss 15.5" before the input, a quick jump, and
// "-ss 10" after it, where ffmpeg decodes and drops sound up to the exact start.
std::vector<std::string> seek_args(double start_secs, const std::string& input, std::vector<std::string> before) {
  auto split = split_seek(start_secs);
  std::vector<std::string> args = std::move(before);
  args.push_back("-y");
  if (split.pre > 0) {
    args.push_back("-ss");
    args.push_back(exact_decimal(split.pre));
  }
  // The "file:" prefix keeps ffmpeg from taking a name with a colon in it for a protocol.
  args.insert(args.end(), {"-i", "file:" + input, "-ss", exact_decimal(split.fine)});
  return args;
}

// Has to be called last, because ffmpeg applies options to the file name that follows them. Raw
// s16le has no header, so the 8000 and the single channel must match k_sync_rate and what the
// readers of the file assume.
void append_output(std::vector<std::string>& args, const std::string& out_path) {
  args.insert(args.end(), {"-ac", "1", "-ar", "8000", "-f", "s16le", "file:" + out_path});
}

// Clips of a raw kind go through a WAV of their sound, which is then cut and downsampled like any
// other input. The start is sought in that WAV, so its time must begin where the clip's does.
Result<void> extract_raw_clip(const std::string& kind, const std::string& path, const std::string& out_path,
                              double start_secs, double duration_secs) {
  auto wav = ltc::raw_audio_wav(kind, path);
  if (!wav) return fail(fmt::format("{} {} audio extraction failed for {}: {}", "[RAW SDK]", kind, path, wav.error()));
  auto pan = raw_wav_ltc_pan(path, *wav);
  auto args = seek_args(start_secs, *wav, {});
  args.insert(args.end(), {"-t", exact_decimal(duration_secs)});
  // The pan works on the separate channels, before "-ac 1" folds them into one; after the fold the
  // LTC could no longer be taken out.
  if (pan) args.insert(args.end(), {"-af", *pan});
  append_output(args, out_path);
  auto out = process::run({.program = paths::resolve_sidecar_path("ffmpeg"), .args = args,
                           .time_limit = extraction_limit(duration_secs)});
  if (!out.ok()) {
    std::string cause = out.outcome == process::Outcome::could_not_start ? out.start_error : stderr_head(out);
    return fail(fmt::format("{} FFmpeg downsample of {} native WAV failed for {}: {}", "[RAW SDK]", kind, path, cause));
  }
  logf("[SYNC EXTRACT]", "mode=A method={} file={} native_wav={} samples={} offset={:.3f}s dur={:.3f}s",
       raw_extract_method_label(kind), path, *wav, samples_written(out_path), start_secs, duration_secs);
  return {};
}

}  // namespace

// Rounding down keeps pre from passing the wanted start, and fine takes up the remainder, so the
// two add up to it. 12.3456 s gives pre 2.345 and fine 10.0006; 4 s gives pre 0 and fine 4.
SeekSplit split_seek(double start_secs) {
  SeekSplit s;
  s.pre = std::floor(std::max(start_secs - 10.0, 0.0) * 1000.0) / 1000.0;
  s.fine = start_secs - s.pre;
  return s;
}

Result<void> extract_sync_pcm(const std::string& path, const std::string& out_path, double start_secs,
                              double duration_secs) {
  if (auto kind = ltc::raw_kind_of(path)) return extract_raw_clip(*kind, path, out_path, start_secs, duration_secs);

  // Always name the stream: ffmpeg's own pick may be another (or an undecodable) stream than
  // the one the LTC exclusion was worked out for.
  auto streams = cached_audio_streams(path);
  bool found = false;
  uint32_t stream = widest_decodable_stream(streams, &found);
  std::optional<std::string> pan;
  // With no decodable stream the exclusion is skipped and stream 0 is still asked for, which
  // leaves the error to ffmpeg.
  if (found && !lookup_ltc_channels(path).empty()) {
    // The choice may name another stream than the one asked about. Stream and pan must be taken
    // over together, as the pan's channel numbers belong to that stream.
    if (auto choice = exclude_ltc_from_stream(path, stream)) {
      stream = choice->stream;
      pan = choice->pan;
    }
  }
  auto args = seek_args(start_secs, path, {});
  args.insert(args.end(), {"-t", exact_decimal(duration_secs), "-map", fmt::format("0:a:{}", stream)});
  if (pan) args.insert(args.end(), {"-af", *pan});
  append_output(args, out_path);
  auto out = process::run({.program = paths::resolve_sidecar_path("ffmpeg"), .args = args,
                           .time_limit = extraction_limit(duration_secs)});
  // A process that never started has no stderr to quote, so its start error is reported instead.
  if (out.outcome == process::Outcome::could_not_start) return fail("Failed to run FFmpeg: " + out.start_error);
  if (!out.ok()) return fail("FFmpeg failed: " + stderr_head(out));
  logf("[SYNC EXTRACT]", "mode=A method=ffmpeg file={} samples={} offset={:.3f}s dur={:.3f}s", path,
       samples_written(out_path), start_secs, duration_secs);
  return {};
}

Result<std::vector<double>> read_pcm_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("Failed to read PCM: " + files::os_error_text(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("Failed to read PCM: " + files::os_error_text(errno));
  std::vector<double> out(bytes.size() / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // Low byte first: bytes 00 C0 join to 0xC000, which is -16384 as a signed value and -0.5 after
  // the division. Reading through unsigned char keeps a low byte above 0x7F from spreading its
  // sign into the high one.
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8))) / 32768.0;
  return out;
}

// Only audio streams are listed, so the index counts audio streams alone and fits a "0:a:N" map.
// Streams passed over still count.
Result<uint32_t> probe_sync_audio_streams(const std::string& path) {
  auto out = process::run({.program = paths::resolve_sidecar_path("ffprobe"),
                           .args = {"-v", "quiet", "-analyzeduration", "100M", "-probesize", "100M",
                                    "-print_format", "json", "-select_streams", "a", "-show_entries",
                                    "stream=codec_name", "file:" + path},
                           .time_limit = 60s});
  if (out.outcome == process::Outcome::could_not_start) return fail("FFprobe failed: " + out.start_error);
  if (!out.ok()) return fail("FFprobe failed: " + (out.outcome == process::Outcome::exited ? out.err_text() : out.describe()));
  // The last argument turns exceptions off; broken JSON comes back as a discarded value, tested
  // next.
  auto doc = nlohmann::json::parse(out.out, nullptr, false);
  if (doc.is_discarded()) return fail("FFprobe JSON parse failed: invalid JSON");
  auto it = doc.find("streams");
  if (it == doc.end() || !it->is_array()) return 0u;
  for (uint32_t i = 0; i < it->size(); ++i) {
    const auto& s = (*it)[i];
    if (!s.is_object()) continue;
    auto name = s.find("codec_name");
    if (name == s.end() || !name->is_string()) continue;
    if (broll::probe_text_is_known(name->get_ref<const std::string&>())) return i;
  }
  return 0u;
}

}  // namespace tobrel::sync
