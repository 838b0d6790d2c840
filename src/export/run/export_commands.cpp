// The export subsystem's commands. The background listening runs take minutes on a large
// project: they run on the blocking pool, and their cancels only move a generation on.
#include "common/guarded.hpp"
#include "common/test_seam.hpp"
#include "export/run/export_failure.hpp"
#include "export/records/export_records_json.hpp"
#include "export/stringouts/hero_audition.hpp"
#include "export/records/export_request_records_json.hpp"
#include "export/run/export_run.hpp"
#include "export/passes/pause_listening.hpp"
#include "export/passes/perf_warm.hpp"
#include "export/reports/script_assignment.hpp"
#include "export/reports/script_report.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"

namespace tobrel::export_ {
namespace {

// The payload of both listening runs, `warm` and `audition`; a change to it changes the arguments
// of the two commands at once.
struct ListeningRunArgs {
  std::vector<GroupAuditionRequest> groups;
};

// Shared by the script report and the script assignment. Both lists are required, so a caller with
// no scripts has to send an empty list rather than leave the key out.
struct ScriptWorkArgs {
  std::vector<ExportGroup> groups;
  std::vector<ScriptRecord> scripts;
};

// Each key is optional, so a call that gives none of them still decodes and the pause pass runs
// over an empty list of groups.
struct PauseRegionArgs {
  std::optional<std::vector<ExportGroup>> groups;  // absent or null: none
  std::optional<uint64_t> handles_frames;  // accepted; the pause pass has no handles
  std::optional<std::string> project_mode;
};

}  // namespace
}  // namespace tobrel::export_

// The specialisations stand between the two unnamed namespaces because they must be declared in a
// namespace enclosing `tobrel::json`, and before the command table below first uses them through
// `with_args`. A new argument struct needs its own here, ahead of that table.
template <> struct tobrel::json::Describe<tobrel::export_::PauseRegionArgs> {
  using T = tobrel::export_::PauseRegionArgs;
  // The quoted names are what the caller sends. They are camelCase while the members are
  // snake_case, so a member can be renamed freely but a key cannot.
  static constexpr auto fields = std::make_tuple(optional("groups", &T::groups),
                                                 optional("handlesFrames", &T::handles_frames),
                                                 optional("projectMode", &T::project_mode));
};

template <> struct tobrel::json::Describe<tobrel::export_::PauseRegionResult> {
  using T = tobrel::export_::PauseRegionResult;
  // Answers keep snake_case keys, unlike the multi-word request keys; the reader of the answer
  // depends on these exact spellings.
  static constexpr auto fields = std::make_tuple(
      required("group_id", &T::group_id), required("subject_name", &T::subject_name),
      required("regions", &T::regions), required("unheard", &T::unheard),
      required("blocks_listened", &T::blocks_listened));
};

template <> struct tobrel::json::Describe<tobrel::export_::ScriptWorkArgs> {
  using T = tobrel::export_::ScriptWorkArgs;
  static constexpr auto fields = std::make_tuple(required("groups", &T::groups), required("scripts", &T::scripts));
};

// The request's sixteen arguments, decoded in this order; only the destination and the
// project's name must be given.
template <> struct tobrel::json::Describe<tobrel::export_::ExportRequest> {
  using T = tobrel::export_::ExportRequest;
  static constexpr auto fields = std::make_tuple(
      optional("groups", &T::groups), optional("cards", &T::cards), optional("cardOrder", &T::card_order),
      optional("subjectOrder", &T::subject_order), optional("excludedSegments", &T::excluded_segments),
      optional("briefQuestions", &T::brief_questions), optional("thematicAnchors", &T::thematic_anchors),
      required("exportDir", &T::export_dir), required("projectName", &T::project_name),
      optional("handlesFrames", &T::handles_frames), optional("sectionFlags", &T::section_flags),
      optional("includeNonPrimaryAudio", &T::include_non_primary_audio), optional("projectMode", &T::project_mode),
      optional("pausePolicy", &T::pause_policy), optional("scripts", &T::scripts), optional("broll", &T::broll));
};

