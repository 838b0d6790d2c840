/*
 * Turns a media file's sound into samples held in a cache, and measures the lag between two such
 * runs. The extraction picks an input (a WAV made from camera RAW, or one named audio stream), has
 * ffmpeg write raw 16-bit samples to a temporary file, reads them back and deletes that file. The
 * cache entry doubles as the record of the attempt, so success and failure both have to leave one
 * behind. The measuring functions hold no state of their own; one of them works through a spectra
 * store that the caller passes in.
 */
#include "sync/mst_audio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/files.hpp"
#include "common/log.hpp"
#include "ltc/media_links.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"
#include "sync/listening.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::sync {

namespace {

// Fills the cache entry for a failed extraction: it is not tried again in this call (the cache
// lives for one sync call, so the next sync tries again).
bool failed(MstAudioCache& cache, const std::string& path, const std::filesystem::path& out, std::string* why,
            std::string reason) {
  // The error code overload keeps a failed delete from throwing. The path is empty when no
  // temporary file could be made, and then there is nothing to delete.
  std::error_code ec;
  std::filesystem::remove(out, ec);
  // The empty entry is what stops a second attempt: the next call for this path finds it, returns
  // false at once and leaves why untouched.
  cache[path] = {};
  if (why) *why = std::move(reason);
  return false;
}

// What ffmpeg's failure says, in one line.
std::string ffmpeg_failure_text(const process::Output& run) {
  // This text alone is the answer when ffmpeg did not exit by itself, since its error output need
  // not explain such an end.
  std::string text = "ffmpeg " + run.describe();
  if (run.outcome != process::Outcome::exited) return text;
  // Its last line says why; the lines before it describe the input.
  std::string tail = run.err_tail(400);
  // Keeps what follows the last newline: "a\nb" becomes "b". Without a newline the whole tail
  // stays.
  if (auto nl = tail.find_last_of('\n'); nl != std::string::npos) tail.erase(0, nl + 1);
  return tail.empty() ? text : text + ": " + tail;
}

}  // namespace

