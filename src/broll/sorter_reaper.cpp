// Clean-up of a sorter that an earlier run (or another copy) of the program left running.
#include <signal.h>
#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <string>

#include "broll/sorter.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "paths/paths.hpp"

namespace tobrel::broll {
namespace {

std::optional<int32_t> parse_pid(const std::string& text) {
  auto trimmed = text::trim_unicode(text);
  int32_t pid = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), pid);
  if (ec != std::errc() || end != trimmed.data() + trimmed.size()) return std::nullopt;
  return pid;
}

// Whether the process runs the program a start of this build would run: the same file, not
// merely a command line that mentions the name, so a reused pid of another program is spared.
bool runs_our_sorter_program(int32_t pid) {
  std::string program = paths::resolve_sidecar_path("llama-server");
  if (program.find('/') == std::string::npos) {
    auto found = paths::find_on_path(program);
    if (!found) return false;
    program = found->string();
  }
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  struct stat ours {}, theirs {};
  if (::stat(program.c_str(), &ours) != 0) return false;
  if (::stat(exe.c_str(), &theirs) != 0) return false;
  if (ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino) return true;
  // A sorter started before its file was replaced (an update of the program) runs a file that
  // is gone: the kernel names it by the path it had, marked deleted.
  std::error_code ec;
  const auto running = std::filesystem::read_symlink(exe, ec);
  if (ec) return false;
  const auto current = std::filesystem::canonical(program, ec);
  return !ec && running.string() == current.string() + " (deleted)";
}

}  // namespace

void stop_stale_sorter(bool has_current_child, int32_t current_pid) {
  auto pid_file = sorter_pid_file_path();
  if (!pid_file) return;
  auto text = files::read_file(*pid_file);
  if (!text) return;
  std::error_code ec;
  auto pid = parse_pid(*text);
  // Zero and negative numbers name process groups or every process, never a sorter.
  if (pid && *pid > 0) {
    if (has_current_child && *pid == current_pid) return;
    if (runs_our_sorter_program(*pid)) ::kill(*pid, SIGKILL);
  }
  std::filesystem::remove(*pid_file, ec);
}

void check_stale_sorter() {
  bool has_current = false;
  int32_t pid = 0;
  {
    auto state = lock_sorter_state();
    if (state.record) {
      has_current = true;
      pid = state.record->child.pid();
    }
  }
  stop_stale_sorter(has_current, pid);
}

}  // namespace tobrel::broll
