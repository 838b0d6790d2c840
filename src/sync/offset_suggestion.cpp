// A one-shot offset of a clip against a reference: the first 120 s of the clip correlated by
// GCC-PHAT with a window of the reference around the expected place, the best competing peak
// measured, and the placement refined on a slice 2 s around the coarse peak.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cmath>

#include "process/ffprobe_run.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/log.hpp"
#include "common/score_ties.hpp"
#include "ltc/media_links.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"
#include "sync/gcc_phat.hpp"
#include "sync/listening.hpp"
#include "sync/sync_audio.hpp"
#include "sync/window_measure.hpp"

namespace tobrel::sync {

namespace {

using namespace std::chrono_literals;

// Together with the longest half window this bounds the reference excerpt: 2 * 180 + 120 + 1 = 481
// s.
constexpr double k_clip_excerpt_secs = 120;
constexpr double k_longest_half_window = 180;
constexpr double k_extra_reference_secs = 1;
// At or below this height a competitor counts as none, which keeps the prominence division away
// from zero.
constexpr double k_competitor_floor = 1e-9;
constexpr double k_refine_margin_secs = 2;
// Converts between samples and seconds throughout the measurement, so it has to match the rate at
// which the raw files are written.
constexpr double k_rate = k_sync_rate;

// Counts the non-blank lines ffprobe prints, one per audio stream. A file without audio gives 0,
// which is a valid result and not an error.
Result<uint32_t> audio_stream_count(const std::string& path) {
  auto out = process::run({.program = paths::resolve_sidecar_path("ffprobe"),
                           .args = {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of",
                                    "csv=p=0", media::ffmpeg_input_url(path)},
                           .time_limit = 60s});
  if (out.outcome == process::Outcome::could_not_start) return fail("ffprobe (stream count) failed: " + out.start_error);
  if (!out.ok()) {
    // Only a process that exited by itself has its own error text quoted; for other endings the
    // description of how it ended is used.
    std::string cause = out.outcome == process::Outcome::exited ? media::first_chars(out.err_text(), 200) : out.describe();
    return fail(fmt::format("ffprobe (stream count) failed for {}: {}", path, cause));
  }
  uint32_t n = 0;
  std::string text = out.out_text();
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    std::string_view line = std::string_view(text).substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    // Setting from to the text's size ends the loop when the last line has no newline. For
    // "0\n1\n" it goes 0, 2, 4 and the count is 2.
    from = nl == std::string::npos ? text.size() : nl + 1;
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) ++n;
  }
  return n;
}

// Sample index of a time within a run: rounded half away from zero, never negative, at most n.
size_t sample_at(double secs, size_t n) {
  double v = std::round(secs * k_rate);
  // Written as a negated test so that NaN gives 0 too, like zero and negative times.
  if (!(v > 0)) return 0;
  // The bound is checked before the cast, because converting a double too large for size_t is
  // undefined.
  return v >= static_cast<double>(n) ? n : static_cast<size_t>(v);
}

}  // namespace

