#pragma once
// Reconciliation of a scripted project: the paperwork (scripts, the camera log's runs) held
// against the media (the sound files' own claims, their clocks) after planning has built one
// group per slate. The answer is what the page's reconciliation view shows: a verdict per sound
// file with its evidence, the questions only the editor can answer, the notes on what was
// settled without asking, the scripts given to lettered slates and the scripts on which
// everything agrees. Read-only and deterministic; nothing here fails on content.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/script_records.hpp"

namespace tobrel::script_docs {

struct ReconciliationWitness {
  std::string witness;  // who speaks: "the recorder", "the clock", …
  std::string claim;
  bool operator==(const ReconciliationWitness&) const = default;
};

struct ReconciliationCandidate {
  std::string label;
  std::string action;  // what a ReconciliationDecision records for this answer
  std::optional<std::string> script_id;
  bool proposal = false;
  bool operator==(const ReconciliationCandidate&) const = default;
};

struct ReconciliationQuestion {
  std::string kind;
  std::string disposition;  // "asked" or "reported"
  std::string subject;      // what a decision names to answer it
  std::string slate;
  std::string headline;
  std::string detail;
  std::vector<ReconciliationWitness> evidence;
  std::vector<ReconciliationCandidate> candidates;
  std::vector<std::string> file_paths;
  bool operator==(const ReconciliationQuestion&) const = default;
};

struct ScriptAttachment {
  std::string slate;
  std::string base_slate;
  std::optional<std::string> script_id;
  bool applied = false;
  bool by_editor = false;
  std::vector<ReconciliationWitness> evidence;
  bool operator==(const ScriptAttachment&) const = default;
};

struct ScriptAgreement {
  std::string script_id;
  std::string title;
  std::optional<std::string> language;
  std::vector<std::string> slates;
  uint64_t takes = 0;
  uint64_t circled = 0;
  std::string sentence;
  bool operator==(const ScriptAgreement&) const = default;
};

struct ReconciledClockOutlier {
  std::string slate;
  std::string path;
  std::string filename;
  // Always set; held as optional so that a value that is not finite goes on the wire as null.
  std::optional<double> gap_secs;
  bool pending = false;
  bool operator==(const ReconciledClockOutlier&) const = default;
};

struct ReconciliationCounts {
  uint64_t scripts = 0;
  uint64_t languages = 0;
  uint64_t slates = 0;
  uint64_t takes = 0;
  uint64_t files_total = 0;
  uint64_t files_matched = 0;
  uint64_t files_unresolved = 0;
  uint64_t files_placed_by_sound = 0;
  uint64_t files_joined_on_clock = 0;
  uint64_t circled_total = 0;
  uint64_t circled_accounted = 0;
  uint64_t asked = 0;
  uint64_t reported = 0;
  uint64_t camera_files_total = 0;
  uint64_t camera_placed_by_sound = 0;
  uint64_t camera_placed_by_paperwork = 0;
  uint64_t camera_unplaced = 0;
  std::vector<std::string> camera_unplaced_names;
  uint64_t camera_ambiguous = 0;
  std::vector<ReconciledClockOutlier> clock_outliers;
  bool operator==(const ReconciliationCounts&) const = default;
};

struct ReconciledFile {
  std::string path;
  std::string filename;
  std::optional<std::string> claimed_scene;
  std::optional<std::string> claimed_take;
  std::string slate;      // the scene as a slate label; empty without a scene
  std::string status;     // "matched" or "unresolved"
  std::string clock_join; // "joined", "no_clock" or "no_run_in_window"
  std::optional<uint64_t> take_index;
  std::optional<double> delta_secs;
  std::optional<bool> take_number_corroborates;
  std::vector<ReconciliationWitness> witnesses;
  bool operator==(const ReconciledFile&) const = default;
};

struct ScriptedReconciliation {
  ReconciliationCounts counts;
  std::vector<ReconciledFile> files;
  std::vector<ReconciliationQuestion> rows;  // asked first, then in the order they were made
  std::vector<ScriptAttachment> attachments;
  std::vector<ScriptAgreement> agreements;
  std::vector<std::string> unaccounted_circles;
  bool operator==(const ScriptedReconciliation&) const = default;
};

// Runs are expected with their frame counts filled (fill_run_timecode_frames).
ScriptedReconciliation reconcile_scripted_project(const std::vector<ScriptRecord>& scripts,
                                                  const std::vector<LoggedRun>& runs,
                                                  const std::vector<ScriptedGroupPlan>& plans,
                                                  const std::vector<ScriptedFileClaim>& files,
                                                  const std::vector<GroupTranscriptLanguage>& transcripts,
                                                  const std::vector<ReconciliationDecision>& decisions,
                                                  const std::vector<ScriptedCameraClaim>& cameras, bool media_first);

// What the reconciliation command is asked with; its runs as the page sends them, frame counts unfilled.
struct ReconcileRequest {
  std::vector<ScriptRecord> scripts;
  std::vector<LoggedRun> runs;
  std::vector<ScriptedGroupPlan> plans;
  std::vector<ScriptedFileClaim> files;
  std::vector<GroupTranscriptLanguage> transcripts;
  std::vector<ReconciliationDecision> decisions;
  std::vector<ScriptedCameraClaim> cameras;
  bool media_first = false;
};

// Fills the runs' frame counts, then reconciles.
ScriptedReconciliation reconcile_request(const ReconcileRequest& r);

// How every duration in a claim is written: «4.0 s», «1 min 1 s», «1 h 1 m»; the sign is dropped.
std::string format_gap_duration(double secs);

// The log's take number behind a join: the first plan of the slate, its take at take_index.
std::optional<std::string> logged_take_number(const std::vector<ScriptedGroupPlan>& plans, std::string_view slate,
                                              std::optional<uint64_t> take_index);

// Test seam: runs on the blocking pool before each reconciliation body.
void set_before_reconciliation(std::function<void()> hook);

}  // namespace tobrel::script_docs
