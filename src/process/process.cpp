#include "process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>

#include "common/unique_fd.hpp"

namespace tobrel::process {
namespace {

using files::UniqueFd;

// What the child arranges between its start and the exec.
struct ChildSetup {
  int stdin_fd;  // -1: /dev/null
  int stdout_fd;
  int stderr_fd;
  const char* working_dir;  // null: ours
  pid_t parent;
  char* const* envp;
};

// Starts argv[0] (searched on PATH) with the environment envp, as posix_spawn would, and also
// ties the child's life to ours: PR_SET_PDEATHSIG kills it when this program dies, even by SIGKILL, so no ffmpeg runs on
// for nobody. vfork shares our memory until the exec, so the child only makes system calls and
// reports a failure through `failure`. Answers 0 or the errno of the failed start.
int spawn_child(const ChildSetup& setup, char* const* argv, pid_t& pid) {
  volatile int failure = 0;
  // No handler of ours may run in the child while it borrows our memory.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pid = ::vfork();
  if (pid == 0) {
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction sa {};
      if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_IGN && sa.sa_handler != SIG_DFL) {
        sa.sa_handler = SIG_DFL;
        ::sigaction(sig, &sa, nullptr);
      }
    }
    // A tool writing into a closed pipe ends as usual.
    ::signal(SIGPIPE, SIG_DFL);
    int err = 0;
    // Its own process group, so a time limit or cancel ends whatever it starts as well.
    if (::setpgid(0, 0) != 0) err = errno;
    else if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
    else if (::getppid() != setup.parent) err = ESRCH;  // we died before the line above
    const int in = setup.stdin_fd >= 0 ? setup.stdin_fd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (!err && (in < 0 || ::dup2(in, 0) < 0 || ::dup2(setup.stdout_fd, 1) < 0 || ::dup2(setup.stderr_fd, 2) < 0))
      err = errno;
    if (!err && setup.working_dir && ::chdir(setup.working_dir) != 0) err = errno;
    if (!err) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execvpe(argv[0], argv, setup.envp);
      err = errno;
    }
    failure = err;
    ::_exit(127);
  }
  const int vfork_err = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (vfork_err) return vfork_err;
  if (failure != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return failure;
  }
  return 0;
}

bool make_pipe(UniqueFd& r, UniqueFd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.reset(p[0]);
  w.reset(p[1]);
  return true;
}

// Ends the child and every process of its group; the group bears the child's id, which stays
// ours until the child is reaped.
void kill_group(pid_t pid) {
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

// Whether the child has ended, leaving it unreaped (its id, and so its group's, stays ours).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid != 0;
}

int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The child's own I/O counts from /proc: bytes read (rchar) and written (wchar), -1 when unknown.
struct IoCounts {
  int64_t read = -1, written = -1;
  bool operator==(const IoCounts&) const = default;
};

IoCounts io_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return {};
  text[n] = '\0';
  IoCounts io;
  if (const char* at = std::strstr(text, "rchar:")) io.read = std::strtoll(at + 6, nullptr, 10);
  if (const char* at = std::strstr(text, "wchar:")) io.written = std::strtoll(at + 6, nullptr, 10);
  return io;
}

size_t utf8_seq_len(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

}  // namespace

void ignore_sigpipe() {
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

namespace {

// Length of the valid UTF-8 character at s[i], or 0 when none starts there.
size_t utf8_char_at(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = utf8_seq_len(c);
  bool ok = n > 0 && i + n <= s.size();
  for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  if (ok && n == 3) {
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) ok = false;
  }
  if (ok && n == 4) {
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) ok = false;
  }
  return ok ? n : 0;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Valid runs go across whole; each byte that starts no valid character becomes one U+FFFD.
  while (!s.empty()) {
    const size_t valid = utf8_valid_prefix(s);
    out.append(s.substr(0, valid));
    if (valid == s.size()) break;
    out.append("\xEF\xBF\xBD");
    s.remove_prefix(valid + 1);
  }
  return out;
}