template <> struct tobrel::json::Describe<tobrel::export_::ExportBrollCounts> {
  using T = tobrel::export_::ExportBrollCounts;
  static constexpr auto fields = std::make_tuple(
      required("clips", &T::clips), required("bins", &T::bins), required("stringouts", &T::stringouts),
      required("concepts_with_suggestions", &T::concepts_with_suggestions), required("needs_input", &T::needs_input));
};

template <> struct tobrel::json::Describe<tobrel::export_::ExportResult> {
  using T = tobrel::export_::ExportResult;
  // `broll` is the one key a reader must be ready not to find in the answer; the others are
  // declared as required.
  static constexpr auto fields = std::make_tuple(
      required("fcpxml_path", &T::fcpxml_path), required("resolve_path", &T::resolve_path),
      required("premiere_path", &T::premiere_path), required("report_path", &T::report_path),
      required("warnings", &T::warnings), required("diagnostics_path", &T::diagnostics_path),
      required("marker_edl_count", &T::marker_edl_count), required("audio_track_count", &T::audio_track_count),
      required("audio_folder_count", &T::audio_folder_count), required("timeline_count", &T::timeline_count),
      required("events", &T::events), required("shipped_rows", &T::shipped_rows),
      optional("broll", &T::broll).omit_when_empty());
};

template <> struct tobrel::json::Describe<tobrel::export_::ListeningRunArgs> {
  using T = tobrel::export_::ListeningRunArgs;
  static constexpr auto fields = std::make_tuple(required("groups", &T::groups));
};

