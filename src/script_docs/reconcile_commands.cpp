// reconcile_scripted_project_command: the page's reconciliation view asks after every regrouping
// and every answer. The body runs on the blocking pool; one that ends abnormally answers its
// sentence, never the empty result, which the page would read as a project with nothing to
// reconcile.
#include <mutex>

#include "commands/metadata/guarded.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "script_docs/reconciliation.hpp"
#include "script_docs/reconciliation_json.hpp"
#include "script_docs/script_records_json.hpp"

namespace tobrel::script_docs {
namespace {

// Decodes the reconciliation arguments, runs the reconciliation under a guard and offers the
// command as a one-row table. The row binds the command name to reconcile through with_args, which
// needs the field list given for this struct. Before the real work, reconcile calls a hook held in
// a global that set_before_reconciliation replaces. A mutex covers both the setter's write and the
// copy made by the running command.
struct ReconcileArgs {
  std::vector<ScriptRecord> scripts;
  std::vector<LoggedRun> runs;
  std::vector<ScriptedGroupPlan> plans;
  std::vector<ScriptedFileClaim> files;
  std::vector<GroupTranscriptLanguage> transcripts;
  std::vector<ReconciliationDecision> decisions;
  std::vector<ScriptedCameraClaim> cameras;
  bool media_first = false;
};

}  // namespace
}  // namespace tobrel::script_docs

namespace tobrel::json {
template <>
struct Describe<script_docs::ReconcileArgs> {
  using T = script_docs::ReconcileArgs;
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

std::mutex g_hook_mutex;
std::function<void()> g_before_reconciliation;

Result<ScriptedReconciliation> reconcile(const ReconcileArgs& a) {
  return media::guarded("Reconciliation couldn't run ({}). Please try again.",
                        [&]() -> Result<ScriptedReconciliation> {
                          std::function<void()> hook;
                          {
                            // The lock covers the copy alone. Calling the hook while holding it
                            // would block the setter for as long as the hook runs, and a hook that
                            // itself called the setter would deadlock, since std::mutex is not
                            // recursive.
                            std::lock_guard lock(g_hook_mutex);
                            hook = g_before_reconciliation;
                          }
                          // An empty std::function throws when called, so an unset hook has to be
                          // skipped.
                          if (hook) hook();
                          // reconcile_scripted_project uses the runs as given, so the frames have
                          // to be filled before the call.
                          const auto runs = fill_run_timecode_frames(a.runs);
                          return reconcile_scripted_project(a.scripts, runs, a.plans, a.files, a.transcripts,
                                                            a.decisions, a.cameras, a.media_first);
                        });
}

using ipc::CommandKind;
using ipc::with_args;
const ipc::CommandRow k_rows[] = {
    {"reconcile_scripted_project_command", CommandKind::async_blocking, &with_args<ReconcileArgs, reconcile>},
};

}  // namespace

void set_before_reconciliation(std::function<void()> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_before_reconciliation = std::move(hook);
}

std::span<const ipc::CommandRow> scripted_reconciliation_commands() { return k_rows; }

}  // namespace tobrel::script_docs
