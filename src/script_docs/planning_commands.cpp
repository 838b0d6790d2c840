// plan_scripted_groups_command and reconcile_scripted_project_command: the page's regrouping of a
// scripted project, and its reconciliation view, which asks after every regrouping and every
// answer. Both bodies run on the blocking pool; one that ends abnormally answers its sentence,
// never an empty answer, which the page would take for "nothing to group" or "nothing to
// reconcile".
#include <mutex>

#include "common/guarded.hpp"
#include "common/test_seam.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "script_docs/reconciliation.hpp"
#include "script_docs/reconciliation_json.hpp"
#include "records/script_records_json.hpp"
#include "script_docs/scripted_planning.hpp"

namespace tobrel::script_docs {
namespace {

// Turns the page's JSON arguments into structs, runs the matching body under a guard and offers
// both commands as one table. A call goes from its row through with_args, which pairs an argument
// struct with a body, to plan_groups or reconcile. Each body runs its test seam first and then
// calls into the planning or reconciliation code. The seams are globals, filled through the two
// setters near the end.
struct PlanArgs {
  std::vector<ScriptedFileClaim> files;
  std::vector<ScriptRecord> scripts;
  std::vector<LoggedRun> runs;
  std::vector<EditorLogEntry> log_entries;
  std::vector<ScriptedCameraClaim> cameras;
  bool media_first = false;
};

}  // namespace
}  // namespace tobrel::script_docs

namespace tobrel::json {
// The specialisation has to sit in a namespace that encloses its template, so the unnamed
// namespace closes before it and reopens after. Keep it above k_planning_rows, where with_args is
// instantiated for PlanArgs.
template <>
struct Describe<script_docs::PlanArgs> {
  using T = script_docs::PlanArgs;
  // Two keys differ from their members in spelling: logEntries fills log_entries and mediaFirst
  // fills media_first.
  static constexpr auto fields = std::make_tuple(
      required("files", &T::files),
      required("scripts", &T::scripts),
      required("runs", &T::runs),
      required("logEntries", &T::log_entries),
      required("cameras", &T::cameras),
      required("mediaFirst", &T::media_first));
};
template <>
struct Describe<script_docs::ReconcileRequest> {
  using T = script_docs::ReconcileRequest;
  static constexpr auto fields = std::make_tuple(
      required("scripts", &T::scripts),
      required("runs", &T::runs),
      required("plans", &T::plans),
      required("files", &T::files),
      required("transcripts", &T::transcripts),
      required("decisions", &T::decisions),
      required("cameras", &T::cameras),
      required("mediaFirst", &T::media_first));
};
}  // namespace tobrel::json

namespace tobrel::script_docs {
namespace {

TestSeam g_before_planning;
TestSeam g_before_reconciliation;

Result<std::vector<ScriptedGroupPlan>> plan_groups(const PlanArgs& a) {
  return media::guarded("Group planning couldn't run ({}). Please try again.",
                        [&]() -> Result<std::vector<ScriptedGroupPlan>> {
                          // Runs inside the guarded body, so a hook that throws takes the same
                          // path as a planning failure.
                          g_before_planning.run();
                          // Planning must get this filled result; a.runs has not been through the
                          // step.
                          const auto runs = fill_run_timecode_frames(a.runs);
                          return plan_scripted_groups(a.files, a.scripts, runs, a.log_entries, a.cameras,
                                                      a.media_first);
                        });
}

Result<ScriptedReconciliation> reconcile(const ReconcileRequest& a) {
  return media::guarded("Reconciliation couldn't run ({}). Please try again.",
                        [&]() -> Result<ScriptedReconciliation> {
                          g_before_reconciliation.run();
                          // Unlike plan_groups, this passes the request on untouched, because
                          // reconcile_request fills the run frames itself.
                          return reconcile_request(a);
                        });
}

using ipc::CommandKind;
using ipc::with_args;
const ipc::CommandRow k_planning_rows[] = {
    {"plan_scripted_groups_command", CommandKind::async_blocking, &with_args<PlanArgs, plan_groups>},
    {"reconcile_scripted_project_command", CommandKind::async_blocking, &with_args<ReconcileRequest, reconcile>},
};

}  // namespace

void set_before_planning(std::function<void()> hook) { g_before_planning.set(std::move(hook)); }
void set_before_reconciliation(std::function<void()> hook) { g_before_reconciliation.set(std::move(hook)); }

// The span views the static table, so it stays valid for the life of the program.
std::span<const ipc::CommandRow> scripted_planning_commands() { return k_planning_rows; }

}  // namespace tobrel::script_docs
