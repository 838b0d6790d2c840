#pragma once
// Small pieces the side-by-side benchmarks share: timing, set-up commands and dispatching one
// command per item with a fixed number in flight.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lib/ipc.hpp"
#include "process/process.hpp"

namespace tobrel::bench {

using Clock = std::chrono::steady_clock;

inline double secs_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

inline int sh(const std::string& line) {
  auto out = process::run({.program = "/bin/sh", .args = {"-c", line}});
  if (!out.ok()) std::fprintf(stderr, "%s: %s\n%s\n", line.c_str(), out.describe().c_str(), out.err_text().c_str());
  return out.ok() ? 0 : 1;
}

// A fresh folder "/tmp/{prefix}-XXXXXX"; the run ends when none can be made.
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return tmpl;
}

// While alive, this process's stderr goes to /dev/null: the program's per-item log lines are
// part of its work, but not of the terminal's.
class MutedStderr {
 public:
  MutedStderr() : saved_(::dup(STDERR_FILENO)) {
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull >= 0) {
      ::dup2(devnull, STDERR_FILENO);
      ::close(devnull);
    }
  }
  ~MutedStderr() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  MutedStderr(const MutedStderr&) = delete;
  MutedStderr& operator=(const MutedStderr&) = delete;

 private:
  int saved_;
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Sends `command` once per argument object through the dispatcher, at most `parallel` in
// flight; answers the wall time. `failures` counts answers that `good` rejects.
inline double dispatch_each(const std::string& command, const std::vector<ipc::Json>& calls, int parallel, int& failures,
                            const std::function<bool(const Result<ipc::Json>&)>& good) {
  std::mutex m;
  std::condition_variable cv;
  int in_flight = 0;
  size_t done = 0;
  failures = 0;
  auto t0 = Clock::now();
  for (const auto& args : calls) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return in_flight < parallel; });
    ++in_flight;
    lock.unlock();
    ipc::dispatch_ipc_command({command, args, false, [&](Result<ipc::Json> r) {
                                 std::lock_guard g(m);
                                 if (!good(r)) ++failures;
                                 --in_flight;
                                 ++done;
                                 cv.notify_all();
                               }});
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done == calls.size(); });
  return secs_since(t0);
}

}  // namespace tobrel::bench
