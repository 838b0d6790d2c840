// The bench's files in the cache folder, and the one routine that appends to its log.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/files.hpp"
#include "paths/paths.hpp"
#include "playback/media_access.hpp"

namespace tobrel::playback {
namespace {

// Held by both the append and the reset below. The mutex is allocated once and never freed, so
// static destruction at exit cannot take it from a thread still logging.
std::mutex& log_mutex() {
  static std::mutex* m = new std::mutex();  // request threads may log during exit
  return *m;
}

// write may take only part of the bytes, so each pass drops what went out and sends the rest. An
// interrupted call is retried; a zero return counts as failure, which keeps the loop from
// spinning.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

fs::path calibration_file_path() { return paths::cache_dir() / "vp-calibration.json"; }
fs::path bench_fixture_dir() { return paths::cache_dir() / "vp-spike"; }
fs::path bench_log_path() { return bench_fixture_dir() / "spike-log.jsonl"; }

bool bench_fixture_dir_exists() {
  std::error_code ec;
  return fs::is_directory(bench_fixture_dir(), ec);
}

void append_bench_log_line(std::string_view record) {
  std::lock_guard lock(log_mutex());
  if (!bench_fixture_dir_exists()) return;
  int fd = ::open(bench_log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // Record and line feed are joined first so that they normally leave in a single write.
  std::string line(record);
  line += '\n';
  (void)write_all(fd, line);
  ::close(fd);
}

// Unlike an append, this reports a missing fixture folder as an error, because the open fails.
Result<void> reset_bench_log() {
  std::lock_guard lock(log_mutex());
  int fd = ::open(bench_log_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(files::os_error_text(errno));
  ::close(fd);
  return {};
}

}  // namespace tobrel::playback