// Builds the ffmpeg filter graph that mixes the file's n audio streams into the output labelled
// [a], which the extraction maps. Streams wholly taken up by LTC are left out, and partly affected
// ones first pass through a pan that drops those channels.
std::string suggestion_mix_graph(const std::string& path, uint32_t n) {
  // For n = 2 this gives "[0:a:0][0:a:1]amix=inputs=2:normalize=0[a]". normalize=0 stops amix from
  // scaling its inputs down by their number.
  auto plain = [n] {
    std::string labels;
    for (uint32_t i = 0; i < n; ++i) labels += fmt::format("[0:a:{}]", i);
    return fmt::format("{}amix=inputs={}:normalize=0[a]", labels, n);
  };
  if (lookup_ltc_channels(path).empty()) return plain();

  struct Member {
    uint32_t stream;
    std::optional<std::string> filter;
  };
  std::vector<Member> members;
  bool any_ltc = false;
  const auto streams = cached_audio_streams(path);
  for (uint32_t i = 0; i < n; ++i) {
    auto ltc = ltc_channels_of_stream(path, i);
    if (ltc.empty()) {
      members.push_back({i, std::nullopt});
      continue;
    }
    any_ltc = true;
    // A stream missing from the cached list counts as having 0 channels, so the test below leaves
    // it out: no pan can be built without knowing its channels.
    uint32_t channels = i < streams.size() ? streams[i].channels : 0;
    if (ltc.size() >= channels) continue;  // every channel of the stream is LTC
    members.push_back({i, ltc_exclusion_pan(channels, ltc)});
  }
  // Mixing nothing is not possible, so the full mix is used, LTC included.
  if (members.empty()) {
    logf("[LTC]", "{} — every amix member classified as LTC; falling back to unchanged behavior", path);
    return plain();
  }
  // Reached when the known LTC channels belong to none of the streams 0 to n - 1.
  if (!any_ltc) return plain();

  std::vector<uint32_t> kept;
  std::string chains, labels;
  for (const auto& m : members) {
    kept.push_back(m.stream);
    // A filtered stream gets a chain of its own with a named output, and the mix reads that name:
    // stream 1 adds "[0:a:1]", its filter and "[ltc1];" to the chains and "[ltc1]" to the labels.
    if (m.filter) {
      chains += fmt::format("[0:a:{}]{}[ltc{}];", m.stream, *m.filter, m.stream);
      labels += fmt::format("[ltc{}]", m.stream);
    } else {
      labels += fmt::format("[0:a:{}]", m.stream);
    }
  }
  logf("[LTC]", "{} — amix members after exclusion: [{}] of {} streams", path, fmt::join(kept, ", "), n);
  // A single member needs no mixing; anull passes it through unchanged and only supplies the [a]
  // label.
  if (members.size() == 1) return fmt::format("{}{}anull[a]", chains, labels);
  return fmt::format("{}{}amix=inputs={}:normalize=0[a]", chains, labels, members.size());
}

// Only files with two or more audio streams are mixed here. Camera RAW and files with fewer
// streams go through extract_sync_pcm; RAW is sorted out first, so ffprobe is not run on it.
Result<void> extract_suggestion_pcm(const std::string& path, const fs::path& out_path, double start_secs,
                                    double duration_secs) {
  if (ltc::raw_kind_of(path)) return extract_sync_pcm(path, out_path.string(), start_secs, duration_secs);
  auto n = audio_stream_count(path);
  if (!n) return fail(n.error());
  if (*n < 2) return extract_sync_pcm(path, out_path.string(), start_secs, duration_secs);

  std::string graph = suggestion_mix_graph(path, *n);
  // With -ss and -t ahead of -i, the seek and the length apply to the input, so only the wanted
  // stretch is decoded and mixed.
  auto out = media::run_ffmpeg({"-y", "-ss", media::fixed_decimals(start_secs, 3), "-t",
                                media::fixed_decimals(duration_secs, 3), "-i", media::ffmpeg_input_url(path),
                                "-filter_complex", graph, "-map", "[a]", "-ac", "1", "-ar", "8000", "-f", "s16le",
                                media::ffmpeg_input_url(out_path.string())},
                               10min);
  if (out.outcome == process::Outcome::could_not_start) return fail("FFmpeg amix extract failed: " + out.start_error);
  if (!out.ok()) {
    std::string cause = out.outcome == process::Outcome::exited ? media::first_chars(out.err_text(), 200) : out.describe();
    return fail(fmt::format("FFmpeg amix extract failed for {}: {}", path, cause));
  }
  logf("[SUGGEST EXTRACT]", "method=amix streams={} file={} offset={:.3f}s dur={:.3f}s", *n, path, start_secs,
       duration_secs);
  return {};
}

