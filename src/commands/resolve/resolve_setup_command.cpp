// The run_resolve_setup command. The script runs in Python's isolated mode: the export folder
// is wherever the editor chose and may hold a json.py or DaVinciResolveScript.py of anyone's,
// which a plain run would import first, since a script's own folder leads the module path. The
// script puts Resolve's module folder on the path itself.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <mutex>

#include "commands/resolve/resolve_setup.hpp"
#include "common/build_settings.hpp"
#include "common/files.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "lib/events.hpp"
#include "process/process.hpp"

namespace tobrel::resolve {
namespace {

std::mutex g_script_mutex;
std::optional<std::string> g_test_script;
// Resolve imports every timeline of the export; a large one takes minutes, a hung Resolve forever.
constexpr std::chrono::milliseconds k_setup_limit = std::chrono::minutes(15);
std::optional<std::chrono::milliseconds> g_test_limit;

struct SetupArgs {
  std::string export_folder;
};

}  // namespace
}  // namespace tobrel::resolve

template <> struct tobrel::json::Describe<tobrel::resolve::SetupArgs> {
  using T = tobrel::resolve::SetupArgs;
  static constexpr auto fields = std::make_tuple(required("exportFolder", &T::export_folder));
};

namespace tobrel::resolve {

std::string setup_script() {
  std::lock_guard lock(g_script_mutex);
  if (g_test_script) return *g_test_script;
  return std::string(embedded_setup_script());
}

void set_setup_script_for_tests(std::optional<std::string> text) {
  std::lock_guard lock(g_script_mutex);
  g_test_script = std::move(text);
}

void set_setup_time_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard lock(g_script_mutex);
  g_test_limit = limit;
}

namespace {

std::chrono::milliseconds setup_limit() {
  std::lock_guard lock(g_script_mutex);
  return g_test_limit.value_or(k_setup_limit);
}

// "15 minutes", "2 seconds": the limit as the message names it.
std::string limit_words(std::chrono::milliseconds limit) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  if (minutes >= 1) return fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
  const auto seconds = std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

}  // namespace

void LineSplitter::feed(std::string_view bytes) {
  for (;;) {
    const size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) break;
    if (pending_.empty()) {
      hand_on(bytes.substr(0, lf));
    } else {
      pending_.append(bytes.substr(0, lf));
      hand_on(pending_);
      pending_.clear();
    }
    bytes.remove_prefix(lf + 1);
  }
  pending_.append(bytes);
}

void LineSplitter::finish() {
  if (!pending_.empty()) hand_on(pending_);
  pending_.clear();
}

void LineSplitter::hand_on(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (process::utf8_valid_prefix(line) != line.size()) return;
  on_line_(line);
}

Result<std::string> run_resolve_setup(const std::filesystem::path& export_folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(export_folder, ec)) return fail(std::string(k_folder_missing_text));
  const auto script_path = export_folder / k_script_name;
  if (auto written = files::write_file_atomically(script_path, setup_script()); !written)
    return fail("Failed to write script: " + written.error());

  LineSplitter lines([](std::string_view line) {
    try {
      events::emit(k_progress_event, nlohmann::json(std::string(line)));
    } catch (...) {
      // A lost progress line must not stop the run the editor is watching.
    }
  });
  process::Invocation job;
  job.program = "python3";
  job.args = {"-I", script_path.string(), export_folder.string()};
  job.stdout_sink = [&](std::string_view bytes) { lines.feed(bytes); };
  // The limit ends the script's whole process group, so nothing it started can hold the answer.
  job.time_limit = setup_limit();
  const process::Output out = process::run(job);
  lines.finish();

  switch (out.outcome) {
    case process::Outcome::could_not_start: {
      const std::string cause = out.start_errno != 0 ? std::strerror(out.start_errno) : out.start_error;
      return fail("python3 not found. Install Python 3 from " + std::string(build::python_url()) + ". (" + cause + ")");
    }
    case process::Outcome::exited:
      if (out.exit_status == 0) return std::string(k_success_text);
      return fail(std::string(k_connect_failed_text));
    case process::Outcome::signalled:
      return fail(std::string(k_connect_failed_text));
    case process::Outcome::timed_out:
      return fail(fmt::format("Resolve setup was stopped: the script had not finished after {}. Check DaVinci "
                              "Resolve and try again.",
                              limit_words(*job.time_limit)));
    default:
      return fail("Script error: " + out.describe());
  }
}

namespace {

Result<std::string> setup(const SetupArgs& a) { return run_resolve_setup(a.export_folder); }

const ipc::CommandRow k_resolve_setup_rows[] = {
    {"run_resolve_setup", ipc::CommandKind::async_blocking, &ipc::with_args<SetupArgs, setup>},
};

}  // namespace

std::span<const ipc::CommandRow> resolve_commands() { return k_resolve_setup_rows; }

}  // namespace tobrel::resolve