size_t utf8_valid_prefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time: most text is ASCII.
    if (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = utf8_char_at(s, i);
    if (!n) break;
    i += n;
  }
  return i;
}

std::string Output::out_text() const { return utf8_lossy(out); }
std::string Output::err_text() const { return utf8_lossy(err); }

std::string Output::err_tail(size_t max_bytes) const {
  std::string_view e = err;
  while (!e.empty() && (e.back() == '\n' || e.back() == '\r' || e.back() == ' ')) e.remove_suffix(1);
  if (e.size() > max_bytes) e = e.substr(e.size() - max_bytes);
  return utf8_lossy(e);
}

std::string Output::describe() const {
  switch (outcome) {
    case Outcome::exited: return fmt::format("exited with status {}", exit_status);
    case Outcome::signalled: return fmt::format("was ended by signal {}", signal);
    case Outcome::could_not_start: return "could not start: " + start_error;
    case Outcome::timed_out: return "was stopped at its time limit";
    case Outcome::cancelled: return "was cancelled";
    case Outcome::stalled: return "stopped taking its input";
  }
  return "ended";
}

namespace {

// Wall time during which at least one child started by run() was running: overlapping runs
// count once.
struct ChildTime {
  std::mutex lock;
  int active = 0;
  std::chrono::steady_clock::time_point since;
  std::chrono::nanoseconds total{0};
};

ChildTime& child_time() {
  static auto* t = new ChildTime();
  return *t;
}

// Counts one run() on every way out.
struct ChildClock {
  ChildClock() {
    auto& t = child_time();
    std::lock_guard g(t.lock);
    if (t.active++ == 0) t.since = std::chrono::steady_clock::now();
  }
  ~ChildClock() {
    auto& t = child_time();
    std::lock_guard g(t.lock);
    if (--t.active == 0) t.total += std::chrono::steady_clock::now() - t.since;
  }
};

}  // namespace

std::chrono::nanoseconds child_wall_time() {
  auto& t = child_time();
  std::lock_guard g(t.lock);
  auto total = t.total;
  if (t.active > 0) total += std::chrono::steady_clock::now() - t.since;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(total);
}

namespace {

struct ChildStreams {
  int in = -1;  // -1: the null device
  int out = -1;
  int err = -1;
};

// Starts one child from an argument vector for run() and StartedChild alike. Answers "" or the
// reason it could not start.
std::string start_child(pid_t& pid, const std::string& program, const std::vector<std::string>& args,
                        ChildStreams streams, const std::optional<std::string>& working_dir, char** envp,
                        int* start_errno = nullptr) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const ChildSetup setup{streams.in, streams.out, streams.err, working_dir ? working_dir->c_str() : nullptr,
                         ::getpid(), envp};
  const int rc = spawn_child(setup, argv.data(), pid);
  if (rc != 0) {
    if (start_errno) *start_errno = rc;
    return fmt::format("{}: {}", program, std::strerror(rc));
  }
  return {};
}

}  // namespace

