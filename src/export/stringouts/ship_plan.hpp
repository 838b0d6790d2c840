#pragma once
// What a clip window on an interview actually ships as. The interviewer between answers, other
// voices, the editor's removals and long silences leave the middle unless that would break a
// sentence or take out the words the card promised; the rest is cut where files start and stop.
// Every decision is kept so the export's notes can tell it, and the audition plays the same plan.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/stringouts/composition_rules.hpp"
#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/text/promised_words.hpp"
#include "transcription/sentence_rules.hpp"
#include "export/text/time_spans.hpp"

namespace tobrel::export_ {

inline constexpr uint8_t k_verdict_cut = 0;
inline constexpr uint8_t k_verdict_silent_cut = 1;
inline constexpr uint8_t k_verdict_measured_cut = 2;
inline constexpr uint8_t k_verdict_kept = 3;

inline constexpr uint64_t k_kept_inside_sentence = 0;
inline constexpr uint64_t k_kept_consumes_context = 1;
inline constexpr uint64_t k_kept_snap_too_wide = 2;
inline constexpr uint64_t k_kept_under_floor = 3;
inline constexpr uint64_t k_kept_not_silent = 4;
inline constexpr uint64_t k_kept_promise = 5;
inline constexpr uint64_t k_kept_short_removal = 6;

inline constexpr uint8_t k_interviewer_speech_class = 0;
inline constexpr uint8_t k_run_pause_class = 1;
inline constexpr uint8_t k_other_voice_class = 2;
// 3 and 4 are the editor's silence and production-talk regions (composition_rules.hpp).

struct ShipPiece {
  std::string file;
  double start = 0.0;
  double end = 0.0;
  bool touches_hole = false;  // the file piece before or after it has no file
  bool operator==(const ShipPiece&) const = default;
};

struct DroppedPiece {
  double start = 0.0;
  double end = 0.0;
  std::string lost_text;
  bool operator==(const DroppedPiece&) const = default;
};

struct FileSwitch {
  std::string from_file;
  double at = 0.0;  // start of the piece on the new file
  std::string to_file;
  bool operator==(const FileSwitch&) const = default;
};

struct ClipShipPlan {
  bool planned = false;  // false: the whole window ships as one piece
  double first_run_start = 0.0;  // before clamping; meaningful only when planned
  std::vector<ShipPiece> pieces;
  std::vector<TimeSpan> holes;  // nothing was rolling
  std::vector<DroppedPiece> dropped;
  std::vector<FileSwitch> switches;
  bool split = false;  // not one piece on the window's own file
  bool operator==(const ClipShipPlan&) const = default;
};

// One removal considered. Cuts (verdicts 0–2) carry `cut`, and silent and measured cuts their
// `measured` loudness (inside, reference dB); a kept stretch carries its `reason` and `values`.
struct RemovalDecision {
  uint8_t verdict = k_verdict_kept;
  uint8_t widened = 0;  // a cut moved out to sentence boundaries
  TimeSpan cut{0.0, 0.0};
  std::pair<double, double> measured{0.0, 0.0};
  uint64_t reason = 0;
  std::pair<double, double> values{0.0, 0.0};
  TimeSpan span{0.0, 0.0};     // the stretch considered
  TimeSpan context{0.0, 0.0};  // the run, or the runs either side
  uint8_t span_class = 0;
  bool is_cut() const { return verdict != k_verdict_kept; }
  bool operator==(const RemovalDecision&) const = default;
};

struct PromiseCheck {
  uint64_t outcome = 0;  // 0 refused, 1 narrowed or let through
  TimeSpan narrowed_to{0.0, 0.0};
  std::string promised_text;  // at most 80 characters
  TimeSpan cut{0.0, 0.0};     // what was asked for
  TimeSpan promised_span{0.0, 0.0};
  bool interviewer_only = false;  // only interviewer words touched: the cut stands
  uint8_t span_class = 0;
  bool operator==(const PromiseCheck&) const = default;
};

enum class PlannedKind : uint8_t {
  absent,             // no plan: the caller ships the whole window
  no_subject_speech,  // nothing ships
  spans,
};

struct PlannedPieces {
  PlannedKind kind = PlannedKind::absent;
  std::vector<TimeSpan> spans;
  bool operator==(const PlannedPieces&) const = default;
};

struct WindowPlan {
  std::vector<RemovalDecision> decisions;
  std::vector<DroppedPiece> dropped;
  std::vector<TimeSpan> unmeasured;  // long kept stretches whose loudness could not be read
  std::vector<std::pair<double, double>> extensions;  // (old inner end, seconds added)
  std::vector<PromiseCheck> promise_checks;
  bool no_subject_speech = false;
  PlannedPieces pieces;
  double first_run_start = 0.0;
  uint64_t run_count = 0;
  bool operator==(const WindowPlan&) const = default;
};

// Every spoken word of the subject's lines; a line without a timed word stands as one entry.
std::vector<TimedToken> subject_word_list(const std::vector<TranscriptLine>& lines);

// Whether cutting [s, e] leaves whole sentences on both sides.
bool cut_on_sentence_boundaries(const std::vector<TimedToken>& words, double s, double e);

RemovalDecision decide_removal(const std::vector<TimedToken>& words, uint8_t span_class, double s, double e,
                               double context_start, double context_end);

// The decision narrowed or refused where it would take out promised words; `check` is set when
// promised words were touched.
RemovalDecision guard_promise(const RemovalDecision& decision, const std::vector<TimedToken>& words,
                              const std::vector<PromisedWord>& promised, std::optional<PromiseCheck>& check);

// The texts joined with spaces, past 80 characters cut to 79 and "…".
std::string promise_text(const std::vector<PromisedWord>& words);
std::string span_text(const std::vector<TimedToken>& words, double s, double e);

// The first piece from `from` on that is at least 2 s long or holds whole sentences.
std::optional<size_t> next_viable_piece(const std::vector<TimeSpan>& pieces, size_t from,
                                        const std::vector<TimedToken>& words);
// The longest span; the later one on equal length. Needs at least one.
size_t longest_span(const std::vector<TimeSpan>& spans);

WindowPlan plan_shipped_window(const ExportGroup& group, uint64_t first, uint64_t last,
                               const ExportTimelineState& media, std::optional<std::string_view> promised_text,
                               const std::vector<RemovalSpan>& removals, double start, double end);

ClipShipPlan plan_shipped_pieces(const ExportGroup& group, const ExportTimelineState& media, uint64_t first,
                                 uint64_t last, std::optional<std::string_view> promised_text,
                                 const std::vector<RemovalSpan>& removals, double start, double end);

}  // namespace tobrel::export_
