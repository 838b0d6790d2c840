// Waveform strips: a stretch of one file's sound drawn by showwavespic after level
// normalisation, cached as PNG under a key of the request and answered as a data URL.
#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "diagnostics/diagnostics.hpp"
#include "process/ffprobe_run.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/files.hpp"
#include "common/siphash.hpp"
#include "common/text.hpp"
#include "ltc/media_links.hpp"
#include "sync/listening.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::sync {

namespace {

using namespace std::chrono_literals;

// Resampling to 4000 Hz keeps sound up to 2 kHz in the picture. The rate is not part of the cache
// key, so changing it needs a new k_wave_version as well.
constexpr int k_wave_rate = 4000;
// Bumped when the drawing changes, so older pictures are not answered.
constexpr uint32_t k_wave_version = 3;

// Takes exactly "#" and six hex digits. The colour is pasted into the filter graph, where a
// character such as a comma would begin another filter.
bool valid_colour(const std::string& c) {
  if (c.size() != 7 || c[0] != '#') return false;
  for (size_t i = 1; i < 7; ++i)
    if (text::hex_digit_value(c[i]) < 0) return false;
  return true;
}

std::string data_url(const std::string& png) { return "data:image/png;base64," + commands::encode_base64(png); }

}  // namespace

// Checks the request, then looks for a finished picture under the request's key. Only when there
// is none does ffmpeg draw one, into a partial file that is renamed into the cache afterwards.
Result<std::string> inspect_waveform(const WaveformRequest& r) {
  // NaN and infinity become 0 here and 0.05 s for the duration, which is also the shortest stretch
  // drawn.
  const double start = std::isfinite(r.start_secs) ? std::max(r.start_secs, 0.0) : 0.0;
  const double duration = std::isfinite(r.duration_secs) ? std::max(r.duration_secs, 0.05) : 0.05;

  const std::string colour = r.color.value_or(std::string(k_default_wave_colour));
  if (!valid_colour(colour)) return fail(fmt::format("Internal: invalid waveform colour {} — expected #RRGGBB hex.", colour));
  std::optional<std::string> boost;
  // Gain 1 and no gain both leave boost empty and so share one picture. Doubling the amplitude is
  // about 6 dB, hence 2 becomes 6 and 4 becomes 12.
  if (r.gain && *r.gain != 1) {
    if (*r.gain == 2) boost = "6";
    else if (*r.gain == 4) boost = "12";
    else return fail(fmt::format("Internal: invalid waveform gain {} — expected 1, 2 or 4.", *r.gain));
  }
  // The picture is decoded whole by ffmpeg, held in memory and sent as text: keep it sane.
  if (r.width > k_max_inspect_width || r.height > k_max_inspect_height)
    return fail(fmt::format("Internal: invalid waveform size {}x{} — expected at most {}x{}.", r.width, r.height,
                            k_max_inspect_width, k_max_inspect_height));

  // A file replaced under the same name is another file: its size or time names another picture.
  const auto stamp = files::file_stamp(r.path).value_or(files::FileStamp{});
  KeyBytes k;
  // Whatever varies the picture from request to request has to enter the key, or one request would
  // be answered with another's picture. The flag for the boost goes in ahead of its optional text.
  k.text(r.path).u64(stamp.size).u64(static_cast<uint64_t>(stamp.mtime_ns)).millis(start).millis(duration).u32(r.width).u32(r.height).text(colour).u64(boost ? 1 : 0);
  if (boost) k.text(*boost);
  // The LTC channels decide which sound is left to draw, so a file whose channels become known
  // later gets a new key.
  k.u64(ltc_channel_set_hash(r.path)).u32(k_wave_version);
  auto folder = media::scratch_folder("tobrel_wave_cache");
  if (!folder) return fail(fmt::format("waveform render failed for {}: {}", r.path, folder.error()));
  const fs::path picture = *folder / fmt::format("wf_{}.png", hex16(k.key()));
  // Pictures are renamed into place whole, so any non-empty file at the name is a finished one.
  if (auto bytes = files::read_file(picture); bytes && !bytes->empty()) return data_url(*bytes);

  // The boost stands after dynaudnorm, which would otherwise level it out again. A width or height
  // of 0 is drawn as 1.
  const std::string filter =
      fmt::format("aresample={},aformat=channel_layouts=mono,dynaudnorm=f=150:g=15,{}showwavespic=s={}x{}:colors={}",
                  k_wave_rate, boost ? fmt::format("volume={}dB,", *boost) : "", std::max(r.width, 1u),
                  std::max(r.height, 1u), colour);
  // Drawing under a sibling name keeps a run that breaks off from leaving half a picture where the
  // cache lookup reads.
  const fs::path partial = media::partial_sibling(picture);
  const std::string out_url = media::ffmpeg_input_url(partial.string());

  process::Output out;
  if (ltc::raw_kind_of(r.path)) {
    const fs::path raw = temp_raw_path("inspect_wave");
    // This call already applies the start and duration, so the ffmpeg run below draws the whole
    // temporary file. Its format options repeat the sync PCM format, because headerless samples
    // cannot describe themselves.
    if (auto pcm = extract_sync_pcm(r.path, raw.string(), start, duration); !pcm) {
      remove_temp_files({raw});
      return fail(pcm.error());
    }
    out = media::run_ffmpeg({"-y", "-f", "s16le", "-ar", "8000", "-ac", "1", "-i", media::ffmpeg_input_url(raw.string()),
                             "-filter_complex", filter, "-frames:v", "1", out_url},
                            5min);
    // Removed before the outcome is looked at, so a failed drawing does not leave the samples
    // behind either.
    remove_temp_files({raw});
    if (out.outcome == process::Outcome::could_not_start)
      return fail("FFmpeg showwavespic (RAW) failed to run: " + out.start_error);
  } else {
    const AudioInputChoice choice = choose_audio_input(r.path, std::nullopt);
    // The choice's own filter comes first, while the channels are still apart; the shared filter
    // then folds them to mono. The output is labelled so that "-map" can name it.
    const std::string graph = fmt::format("[0:a:{}]{}{}[wv]", choice.map_stream,
                                          choice.filter ? *choice.filter + "," : "", filter);
    // Seek and length stand before "-i", so they limit what is read from the input, not the
    // one-frame output.
    out = media::run_ffmpeg({"-y", "-ss", media::fixed_decimals(start, 3), "-t", media::fixed_decimals(duration, 3), "-i",
                             media::ffmpeg_input_url(r.path), "-filter_complex", graph, "-map", "[wv]", "-frames:v",
                             "1", out_url},
                            5min);
    if (out.outcome == process::Outcome::could_not_start)
      return fail("FFmpeg showwavespic failed to run: " + out.start_error);
  }
  if (!out.ok()) {
    remove_temp_files({partial});
    std::string cause = out.outcome == process::Outcome::exited ? media::first_chars(out.err_text(), 240) : out.describe();
    return fail(fmt::format("waveform render failed for {}: {}", r.path, cause));
  }
  auto png = files::read_file(partial);
  if (!png) {
    remove_temp_files({partial});
    return fail("Failed to read inspect waveform PNG: " + png.error());
  }
  // A rename that fails costs only the cache entry: the bytes are already in memory and are still
  // answered. An empty file is not moved to the cache name.
  if (png->empty() || !media::publish_partial(partial, picture)) remove_temp_files({partial});
  return data_url(*png);
}

}  // namespace tobrel::sync