Output run(const Invocation& job) {
  ChildClock child_clock;
  ignore_sigpipe();
  Output result;
  UniqueFd out_r, out_w, err_r, err_w, in_r, in_w;
  const bool has_stdin = job.stdin_data || job.stdin_writer;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) || (has_stdin && !make_pipe(in_r, in_w))) {
    result.start_errno = errno;
    result.start_error = std::strerror(errno);
    return result;
  }

  pid_t pid = -1;
  if (auto error = start_child(pid, job.program, job.args, {has_stdin ? in_r.get() : -1, out_w.get(), err_w.get()},
                               job.working_dir, environ, &result.start_errno);
      !error.empty()) {
    result.start_error = std::move(error);
    return result;
  }
  out_w.reset();
  err_w.reset();
  in_r.reset();

  size_t in_off = 0;
  if (job.stdin_data) {
    ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
    if (job.stdin_data->empty()) in_w.reset();
  }

  // Readable once the child ends: its exit, not the end of its pipes, ends the run, since a
  // process it started may hold them open long after.
  UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  auto keep = [&job](std::string& to, uint64_t& dropped, const char* bytes, size_t n) {
    const size_t room = job.keep_bytes > to.size() ? job.keep_bytes - to.size() : 0;
    const size_t take = std::min(room, n);
    to.append(bytes, take);
    dropped += n - take;
  };

  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  // The streamed input: the writer thread owns writing, this loop owns closing the pipe, and
  // watches how much of it the child leaves unread to tell a stall from a slow writer.
  std::atomic<bool> writer_done{false};
  std::thread writer;
  if (job.stdin_writer) {
    const int fd = in_w.get();
    writer = std::thread([&job, &writer_done, fd] {
      job.stdin_writer(fd);
      writer_done.store(true);
    });
  }
  int pending_seen = -1;
  IoCounts io_seen;
  auto last_taken = clock::now();
  auto finish_writer = [&] {
    if (!writer.joinable()) return;
    writer.join();
    in_w.reset();
  };
  bool killed = false;
  char buf[65536];
  auto take = [&](UniqueFd& fd, bool is_out) {
    ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got > 0) {
      if (is_out && job.stdout_sink) job.stdout_sink(std::string_view(buf, static_cast<size_t>(got)));
      else if (is_out) keep(result.out, result.out_dropped, buf, static_cast<size_t>(got));
      else keep(result.err, result.err_dropped, buf, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.reset();
    }
    return got > 0;
  };
  // What is still in the pipes, read without waiting: once the child has ended (or been ended),
  // everything it wrote is there. A bounded read, since a process it left behind may write
  // without end.
  auto take_what_is_left = [&] {
    for (UniqueFd* fd : {&out_r, &err_r}) {
      if (!fd->open()) continue;
      ::fcntl(fd->get(), F_SETFL, O_NONBLOCK);
      for (int chunk = 0; chunk < 64 && fd->open() && take(*fd, fd == &out_r);) ++chunk;
    }
  };
  while (out_r.open() || err_r.open()) {
    pollfd fds[4];
    int n = 0;
    int i_out = -1, i_err = -1, i_in = -1, i_exit = -1;
    if (out_r.open()) { i_out = n; fds[n++] = {out_r.get(), POLLIN, 0}; }
    if (err_r.open()) { i_err = n; fds[n++] = {err_r.get(), POLLIN, 0}; }
    if (in_w.open() && job.stdin_data) { i_in = n; fds[n++] = {in_w.get(), POLLOUT, 0}; }
    if (exit_fd.open()) { i_exit = n; fds[n++] = {exit_fd.get(), POLLIN, 0}; }

    if (writer.joinable() && writer_done.load()) {
      finish_writer();
      last_taken = clock::now();  // from here the child has the stall limit to exit
    }
    if (job.stdin_writer && job.stall_limit) {
      // A pipe the writer keeps full looks the same whether the child reads or not, so the
      // child's own count of bytes read decides too.
      int pending = 0;
      if (in_w.open() && ::ioctl(in_w.get(), FIONREAD, &pending) != 0) pending = 0;
      const IoCounts io_now = io_of(pid);
      // Once its input has closed, a child still reading or writing is finishing its work (an
      // encoder flushing its last frames, a muxer moving its index to the front), not stalled.
      const bool input_taken = in_w.open() && (pending == 0 || pending != pending_seen || io_now.read != io_seen.read);
      const bool finishing = !in_w.open() && io_now != io_seen;
      if (input_taken || finishing) last_taken = clock::now();
      pending_seen = pending;
      io_seen = io_now;
      if (clock::now() - last_taken >= *job.stall_limit) {
        kill_group(pid);
        killed = true;
        result.outcome = Outcome::stalled;
        break;
      }
    }

    int timeout_ms = 200;  // the cancel hook is polled at this pace
    if (job.time_limit) {
      auto left = *job.time_limit - std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - started);
      if (left.count() <= 0) {
        kill_group(pid);
        killed = true;
        result.outcome = Outcome::timed_out;
        break;
      }
      timeout_ms = static_cast<int>(std::min<long long>(timeout_ms, left.count()));
    }
    if (job.cancelled && job.cancelled()) {
      kill_group(pid);
      killed = true;
      result.outcome = Outcome::cancelled;
      break;
    }
    int pr = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, UniqueFd& fd, bool is_out) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      take(fd, is_out);
    };
    drain(i_out, out_r, true);
    drain(i_err, err_r, false);
    if ((i_exit >= 0 && (fds[i_exit].revents & POLLIN)) || (!exit_fd.open() && has_ended(pid))) {
      // What a process it left behind writes later is not its output.
      take_what_is_left();
      // A pipe still open is held by a process of the child's group that nobody waits for.
      if (out_r.open() || err_r.open() || (writer.joinable() && !writer_done.load())) kill_group(pid);
      break;
    }
    if (i_in >= 0 && (fds[i_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const std::string& data = *job.stdin_data;
      ssize_t put = ::write(in_w.get(), data.data() + in_off, data.size() - in_off);
      if (put > 0) in_off += static_cast<size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EINTR) in_w.reset();
      if (in_off >= data.size()) in_w.reset();
    }
  }
  // Reaped before the writer is joined: a child that has gone makes its writes fail.
  if (!writer.joinable()) in_w.reset();
  int status = wait_child(pid);
  finish_writer();
  in_w.reset();
  // A line the child wrote just before it was ended (often the one that says why it hung) is
  // still in the pipes.
  if (killed) {
    take_what_is_left();
    return result;
  }
  if (WIFEXITED(status)) {
    result.outcome = Outcome::exited;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.outcome = Outcome::signalled;
    result.signal = WTERMSIG(status);
  }
  return result;
}

