/*
 * Checks the speaker label of transcript lines against the loudness of the recorder's channels.
 * ffmpeg measures each file in 250 ms windows, and every usable line averages the windows it
 * covers into one level per channel. The channel pair whose level difference best separates the
 * two labelled groups then serves as the yardstick, and lines lying clearly on the other side are
 * reported as disagreements. A stage with too little evidence ends the run with a reason in the
 * report's skipped field. Only the measured profiles outlive a call, in a cache behind a mutex.
 */
#include "diarize/crosscheck.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "commands/metadata/audio_tracks.hpp"
#include "process/ffprobe_run.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/log.hpp"
#include "common/text_parse.hpp"
#include "transcription/interview_audio.hpp"

namespace tobrel::diarize {

namespace {

using namespace std::chrono_literals;

// Two special levels run through the code: minus infinity is a measured silence, NaN means the
// window has no reading for that channel. has_level accepts the first and refuses the second.
constexpr double k_inf = std::numeric_limits<double>::infinity();
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
// Used only in the cache key. It must change together with the 12000 samples at 48000 Hz in
// measure_profile and the factor 4.0 in crosscheck_speakers.
constexpr uint32_t k_window_ms = 250;
constexpr double k_min_line_secs = 0.75;
constexpr size_t k_min_windows = 3;
constexpr double k_reference_drop_db = 10.0;
constexpr size_t k_min_scored_lines = 20;
constexpr size_t k_min_class_lines = 10;
constexpr size_t k_neighbour_reach = 15;
constexpr double k_separation_floor = 0.5;
constexpr double k_min_spread_db = 0.5;
constexpr auto k_profile_limit = 60min;

constexpr const char* k_no_lines = "there is no transcript to check";
constexpr const char* k_unreadable =
    "none of this interview's audio could be read — the media is offline or unreadable, so the speaker labels were "
    "left exactly as they are";
constexpr const char* k_single_mic =
    "this interview was recorded on a single microphone — there is no second channel to compare it against, so the "
    "speaker labels were left exactly as they are";
constexpr const char* k_too_few =
    "too few transcript lines could be measured against the audio to learn anything reliable — the speaker labels "
    "were left exactly as they are";
constexpr const char* k_same_signal =
    "no two of this recorder's channels tell the speakers apart — they carry the same signal, so there is nothing to "
    "cross-check and the speaker labels were left exactly as they are";

// --- profiles ---------------------------------------------------------------------------

struct ProfileCache {
  std::mutex mutex;
  // None: the file could not be read, and is not tried again in this run.
  std::map<std::pair<std::string, uint32_t>, std::optional<LoudnessProfile>> entries;
};
ProfileCache& profile_cache() {
  static ProfileCache cache;
  return cache;
}

std::optional<LoudnessProfile> measure_profile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Each block of 12000 samples at 48000 Hz is one 250 ms window. p=0 leaves the last block short
  // instead of padding it with silence, reset=1 starts the statistics afresh per block, and file=-
  // prints them to the standard output that parse_loudness_profile reads.
  const std::string filter = fmt::format(
      "aresample={},asetnsamples=n={}:p=0,astats=metadata=1:reset=1:measure_perchannel=RMS_level:measure_overall=none,"
      "ametadata=print:file=-",
      48000, 12000);
  const auto out = media::run_ffmpeg({"-nostats", "-v", "info", "-i", media::ffmpeg_input_url(path), "-map", "0:a:0",
                                      "-af", filter, "-f", "null", "-"},
                                     k_profile_limit, media::FfmpegLog::filter_reports);
  if (!out.ok()) {
    logf("[DIARIZE]", "no loudness profile of {}: {}", path, out.describe());
    return std::nullopt;
  }
  LoudnessProfile profile = parse_loudness_profile(out.out_text());
  if (profile.empty()) return std::nullopt;
  return profile;
}

// --- shared computations ----------------------------------------------------------------

bool has_level(const std::vector<double>& window, size_t c) { return c < window.size() && !std::isnan(window[c]); }

// Averages power, not decibels, so loud windows dominate: -20 and -40 dB become 0.01 and 0.0001,
// mean 0.00505, or about -23 dB rather than -30. One window without a reading for the channel
// makes the whole result NaN.
double energy_mean_level(const std::vector<const std::vector<double>*>& windows, size_t c) {
  double sum = 0.0;
  for (const auto* w : windows) {
    if (!has_level(*w, c)) return k_nan;
    const double level = (*w)[c];
    sum += level == -k_inf ? 0.0 : std::pow(10.0, level / 10.0);
  }
  const double mean = sum / static_cast<double>(windows.size());
  return mean <= 0.0 ? -k_inf : 10.0 * std::log10(mean);
}

// A value that is not a number has no place in an order and is left out.
double median(std::vector<double> values) {
  std::erase_if(values, [](double v) { return std::isnan(v); });
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Median absolute deviation, scaled by 1.4826 to match a standard deviation on normal data, so a
// few outliers barely move it. The floor keeps later divisions from blowing up when values are
// nearly identical.
double robust_spread(const std::vector<double>& values, double centre) {
  std::vector<double> deviations;
  deviations.reserve(values.size());
  for (double v : values) deviations.push_back(std::fabs(v - centre));
  return std::max(1.4826 * median(std::move(deviations)), k_min_spread_db);
}

struct ClassMedians {
  double subject, interviewer, spread;
};
// The spread is taken around the midpoint of the two medians, so the gap itself counts in it.
// Tight groups at 6 and -2 dB centre on 2, giving 1.4826 × 4 = 5.93 and a separation of 8 / 5.93 =
// 1.35.
std::optional<ClassMedians> class_medians(const std::vector<std::pair<double, bool>>& entries) {
  std::vector<double> subject, interviewer, all;
  for (const auto& [v, is_interviewer] : entries) {
    (is_interviewer ? interviewer : subject).push_back(v);
    all.push_back(v);
  }
  if (subject.size() < k_min_class_lines || interviewer.size() < k_min_class_lines) return std::nullopt;
  const double s = median(subject), i = median(interviewer);
  return ClassMedians{s, i, robust_spread(all, (s + i) / 2.0)};
}

// --- lines ------------------------------------------------------------------------------

struct ProfiledFile {
  LoudnessProfile profile;
  double offset_secs;
  double duration_secs;
};

// Levels hold one value per channel. The halves are set only for lines with at least four kept
// windows.
struct ScoredLine {
  std::vector<double> levels;
  std::optional<std::vector<double>> first_half, second_half;
  uint64_t index;
  bool is_interviewer;
  bool manual_override;
};

// Subtracts from each line's level the median of the scored lines up to 15 places either side,
// itself included, which takes out slow drift in loudness. The range is clipped at the ends: index
// 3 uses 0 to 18. Silent lines stay out of the median.
std::vector<double> relative_levels(const std::vector<ScoredLine>& lines, size_t c) {
  std::vector<double> out;
  out.reserve(lines.size());
  for (size_t j = 0; j < lines.size(); ++j) {
    const size_t from = j >= k_neighbour_reach ? j - k_neighbour_reach : 0;
    const size_t to = std::min(lines.size() - 1, j + k_neighbour_reach);
    std::vector<double> around;
    for (size_t k = from; k <= to; ++k)
      if (std::isfinite(lines[k].levels[c])) around.push_back(lines[k].levels[c]);
    out.push_back(lines[j].levels[c] - median(std::move(around)));
  }
  return out;
}

// A channel missing from one of the windows is treated as silent, so no NaN gets into the levels.
std::vector<double> levels_of(const std::vector<const std::vector<double>*>& windows, size_t channels) {
  std::vector<double> levels(channels);
  for (size_t c = 0; c < channels; ++c) {
    const double l = energy_mean_level(windows, c);
    levels[c] = std::isnan(l) ? -k_inf : l;
  }
  return levels;
}

CrosscheckReport sat_out(CrosscheckReport report, const char* why) {
  report.skipped = why;
  return report;
}

std::string signed1(double v) { return fmt::format("{:+.1f}", v); }

}  // namespace

// A "frame:" line closes the window being gathered, and the end of the text closes the last one. A
// line such as lavfi.astats.2.RMS_level=-31.5 sets index 1 of the window, since channels count
// from 1 in the text and from 0 here.
LoudnessProfile parse_loudness_profile(std::string_view text) {
  LoudnessProfile profile;
  std::map<uint64_t, double> pending;
  auto flush = [&] {
    if (pending.empty()) return;
    // The map is sorted, so its last key is the highest channel and gives the width; channels in
    // between without a reading stay NaN.
    std::vector<double> window(static_cast<size_t>(pending.rbegin()->first), k_nan);
    for (const auto& [channel, level] : pending) window[channel - 1] = level;
    profile.push_back(std::move(window));
    pending.clear();
  };
  // Far beyond any recorder; a channel number past it is a misread line, not a window of that width.
  constexpr uint64_t k_max_channel = 1024;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_blank(text.substr(at, end - at));
    at = end + 1;
    if (line.size() >= 6 && line.starts_with("frame:")) {
      flush();
    } else if (line.size() >= 13 && line.starts_with("lavfi.astats.")) {
      const size_t sep = line.find(".RMS_level=");
      if (sep == std::string_view::npos) continue;
      const auto channel = parse_int<uint64_t>(line.substr(13, sep - 13));
      const std::string_view level_text = trim_blank(line.substr(sep + 11));
      std::optional<double> level;
      if (lower_ascii(level_text) == "-inf") level = -k_inf;
      else if (auto v = parse_f64(level_text); v && !std::isnan(*v)) level = v;
      if (!channel || *channel == 0 || *channel > k_max_channel || !level) continue;
      pending[*channel] = *level;
    }
  }
  flush();
  return profile;
}

