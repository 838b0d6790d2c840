#pragma once
// The one child-process runner. A child runs from an argument vector (never through a shell),
// both output streams are drained concurrently and kept only up to a bound, an optional time limit
// and cancel hook end it together with everything it started (it leads its own process group),
// and the result tells "could not start" apart from "exited with status N" and "killed by us".
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace tobrel::process {

struct Invocation {
  std::string program;            // a path, or a bare name searched on PATH
  std::vector<std::string> args;  // without the program itself
  std::optional<std::chrono::milliseconds> time_limit;
  std::function<bool()> cancelled;                        // polled; true ends the child
  std::function<void(std::string_view)> stdout_sink;      // when set, stdout is streamed, not kept
  std::optional<std::string> stdin_data;                  // else stdin is /dev/null
  // Streams standard input instead: called on a thread of its own with the pipe's write end
  // (blocking; the runner closes it once the writer returns). A write fails with EPIPE once the
  // child has gone. Not together with stdin_data.
  std::function<void(int fd)> stdin_writer;
  // With stdin_writer: the child is killed (Outcome::stalled) when it takes nothing from a
  // non-empty input pipe for this long, or has not exited this long after its input closed.
  std::optional<std::chrono::milliseconds> stall_limit;
  std::optional<std::string> working_dir;
  // At most this many bytes of each stream are kept; the rest is read and dropped (counted in
  // Output::out_dropped / err_dropped), so a flooding child cannot grow this program.
  size_t keep_bytes = k_default_keep_bytes;
  static constexpr size_t k_default_keep_bytes = 64u << 20;
};

enum class Outcome {
  exited,           // ran and exited; see exit_status
  signalled,        // ended by a signal it did not get from us
  could_not_start,  // see start_error
  timed_out,        // killed by us at its time limit
  cancelled,        // killed by us on request
  stalled,          // killed by us: it stopped taking its input, or did not exit after it
};

struct Output {
  Outcome outcome = Outcome::could_not_start;
  int exit_status = -1;
  int signal = 0;
  std::string out;  // raw bytes (empty when streamed to stdout_sink)
  std::string err;  // raw bytes
  uint64_t out_dropped = 0;  // bytes read past Invocation::keep_bytes and not kept
  uint64_t err_dropped = 0;
  std::string start_error;
  int start_errno = 0;  // why it could not start (ENOENT: no such program)

  bool ok() const { return outcome == Outcome::exited && exit_status == 0; }
  std::string out_text() const;  // lossy UTF-8
  std::string err_text() const;  // lossy UTF-8
  std::string err_tail(size_t max_bytes = 2000) const;
  // One sentence for logs and messages: "exited with status 1", "could not start: ...".
  std::string describe() const;
};

Output run(const Invocation& job);

// A long-lived child (a server the program talks to), started the same way as run()'s: the
// caller gives its output descriptors and the variables to set over this program's environment,
// asks without waiting whether it has ended, and kills and reaps it. A handle destroyed while its
// child runs kills and reaps it, so no child outlives its handle unnoticed.
struct ChildLaunch {
  std::string program;            // a path, or a bare name searched on PATH
  std::vector<std::string> args;  // without the program itself
  int stdout_fd = -1;             // the child's standard output and error; stdin is /dev/null
  int stderr_fd = -1;
  std::vector<std::pair<std::string, std::string>> extra_env;  // for the child only
};

class StartedChild {
 public:
  // Fails with the reason the child could not start.
  static Result<StartedChild> start(const ChildLaunch& launch);
  StartedChild(StartedChild&& o) noexcept;
  StartedChild& operator=(StartedChild&& o) noexcept;
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;
  ~StartedChild();

  pid_t pid() const { return pid_; }
  // None while the child runs; once it has ended, how (exited or signalled; describe() words it).
  Result<std::optional<Output>> try_wait();
  // SIGKILL and wait for it; nothing when it was already reaped.
  void kill_and_reap();

 private:
  explicit StartedChild(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<Output> ended_;
};

// Wall time since the process started during which at least one child of run() was running
// (for benchmarks that weigh the program's own work against its children's).
std::chrono::nanoseconds child_wall_time();

// Replaces every byte sequence that is not UTF-8 with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// True when the bytes are UTF-8 already (utf8_lossy would change nothing).
inline bool is_valid_utf8(std::string_view bytes) { return utf8_lossy(bytes) == bytes; }

// How many bytes from the start of `bytes` are whole, valid UTF-8 characters.
size_t utf8_valid_prefix(std::string_view bytes);

// SIGPIPE is ignored process-wide: a child or peer that goes away must never end the program.
void ignore_sigpipe();

}  // namespace tobrel::process
