// plan_scripted_groups_command: the page's regrouping of a scripted project. Planning runs on the
// blocking pool; a body that ends abnormally answers its sentence, never an empty list, which
// the page would take for "nothing to group".
#include <mutex>

#include "commands/metadata/guarded.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "script_docs/script_records_json.hpp"
#include "script_docs/scripted_planning.hpp"

namespace tobrel::script_docs {
namespace {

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
template <>
struct Describe<script_docs::PlanArgs> {
  using T = script_docs::PlanArgs;
  static constexpr auto fields = std::make_tuple(
      required("files", &T::files),
      required("scripts", &T::scripts),
      required("runs", &T::runs),
      required("logEntries", &T::log_entries),
      required("cameras", &T::cameras),
      required("mediaFirst", &T::media_first));
};
}  // namespace tobrel::json

namespace tobrel::script_docs {
namespace {

std::mutex g_hook_mutex;
std::function<void()> g_before_planning;

Result<std::vector<ScriptedGroupPlan>> plan_groups(const PlanArgs& a) {
  return media::guarded("Group planning couldn't run ({}). Please try again.",
                        [&]() -> Result<std::vector<ScriptedGroupPlan>> {
                          std::function<void()> hook;
                          {
                            std::lock_guard lock(g_hook_mutex);
                            hook = g_before_planning;
                          }
                          if (hook) hook();
                          const auto runs = fill_run_timecode_frames(a.runs);
                          return plan_scripted_groups(a.files, a.scripts, runs, a.log_entries, a.cameras,
                                                      a.media_first);
                        });
}

using ipc::CommandKind;
using ipc::with_args;
const ipc::CommandRow k_rows[] = {
    {"plan_scripted_groups_command", CommandKind::async_blocking, &with_args<PlanArgs, plan_groups>},
};

}  // namespace

void set_before_planning(std::function<void()> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_before_planning = std::move(hook);
}

std::span<const ipc::CommandRow> scripted_planning_commands() { return k_rows; }

}  // namespace tobrel::script_docs
