// The fatal-signal handler that writes crash reports, in place of the system crash reporter that
// Linux does not have. Everything the handler needs is prepared at install time; the handler
// itself calls only async-signal-safe functions (open, write, read, close, clock_gettime,
// getpid, sigaction, raise) and backtrace(), whose library is loaded before it can be needed.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "commands/diagnostics_launch.hpp"
#include "common/build_settings.hpp"

namespace tobrel::commands {
namespace {

constexpr int k_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t k_alt_stack_size = 64 * 1024;

char g_dir[4096];
char g_version[64];
struct sigaction g_previous[65];
std::atomic<bool> g_installed{false};
std::atomic<bool> g_in_handler{false};
alignas(16) char g_alt_stack[k_alt_stack_size];

// A fixed buffer that writes itself out when full: no allocation in the handler.
struct Out {
  int fd;
  char buf[1024];
  size_t n = 0;
  void flush() {
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(fd, buf + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    n = 0;
  }
  void put(const char* s, size_t len) {
    for (size_t i = 0; i < len; ++i) {
      if (n == sizeof buf) flush();
      buf[n++] = s[i];
    }
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void num(unsigned long long v, int width = 0) {
    char d[24];
    int k = 0;
    do {
      d[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    for (int pad = width - k; pad > 0; --pad) put("0", 1);
    while (k) put(&d[--k], 1);
  }
  void hex(unsigned long long v) {
    char d[16];
    int k = 0;
    do {
      d[k++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v);
    put("0x");
    while (k) put(&d[--k], 1);
  }
};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
  }
  return "SIGNAL";
}

struct Civil {
  long long year;
  unsigned month, day, hour, minute, second;
};

// UTC calendar fields from seconds since the epoch (days-to-civil by Howard Hinnant): no
// localtime, which may take locks.
Civil civil_utc(long long secs) {
  long long days = secs / 86400, rem = secs % 86400;
  if (rem < 0) rem += 86400, --days;
  days += 719468;
  long long era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<long long>(yoe) + era * 400 + (m <= 2), m, d, static_cast<unsigned>(rem / 3600),
          static_cast<unsigned>(rem % 3600 / 60), static_cast<unsigned>(rem % 60)};
}

void put_date(Out& o, const Civil& c, const char* date_sep, const char* mid, const char* time_sep) {
  o.num(static_cast<unsigned long long>(c.year), 4);
  o.put(date_sep);
  o.num(c.month, 2);
  o.put(date_sep);
  o.num(c.day, 2);
  o.put(mid);
  o.num(c.hour, 2);
  o.put(time_sep);
  o.num(c.minute, 2);
  o.put(time_sep);
  o.num(c.second, 2);
}

// The executable mappings of /proc/self/maps: the loaded libraries and where they sit.
void put_loaded_images(Out& o) {
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char line[512];
  size_t len = 0;
  bool overlong = false;
  auto end_line = [&] {
    // "start-end perms offset dev inode path": keep lines with x in perms and a path.
    const char* sp = static_cast<const char*>(std::memchr(line, ' ', len));
    bool exec = sp && static_cast<size_t>(sp - line) + 3 < len && sp[3] == 'x';
    if (exec && !overlong && std::memchr(line, '/', len)) {
      o.put(line, len);
      o.put("\n", 1);
    }
    len = 0;
    overlong = false;
  };
  char block[1024];
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (block[i] == '\n') end_line();
      else if (len < sizeof line) line[len++] = block[i];
      else overlong = true;
    }
  }
  if (len) end_line();
  ::close(fd);
}

void write_report(int sig, const siginfo_t* info) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  Civil c = civil_utc(now.tv_sec);
  long pid = ::getpid();

  Out name{-1};  // a short file name: never fills the buffer, so never flushes
  name.put(build::product_name.data(), build::product_name.size());
  name.put("-");
  put_date(name, c, "-", "-", "");
  name.put("-");
  name.num(static_cast<unsigned long long>(pid));
  name.put(".ips");
  char path[sizeof g_dir + sizeof name.buf + 2];
  size_t dir_len = std::strlen(g_dir);
  std::memcpy(path, g_dir, dir_len);
  path[dir_len] = '/';
  std::memcpy(path + dir_len + 1, name.buf, name.n);
  path[dir_len + 1 + name.n] = '\0';

  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Out o{fd};
  // The first line is what the launch check reads: one JSON object carrying bundleID.
  o.put("{\"app_name\":\"");
  o.put(build::product_name.data(), build::product_name.size());
  o.put("\",\"app_version\":\"");
  o.put(g_version);
  o.put("\",\"bug_type\":\"309\",\"bundleID\":\"");
  o.put(build::bundle_identifier.data(), build::bundle_identifier.size());
  o.put("\",\"pid\":");
  o.num(static_cast<unsigned long long>(pid));
  o.put(",\"signal\":\"");
  o.put(signal_name(sig));
  o.put("\",\"timestamp\":\"");
  put_date(o, c, "-", " ", ":");
  o.put(" +0000\"}\n");

  o.put("Signal: ");
  o.put(signal_name(sig));
  o.put(" (");
  o.num(static_cast<unsigned long long>(sig));
  o.put("), code ");
  o.num(static_cast<unsigned long long>(info ? info->si_code : 0));
  if (info && sig != SIGABRT) {
    o.put(", address ");
    o.hex(reinterpret_cast<uintptr_t>(info->si_addr));
  }
  o.put("\n\nBacktrace:\n");
  o.flush();
  void* frames[128];
  int depth = ::backtrace(frames, 128);
  ::backtrace_symbols_fd(frames, depth, fd);
  o.put("\nBinary images:\n");
  put_loaded_images(o);
  o.flush();
  ::fsync(fd);
  ::close(fd);
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  if (!g_in_handler.exchange(true)) write_report(sig, info);
  // Let the signal end the process as it would have: the previous disposition, re-raised.
  ::sigaction(sig, &g_previous[sig], nullptr);
  ::raise(sig);
}

}  // namespace

void install_crash_reporter(const fs::path& reports_dir) {
  if (g_installed.exchange(true)) return;
  std::error_code ec;
  fs::create_directories(reports_dir, ec);
  std::string dir = reports_dir.string();
  if (dir.size() >= sizeof g_dir) return;
  std::memcpy(g_dir, dir.c_str(), dir.size() + 1);
  auto version = build::version().substr(0, sizeof g_version - 1);
  std::memcpy(g_version, version.data(), version.size());
  g_version[version.size()] = '\0';

  // backtrace() loads libgcc on first use, which allocates: do it now, not in the handler.
  void* warm[1];
  (void)::backtrace(warm, 1);

  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&ss, nullptr);  // a stack overflow on the main thread still gets its report

  struct sigaction sa{};
  sa.sa_sigaction = &on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : k_signals) ::sigaction(sig, &sa, &g_previous[sig]);
}

void install_crash_reporter() { install_crash_reporter(diagnostic_reports_dir()); }

}  // namespace tobrel::commands
