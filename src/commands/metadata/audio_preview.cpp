// A few seconds of one track to audition: copy at most the first 180 s at 16 kHz, find where
// the first long silence ends, and cut the preview from the source there.
#include <fmt/format.h>

#include <sstream>

#include "commands/metadata/clip_outputs.hpp"
#include "process/ffprobe_run.hpp"
#include "commands/metadata/media_kind.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/text_parse.hpp"
#include "ltc/media_links.hpp"
#include "paths/paths.hpp"

namespace tobrel::media {

namespace {

using namespace std::chrono_literals;

// The same 180 stands as text after -t in the copy command. Change both together, or the test for
// a capped copy in run_preview goes wrong.
constexpr double k_probe_copy_secs = 180;
// Both the longest preview and the distance from the end to which preview_window pulls back a late
// start.
constexpr double k_preview_secs = 10;
// A WAV header with ffmpeg's LIST chunk is under this; a file no larger holds no samples.
constexpr uint64_t k_header_bytes = 128;

// Format strings with one {} for the reason. They go through fmt::runtime, so a bad placeholder
// shows up as an exception at run time, not as a compile error.
struct PreviewTexts {
  const char* copy_failed;
  const char* preview_failed;
};

struct PreviewJob {
  // Selector holds the ffmpeg options that pick the sound. Both the probe copy and the final cut
  // use them, so the silence is measured on the same audio that is cut.
  std::string source;  // the file ffmpeg reads (a camera-RAW clip's cached WAV)
  std::vector<std::string> selector;
  fs::path preview;
  PreviewTexts texts;
  double default_start = 0;
};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs ffmpeg three times: copy, silence search, cut. The result is written under a partial name
// and published last, so a failed run leaves the preview path untouched.
Result<std::string> run_preview(const PreviewJob& job) {
  fs::path temp = partial_sibling(job.preview);
  // The name must end in .wav, since ffmpeg picks the output format from it.
  temp.replace_filename(temp.filename().string() + ".probe.wav");
  std::error_code ec;
  auto drop_temp = [&] { fs::remove(temp, ec); };

  // Mono at 16 kHz keeps the copy small, and its fixed byte rate lets the length be read from the
  // file size below.
  auto copy = run_ffmpeg(with(with({"-y", "-i", ffmpeg_input_url(job.source)}, job.selector),
                              {"-t", "180", "-ar", "16000", "-ac", "1", ffmpeg_input_url(temp.string())}),
                         10min);
  if (copy.outcome == process::Outcome::could_not_start) return fail("FFmpeg extract failed: " + copy.start_error);
  if (!copy.ok()) {
    drop_temp();
    return fail(fmt::format(fmt::runtime(job.texts.copy_failed), ffmpeg_failure_text(copy)));
  }

  // Only a stretch below -40 dB that lasts at least 3 s counts as silence. A run that starts but
  // fails is no error here: without a silence end in its log, the default start applies.
  auto detect = run_ffmpeg({"-i", ffmpeg_input_url(temp.string()), "-af", "silencedetect=noise=-40dB:d=3", "-f", "null", "-"},
                           5min, FfmpegLog::filter_reports);
  if (detect.outcome == process::Outcome::could_not_start) {
    drop_temp();
    return fail("FFmpeg silencedetect failed: " + detect.start_error);
  }
  // A copy that reached the 180 s cap says nothing of where the source ends.
  double probe_secs = static_cast<double>(paths::file_length(temp).value_or(0)) / 32000.0;
  // At 16000 samples of 2 bytes a second, 1,280,000 bytes are 40 s. From 179.5 s up the copy
  // counts as capped, and 0 tells preview_window that the length is unknown.
  if (probe_secs >= k_probe_copy_secs - 0.5) probe_secs = 0;
  PreviewWindow window = preview_window(first_silence_end(detect.err_text()), job.default_start, probe_secs);

  fs::path partial = partial_sibling(job.preview);
  // Cuts from the source, not from the 16 kHz copy, to keep the quality. With -ss after -i, ffmpeg
  // decodes from the beginning and drops what lies before the start.
  auto cut = run_ffmpeg(with(with({"-y", "-i", ffmpeg_input_url(job.source)}, job.selector),
                             {"-ss", fixed_decimals(window.start, 2), "-t", fixed_decimals(window.length, 2), "-ac", "1",
                              "-ar", "48000", "-c:a", "pcm_s16le", ffmpeg_input_url(partial.string())}),
                        5min);
  // Removed before the outcome is tested, so no branch below has to do it.
  drop_temp();
  if (cut.outcome == process::Outcome::could_not_start) return fail("FFmpeg preview extract failed: " + cut.start_error);
  if (!cut.ok()) {
    fs::remove(partial, ec);
    return fail(fmt::format(fmt::runtime(job.texts.preview_failed), ffmpeg_failure_text(cut)));
  }
  // ffmpeg answers success for a start past the end; that is no preview.
  if (paths::file_length(partial).value_or(0) <= k_header_bytes) {
    fs::remove(partial, ec);
    return fail(fmt::format(fmt::runtime(job.texts.preview_failed),
                            fmt::format("no sound from {} s on", fixed_decimals(window.start, 2))));
  }
  if (auto moved = publish_partial(partial, job.preview); !moved)
    return fail(fmt::format(fmt::runtime(job.texts.preview_failed), moved.error()));
  return process::utf8_lossy(job.preview.string());
}

Result<fs::path> previews_folder() {
  auto dir = scratch_folder("tobrel_previews");
  if (!dir) return fail("FFmpeg extract failed: " + dir.error());
  return dir;
}

}  // namespace

// Reads lines such as "silence_end: 12.5 | silence_duration: 4.2" and answers 12.5 from the first
// usable one; later silences do not matter.
std::optional<double> first_silence_end(const std::string& log_text) {
  static constexpr std::string_view marker = "silence_end: ";
  std::istringstream lines(log_text);
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find(marker);
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(line).substr(at + marker.size());
    rest = trim_blank(rest.substr(0, rest.find(' ')));
    auto v = parse_f64(rest);
    // A value that does not parse or is not finite is passed over, and the search goes on with the
    // next line.
    if (!v || !std::isfinite(*v)) continue;
    return std::max(*v, 0.0);
  }
  return std::nullopt;
}