// Each return after the cache lookup must go through failed() or fill the entry at the end,
// otherwise the same file would be extracted again within the call.
bool extract_mst_audio(const media::FileMetadata& file, MstAudioCache& cache, double cap_secs, std::string* why) {
  if (auto it = cache.find(file.path); it != cache.end()) return !it->second.empty();
  // A name of its own per extraction: several groups may sync at once in one process.
  auto out = files::unique_temp_file("v2_mst_", ".raw");
  // There is no file to clean up yet, so an empty path is passed on.
  if (!out) return failed(cache, file.path, {}, why, out.error());
  // At least one second is asked for, also when the duration is 0, and at most cap_secs: with a
  // cap of 300, a 4000 s file gives 300 and a 0.4 s file gives 1. The same number sets -t, the
  // time limit and the length check below.
  const double cap = std::min(std::max(file.duration_secs, 1.0), cap_secs);
  const bool cap_hit = file.duration_secs > cap_secs;
  const auto cap_text = fmt::format("{:.3f}", cap);
  std::vector<std::string> args = {"-y"};
  auto kind = ltc::raw_kind_of(file.path);
  std::string wav;
  if (kind) {
    logf("[BF SYNC MST]", "EXTRACT REQ {} | path={} | kind={} | file.duration_secs={:.3f} | cap={}s | clip_duration_used={:.3f} | cap_hit={} | route=raw_sdk",
         file.filename, file.path, *kind, file.duration_secs, cap_secs, cap, cap_hit);
    auto made = ltc::raw_audio_wav(*kind, file.path);
    if (!made) return failed(cache, file.path, *out, why, made.error());
    wav = *made;
    // Placed after -i, -t limits what is written. The "file:" prefix keeps ffmpeg from reading a
    // colon in the path as a protocol name.
    args.insert(args.end(), {"-i", "file:" + wav, "-t", cap_text});
    if (auto pan = raw_wav_ltc_pan(file.path, wav)) args.insert(args.end(), {"-af", *pan});
  } else {
    // A picture with no sound track has nothing to be heard: no failure to name.
    if (ltc::probed_without_audio(file.path)) return failed(cache, file.path, *out, nullptr, {});
    // The stream and its filter are chosen together, so the pan that leaves out LTC is applied to
    // the stream it was worked out for.
    const AudioInputChoice choice = choose_audio_input(file.path, std::nullopt);
    logf("[BF SYNC MST]", "EXTRACT REQ {} | path={} | file.duration_secs={:.3f} | cap={}s | clip_duration_used={:.3f} | cap_hit={} | audio_stream_idx={}",
         file.filename, file.path, file.duration_secs, cap_secs, cap, cap_hit, choice.map_stream);
    args.insert(args.end(), {"-i", "file:" + file.path, "-map", fmt::format("0:a:{}", choice.map_stream), "-t", cap_text});
    if (choice.filter) args.insert(args.end(), {"-af", *choice.filter});
  }
  // Mono s16le is two bytes per sample, which the byte count below relies on, and the rate written
  // here has to stay equal to k_mst_rate.
  args.insert(args.end(), {"-ac", "1", "-ar", "1000", "-f", "s16le", "file:" + out->string()});
  // The limit grows with the audio asked for: 420 s for a 300 s extraction, 10920 s for three
  // hours.
  auto run = process::run({.program = paths::resolve_sidecar_path("ffmpeg"), .args = args,
                           .time_limit = std::chrono::seconds(120 + static_cast<int>(cap))});
  if (!run.ok()) return failed(cache, file.path, *out, why, ffmpeg_failure_text(run));

  // An unreadable length counts as 0 here. These figures only feed the log; the samples themselves
  // come from read_pcm_file.
  const uint64_t bytes = paths::file_length(*out).value_or(0);
  const uint64_t samples = bytes / 2;
  const double extracted = static_cast<double>(samples) / k_mst_rate;
  // A length more than half a second off is logged but is not a failure: a track shorter than its
  // file still gives usable samples.
  const bool matches = std::fabs(extracted - cap) < 0.5;
  if (kind) {
    auto label = raw_extract_method_label(*kind);
    logf("[BF SYNC MST]", "EXTRACT OK  {} | bytes={} | samples={} | extracted_secs={:.3f} | matches_request={} | route={}",
         file.filename, bytes, samples, extracted, matches, label);
    logf("[SYNC EXTRACT]", "mode=B method={} file={} native_wav={} samples={} dur={:.3f}s", label, file.path, wav, samples, extracted);
  } else {
    logf("[BF SYNC MST]", "EXTRACT OK  {} | bytes={} | samples={} | extracted_secs={:.3f} | matches_request={}",
         file.filename, bytes, samples, extracted, matches);
    logf("[SYNC EXTRACT]", "mode=B method=ffmpeg file={} samples={} dur={:.3f}s", file.path, samples, extracted);
  }
  auto pcm = read_pcm_file(out->string());
  if (!pcm) return failed(cache, file.path, *out, why, pcm.error());
  std::error_code ec;
  std::filesystem::remove(*out, ec);
  // Sound that was read but holds no samples also ends as an empty entry and false, with why left
  // unset because nothing failed.
  auto& entry = cache[file.path];
  entry = std::move(*pcm);
  return !entry.empty();
}

PhatPeak phat_measure(std::span<const double> a, std::span<const double> b, double sample_rate,
                      std::optional<LagWindow> window) {
  std::vector<std::string> debug;
  return gcc_phat_peak(gcc_phat_prepare(a, b, sample_rate), window, debug);
}

PhatPeak phat_measure(std::span<const double> a, std::span<const double> b, double sample_rate,
                      std::optional<LagWindow> window, PhatSpectra& spectra, const std::string& key_a,
                      const std::string& key_b) {
  std::vector<std::string> debug;
  return gcc_phat_peak(gcc_phat_prepare(a, b, sample_rate, spectra, key_a, key_b), window, debug);
}

}  // namespace tobrel::sync
