// Where a clip's sound becomes active inside a span: the span copied at 16 kHz, ffmpeg's
// silencedetect run over the copy, and the end of an opening silence taken as the answer.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

#include "process/ffprobe_run.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/siphash.hpp"
#include "common/text_parse.hpp"
#include "process/process.hpp"
#include "sync/listening.hpp"

namespace tobrel::sync {

namespace {

using namespace std::chrono_literals;

// This is the limit handed to clamp_segment_span, in seconds. The span that comes back, not the
// one the caller asked for, drives the seek, the scan's name and the result.
constexpr double k_longest_scan_secs = 180;
// The scan WAV's header; a copy no larger than this holds no samples.
constexpr uint64_t k_min_scan_bytes = 45;
// A span "opens with silence" when its first silence begins this close to its start.
constexpr double k_opening_silence_secs = 0.5;

// A raw clip's message carries the tag and the raw kind, so a failure there can be told from one
// on the plain ffmpeg route.
std::string scan_error(const std::optional<std::string>& kind, const std::string& path, const std::string& m) {
  if (kind) return fmt::format("{} {} audio activity scan failed for {}: {}", "[RAW SDK]", *kind, path, m);
  return fmt::format("Audio activity scan failed for {}: {}", path, m);
}

// Some(2.345), Some(0.0) or None: how the log line shows an optional number.
std::string optional_text(const std::optional<double>& v) {
  if (!v) return "None";
  std::string s = fmt::format("{}", *v);
  // A whole number prints without a point, so 2 becomes "Some(2.0)". A text that already has a
  // point or an exponent stays as it is, and so do infinities and NaN.
  if (std::isfinite(*v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return "Some(" + s + ")";
}

}  // namespace

// Only the first occurrence of the marker counts, and the number ends at the first character that
// is not a digit, sign or point: "silence_end: 3.2 | silence_duration: 3.2" gives 3.2.
std::optional<double> parse_number_after(std::string_view line, std::string_view marker) {
  size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + marker.size());
  size_t n = 0;
  while (n < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[n])) || rest[n] == '+' || rest[n] == '-' ||
                             rest[n] == '.'))
    ++n;
  return parse_f64(trim_blank(rest.substr(0, n)));
}

// Keeps the first start and the first end in the report and stops reading once it has both. Either
// may stay empty: sound throughout gives neither.
SilenceFacts first_silence(std::string_view report) {
  SilenceFacts f;
  size_t from = 0;
  while (from <= report.size() && !(f.silence_start && f.silence_end)) {
    size_t nl = report.find('\n', from);
    std::string_view line = report.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    // Without a further newline, from moves past the end of the report, which ends the loop after
    // the last line.
    from = nl == std::string_view::npos ? report.size() + 1 : nl + 1;
    if (!f.silence_start) {
      // The assignment is the test: a line that gave the start is not searched for an end as well.
      if ((f.silence_start = parse_number_after(line, "silence_start: "))) continue;
    }
    if (!f.silence_end) f.silence_end = parse_number_after(line, "silence_end: ");
  }
  return f;
}

// The midpoint is the answer unless an opening silence with a known end is found. For a span at 10
// s lasting 60 s, a silence from 0 to 4.2 gives 14.2, while one that begins at 8 gives 40. The
// facts count from the start of the span, so start is added here, and the clamp keeps an end past
// the copy inside the span.
double active_time(const SilenceFacts& facts, double start, double duration) {
  double at = start + duration / 2;
  if (facts.silence_start && facts.silence_end && *facts.silence_start <= k_opening_silence_secs &&
      *facts.silence_end > 0 && std::isfinite(*facts.silence_end))
    at = start + *facts.silence_end;
  return std::clamp(at, start, start + duration);
}

