#pragma once
// Listening to the same stretch of timeline in two overlapping files: both stretches are
// extracted as sync PCM, correlated with GCC-PHAT within ±1 s, and reported as the residual
// lag, the peak height and how far the peak stands out from the rest of the search. ROLL-REFINE,
// the timecode cross-check and the corroboration pass all measure this way.
#include <optional>
#include <string>

#include "sync/unread_audio.hpp"

namespace tobrel::sync {

// Evidence floors a window measurement must clear before anything moves on it.
inline constexpr double k_window_ncc_floor = 0.45;
inline constexpr double k_window_prominence_floor = 6.0;
inline constexpr double k_prominence_cap = 999.0;

// Two placed files are listened to only over at least this much shared timeline.
inline constexpr double k_min_overlap_secs = 10.0;

// Where a file lies on the timeline.
struct TimelineSpan {
  double start = 0.0, dur = 0.0;
};
// Seconds two spans share; negative when they lie apart.
double overlap_secs(TimelineSpan a, TimelineSpan b);

// The stretch listened to in two overlapping files: at most 120 s, centred in their overlap,
// as file-relative starts (never negative).
struct PairWindow {
  double clip_start = 0.0, counterpart_start = 0.0, secs = 0.0;
};
PairWindow centred_window(TimelineSpan clip, TimelineSpan counterpart);

struct WindowMeasurement {
  double lag_secs = 0.0;  // positive: the shared sound occurs later in the counterpart's window
  double ncc = 0.0;       // clamped GCC-PHAT peak height
  // Peak height over the highest peak outside ±0.25 s of it, capped at 999; present only when
  // ncc clears k_window_ncc_floor.
  std::optional<double> prominence;
};

// Whether a measurement clears both floors, so it may move a file or be reported.
bool clears_window_floors(const WindowMeasurement& m);

// Measures window_secs of clip (from clip_start) against the same length of counterpart (from
// counterpart_start); both starts are file-relative seconds. label ("ROLL-REFINE", "TCX", "COR")
// leads every log line and names the temporary files. Extraction and read failures are logged,
// noted in unread (when given) with the file they concern, and give no measurement; the
// temporary files are removed on every path.
std::optional<WindowMeasurement> measure_pair_window(const std::string& label, const std::string& clip_path,
                                                     const std::string& counterpart_path, double clip_start,
                                                     double counterpart_start, double window_secs,
                                                     UnreadAudio* unread = nullptr);

}  // namespace tobrel::sync
