#pragma once
// The parity audit: before the editor cuts, every ★ Selects and ★ Soundbites clip the hero
// string-outs ship is derived again with the writers' own functions and checked against the
// words it promises, the transcript and the recorded sound. It changes nothing that is exported:
// what it finds becomes plain lines for the export's warnings and counters for the manifest.
//
// Tail measurements are kept for the life of the process, keyed on the file's size and
// modification time besides its path and the probe's start; a probe that could not be measured
// is not kept, so media that was offline is heard in a later export once it is back.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "align/evidence.hpp"
#include "export/records/export_progress.hpp"
#include "export/reports/export_record_inputs.hpp"
#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/passes/loudness.hpp"
#include "export/text/promised_words.hpp"
#include "export/text/time_spans.hpp"

namespace tobrel::export_ {

inline constexpr uint64_t k_audit_probe_ceiling = 400;

struct ParityAuditResult {
  std::vector<std::string> lines;
  uint64_t clips = 0;
  uint64_t containment_checked = 0;
  uint64_t containment_missing = 0;
  uint64_t containment_unverifiable = 0;
  uint64_t tail_flow = 0;
  uint64_t tail_ends_on_next_word = 0;
  uint64_t interviewer_overlap = 0;
  uint64_t audio_tail_speech = 0;
  uint64_t audio_interior_silence = 0;
  uint64_t audio_clean = 0;
  uint64_t audio_inconclusive = 0;  // not recorded in the manifest
  uint64_t audio_unheard = 0;
  uint64_t audio_probe_regions = 0;
  uint64_t suppressed_windows = 0;
  uint64_t window_unverifiable = 0;
  uint64_t stamp_contradictions = 0;
  bool operator==(const ParityAuditResult&) const = default;
};

// The manifest's "parity_audit" object: every counter but the inconclusive one.
nlohmann::json parity_audit_manifest(const ParityAuditResult& result);

// One clip the audit checks.
struct AuditClip {
  std::optional<align::EdgeLogRecord> edge;
  std::string subject;
  std::string promise;
  std::vector<TimeSpan> pieces;  // group timeline; a soundbite has exactly one
  std::string card;              // "★ Selects" or "★ Soundbites"
  uint64_t number = 0;           // among the ordered rows of its card, skipped rows included
  size_t group = 0;
  uint64_t first_line = 0;
  uint64_t last_line = 0;
  double clip_end = 0.0;  // NaN without pieces
  bool stored_window = false;
};

// The edge check's outcome for a clip by its group, card and measured edges (within 1 ms).
std::optional<align::EdgeLogRecord> find_edge_evidence(std::string_view group_id, bool select, double start,
                                                       double end);

// No piece holds the word, with a quarter second of slack at both piece ends.
bool promised_word_missing(const AuditClip& clip, const PromisedWord& word);

std::string word_texts(std::span<const PromisedWord> words);

// (subject, clip label, dB the tail is under the speech before the cut)
struct TailSpeechHit {
  std::string subject;
  std::string label;
  double margin_db = 0.0;
};

// One line per subject whose tails ran on, tightest margins first.
void summarize_tail_speech(std::vector<TailSpeechHit> hits, uint64_t audited_clips, std::vector<std::string>& lines);

// How the audit listens; tests replace the measurements.
struct AuditListening {
  std::function<std::optional<double>(const std::string& path, double start, double duration)> mean_volume =
      export_::mean_volume;
  std::function<GapLoudness(const std::string& path, double a, double b)> gap_silence = gap_silence_verdict;
};

// The ★ Selects then the ★ Soundbites clips of the hero card, as the writers derive them.
std::vector<AuditClip> collect_audit_clips(const std::vector<ExportGroup>& groups, const ReportCards& cards,
                                           const ExportTimelineState& state);

// The text and audio tiers over these clips and the closing lines, appended to `result`.
void audit_clips(const std::vector<AuditClip>& clips, const std::vector<ExportGroup>& groups,
                 const ExportTimelineState& state, const ProgressSink& progress, const AuditListening& listening,
                 ParityAuditResult& result);

// Never fails: whatever cannot be checked becomes a line and a count.
ParityAuditResult audit_export_parity(const std::vector<ExportGroup>& groups, const ReportCards& cards,
                                      const ExportTimelineState& state, const ProgressSink& progress,
                                      const AuditListening& listening = {});

}  // namespace tobrel::export_
