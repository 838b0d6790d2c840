/*
 * Measures how loud stretches of a sound file are, and from that finds where the sound after a cut
 * falls quiet and whether a gap is silent. Both judgements go through mean_volume and compare a
 * window with reference windows near it. Tail answers and registered spans live in an
 * AudioTailState behind one mutex, taken from the TailRun on the current thread or else from the
 * process. Gap verdicts have a process-wide cache with its own lock. Cache keys include the file's
 * size and modification time, so a file whose stamp changes is measured again.
 */
#include "export/passes/loudness.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "common/files.hpp"
#include "common/text_parse.hpp"
#include "media/window_loudness.hpp"
#include "paths/paths.hpp"
#include "process/ffprobe_run.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {

namespace {

constexpr double k_reference_secs = 4.0;
constexpr double k_tail_window_secs = 0.2;
constexpr double k_tail_step_secs = 0.1;
constexpr double k_tail_drop_db = 8.0;
constexpr double k_gap_inset_secs = 0.5;
constexpr double k_silent_below_db = -45.0;
constexpr double k_silent_margin_db = 20.0;
constexpr double k_tail_slack_secs = 0.1;
// Absorbs the rounding in sums of tenths, so a window that just fits the room is not lost.
constexpr double k_eps = 1e-9;
// A tail's start counts as the cut it was carried from within this.
constexpr double k_tail_start_secs = 0.001;
constexpr double k_near_margin_secs = 0.01;
// Ends past a million hours are not looked up by their key's milliseconds: the group is read whole.
constexpr double k_clock_bound_secs = 3.6e9;
// An offline network volume can hold ffmpeg for ever; a 4 s measurement never takes this long.
constexpr std::chrono::milliseconds k_measure_limit{120'000};

std::optional<double> parse_mean_volume_token(std::string_view log) {
  const size_t at = log.find("mean_volume:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = log.substr(at + 12);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0;
  while (b < rest.size() && blank(rest[b])) ++b;
  size_t e = b;
  while (e < rest.size() && !blank(rest[e])) ++e;
  const std::string_view token = rest.substr(b, e - b);
  // Total digital silence is reported as -inf, which is a valid level below every limit and not a
  // failed measurement.
  if (lower_ascii(token) == "-inf") return -std::numeric_limits<double>::infinity();
  return parse_f64(token);
}

// The window measured by an ffmpeg run, for the sound the process does not measure itself.
std::optional<double> ffmpeg_mean_volume(const std::string& path, double start, double duration) {
  if (!files::check_not_special_file(path)) return std::nullopt;  // a FIFO would hold ffmpeg
  process::Invocation job;
  job.program = paths::resolve_sidecar_path("ffmpeg");
  // The log level has to be info because volumedetect prints its result there, and the null output
  // throws the sound away. Placing -ss before -i seeks in the input.
  job.args = {"-hide_banner", "-nostats", "-v",  "info", "-ss",          seconds_argument(start), "-t",
              seconds_argument(duration), "-i", media::ffmpeg_input_url(path), "-map", "0:a:0", "-af",
              "volumedetect", "-f", "null", "-"};
  job.time_limit = k_measure_limit;
  const auto out = process::run(job);
  // Any other outcome is judged by the log alone: without a mean_volume entry there is no value.
  if (out.outcome == process::Outcome::could_not_start || out.outcome == process::Outcome::timed_out)
    return std::nullopt;
  return parse_mean_volume_token(out.err_text());
}

// A time argument as ffmpeg reads it: whole microseconds, the digits past the sixth dropped.
int64_t argument_micros(std::string_view text) {
  // Reads "1.2345678" as 1234567. It knows no sign or exponent, which suits the text
  // seconds_argument writes for finite times.
  int64_t whole = 0, micros = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) whole = whole * 10 + (text[i] - '0');
  int64_t scale = 100'000;
  if (i < text.size() && text[i] == '.')
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9' && scale > 0; ++i, scale /= 10)
      micros += scale * (text[i] - '0');
  return whole * 1'000'000 + micros;
}

AudioTailState& process_tail_state() {
  static AudioTailState state;
  return state;
}

// Set by TailRun, and seen only by the thread that created the run.
thread_local TailRun* t_current_run = nullptr;

std::mutex& tail_mutex() {
  static std::mutex m;
  return m;
}

// The run on this thread, else the process's own; callers hold tail_mutex.
AudioTailState& tail_state() { return t_current_run ? tail_run_state(*t_current_run) : process_tail_state(); }

using GapKey = std::tuple<std::string, uint64_t, int64_t, int64_t, int64_t>;
struct GapCache {
  std::mutex mutex;
  std::map<GapKey, GapLoudness> entries;
};
GapCache& gap_cache() {
  static GapCache cache;
  return cache;
}

}  // namespace

int64_t whole_ms(double secs) { return std::llround(secs * 1000.0); }

// Negative and NaN times become 0. Fixed notation keeps exponents out of the argument, and the
// buffer has room for the longest finite double.
std::string seconds_argument(double secs) {
  const double v = secs > 0 ? secs : 0.0;
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf.data(), end) : std::string("0");
}