// The lock is free while ffmpeg runs, so two threads asking for the same new file may both measure
// it; the later store wins.
std::optional<LoudnessProfile> loudness_profile(const std::string& path) {
  auto& cache = profile_cache();
  const auto key = std::make_pair(path, k_window_ms);
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  }
  auto measured = measure_profile(path);
  std::lock_guard lock(cache.mutex);
  cache.entries[key] = measured;
  return measured;
}

// Reports only; the lines themselves are not changed. relabel decides just whether a strong
// disagreement is marked, while disagreements and relabel_candidates are counted either way.
CrosscheckReport crosscheck_speakers(const std::string& subject, std::span<const media::FileMetadata> files,
                                     timebase::Rate label_rate, std::span<const CrosscheckLine> lines, bool relabel) {
  CrosscheckReport report;
  report.subject = subject;
  report.lines_total = lines.size();
  if (lines.empty()) return sat_out(std::move(report), k_no_lines);

  const auto clock = std::chrono::steady_clock::now();
  std::vector<ProfiledFile> profiled;
  for (const auto& placed : transcription::concat_layout(files, label_rate)) {
    const auto& file = files[placed.position];
    if (auto profile = loudness_profile(file.path))
      profiled.push_back({std::move(*profile), placed.start_secs, file.duration_secs});
  }
  report.profile_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock).count();
  report.files_profiled = profiled.size();
  if (profiled.empty()) return sat_out(std::move(report), k_unreadable);

  size_t channels = 0;
  for (const auto& f : profiled)
    for (const auto& w : f.profile) channels = std::max(channels, w.size());
  if (channels < 2) return sat_out(std::move(report), k_single_mic);

  std::vector<ScoredLine> scored;
  for (const CrosscheckLine& line : lines) {
    const double start = line.start_secs;
    const double end = std::max(line.end_secs, start);
    // Written as a negation so that a time that is NaN counts as short too.
    if (!(end - start >= k_min_line_secs)) {
      ++report.lines_short;
      continue;
    }
    // The file holding the middle supplies all windows; parts of the line beyond its ends are cut
    // off below.
    const double mid = (start + end) / 2.0;
    const ProfiledFile* file = nullptr;
    for (const auto& f : profiled) {
      if (f.offset_secs <= mid && mid <= f.offset_secs + f.duration_secs) {
        file = &f;
        break;
      }
    }
    if (!file) {
      ++report.lines_uncovered;
      continue;
    }
    // Four windows per second, both ends included: a line from 10.1 to 11.0 s in a file starting
    // at 8.0 s covers windows 8 to 12.
    const double i0 = std::max(std::floor((start - file->offset_secs) * 4.0), 0.0);
    const double i1 = std::max(std::floor((end - file->offset_secs) * 4.0), 0.0);
    std::vector<const std::vector<double>*> windows;
    const double last = std::min(i1, static_cast<double>(file->profile.size()) - 1.0);
    for (double i = i0; i <= last; i += 1.0) {
      const auto& w = file->profile[static_cast<size_t>(i)];
      if (std::any_of(w.begin(), w.end(), [](double v) { return !std::isnan(v); })) windows.push_back(&w);
    }
    // The loudest window on the first channel sets the reference, and windows more than 10 dB
    // below it are dropped so pauses do not pull the averages: at -20 dB, -30 stays and -31 goes.
    // Without a finite reference nothing is dropped.
    double reference = -k_inf;
    for (const auto* w : windows)
      if (has_level(*w, 0)) reference = std::max(reference, (*w)[0]);
    if (std::isfinite(reference)) {
      std::erase_if(windows, [&](const std::vector<double>* w) {
        return !(has_level(*w, 0) && (*w)[0] >= reference - k_reference_drop_db);
      });
    }
    if (windows.size() < k_min_windows) {
      ++report.lines_faint;
      continue;
    }
    ScoredLine s{levels_of(windows, channels), std::nullopt, std::nullopt, line.index, line.is_interviewer,
                 line.manual_override};
    // Fewer than four windows leave the halves unset, and such a line cannot become a relabel
    // candidate. Five split into two and three.
    if (windows.size() >= 4) {
      const auto half = static_cast<std::ptrdiff_t>(windows.size() / 2);
      s.first_half = levels_of({windows.begin(), windows.begin() + half}, channels);
      s.second_half = levels_of({windows.begin() + half, windows.end()}, channels);
    }
    scored.push_back(std::move(s));
  }
  if (scored.size() < k_min_scored_lines) return sat_out(std::move(report), k_too_few);
  report.lines_scored = scored.size();

  std::vector<std::string> names;
  for (const auto& f : files) {
    auto labels = media::read_channel_labels(f.path, static_cast<uint32_t>(channels));
    if (labels.size() == channels) {
      names = std::move(labels);
      break;
    }
  }
  if (names.size() != channels) {
    names.clear();
    for (size_t c = 0; c < channels; ++c) names.push_back(fmt::format("Ch{}", c + 1));
  }

  struct Pair {
    size_t a, b;
    ClassMedians ratio, level;
    double sep_ratio, sep_level, score;
  };
  std::optional<Pair> best;
  // Both orders of each pair are tried, and the test on the ratio medians keeps the one where the
  // subject is louder on a relative to b. The winner thus has a as the subject's channel.
  for (size_t a = 0; a < channels; ++a) {
    const std::vector<double> rel = relative_levels(scored, a);
    for (size_t b = 0; b < channels; ++b) {
      if (a == b) continue;
      std::vector<std::pair<double, bool>> ratio_entries, level_entries;
      for (const auto& s : scored) {
        const double r = s.levels[a] - s.levels[b];
        // A silent channel makes the difference infinite or NaN, which would spoil the medians.
        if (std::isfinite(r)) ratio_entries.emplace_back(r, s.is_interviewer);
      }
      const auto ratio = class_medians(ratio_entries);
      if (!ratio || !(ratio->subject > ratio->interviewer)) continue;
      for (size_t j = 0; j < scored.size(); ++j) level_entries.emplace_back(rel[j], scored[j].is_interviewer);
      const auto level = class_medians(level_entries);
      if (!level) continue;
      const double sep_ratio = (ratio->subject - ratio->interviewer) / ratio->spread;
      // A level gap pointing the wrong way counts as zero rather than lowering the score.
      const double sep_level =
          level->subject > level->interviewer ? (level->subject - level->interviewer) / level->spread : 0.0;
      const double score = sep_ratio + sep_level;
      if (!best || score > best->score) best = Pair{a, b, *ratio, *level, sep_ratio, sep_level, score};
    }
  }
  if (!best) return sat_out(std::move(report), k_same_signal);
  const size_t a = best->a, b = best->b;
  // Only the ratio has to clear the floor; sep_level merely helped choose the pair.
  if (!(best->sep_ratio >= k_separation_floor)) {
    report.skipped = fmt::format(
        "this recorder's channels barely tell the speakers apart ({} against {} separates them by {:.2f} of a spread, "
        "and {:.2f} is the floor) — the speaker labels were left exactly as they are",
        names[a], names[b], best->sep_ratio, k_separation_floor);
    return report;
  }

  const std::vector<double> rel = relative_levels(scored, a);
  std::vector<double> ratios;
  for (const auto& s : scored) ratios.push_back(s.levels[a] - s.levels[b]);
  // The learnt midpoints become the decision lines. Spreads are taken anew over all scored lines,
  // including those whose ratio was left out of the learning.
  const double m1 = (best->ratio.subject + best->ratio.interviewer) / 2.0;
  const double s1 = robust_spread(ratios, m1);
  const double m2 = (best->level.subject + best->level.interviewer) / 2.0;
  const double s2 = robust_spread(rel, m2);

  // The last input line of an index gives the quoted text, as the page numbers its lines.
  std::map<uint64_t, const std::string*> text_of;
  for (const auto& l : lines) text_of[l.index] = &l.text;

  for (size_t j = 0; j < scored.size(); ++j) {
    const ScoredLine& s = scored[j];
    const double ratio = ratios[j];
    // Each term is a distance from a midpoint in spreads. With m1 = 2, s1 = 3, m2 = 1 and s2 = 3,
    // a ratio of -1 and a relative level of -2 give z = -1 - 1 = -2, the interviewer. A NaN z
    // counts as no disagreement.
    const double z = (ratio - m1) / s1 + (rel[j] - m2) / s2;
    const bool verdict_interviewer = z < 0;
    const bool disagrees = verdict_interviewer != s.is_interviewer && std::fabs(z) >= 1.0;
    bool halves_agree = false;
    // Both halves must fall on the same side of m1 as z says, so a line whose balance changes
    // midway does not qualify.
    if (s.first_half && s.second_half) {
      const bool first_above = (*s.first_half)[a] - (*s.first_half)[b] > m1;
      const bool second_above = (*s.second_half)[a] - (*s.second_half)[b] > m1;
      halves_agree = first_above == second_above && (first_above ? z > 0 : z <= 0);
    }
    bool marked = false;
    if (disagrees) {
      // One spread is enough to flag a line, but a candidate needs two, halves that agree and no
      // manual override.
      const bool candidate = std::fabs(z) >= 2.0 && halves_agree && !s.manual_override;
      marked = candidate && relabel;
      ++report.disagreements;
      report.relabel_candidates += candidate;
      report.relabels += marked;
      auto text = text_of.find(s.index);
      report.messages.push_back(fmt::format(
          "line {} — {} → {}{}: channel {} ({}) reads {:.1f} dB against channel {} ({}) at {:.1f} dB ({} dB, {} dB "
          "against its neighbours), which is {:.1f} spreads toward {}. \"{}\"",
          s.index, s.is_interviewer ? "INTERVIEWER" : "SUBJECT", verdict_interviewer ? "INTERVIEWER" : "SUBJECT",
          marked ? " (RELABELLED)" : " (flagged only)", a + 1, names[a], s.levels[a], b + 1, names[b], s.levels[b],
          signed1(ratio), signed1(rel[j]), std::fabs(z), z < 0 ? "the room" : "the subject",
          text == text_of.end() ? std::string() : media::first_chars(*text->second, 70)));
    }
    report.evidence.push_back({s.index, s.levels[a], s.levels[b], ratio, rel[j], z, verdict_interviewer,
                               s.is_interviewer, disagrees, marked, halves_agree});
  }
  // Indices here start at 0, while the messages print channel numbers from 1.
  report.mapping = CrosscheckMapping{static_cast<uint32_t>(a), static_cast<uint32_t>(b), names[a], names[b],
                                     best->sep_ratio, best->sep_level, best->ratio.subject, best->ratio.interviewer,
                                     best->level.subject, best->level.interviewer};
  logf("[DIARIZE]", "{}: {} of {} line(s) disagree, {} relabelled", subject, report.disagreements,
       report.lines_scored, report.relabels);
  return report;
}

}  // namespace tobrel::diarize