namespace {

Output ended_with(int status) {
  Output ended;
  if (WIFEXITED(status)) {
    ended.outcome = Outcome::exited;
    ended.exit_status = WEXITSTATUS(status);
  } else {
    ended.outcome = Outcome::signalled;
    ended.signal = WTERMSIG(status);
  }
  return ended;
}

// This program's environment with the given variables set over it.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extra)
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') replaced = true;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

Result<StartedChild> StartedChild::start(const ChildLaunch& launch) {
  ignore_sigpipe();
  auto env = child_environment(launch.extra_env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (auto error = start_child(pid, launch.program, launch.args, {-1, launch.stdout_fd, launch.stderr_fd}, std::nullopt,
                               envp.data());
      !error.empty())
    return fail(error);
  return StartedChild(pid);
}

StartedChild::StartedChild(StartedChild&& o) noexcept : pid_(o.pid_), ended_(std::move(o.ended_)) { o.pid_ = -1; }

StartedChild& StartedChild::operator=(StartedChild&& o) noexcept {
  if (this != &o) {
    kill_and_reap();
    pid_ = o.pid_;
    ended_ = std::move(o.ended_);
    o.pid_ = -1;
  }
  return *this;
}

StartedChild::~StartedChild() { kill_and_reap(); }

Result<std::optional<Output>> StartedChild::try_wait() {
  if (ended_ || pid_ < 0) return ended_;
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got < 0) return fail(std::strerror(errno));
  if (got == 0) return std::optional<Output>();
  ended_ = ended_with(status);
  return ended_;
}

void StartedChild::kill_and_reap() {
  if (pid_ < 0 || ended_) return;
  kill_group(pid_);
  ended_ = ended_with(wait_child(pid_));
}

}  // namespace tobrel::process