Result<double> find_active_audio_start(const std::string& path, double start_in, double duration_in) {
  const SegmentSpan span = clamp_segment_span(start_in, duration_in, k_longest_scan_secs);
  const double start = span.start, duration = span.duration;

  auto raw = raw_audio_of(path);
  // The kind is not known yet, so this error goes back in its own words instead of through
  // scan_error.
  if (!raw) return fail(raw.error());
  const auto& kind = raw->kind;
  // When a raw clip has a WAV of its sound, ffmpeg reads that; otherwise it reads the clip itself.
  const std::string input = raw->wav.value_or(path);

  auto folder = playback_cache_folder();
  if (!folder) return fail(scan_error(kind, path, folder.error()));
  // The process id keeps two processes from sharing a name, and the channel set hash changes the
  // name when another choice of channels would change what is heard.
  const uint64_t key = KeyBytes()
                           .text(path)
                           .millis(start)
                           .millis(duration)
                           .u32(static_cast<uint32_t>(::getpid()))
                           .u64(ltc_channel_set_hash(path))
                           .key();
  // Two identical requests at once name the same scan; each copies into its own sibling.
  const fs::path scan = media::partial_sibling(*folder / fmt::format("scan_{}.wav", hex16(key)));

  const AudioInputChoice choice = choose_audio_input(path, raw->wav);
  // With -ss ahead of -i ffmpeg seeks in the input, and -t after it limits what is written, so the
  // copy's time zero is the span's start.
  std::vector<std::string> args = {"-y", "-ss", media::fixed_decimals(start, 3), "-i", media::ffmpeg_input_url(input),
                                   "-map", fmt::format("0:a:{}", choice.map_stream), "-t",
                                   media::fixed_decimals(duration, 3), "-vn"};
  if (choice.filter) args.insert(args.end(), {"-af", *choice.filter});
  args.insert(args.end(), {"-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", media::ffmpeg_input_url(scan.string())});
  auto copy = media::run_ffmpeg(args, 10min);
  if (auto why = ffmpeg_run_failure(copy)) {
    remove_temp_files({scan});
    return fail(scan_error(kind, path, *why));
  }
  // ffmpeg's header-only WAV carries a LIST chunk, so its size alone does not tell "no samples".
  auto written = files::read_file(scan);
  // The read is tested first, because the two tests after it look into the bytes.
  if (!written || written->size() < k_min_scan_bytes || !wav_has_audio(*written)) {
    remove_temp_files({scan});
    return fail(scan_error(kind, path, "no audio samples in the requested span"));
  }

  // With d=3 a quiet stretch shorter than three seconds is not reported, so a clip that opens with
  // a two-second pause gets the midpoint. The null output decodes the copy and writes nothing; the
  // answer is in the log text.
  auto detect = media::run_ffmpeg({"-i", media::ffmpeg_input_url(scan.string()), "-af", "silencedetect=noise=-40dB:d=3",
                                   "-f", "null", "-"},
                                  5min, media::FfmpegLog::filter_reports);
  // The copy goes before the outcome is looked at, so none of the returns below leaves it behind.
  remove_temp_files({scan});
  if (detect.outcome == process::Outcome::could_not_start)
    return fail(scan_error(kind, path, "FFmpeg silencedetect failed to run: " + detect.start_error));
  if (!detect.ok()) {
    // A run that exited with an error is explained by the opening of its own error text; one that
    // ended otherwise is explained by its outcome.
    std::string cause = detect.outcome == process::Outcome::exited ? media::first_chars(detect.err_text(), 200)
                                                                    : detect.describe();
    return fail(scan_error(kind, path, "silencedetect failed: " + cause));
  }

  const SilenceFacts facts = first_silence(detect.err_text());
  const double at = active_time(facts, start, duration);
  logf("[SLV SIGNAL]", "file={} route={} span=[{:.3f}s +{:.3f}s] silence_start={} silence_end={} active_at={:.3f}s (midpoint={:.3f}s)",
       path, kind.value_or("ffmpeg"), start, duration, optional_text(facts.silence_start),
       optional_text(facts.silence_end), at, start + duration / 2);
  return at;
}

}  // namespace tobrel::sync
