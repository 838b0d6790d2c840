#pragma once
// Listening to the recorded sound where the transcript cannot settle a cut: whether the voice
// goes on past the last word (an audio tail), and whether a long pause is really silent. Both
// are volumedetect's figures, measured in process (media/window_loudness.hpp), and kept in
// process-wide tables, so one made for one string-out serves every other and every later export
// of the same media.
//
// Only answers are kept: a measurement that could not be made (media offline, no ffmpeg) is
// made again next time. Entries key on the file's size and modification time as well as its
// path, so a file replaced under the same name is measured afresh. No table's lock is held while
// a window is measured; two measurements of one key may both run, and the second insert wins.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace tobrel::export_ {

// The mean volume in dB of the file's first audio stream over [start, start + duration] of file
// time, as ffmpeg's volumedetect reports it for "-ss start -t duration" (−91 dB, its floor, for
// digital silence); none when it could not be measured.
std::optional<double> mean_volume(const std::string& path, double start, double duration);

// The time argument of a window: the shortest positional decimal text of the value, never below 0.
std::string seconds_argument(double secs);

struct TailMeasure {
  double extension = 0.0;     // from the cut to the first quiet window
  double tail_db = 0.0;       // that window's mean volume
  double reference_db = 0.0;  // the 4 s before the cut
  bool operator==(const TailMeasure&) const = default;
};

enum class TailOutcome : uint8_t {
  quiet_point,      // `measure` holds it
  no_quiet_window,  // listened through the room and the voice did not drop
  unmeasured,       // the audio could not be measured
};

struct TailListening {
  TailOutcome outcome = TailOutcome::unmeasured;
  std::optional<TailMeasure> measure;
};

// Steps a 0.2 s window from the cut point `cut` by 0.1 s while it ends within `room`; the first
// one at least 8 dB under the 4 s from `reference_start` is the quiet point. File times.
TailListening tail_quiet_point(const std::string& path, double reference_start, double cut, double room);

struct TailSpan {
  double start = 0.0;  // the clip end before the tail
  double end = 0.0;    // the extended end
  double tail_db = 0.0;
  double reference_db = 0.0;
  uint8_t onset_verdict = 0;
  bool operator==(const TailSpan&) const = default;
};

// (path, byte size, modification time in ns, milliseconds)
using TailCacheKey = std::tuple<std::string, uint64_t, int64_t, int64_t>;

struct AudioTailState {
  std::map<TailCacheKey, std::optional<TailMeasure>> tail_cache;  // answers only, tails or none
  std::map<std::pair<std::string, int64_t>, TailSpan> span_registry;  // (group id, end ms)
  // Bounds on (end - start) of every tail registered since the last clear, so a lookup at one
  // time reads only the keys near it; a tail with a non-finite edge makes lookups read them all.
  double shortest_tail = std::numeric_limits<double>::infinity();
  double longest_tail = -std::numeric_limits<double>::infinity();
  bool tail_off_the_clock = false;
  uint64_t measurement_count = 0;  // new measurements since the last clear
  bool ceiling_reached = false;
};

// One run's tail state on the thread that made it, for as long as it lives: tails registered,
// the count and the ceiling are the run's own, so a run beside it (an export, an audition) never
// sees them; the answers start from the process's and go back to it at the end.
class TailRun {
 public:
  TailRun();
  ~TailRun();
  TailRun(const TailRun&) = delete;
  TailRun& operator=(const TailRun&) = delete;

 private:
  friend AudioTailState& tail_run_state(TailRun& run) { return run.state_; }
  AudioTailState state_;
  TailRun* outer_;
};

// Runs `fn` on the tail state of this thread's run (else the process's) under its lock; `fn`
// must not measure.
void with_audio_tail_state(const std::function<void(AudioTailState&)>& fn);

// The key of a cut point in a file; none when the file's metadata cannot be read.
std::optional<TailCacheKey> tail_cache_key(const std::string& path, double cut);
// The cached answer: outer none for a miss, inner none for "no tail".
std::optional<std::optional<TailMeasure>> cached_tail(const TailCacheKey& key);
// Stores what tail_quiet_point answered; an unmeasured result is not kept.
void store_tail(const TailCacheKey& key, const TailListening& listening);

void register_tail_span(std::string_view group_id, const TailSpan& span);
// Calls `fn`, in end order, on every registered tail of the group that starts within 1 ms of `t`
// or holds it (from its start to 0.1 s past its end), and on a few neighbours; stops when `fn`
// returns true. The caller holds the state's lock (with_audio_tail_state).
void for_tails_near(const AudioTailState& state, std::string_view group_id, double t,
                    const std::function<bool(const TailSpan&)>& fn);
// Whether `t` falls on a registered tail of the group: from its start to 0.1 s past its end.
bool span_registry_contains(std::string_view group_id, double t);
// At the start of an export's listening: the registry, the count and the ceiling flag.
void clear_tail_registry();

struct GapLoudness {
  double inside_db = 0.0;
  double reference_db = 0.0;
  uint8_t verdict = 2;  // 0 not silent, 1 silent, 2 unknown
  bool operator==(const GapLoudness&) const = default;
};

// Whether [a, b] of file time is silent: its inside less half a second at each end under −45 dB
// and 20 dB under the louder of the 4 s either side. Gaps of 1 s or less are not measured.
GapLoudness gap_silence_verdict(const std::string& path, double a, double b);

// Milliseconds of a time for the cache keys, halves away from zero.
int64_t whole_ms(double secs);

}  // namespace tobrel::export_
