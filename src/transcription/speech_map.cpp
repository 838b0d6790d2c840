/*
 * Measures an interview's audio with three ffmpeg passes and turns their text reports into
 * labelled stretches of time. The mean level comes first because the thresholds of both later
 * readings are set from it. Parsed silences and quiet runs then mark a row of one-second labels,
 * and equal neighbours merge into entries on the interview clock. The finished map is also written
 * to the log as a table.
 */
#include "transcription/speech_map.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "commands/metadata/ffprobe_reader.hpp"
#include "process/ffprobe_run.hpp"
#include "commands/metadata/output_names.hpp"
#include "timebase/timebase.hpp"
#include "common/log.hpp"
#include "common/text_parse.hpp"
#include "process/process.hpp"

namespace tobrel::transcription {

namespace {

using namespace std::chrono_literals;

constexpr const char* k_tag = "[SPEECH_MAP]";
constexpr double k_min_quiet_secs = 2.0;
// Far beyond any recording; keeps a wrong duration from the page from asking for a label per
// second of years.
constexpr double k_max_map_secs = 30.0 * 24 * 3600;
// Given to each ffmpeg run separately, not to the three together.
constexpr auto k_pass_limit = 60min;

// Passes trimmed views into text, so f must copy what it keeps. Empty text, or text ending in a
// line break, gives a last empty line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    f(trim_blank(text.substr(at, end - at)));
    at = end + 1;
  }
}

// The first blank-separated word after marker in line, as a number.
std::optional<double> number_after(std::string_view line, std::string_view marker) {
  // Reads "silence_end: 12.5 | silence_duration: 3" as 12.5 for the marker "silence_end:". With no
  // blank after the word, find_first_of gives npos and the whole rest is parsed.
  const size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim_blank(line.substr(at + marker.size()));
  const size_t blank = rest.find_first_of(" \t\r");
  return parse_f64(rest.substr(0, blank));
}

// With "{}" fmt writes the shortest digits that read back as the same double, so the filter gets
// its threshold unrounded.
std::string plain_number(double v) { return fmt::format("{}", v); }

// The rate the speech map's log labels its times at.
constexpr timebase::Rate k_log_rate{24, 1};

// Matches the names that speech_map_entries writes; a name changed there but not here falls
// through to the question mark.
const char* icon_for(std::string_view classification) {
  if (classification == "subject_speech") return "🟢";
  if (classification == "silence") return "⚫";
  if (classification == "likely_interviewer") return "🟡";
  if (classification == "production_noise") return "🔴";
  return "❓";
}


// The null output discards the decoded sound, so a pass yields only what its filter prints.
process::Output pass(const std::string& path, std::string filter) {
  return media::run_ffmpeg({"-i", media::ffmpeg_input_url(path), "-af", std::move(filter), "-f", "null", "-"},
                           k_pass_limit, media::FfmpegLog::filter_reports);
}

}  // namespace

// The first line holding the marker settles the answer, even when its number cannot be read. A
// mean that is not finite gives nothing, since thresholds cannot be set relative to it.
std::optional<double> parse_mean_volume(std::string_view log_text) {
  std::optional<double> mean;
  bool found = false;
  for_each_line(log_text, [&](std::string_view line) {
    if (found) return;
    const size_t at = line.find("mean_volume:");
    if (at == std::string_view::npos) return;
    found = true;
    // 12 is the length of "mean_volume:"; the " dB" suffix must go before the rest can parse as a
    // number.
    std::string_view rest = trim_blank(line.substr(at + 12));
    if (rest.ends_with(" dB")) rest.remove_suffix(3);
    auto v = parse_f64(trim_blank(rest));
    if (v && std::isfinite(*v)) mean = v;
  });
  return mean;
}

// A start waits until an end arrives, and a second start replaces the first. A start still waiting
// when the text ends adds no span.
std::vector<TimeSpan> parse_silences(std::string_view log_text) {
  std::vector<TimeSpan> spans;
  // A flag beside the value, not an optional: GCC 12 misreads the optional as uninitialized here.
  double pending = 0;
  bool have_pending = false;
  for_each_line(log_text, [&](std::string_view line) {
    if (line.find("silence_start:") != std::string_view::npos) {
      if (auto v = number_after(line, "silence_start:")) {
        pending = *v;
        have_pending = true;
      }
    } else if (line.find("silence_end:") != std::string_view::npos) {
      auto v = number_after(line, "silence_end:");
      if (v && have_pending) {
        spans.push_back({pending, *v});
        have_pending = false;
      }
    }
  });
  return spans;
}