std::optional<double> mean_volume(const std::string& path, double start, double duration) {
  if (!(duration > 0)) return std::nullopt;
  // The window as ffmpeg would be given it on its command line, measured without starting it.
  const media::WindowVolume v = media::window_mean_volume(path, argument_micros(seconds_argument(start)),
                                                          argument_micros(seconds_argument(duration)));
  return v.measured_here ? v.db : ffmpeg_mean_volume(path, start, duration);
}

// Steps a 0.2 s window on from the cut by 0.1 s and returns the first offset that is at least 8 dB
// below the reference. With 0.5 s of room the offsets are 0 to 0.3 s; with a reference of -20 dB,
// -28 dB is quiet enough.
TailListening tail_quiet_point(const std::string& path, double reference_start, double cut, double room) {
  const auto reference = mean_volume(path, reference_start, k_reference_secs);
  if (!reference) return {TailOutcome::unmeasured, std::nullopt};
  if (room + k_eps < k_tail_window_secs) return {TailOutcome::no_quiet_window, std::nullopt};
  for (int k = 0;; ++k) {
    const double t = k * k_tail_step_secs;
    if (t + k_tail_window_secs > room + k_eps) break;
    const auto m = mean_volume(path, cut + t, k_tail_window_secs);
    // The search ends here because a later quiet window could not be shown to be the first.
    if (!m) return {TailOutcome::unmeasured, std::nullopt};
    if (*m <= *reference - k_tail_drop_db) return {TailOutcome::quiet_point, TailMeasure{t, *m, *reference}};
  }
  return {TailOutcome::no_quiet_window, std::nullopt};
}

TailRun::TailRun() : outer_(t_current_run) {
  std::lock_guard lock(tail_mutex());
  // The answers known so far are copied before the run becomes current; afterwards tail_state
  // would return this run's own empty state. Spans are not copied, so the run starts with an empty
  // registry.
  state_.tail_cache = tail_state().tail_cache;
  t_current_run = this;
}

TailRun::~TailRun() {
  std::lock_guard lock(tail_mutex());
  // The outer run must be current again before the answers are handed back, or they would go into
  // the state being destroyed. Nested runs therefore have to end in reverse order, on the thread
  // that began them.
  t_current_run = outer_;
  // The answers outlive the run; its registry, count and ceiling do not.
  for (auto& [key, answer] : state_.tail_cache) tail_state().tail_cache.insert_or_assign(key, std::move(answer));
}

// The function runs with tail_mutex held, and that mutex is not recursive, so it must not call
// anything here that takes the lock again.
void with_audio_tail_state(const std::function<void(AudioTailState&)>& fn) {
  std::lock_guard lock(tail_mutex());
  fn(tail_state());
}

std::optional<TailCacheKey> tail_cache_key(const std::string& path, double cut) {
  const auto stamp = files::file_stamp(path);
  if (!stamp) return std::nullopt;
  return TailCacheKey{path, stamp->size, stamp->mtime_ns, whole_ms(cut)};
}

// An empty outer value means nothing is stored. An empty inner one is a stored answer: the tail
// was listened to and had no quiet window.
std::optional<std::optional<TailMeasure>> cached_tail(const TailCacheKey& key) {
  std::lock_guard lock(tail_mutex());
  const auto& cache = tail_state().tail_cache;
  auto it = cache.find(key);
  if (it == cache.end()) return std::nullopt;
  return it->second;
}

void store_tail(const TailCacheKey& key, const TailListening& listening) {
  // A failed measurement is not stored, so the tail can be listened to again later.
  if (listening.outcome == TailOutcome::unmeasured) return;
  std::lock_guard lock(tail_mutex());
  tail_state().tail_cache[key] = listening.measure;
}

