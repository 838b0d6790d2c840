#include "broll/sorter_reaper.hpp"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/build_settings.hpp"
#include "common/files.hpp"
#include "paths/paths.hpp"

namespace tobrel::broll {
namespace {

// The command line of a process from /proc, arguments joined by spaces.
std::optional<std::string> command_line_of(pid_t pid) {
  auto text = files::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (!text || text->empty()) return std::nullopt;
  for (char& c : *text)
    if (c == '\0') c = ' ';
  return *text;
}

bool is_our_sorter(const std::string& command) {
  // Only llama-servers of this program: the triple-suffixed sidecar, or the plain one beside us.
  const std::string triple = "llama-server-" + std::string(build::target_triple);
  if (command.find(triple) != std::string::npos) return true;
  auto beside = paths::executable_dir() / "llama-server";
  return !paths::executable_dir().empty() && command.rfind(beside.string() + " ", 0) == 0;
}

}  // namespace

std::filesystem::path broll_cache_dir() {
  if (const char* v = std::getenv("TOBREL_BROLL_CACHE_DIR"); v && *v) return v;
  return paths::proxy_cache_dir().parent_path() / "broll";
}

void stop_stale_sorter(std::optional<pid_t> own_child) {
  auto pid_file = broll_cache_dir() / "llama-server.pid";
  auto text = files::read_file(pid_file);
  if (!text) return;
  std::error_code ec;
  char* end = nullptr;
  long pid = std::strtol(text->c_str(), &end, 10);
  while (end && (*end == '\n' || *end == ' ' || *end == '\r')) ++end;
  if (end == text->c_str() || (end && *end != '\0') || pid <= 0) {
    std::filesystem::remove(pid_file, ec);
    return;
  }
  if (!own_child || *own_child != pid) {
    if (auto cmd = command_line_of(static_cast<pid_t>(pid)); cmd && is_our_sorter(*cmd))
      ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  std::filesystem::remove(pid_file, ec);
}

void reap_stale_sorter() {
  // At start-up this process has started no sorter of its own.
  stop_stale_sorter(std::nullopt);
}

}  // namespace tobrel::broll
