/*
 * Picks a stretch two overlapping files share and measures how far their sound is out of step
 * there. centred_window turns two timeline spans into the starts and length that
 * measure_pair_window takes. That extracts both stretches to temporary PCM files, reads them back,
 * correlates them once and searches that one correlation for the main peak and its rivals.
 * clears_window_floors then judges the result.
 */
#include "sync/window_measure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <vector>

#include "commands/metadata/ffprobe_reader.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/text_parse.hpp"
#include "sync/gcc_phat.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::sync {

namespace {

// Removes the call's temporary files on every way out.
struct TempFiles {
  std::vector<std::filesystem::path> paths;
  ~TempFiles() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, and the
    // loop goes on to the next path.
    std::error_code ec;
    for (const auto& p : paths) std::filesystem::remove(p, ec);
  }
};

// The highest peak outside ±0.25 s of the main one, within the ±1 s search.
double side_peak(const PhatCorrelation& c, double lag_secs, std::vector<std::string>& debug) {
  double side = 0.0;
  // A lag of 0.1 s searches -1 to -0.15 and 0.35 to 1. A lag of -0.8 s leaves no room on the left,
  // so that side is skipped and only -0.55 to 1 is searched.
  if (lag_secs - 0.25 > -1.0) side = std::max(side, gcc_phat_peak(c, LagWindow{-1.0, lag_secs - 0.25}, debug).ncc);
  if (lag_secs + 0.25 < 1.0) side = std::max(side, gcc_phat_peak(c, LagWindow{lag_secs + 0.25, 1.0}, debug).ncc);
  return side;
}

constexpr double k_max_window_secs = 120.0;

}  // namespace

double overlap_secs(TimelineSpan a, TimelineSpan b) {
  // Earliest end minus latest start: spans 0–100 and 60–200 share 40 s, while 0–10 and 15–20 give
  // -5.
  return std::min(a.start + a.dur, b.start + b.dur) - std::max(a.start, b.start);
}

PairWindow centred_window(TimelineSpan clip, TimelineSpan counterpart) {
  // Clip at 100 for 300 s and counterpart at 50 for 250 s overlap for 200 s. The window is 120 s
  // from timeline 140, so the starts are 40 and 90. Spans that lie apart give a negative secs, so
  // callers need a real overlap first.
  const double ov = overlap_secs(clip, counterpart);
  const double secs = std::min(ov, k_max_window_secs);
  const double t0 = std::max(clip.start, counterpart.start) + (ov - secs) / 2.0;
  return {std::max(t0 - clip.start, 0.0), std::max(t0 - counterpart.start, 0.0), secs};
}

bool clears_window_floors(const WindowMeasurement& m) {
  return m.ncc >= k_window_ncc_floor && m.prominence && *m.prominence >= k_window_prominence_floor;
}

std::optional<WindowMeasurement> measure_pair_window(const std::string& label, const std::string& clip_path,
                                                     const std::string& counterpart_path, double clip_start,
                                                     double counterpart_start, double window_secs,
                                                     UnreadAudio* unread) {
  // Unique names in the process's private folder: two groups syncing at once may measure the
  // same clip under the same label, and a guessable name in a shared folder could be planted.
  const std::string stem = lower_ascii(label);
  // Declared before ref_job so it is destroyed after it: the future's destructor waits for the
  // decoding thread, and only then are the files removed, even if the clip's extraction throws.
  TempFiles temps;
  auto clip_raw = files::unique_temp_file(stem + "_clip_", ".raw");
  auto ref_raw = files::unique_temp_file(stem + "_ref_", ".raw");
  if (clip_raw) temps.paths.push_back(*clip_raw);
  if (ref_raw) temps.paths.push_back(*ref_raw);

  // Gives the error text, or none on success. A temporary file that could not be made comes back
  // the same way, as an error of the stretch it was meant for.
  auto extract = [&](const Result<std::filesystem::path>& out, const std::string& path,
                     double start) -> std::optional<std::string> {
    if (!out) return out.error();
    auto r = extract_sync_pcm(path, out->string(), start, window_secs);
    if (!r) return r.error();
    return std::nullopt;
  };
  // The two stretches come from two files: decode them at the same time.
  auto ref_job = std::async(std::launch::async, [&] { return extract(ref_raw, counterpart_path, counterpart_start); });
  auto clip_error = extract(clip_raw, clip_path, clip_start);
  // Joined before either error is looked at, so a failure on both sides is logged and noted for
  // both files.
  auto ref_error = ref_job.get();
  if (clip_error || ref_error) {
    logf(fmt::format("[{}]", label), "extraction failed (clip={} counterpart={}) — no measurement, no report",
         media::debug_text(clip_error), media::debug_text(ref_error));
    if (unread && clip_error) unread->note(clip_path, *clip_error);
    if (unread && ref_error) unread->note(counterpart_path, *ref_error);
    return std::nullopt;
  }

  auto clip = read_pcm_file(clip_raw->string()).value_or(std::vector<double>{});
  auto ref = read_pcm_file(ref_raw->string()).value_or(std::vector<double>{});
  if (clip.empty() || ref.empty()) {
    logf(fmt::format("[{}]", label), "empty PCM after extraction — no measurement, no report");
    return std::nullopt;
  }

  std::vector<std::string> debug;
  auto corr = gcc_phat_prepare(clip, ref, k_sync_rate);
  auto peak = gcc_phat_peak(corr, LagWindow{-1.0, 1.0}, debug);
  WindowMeasurement m;
  m.lag_secs = peak.lag_samples / k_sync_rate;
  m.ncc = peak.ncc;
  // Below the floor prominence stays none, which clears_window_floors refuses, and the side
  // searches are spared.
  if (m.ncc >= k_window_ncc_floor) {
    double side = side_peak(corr, m.lag_secs, debug);
    // A peak of 0.6 beside 0.05 gives 12 and clears the floor of 6; beside 0.15 it gives 4 and
    // does not. A side peak of practically zero takes the cap instead of being divided by.
    m.prominence = side > 1e-9 ? std::min(m.ncc / side, k_prominence_cap) : k_prominence_cap;
  }
  const std::string tag = fmt::format("[{}]", label);
  for (const auto& line : debug) log_line(tag, line);
  return m;
}

}  // namespace tobrel::sync