namespace tobrel::export_ {
namespace {

Result<WarmResult> warm(const ListeningRunArgs& a) {
  return media::guarded("Couldn't verify these takes ({}). Please try again.",
                        [&]() -> Result<WarmResult> { return run_performance_warm(a.groups); });
}

Result<AuditionResult> audition(const ListeningRunArgs& a) {
  return media::guarded("Couldn't listen to these rolls ({}). Please try again.",
                        [&]() -> Result<AuditionResult> { return run_roll_audition(a.groups); });
}

TestSeam g_before_pause_pass;

// The hook runs inside the guarded call, so one that throws takes the same way out as a pass that
// throws. That lets a test exercise the failure sentence without making the real pass fail.
Result<std::vector<PauseRegionResult>> silence_regions(const PauseRegionArgs& a) {
  return media::guarded("the pause pass failed to run: {}", [&]() -> Result<std::vector<PauseRegionResult>> {
    g_before_pause_pass.run();
    // Absent and null groups both end up as an empty list here. The arguments are const, so the
    // groups are copied out of them.
    return clear_pauses_by_listening(a.groups.value_or(std::vector<ExportGroup>{}), a.project_mode, ProgressSink{true, nullptr});
  });
}

TestSeam g_before_script_report;

// Built like `silence_regions`: the hook shares the guarded call with the task, and it runs first,
// so the task has not started when a hook throws.
Result<ScriptReport> script_report(const ScriptWorkArgs& a) {
  return media::guarded("Couldn't build the script report ({}). Please try again.", [&]() -> Result<ScriptReport> {
    g_before_script_report.run();
    return script_report_task(a.groups, a.scripts);
  });
}

Result<ScriptAssignmentAnswer> assign_scripts(const ScriptWorkArgs& a) {
  return media::guarded("Couldn't match the script to your rolls ({}). Please try again.",
                        [&]() -> Result<ScriptAssignmentAnswer> { return match_document_scripts(a.groups, a.scripts); });
}
Result<ExportResult> generate_and_export(const ExportRequest& request) {
  return media::guarded("export task failed to run: {}", [&]() -> Result<ExportResult> {
    // The failure record quotes the last progress text. Without this reset, a run that fails
    // before its first progress report would be recorded under the phase an earlier run had
    // reached.
    clear_last_export_progress();
    auto result = run_export(request, ProgressSink{true, nullptr}, export_passes());
    if (!result)
      keep_export_failure_record({request.export_dir, request.project_name, last_export_progress(), result.error()});
    // The record is kept before the error goes back, so a caller that asks for it on seeing the
    // error finds the slot already settled. Keeping it returns nothing, so a record that could not
    // be written does not replace the export's own error.
    return result;
  });
}

// An empty slot is a successful answer holding nothing, not an error. Taking also empties the
// slot, so a second call after one failure gets nothing.
Result<std::optional<std::string>> take_failure_record() { return take_export_failure_record(); }

// Returns without waiting for the run to stop: success means that the cancel was asked for, not
// that the run has ended.
Result<void> cancel_warm() {
  warm_cancel_generation().fetch_add(1, std::memory_order_seq_cst);
  return {};
}

// Moves the audition's own counter, separate from the one `cancel_warm` moves, so each cancel is
// aimed at one kind of run.
Result<void> cancel_audition() {
  audition_cancel_generation().fetch_add(1, std::memory_order_seq_cst);
  return {};
}

// Decoded key by key: a missing entry is the command's own error, not a decoding one.
Result<ipc::Json> hero_audition(const ipc::CommandCall& call) {
  // Two layers are checked apart: the outer result fails when the value cannot be decoded, the
  // inner optional is empty when there is none. The keys are read in turn, so with several bad
  // ones the first of groups, entry and kind decides the error.
  auto groups = ipc::arg<std::optional<std::vector<ExportGroup>>>(call, "groups");
  if (!groups) return fail(std::move(groups).error());
  auto entry = ipc::arg<std::optional<CardEntry>>(call, "entry");
  if (!entry) return fail(std::move(entry).error());
  auto kind = ipc::arg<std::optional<std::string>>(call, "kind");
  if (!kind) return fail(std::move(kind).error());
  // Only the groups get a default. `entry` and `kind` are passed on as optionals, so
  // `hero_audition_pieces` itself sees that one is missing and can answer for it.
  auto pieces = hero_audition_pieces(std::move(*groups).value_or(std::vector<ExportGroup>{}), *entry, *kind);
  if (!pieces) return fail(std::move(pieces).error());
  return ipc::answer(*pieces);
}

// The first column is the name a caller uses. The sync rows do only an atomic add or a short
// locked swap; work that listens, matches or exports belongs in an `async_blocking` row.
// `hero_audition` stands without `with_args` because it decodes its own call and encodes its own
// answer.
const ipc::CommandRow k_export_rows[] = {
    {"warm_performance_emissions", ipc::CommandKind::async_blocking, &ipc::with_args<ListeningRunArgs, warm>},
    {"cancel_performance_warm", ipc::CommandKind::sync, &ipc::no_args<cancel_warm>},
    {"audition_roll_tracks", ipc::CommandKind::async_blocking, &ipc::with_args<ListeningRunArgs, audition>},
    {"cancel_roll_audition", ipc::CommandKind::sync, &ipc::no_args<cancel_audition>},
    {"compute_silence_regions", ipc::CommandKind::async_blocking, &ipc::with_args<PauseRegionArgs, silence_regions>},
    {"hero_audition_pieces", ipc::CommandKind::async_blocking, &hero_audition},
    {"script_report_command", ipc::CommandKind::async_blocking, &ipc::with_args<ScriptWorkArgs, script_report>},
    {"assign_document_scripts", ipc::CommandKind::async_blocking, &ipc::with_args<ScriptWorkArgs, assign_scripts>},
    {"generate_and_export", ipc::CommandKind::async_blocking, &ipc::with_args<ExportRequest, generate_and_export>},
    {"take_export_failure_record", ipc::CommandKind::sync, &ipc::no_args<take_failure_record>},
};

}  // namespace

// The span points into a table of static storage, so it stays valid for the whole run of the
// program and the caller owns nothing.
std::span<const ipc::CommandRow> export_commands() { return k_export_rows; }

// Stands outside the unnamed namespace so that a test in another source file can reach the seam.
void set_before_pause_pass(std::function<void()> hook) { g_before_pause_pass.set(std::move(hook)); }

void set_before_script_report(std::function<void()> hook) { g_before_script_report.set(std::move(hook)); }

}  // namespace tobrel::export_