// Times in lo and hi count from ws, the start of the reference excerpt. Center 100, half 30 and a
// 120 s clip give ws 70, lo 0, hi 60 and ref_secs 181. Center 10 gives ws 0, lo -20 and hi 40: the
// excerpt cannot start before the file, but the clip may.
SuggestionWindow suggestion_window(double center_secs, double half_window_secs, double clip_secs) {
  SuggestionWindow w;
  // std::clamp would let NaN through, so it becomes 0 first. Infinity ends at the longest half
  // window.
  w.half = std::isnan(half_window_secs) ? 0.0 : std::clamp(half_window_secs, 0.0, k_longest_half_window);
  w.ws = std::max(center_secs - w.half, 0.0);
  w.lo = center_secs - w.half - w.ws;
  w.hi = center_secs + w.half - w.ws;
  w.ref_secs = 2 * w.half + clip_secs + k_extra_reference_secs;
  return w;
}

// Finds the coarse peak over the whole window, then the best height away from it for the
// prominence, then repeats the correlation on a short slice. The offset and ncc of the answer come
// from the slice when there is one, the prominence from the coarse search.
SuggestionMeasure measure_suggestion(std::span<const double> clip, std::span<const double> ref,
                                     const SuggestionWindow& w) {
  SuggestionMeasure m;
  const double clip_secs = static_cast<double>(clip.size()) / k_rate;

  // A wide window makes the reference longer than one transform takes together with the clip:
  // it is searched in overlapping pieces. Each piece searches the placements that lie whole in it;
  // the first and the last also keep the reference's own edges.
  struct Piece {
    PhatCorrelation corr;
    LagWindow window;
    double start_secs = 0;
  };
  std::vector<Piece> pieces;
  const auto blocks = phat_blocks(ref, clip.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    const double s = static_cast<double>(blocks[i].start) / k_rate;
    // The window is moved into the piece's own time. Pieces after the first start at 0 or later,
    // and pieces before the last end where the clip still fits: a 200 s piece and a 120 s clip
    // allow at most 80 s.
    double lo = w.lo - s, hi = w.hi - s;
    if (i > 0) lo = std::max(lo, 0.0);
    if (i + 1 < blocks.size())
      hi = std::min(hi, static_cast<double>(blocks[i].run.size() - clip.size()) / k_rate);
    // This piece holds no placement inside the window.
    if (hi < lo) continue;
    pieces.push_back({gcc_phat_prepare(clip, blocks[i].run, k_rate), LagWindow{lo, hi}, s});
    // One oversized piece ends the whole measurement, since a partial search could miss the true
    // place. The caller must check too_wide before using the answer.
    if (pieces.back().corr.oversized) {
      m.too_wide = true;
      return m;
    }
  }

  PhatPeak coarse;
  double j = 0;
  bool found = false;
  for (const auto& p : pieces) {
    const PhatPeak peak = gcc_phat_peak(p.corr, p.window, m.debug);
    // A later piece (they overlap) wins only by more than the transform's rounding.
    if (found && !scores::clearly_above(peak.ncc, coarse.ncc, scores::k_correlation_tolerance)) continue;
    found = true;
    coarse = peak;
    // j counts from the start of the reference excerpt, so peaks of different pieces share one
    // scale.
    j = p.start_secs + peak.lag_samples / k_rate;
  }
  m.coarse_offset = w.ws + j;
  m.coarse_ncc = coarse.ncc;

  // The correlation is searched again on both sides of the peak for the best other match.
  double competitor = 0;
  for (const auto& p : pieces) {
    // The winning place is expressed in each piece's time, so an overlapping piece that sees the
    // same match also has it excluded. If the place lies far outside a piece's window, one of the
    // two searches below covers that whole window.
    const double local = j - p.start_secs;
    const auto [lo, hi] = p.window;
    if (const double to = std::min(hi, local - k_competitor_exclusion_secs); to > lo)
      competitor = std::max(competitor, gcc_phat_peak(p.corr, LagWindow{lo, to}, m.debug).ncc);
    if (const double from = std::max(lo, local + k_competitor_exclusion_secs); from < hi)
      competitor = std::max(competitor, gcc_phat_peak(p.corr, LagWindow{from, hi}, m.debug).ncc);
  }
  // With no real competitor the prominence is the cap, the same value that limits very large
  // ratios.
  const double prominence =
      competitor > k_competitor_floor ? std::min(coarse.ncc / competitor, k_prominence_cap) : k_prominence_cap;
  // The coarse result is stored first and stands if the slice below is too short to refine on.
  m.answer = {m.coarse_offset, coarse.ncc, prominence};

  // The slice is the clip's stretch plus the margin on both sides, kept inside the excerpt. With
  // ws 70, a coarse offset of 95, a 120 s clip and ref_secs 181 it runs from 23 s to 147 s of the
  // excerpt.
  const size_t a = sample_at(std::max(m.coarse_offset - k_refine_margin_secs, w.ws) - w.ws, ref.size());
  const size_t b =
      sample_at(std::min(m.coarse_offset + clip_secs + k_refine_margin_secs, w.ws + w.ref_secs) - w.ws, ref.size());
  if (b > a + 1) {
    auto fine_corr = gcc_phat_prepare(clip, ref.subspan(a, b - a), k_rate);
    const PhatPeak fine = gcc_phat_peak(fine_corr, std::nullopt, m.debug);
    // The fine lag counts from the slice's start, so both starts are added back: 70 + 23 + 2.01
    // gives 95.01.
    m.answer.offset_secs = w.ws + static_cast<double>(a) / k_rate + fine.lag_samples / k_rate;
    m.answer.ncc = fine.ncc;
  }
  return m;
}

