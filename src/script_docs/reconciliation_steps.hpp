#pragma once
// The steps of reconcile_scripted_project after the files are judged, and what they share: the
// inputs, the rows made so far, and the decision that silences a question before it is made.
#include <string>
#include <string_view>
#include <vector>

#include "script_docs/reconciliation.hpp"

namespace tobrel::script_docs {

struct Reconciliation {
  const std::vector<ScriptRecord>& scripts;
  const std::vector<LoggedRun>& runs;
  const std::vector<ScriptedGroupPlan>& plans;
  const std::vector<ScriptedFileClaim>& files;
  const std::vector<GroupTranscriptLanguage>& transcripts;
  const std::vector<ReconciliationDecision>& decisions;
  const std::vector<ScriptedCameraClaim>& cameras;
  bool media_first;
  std::vector<ReconciliationQuestion>& rows;

  // The first decision of this kind about this subject; its action is not looked at here.
  const ReconciliationDecision* decision(std::string_view kind, std::string_view subject) const;
  bool decided(std::string_view kind, std::string_view subject) const { return decision(kind, subject) != nullptr; }
};

const ScriptedGroupPlan* first_plan_of(const std::vector<ScriptedGroupPlan>& plans, std::string_view slate);
// An absent value in a claim is "—".
std::string or_dash(const std::optional<std::string>& text);
std::string or_dash(const std::optional<uint32_t>& n);
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator = ", ");
ReconciliationCandidate keep_as_is();
ReconciliationCandidate leave_unmatched();

void note_recorder_only_slates(Reconciliation& r, const std::vector<ReconciledFile>& files);
void attach_lettered_slates(Reconciliation& r, std::vector<ScriptAttachment>& attachments);
void note_take_numbers(Reconciliation& r, const std::vector<ReconciledFile>& files);
void note_title_languages(Reconciliation& r);
void note_frame_rates(Reconciliation& r);
void ask_transcript_languages(Reconciliation& r);
void place_cameras(Reconciliation& r, ReconciliationCounts& counts);
// Runs after every question exists: an asked question keeps its script from agreeing.
void state_agreements(const Reconciliation& r, const std::vector<ScriptAttachment>& attachments,
                      std::vector<ScriptAgreement>& agreements);

}  // namespace tobrel::script_docs
