#pragma once
// Long pauses inside the subject's answers, heard on the transcription roll: the voice-activity
// model finds the gaps, the English aligner says whether the words either side really stand
// clear of each one, and every gap becomes a "silence" region the page merges into its group.
// Nothing is stored here; the page keeps what it wants.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "align/align.hpp"
#include "align/evidence.hpp"
#include "common/result.hpp"
#include "export/records/export_progress.hpp"
#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/text/time_spans.hpp"

namespace tobrel::export_ {

inline constexpr std::string_view k_pause_producer = "silero-vad+ctc";
inline constexpr std::string_view k_aligner_missing =
    "the aligner is not installed — place wav2vec2-base-960h.onnx in the models folder to let the app clear pauses "
    "by itself";

struct PauseRegionResult {
  std::string group_id;
  std::string subject_name;
  std::vector<AnnotatedRegion> regions;  // by start
  std::vector<std::string> unheard;      // repeats removed, first kept
  uint64_t blocks_listened = 0;
  bool operator==(const PauseRegionResult&) const = default;
};

// The roll the group's transcript was made from that covers the span of the group timeline:
// none without transcription lanes, when no placed roll covers it, or when the covering one is
// missing on disk or camera RAW (its sound comes through a bridge the listening cannot use).
std::optional<align::TranscribedRoll> find_transcription_roll_at(const ExportGroup& group,
                                                                 const ExportTimelineState& state, TimeSpan span);

// The same lookup as the edge evidence asks for it; `state` must outlive the finder.
align::RollFinder transcription_roll_finder(const ExportTimelineState& state);

// A time on the corrected group's timeline taken back to the timeline the group was stored on,
// through the line whose corrected start is nearest.
double to_stored_transcript_time(const ExportGroup& stored, const ExportGroup& corrected, double time);

// The stretches of answer to listen to, split at the middle of every interviewer line longer
// than 2 s that falls inside them.
std::vector<TimeSpan> answer_blocks(const std::vector<TimeSpan>& answers, const std::vector<TimeSpan>& interviewer);

// The gaps between consecutive speech regions that are long enough to be a pause, lie inside
// the answers [first, last] and are not the interviewer talking.
std::vector<TimeSpan> pause_candidates(std::span<const align::SpeechRegion> speech, double first, double last,
                                       const std::vector<TimeSpan>& interviewer);

// A spoken word of the subject, on the group timeline.
struct AnswerWord {
  std::string text;
  double start_secs = 0;
  double end_secs = 0;
};

// What checking one pause needs from outside: the roll's audio (times relative to the roll),
// the acoustic model and the aligner. The pass gives the edge models'; tests give emissions.
struct PauseEars {
  std::function<std::optional<std::vector<float>>(double start, double length)> decode;
  std::function<Result<align::Emission>(std::span<const float> samples)> model;
  std::function<Result<std::vector<align::AlignedLetters>>(const align::Emission& emission,
                                                           const std::vector<std::string>& targets)>
      align;
};

struct PauseVerdict {
  std::string verdict;  // "corroborated" or "abstained"
  std::string evidence;
  std::optional<TimeSpan> cut;  // group timeline, only when corroborated
  bool operator==(const PauseVerdict&) const = default;
};

// The verdict on the gap [gs, ge] (group timeline) of a roll placed at `roll_start`; none when
// the check could not be made (an empty gap, fewer than two words to align, audio that does
// not read, a model or an alignment that fails).
std::optional<PauseVerdict> judge_pause(const PauseEars& ears, const std::vector<AnswerWord>& words, double roll_start,
                                        double gs, double ge);

// The same with the process-wide edge models, holding their lock for the whole check; none
// as well when there is no English aligner.
std::optional<PauseVerdict> check_pause_with_edge_models(const align::TranscribedRoll& roll,
                                                         const std::vector<AnswerWord>& words, double gs, double ge);

// What the pass is run with; tests replace the model file and the check.
struct PauseListening {
  std::filesystem::path vad_model;
  std::function<bool()> aligner_ready;
  std::function<std::optional<PauseVerdict>(const align::TranscribedRoll& roll, const std::vector<AnswerWord>& words,
                                            double gs, double ge)>
      check;
};
PauseListening app_pause_listening();

// Every interview group's pauses, in group order; fails only when the voice-activity model does
// not load or when nothing at all could be listened to. The project mode does not change it.
Result<std::vector<PauseRegionResult>> clear_pauses_by_listening(std::vector<ExportGroup> groups,
                                                                 const std::optional<std::string>& project_mode,
                                                                 const ProgressSink& progress);
// Test seam: runs on the blocking pool before each compute_silence_regions body.
void set_before_pause_pass(std::function<void()> hook);

Result<std::vector<PauseRegionResult>> clear_pauses_with(std::vector<ExportGroup> groups, const ProgressSink& progress,
                                                         const PauseListening& listening);

}  // namespace tobrel::export_