namespace {

// The clip is extracted first because its actual length, which may be under the 120 s asked for,
// decides how much reference is needed. The two files belong to the caller, which also deletes
// them, so this function can return early at any step.
Result<OffsetSuggestion> suggest_between(const std::string& clip_path, const std::string& reference_path,
                                         double center_secs, double half_window_secs, const fs::path& clip_file,
                                         const fs::path& ref_file) {
  if (auto r = extract_suggestion_pcm(clip_path, clip_file, 0, k_clip_excerpt_secs); !r) return fail(r.error());
  auto clip = read_pcm_file(clip_file.string());
  if (!clip) return fail(clip.error());
  if (clip->empty()) return fail("suggest_offset: clip audio empty after extraction");
  const double clip_secs = static_cast<double>(clip->size()) / k_rate;

  const SuggestionWindow w = suggestion_window(center_secs, half_window_secs, clip_secs);
  if (auto r = extract_suggestion_pcm(reference_path, ref_file, w.ws, w.ref_secs); !r) return fail(r.error());
  auto ref = read_pcm_file(ref_file.string());
  if (!ref) return fail(ref.error());
  if (ref->empty()) return fail("suggest_offset: reference audio empty after extraction");

  SuggestionMeasure m = measure_suggestion(*clip, *ref, w);
  // Tested before anything is logged or returned, as the measurement holds no offset in this case.
  if (m.too_wide)
    return fail(fmt::format("suggest_offset: the search window of {:.1f} s each side is too wide to correlate; "
                            "narrow it",
                            w.half));
  for (const auto& line : m.debug) log_line("[SUGGEST]", line);
  logf("[SUGGEST]",
       "clip={} ({:.1f}s) ref={} | center={:.3f} half={:.1f} (req {:.1f}) | coarse_offset={:+.4f}s ncc_coarse={:.4f} | "
       "tight offset={:+.4f}s ncc={:.4f} prominence={:.3f}",
       clip_path, clip_secs, reference_path, center_secs, w.half, half_window_secs, m.coarse_offset, m.coarse_ncc,
       m.answer.offset_secs, m.answer.ncc, m.answer.prominence);
  return m.answer;
}

}  // namespace

Result<OffsetSuggestion> suggest_offset(const std::string& clip_path, const std::string& reference_path,
                                        double center_secs, double half_window_secs) {
  // Each name carries the process id and a running counter, so suggestions running at the same
  // time do not write to each other's files.
  const fs::path clip_file = temp_raw_path("suggest_clip");
  const fs::path ref_file = temp_raw_path("suggest_ref");
  auto r = suggest_between(clip_path, reference_path, center_secs, half_window_secs, clip_file, ref_file);
  // Runs for an answer and for an error alike. A file that was never created is no problem,
  // because removal errors are ignored.
  remove_temp_files({clip_file, ref_file});
  return r;
}

}  // namespace tobrel::sync