// A time line applies to the levels after it until the next one; a level read before any time is
// dropped.
std::vector<LevelSample> parse_levels(std::string_view text) {
  std::vector<LevelSample> samples;
  std::optional<double> now;
  constexpr std::string_view k_level_key = "lavfi.astats.Overall.RMS_level=";
  for_each_line(text, [&](std::string_view line) {
    if (line.find("pts_time:") != std::string_view::npos) {
      if (auto t = number_after(line, "pts_time:")) now = t;
    } else if (line.find(k_level_key) != std::string_view::npos) {
      // 10 is the length of "RMS_level=", which ends the longer key matched above.
      auto level = parse_f64(trim_blank(line.substr(line.find("RMS_level=") + 10)));
      if (level && now) samples.push_back({*now, *level});
    }
  });
  return samples;
}

std::vector<TimeSpan> quiet_runs(const std::vector<LevelSample>& samples, double cutoff_db) {
  std::vector<TimeSpan> runs;
  std::optional<double> run_start;
  // Call it only with a run open, since it reads run_start. A run lasts up to the first louder
  // sample: quiet from 3.0 and loud at 5.0 is exactly 2 s and kept, loud at 4.9 is dropped.
  auto close = [&](double end) {
    if (end - *run_start >= k_min_quiet_secs) runs.push_back({*run_start, end});
    run_start.reset();
  };
  for (const LevelSample& s : samples) {
    // The second test matters when the cutoff is itself minus infinity, as a volume ratio of 0
    // makes it: digital silence is not below that, yet still counts as quiet.
    const bool quiet = s.level_db < cutoff_db || s.level_db == -std::numeric_limits<double>::infinity();
    if (quiet && !run_start) run_start = s.time_secs;
    else if (!quiet && run_start) close(s.time_secs);
  }
  if (run_start) close(samples.back().time_secs + 1.0);
  return runs;
}

std::vector<SpeechMapEntry> speech_map_entries(double interview_start_secs, double duration_secs,
                                               const std::vector<TimeSpan>& silences,
                                               const std::vector<TimeSpan>& quiet) {
  enum Label : uint8_t { speech, silence, interviewer };
  // Rounds up, so 61.2 s gets 62 labels and the last entry ends at second 62. A duration that is
  // negative or not finite gives no entries.
  const double seconds = std::isfinite(duration_secs) ? std::clamp(std::ceil(duration_secs), 0.0, k_max_map_secs) : 0.0;
  const size_t n = static_cast<size_t>(seconds);
  std::vector<Label> labels(n, speech);
  // Marks every second the span touches, the one holding its end included: 3.4 to 6.1 marks 3, 4,
  // 5 and 6. The limits keep the index inside labels, and the early return for n of 0 keeps n - 1
  // from wrapping round.
  auto over = [&](const TimeSpan& span, auto&& mark) {
    if (n == 0 || !std::isfinite(span.start_secs) || !std::isfinite(span.end_secs)) return;
    const double first = std::max(0.0, std::trunc(span.start_secs));
    const double last = std::min(static_cast<double>(n - 1), std::trunc(span.end_secs));
    for (double s = first; s <= last; s += 1.0) mark(labels[static_cast<size_t>(s)]);
  };
  // Silence overwrites any label, while quiet replaces speech alone, which is what lets silence
  // win where they overlap.
  for (const auto& span : silences) over(span, [](Label& l) { l = silence; });
  for (const auto& span : quiet) over(span, [](Label& l) { if (l == speech) l = interviewer; });

  // Indexed by Label, so the names must keep the order of the enum.
  static constexpr const char* k_names[] = {"subject_speech", "silence", "likely_interviewer"};
  std::vector<SpeechMapEntry> entries;
  // j always ends past i, so the loop advances, and each entry starts where the last one ended,
  // leaving no gaps.
  for (size_t i = 0; i < n;) {
    size_t j = i;
    while (j < n && labels[j] == labels[i]) ++j;
    entries.push_back({interview_start_secs + static_cast<double>(i), interview_start_secs + static_cast<double>(j),
                       k_names[labels[i]]});
    i = j;
  }
  return entries;
}

