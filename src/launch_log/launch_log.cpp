/*
 * Sends the program's standard error and output to a log file when standard error is not a
 * terminal. open_launch_log() makes the folder, removes older logs, opens the new file, moves the
 * descriptors onto it and then writes one header line built from read_host_facts(). Removal comes
 * first and keeps the four newest names, so the new file normally makes five.
 */
#include "launch_log/launch_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <vector>

#include "paths/paths.hpp"
#include "process/process.hpp"

namespace tobrel::launch_log {
namespace {

std::string trim(std::string s) {
  // The unsigned char parameter matters: isspace is undefined for negative values other than EOF.
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  return s;
}

std::string read_small(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::string s(4096, '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  // A file shorter than 4096 bytes sets the stream's fail bit, yet gcount() still tells what was
  // read; the rest of a longer file is ignored.
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

bool valid_utf8(std::string_view s) { return process::utf8_lossy(s) == s; }

}  // namespace

HostFacts read_host_facts(const std::filesystem::path& os_release, const std::filesystem::path& product_name) {
  HostFacts facts;
  std::istringstream lines(read_small(os_release));
  std::string line, name, version;
  while (std::getline(lines, line)) {
    auto value = [&](std::string_view key) -> std::optional<std::string> {
      // Matches at the start of the line only, so NAME= does not take a PRETTY_NAME= line.
      if (line.rfind(key, 0) != 0) return std::nullopt;
      std::string v = trim(line.substr(key.size()));
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
      return v;
    };
    if (auto v = value("PRETTY_NAME=")) facts.os_version = *v;
    else if (auto n = value("NAME=")) name = *n;
    else if (auto ver = value("VERSION=")) version = *ver;
  }
  // Fallback without PRETTY_NAME; trim drops the space left by a missing VERSION.
  if (facts.os_version.empty() && !name.empty()) facts.os_version = trim(name + " " + version);
  if (!valid_utf8(facts.os_version)) facts.os_version.clear();

  std::string model = read_small(product_name);
  while (!model.empty() && (model.back() == '\0' || model.back() == '\n')) model.pop_back();
  facts.model = model.size() <= 256 && valid_utf8(model) ? trim(model) : std::string();
  return facts;
}

// Deletes nothing: it gives one name per call, as a copy because readdir may reuse the entry, and
// the caller repeats it until none is left.
std::optional<std::string> prune_launch_logs(DIR* listing) {
  while (dirent* e = ::readdir(listing)) {
    std::string_view name = e->d_name;
    if (name.size() >= 11 && name.starts_with("tobrel-") && name.ends_with(".log") && valid_utf8(name))
      return std::string(name);
  }
  return std::nullopt;
}

std::string launch_time_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d-%H%M%S", &local);
  return buf;
}

std::string header_line(std::string_view version, const HostFacts& facts, std::string_view launch_time) {
  return fmt::format("tobrel {} \u00b7 {} \u00b7 {} \u00b7 launched {}\n", version, facts.os_version, facts.model,
                     launch_time);
}

std::optional<std::filesystem::path> open_launch_log(std::string_view version) {
  if (::isatty(STDERR_FILENO)) return std::nullopt;
  auto dir = paths::app_data_dir() / "logs";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec && !std::filesystem::is_directory(dir)) return std::nullopt;

  if (DIR* listing = ::opendir(dir.c_str())) {
    std::vector<std::string> names;
    while (auto n = prune_launch_logs(listing)) names.push_back(std::move(*n));
    ::closedir(listing);
    if (names.size() >= 5) {
      // The names carry a fixed-width time from year to second, so byte order follows that time:
      // of six names, i stops at 2 and the last four stay.
      std::sort(names.begin(), names.end());
      for (size_t i = 0; i + 4 < names.size(); ++i) ::unlink((dir / names[i]).c_str());
    }
  }

  std::string when = launch_time_text();
  auto path = dir / ("tobrel-" + when + ".log");
  // Without O_EXCL a second launch within the same second appends to the same file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  if (::dup2(fd, STDERR_FILENO) < 0) {
    ::close(fd);
    return std::nullopt;
  }
  (void)::dup2(fd, STDOUT_FILENO);
  // If a standard stream was closed at start, open may itself return 1 or 2, and closing that
  // would undo the redirection.
  if (fd > 2) ::close(fd);
  std::string header = header_line(version, read_host_facts(), when);
  (void)!::write(STDERR_FILENO, header.data(), header.size());
  return path;
}

}  // namespace tobrel::launch_log