void register_tail_span(std::string_view group_id, const TailSpan& span) {
  std::lock_guard lock(tail_mutex());
  auto& state = tail_state();
  // A span of the same group whose end rounds to the same millisecond replaces the earlier one.
  // The length bounds below only widen, so they still cover every registered tail.
  state.span_registry[{std::string(group_id), whole_ms(span.end)}] = span;
  const double length = span.end - span.start;
  if (!std::isfinite(span.start) || !std::isfinite(span.end) || std::fabs(span.end) > k_clock_bound_secs) {
    state.tail_off_the_clock = true;
  } else {
    state.shortest_tail = std::min(state.shortest_tail, length);
    state.longest_tail = std::max(state.longest_tail, length);
  }
}

// The caller must hold tail_mutex. The range may include tails that do not hold t, so fn has to
// test each span itself; returning true ends the walk.
void for_tails_near(const AudioTailState& state, std::string_view group_id, double t,
                    const std::function<bool(const TailSpan&)>& fn) {
  const auto& registry = state.span_registry;
  auto it = registry.lower_bound({std::string(group_id), std::numeric_limits<int64_t>::min()});
  int64_t last_key = std::numeric_limits<int64_t>::max();
  // A tail that starts by `t` or holds it ends between these two, whatever its length; the
  // margin is far wider than any rounding of the ends.
  if (!state.tail_off_the_clock && std::isfinite(t) && std::fabs(t) <= k_clock_bound_secs) {
    // The bounds start out as reversed infinities, so this means that no tail has been registered.
    if (state.shortest_tail > state.longest_tail) return;
    // With tails of 0.4 to 2.0 s and t at 10 s, the ends looked up run from 9.9 to 12.001 s, or
    // keys 9890 to 12011 with the margin.
    const double lowest = std::min(t - k_tail_start_secs + state.shortest_tail, t - k_tail_slack_secs);
    const double highest = t + k_tail_start_secs + state.longest_tail;
    it = registry.lower_bound({std::string(group_id), whole_ms(lowest - k_near_margin_secs)});
    last_key = whole_ms(highest + k_near_margin_secs);
  }
  for (; it != registry.end() && it->first.first == group_id && it->first.second <= last_key; ++it)
    if (fn(it->second)) return;
}

bool span_registry_contains(std::string_view group_id, double t) {
  std::lock_guard lock(tail_mutex());
  bool found = false;
  for_tails_near(tail_state(), group_id, t, [&](const TailSpan& span) {
    found = span.start - k_eps <= t && t <= span.end + k_tail_slack_secs + k_eps;
    return found;
  });
  return found;
}

// Measured tail answers stay in the cache. The bounds go back to reversed infinities, the sign of
// an empty registry.
void clear_tail_registry() {
  std::lock_guard lock(tail_mutex());
  auto& s = tail_state();
  s.span_registry.clear();
  s.shortest_tail = std::numeric_limits<double>::infinity();
  s.longest_tail = -std::numeric_limits<double>::infinity();
  s.tail_off_the_clock = false;
  s.measurement_count = 0;
  s.ceiling_reached = false;
}

GapLoudness gap_silence_verdict(const std::string& path, double a, double b) {
  std::optional<GapKey> key;
  // Without a file stamp there is no key: the gap is still measured, but the verdict is not
  // stored.
  if (const auto stamp = files::file_stamp(path)) key = GapKey{path, stamp->size, stamp->mtime_ns, whole_ms(a), whole_ms(b)};
  auto& cache = gap_cache();
  if (key) {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(*key); it != cache.entries.end()) return it->second;
  }
  GapLoudness unknown;
  // Half a second is left off at each side, so a gap of 1 s or less stays unknown. Unknown
  // verdicts are not cached.
  if (b - k_gap_inset_secs <= a + k_gap_inset_secs) return unknown;
  const auto inside = mean_volume(path, a + k_gap_inset_secs, (b - k_gap_inset_secs) - (a + k_gap_inset_secs));
  if (!inside) return unknown;
  // Near the start of the file the window shrinks: a gap at 1.5 s is compared with the 1.5 s
  // before it, and a gap at 0 has only the sound after it.
  const auto before = mean_volume(path, std::max(a - k_reference_secs, 0.0), std::min(a, k_reference_secs));
  const auto after = mean_volume(path, b, k_reference_secs);
  if (!before && !after) return unknown;
  const double reference = before && after ? std::max(*before, *after) : before ? *before : *after;
  // Silence needs both an absolute and a relative drop. At -50 dB inside, a reference of -28 dB
  // makes the gap silent, but -35 dB does not, as the level would have to reach -55 dB.
  GapLoudness result{*inside, reference,
                     static_cast<uint8_t>(*inside < k_silent_below_db && *inside <= reference - k_silent_margin_db)};
  if (key) {
    std::lock_guard lock(cache.mutex);
    cache.entries[*key] = result;
  }
  return result;
}

}  // namespace tobrel::export_