// Only the heading and closing rule carry the tag, followed by a space; build_speech_map relies on
// that form when it splits the table.
std::string speech_map_table(const SpeechMap& map) {
  std::string out = fmt::format("\n{} ════════ Speech Map: {} ════════\n", k_tag, map.interview_id);
  for (const auto& e : map.entries) {
    out += fmt::format("  {} {} → {} ({:.0f}s) — {}\n", icon_for(e.classification), timebase::label_of_secs(e.start_secs, k_log_rate),
                       timebase::label_of_secs(e.end_secs, k_log_rate), e.end_secs - e.start_secs, e.classification);
  }
  out += std::string(k_tag) + " ";
  for (int i = 0; i < 36; ++i) out += "═";
  out += "\n\n";
  return out;
}

Result<SpeechMap> build_speech_map(const SpeechMapRequest& r) {
  struct stat st {};
  if (::stat(r.audio_path.c_str(), &st) != 0) return fail(fmt::format("Audio file not found: {}", r.audio_path));

  auto volume = pass(r.audio_path, "volumedetect");
  if (volume.outcome == process::Outcome::could_not_start)
    return fail(fmt::format("Failed to run volumedetect: {}", volume.start_error));
  // A pass that started but reported no mean is caught here, before the other two are run.
  const auto mean = parse_mean_volume(volume.err_text());
  if (!mean) return fail("Could not parse mean_volume from FFmpeg volumedetect output");
  logf(k_tag, "Mean RMS: {:.1f} dB for {}", *mean, r.interview_id);

  // 20 dB below the mean is a tenth of its amplitude: a mean of -23 dB sets the noise level to -43
  // dB.
  auto silence = pass(r.audio_path, fmt::format("silencedetect=noise={}dB:d={}", plain_number(*mean - 20.0),
                                                plain_number(r.silence_threshold_secs)));
  if (silence.outcome == process::Outcome::could_not_start)
    return fail(fmt::format("Failed to run silencedetect: {}", silence.start_error));
  const auto silences = parse_silences(silence.err_text());
  logf(k_tag, "Found {} silent regions", silences.size());

  // reset=1 restarts the statistics at each frame, so a level describes one frame and not the
  // recording so far; file=- sends the report to standard output.
  auto levels = pass(r.audio_path,
                     "astats=metadata=1:reset=1,ametadata=print:key=lavfi.astats.Overall.RMS_level:file=-");
  if (levels.outcome == process::Outcome::could_not_start)
    return fail(fmt::format("Failed to run volume analysis: {}", levels.start_error));
  // Turns an amplitude ratio into decibels: 0.45 is about -6.9 dB, so a mean of -23 dB gives a
  // cutoff near -29.9 dB.
  const double cutoff = *mean + 20.0 * std::log10(r.volume_threshold_pct);
  // Both streams are read, so the report is found on either; the line break keeps the last log
  // line from running into the first report line.
  const auto quiet = quiet_runs(parse_levels(levels.err_text() + "\n" + levels.out_text()), cutoff);
  logf(k_tag, "Found {} low-volume regions (cutoff {:.1f} dB)", quiet.size(), cutoff);

  // Filled by position: the numeric fields are all doubles, so a changed order in SpeechMap would
  // still compile and mix up the values.
  SpeechMap map{r.interview_id, *mean, r.silence_threshold_secs, r.volume_threshold_pct,
                speech_map_entries(r.interview_start_secs, r.duration_secs, silences, quiet), r.duration_secs};
  // One log line per table line, so no line of another thread lands inside the table's lines.
  const std::string table = speech_map_table(map);
  std::string_view rest = table;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Cuts the tag and the space after it, because log_line is given the tag separately.
    if (line.starts_with(k_tag)) log_line(k_tag, line.substr(std::string_view(k_tag).size() + 1));
    else log_line("", line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return map;
}

}  // namespace tobrel::transcription
