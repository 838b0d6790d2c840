#pragma once
// Scripted group planning: camera files put on slates by time (the sound files' spans first,
// then the camera log's run windows), and one plan per slate of what belongs to it. Pure
// functions of their inputs; nothing here fails on content.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/script_records.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::script_docs {

// A file's start joins a logged run on its slate only within this many seconds of the run's clock.
inline constexpr double kJoinWindowSecs = 120.0;

// ---- The day clock of the paperwork and the media ----------------------------------------------

// How a record's start labels count: at its rate, drop frame or not.
struct LabelRule {
  timebase::Rate rate;
  bool drop = false;  // only where the rate has drop frame
};

// Labels of a log and a recorder that write no rate count at the default rate.
inline constexpr LabelRule kUnstatedRule{timebase::k_default_rate, false};

// The rule a rate text states (a log's FPS column, a recorder's sSPEED, "23.976 fps"), else
// `fallback`.
LabelRule label_rule(std::optional<std::string_view> rate_text, LabelRule fallback);
// A recorder's labels: at its speed, else the fallback's.
LabelRule claim_rule(const ScriptedFileClaim& claim, LabelRule fallback = kUnstatedRule);
// A camera's labels: at its frame rate (24 when it has none), drop frame when its start label is.
LabelRule camera_rule(const ScriptedCameraClaim& camera);
// Where a label's frame begins on the day clock, under the rule; drop frame also by the label's
// own ';'. Surrounding white space is read past. None for text that is no label.
std::optional<timebase::ExactSecs> label_day_start(std::string_view label, LabelRule rule);
// A run's start (its tc_in) at its FPS column's rate, else the fallback's.
std::optional<timebase::ExactSecs> run_day_start(const LoggedRun& run, LabelRule fallback = kUnstatedRule);
// Seconds from `from` to `at` on the day clock.
double day_secs_apart(const timebase::ExactSecs& at, const timebase::ExactSecs& from);

// ---- Camera placement --------------------------------------------------------------------------

struct ClockWindow {
  std::string slate;
  double start_secs = 0.0;
  double end_secs = 0.0;  // always after start_secs
  bool operator==(const ClockWindow&) const = default;
};

struct SlateOverlap {
  std::string slate;
  double overlap_secs = 0.0;
  bool operator==(const SlateOverlap&) const = default;
};

enum class PlacementMethod { none, sound, paperwork };

struct CameraPlacement {
  std::string path;
  std::vector<SlateOverlap> candidates;  // best first; two or more without a slate is ambiguous
  std::optional<std::string> slate;      // only with exactly one candidate
  PlacementMethod method = PlacementMethod::none;
  bool operator==(const CameraPlacement&) const = default;
};

// Slates ordered byte-wise, as the paperwork names them.
using KnownSlates = std::set<std::string>;

// A claim's scene without its pick-up segments; none when there is no scene or nothing is left.
std::optional<std::string> claim_slate(const ScriptedFileClaim& claim);

std::vector<CameraPlacement> place_cameras_by_paperwork(const std::vector<ScriptedCameraClaim>& cameras,
                                                        const std::vector<LoggedRun>& runs,
                                                        const KnownSlates& known_slates);
// Sound spans first; a camera that no sound file overlaps takes its paperwork placement. One the
// sound files make ambiguous stays so.
std::vector<CameraPlacement> place_cameras_by_sound(const std::vector<ScriptedCameraClaim>& cameras,
                                                    const std::vector<ScriptedFileClaim>& claims,
                                                    const std::vector<LoggedRun>& runs,
                                                    const KnownSlates& known_slates);

// ---- Group planning ----------------------------------------------------------------------------

// The text after the last "/" (the whole path without one; empty when it ends with "/").
std::string file_name(std::string_view path);

// The number directly before the first readable double-quote mark (" or ”): 1'20" gives 20.
std::optional<double> read_seconds_mark(std::string_view text);

// Every script's slates, every run's slate and, media-first, every claim's slate; empty
// texts left out.
KnownSlates known_slates(const std::vector<ScriptedFileClaim>& claims, const std::vector<ScriptRecord>& scripts,
                         const std::vector<LoggedRun>& runs, bool media_first);

// Runs are expected with their frame counts filled (fill_run_timecode_frames).
std::vector<ScriptedGroupPlan> plan_scripted_groups(const std::vector<ScriptedFileClaim>& claims,
                                                    const std::vector<ScriptRecord>& scripts,
                                                    const std::vector<LoggedRun>& runs,
                                                    const std::vector<EditorLogEntry>& log_entries,
                                                    const std::vector<ScriptedCameraClaim>& cameras,
                                                    bool media_first);

// Test seam: runs on the blocking pool before each planning body.
void set_before_planning(std::function<void()> hook);

}  // namespace tobrel::script_docs