// For a 42 s source, a silence end at 38 moves the start back to 32 for a full 10 s. A 4 s source
// starts at 0 with length 4. With probe_secs 0 neither limit applies.
PreviewWindow preview_window(std::optional<double> silence_end, double default_start, double probe_secs) {
  PreviewWindow w{silence_end.value_or(default_start), k_preview_secs};
  if (probe_secs > 0) {
    if (w.start > probe_secs - k_preview_secs) w.start = std::max(probe_secs - k_preview_secs, 0.0);
    // The lower bound asks for 1 s even when the source is shorter than that.
    w.length = std::clamp(probe_secs - w.start, 1.0, k_preview_secs);
  }
  return w;
}

Result<std::string> extract_audio_preview(const std::string& path, uint32_t track) {
  // Without this test, track - 1 would wrap to 4294967295. Tracks count from 1 and pan channels
  // from 0, so track 3 reads c2.
  if (track == 0) return fail("FFmpeg extract failed: track numbers start at 1");
  auto dir = TOBREL_TRY(previews_folder());
  std::string base = output_base(path, "preview");
  PreviewJob job{path,
                 {"-af", fmt::format("pan=mono|c0=c{}", track - 1)},
                 dir / fmt::format("{}_ch{}_preview.wav", base, track),
                 {"FFmpeg channel extract failed: {}", "FFmpeg preview failed: {}"},
                 30};
  return run_preview(job);
}

Result<std::string> extract_preview_audio(const std::string& path, uint32_t stream_index) {
  auto dir = TOBREL_TRY(previews_folder());
  std::string base = output_base(path, "preview");
  if (auto kind = raw_sdk_kind_for(path)) {
    // The index picks a channel of the clip's WAV here, not a stream, so the selector is a pan
    // filter as in extract_audio_preview.
    auto wav = TOBREL_TRY(ltc::raw_audio_wav(*kind, path));
    PreviewTexts texts = *kind == "braw"  ? PreviewTexts{"FFmpeg BRAW channel extract failed: {}", "FFmpeg BRAW preview failed: {}"}
                         : *kind == "r3d" ? PreviewTexts{"FFmpeg R3D channel extract failed: {}", "FFmpeg R3D preview failed: {}"}
                                          : PreviewTexts{"FFmpeg X-OCN channel extract failed: {}", "FFmpeg X-OCN preview failed: {}"};
    return run_preview({wav,
                        {"-af", fmt::format("pan=mono|c0=c{}", stream_index)},
                        dir / fmt::format("{}_{}_t{}_preview.wav", base, *kind, stream_index),
                        texts,
                        0});
  }
  // The probe's answer, not the requested index, goes into both the map option and the file name,
  // so the name tells which stream was cut.
  uint32_t stream = probe_audio_stream_codecs(path, stream_index);
  return run_preview({path,
                      {"-map", fmt::format("0:a:{}", stream)},
                      dir / fmt::format("{}_vid_s{}_preview.wav", base, stream),
                      {"FFmpeg stream extract failed: {}", "FFmpeg preview failed: {}"},
                      0});
}

}  // namespace tobrel::media
