/*
 * Runs the llama-server child and keeps the one record of it (key, process, port) that the rest of
 * the program reads. start_sorter reuses a living child or clears away old ones, checks the model
 * files, picks a port and a key, launches the child, publishes the record and polls the health
 * address until the child answers. stop_sorter takes the record out and kills the child. The
 * record is published before the wait, so a start still in progress can be stopped from another
 * thread.
 */
#include "broll/sorter.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "broll/sorter_http.hpp"
#include "broll/vector_cache.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/unique_fd.hpp"
#include "common/uuid.hpp"
#include "models/catalog.hpp"
#include "models/download.hpp"
#include "paths/paths.hpp"

namespace tobrel::broll {
namespace {

constexpr std::string_view k_tag = "[BROLL]";
constexpr auto k_poll_interval = std::chrono::milliseconds(250);

// llama-server's options between the model pair and the address: embeddings on, all layers on
// the GPU, one slot, physical and logical batches of 2048 tokens.
const char* const k_fixed_args[] = {"--embeddings", "-ngl", "99", "-np", "1", "-ub", "2048", "-b", "2048"};

// Allocated once and never freed, so the mutex stays usable while static objects are being
// destroyed at exit. The sorter state below is kept the same way.
std::mutex& start_lock() {
  static auto* m = new std::mutex();
  return *m;
}

// A filled record means that a child was launched, not that it is ready. Reach it through
// lock_sorter_state, which takes the lock.
struct SorterState {
  std::mutex lock;
  std::optional<SorterRecord> record;
};

SorterState& sorter_state() {
  static auto* s = new SorterState();
  return *s;
}

// Read once at the beginning of each wait, so a change applies to the next start and not to one
// already waiting.
std::atomic<int64_t> g_ready_limit_ms{90000};

std::string start_failure(std::string_view why) { return fmt::format("Tobrel couldn't start the sorter ({}).", why); }

// Kills and reaps the child and removes the pid file; failures are ignored.
void kill_sorter_child(SorterRecord& record) {
  record.child.kill_and_reap();
  std::error_code ec;
  if (auto pid_file = sorter_pid_file_path()) std::filesystem::remove(*pid_file, ec);
}

void discard_record(std::optional<SorterRecord>& record) {
  if (!record) return;
  kill_sorter_child(*record);
  record.reset();
}

// The port is left at zero in the bind, so the kernel picks a free one and getsockname reads it
// back. The socket is closed before returning because llama-server has to bind that port itself.
Result<uint16_t> free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(files::os_error_text(errno));
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return fail(files::os_error_text(e));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

struct LogFile {
  files::UniqueFd out, err;
};

// The log of the last start: in the cache folder, else under a per-process name in this
// program's private temporary folder, made afresh so nothing else can have put a link there.
Result<void> open_log(LogFile& log) {
  if (auto path = sorter_log_file_path()) {
    log.out.reset(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  } else {
    auto dir = files::process_temp_dir();
    if (!dir) return fail(dir.error());
    auto fallback = *dir / fmt::format("tobrel-llama-server-{}.log", ::getpid());
    ::unlink(fallback.c_str());
    log.out.reset(::open(fallback.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  if (!log.out.open()) return fail(files::os_error_text(errno));
  // A duplicate of the first descriptor rather than a second open: both share one file offset, so
  // the child's output and error text follow each other instead of overwriting.
  log.err.reset(::fcntl(log.out.get(), F_DUPFD_CLOEXEC, 0));
  if (!log.err.open()) return fail(files::os_error_text(errno));
  return {};
}

// "ok" only for an answer below 400 whose body is {"status": "ok"}; anything else is not ready.
bool sorter_ready(uint16_t port, const std::string& key, std::chrono::milliseconds left) {
  // A health check that stalls must not carry the wait past its limit.
  auto limit = std::max(left, std::chrono::milliseconds(1000));
  // With 40 s left the check may take 40 s; with 200 ms left, or a negative rest, it still gets a
  // full second.
  auto answer = sorter_http_agent({.url = sorter_base_url(port) + "/health", .key = key, .total_limit = limit});
  if (!answer || answer->status >= 400 || answer->over_cap) return false;
  // Parsing without exceptions turns malformed text into a discarded value, which the object test
  // below rejects.
  auto body = nlohmann::json::parse(answer->body, nullptr, false);
  if (!body.is_object()) return false;
  auto status = body.find("status");
  return status != body.end() && status->is_string() && *status == "ok";
}

Result<void> wait_until_ready(uint16_t port, const std::string& key) {
  const auto started = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(g_ready_limit_ms.load());
  for (;;) {
    std::optional<std::string> reason;
    {
      // The state lock covers only this look at the child. It must be free again before
      // stop_sorter, which takes the same non-recursive mutex, and during the health request and
      // the sleep.
      auto state = lock_sorter_state();
      // start_sorter stored a record before this wait began, so an empty one means that
      // stop_sorter ran in the meantime.
      if (!state.record) {
        reason = "stopped";
      } else if (auto ended = state.record->child.try_wait(); ended && *ended) {
        reason = (*ended)->describe();
      }
    }
    if (reason) {
      stop_sorter();
      return fail(fmt::format("The sorter stopped while starting ({}).", *reason));
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (sorter_ready(port, key, limit - elapsed)) {
      logf(k_tag, "sorter ready after {} ms", elapsed.count());
      return {};
    }
    // Tested after the health check, so even a limit of zero allows one attempt.
    if (std::chrono::steady_clock::now() - started > limit) {
      stop_sorter();
      return fail("The sorter didn't start in time. Sorting will try again on the next drop.");
    }
    std::this_thread::sleep_for(k_poll_interval);
  }
}

}  // namespace

// The reference is guarded only while the returned object lives. A second call on the same thread
// before then would deadlock.
LockedSorterState lock_sorter_state() {
  auto& s = sorter_state();
  return {std::unique_lock(s.lock), s.record};
}

std::optional<std::filesystem::path> sorter_pid_file_path() {
  auto dir = broll_vector_cache_dir();
  if (!dir) return std::nullopt;
  return *dir / "llama-server.pid";
}

std::optional<std::filesystem::path> sorter_log_file_path() {
  auto dir = broll_vector_cache_dir();
  if (!dir) return std::nullopt;
  return *dir / "llama-server.log";
}

std::string sorter_base_url(uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

void set_sorter_ready_limit(std::chrono::milliseconds limit) { g_ready_limit_ms = limit.count(); }

Result<void> start_sorter() {
  std::lock_guard one_start(start_lock());
  {
    auto state = lock_sorter_state();
    if (state.record) {
      auto ended = state.record->child.try_wait();
      // An empty inner value means still running. No health check is needed: the start lock is
      // held through the whole wait, and a start that fails in that wait stops its child, so a
      // living child found here was ready once. A child that has ended, or whose state cannot be
      // read, is discarded.
      if (ended && !*ended) return {};
      discard_record(state.record);
    }
  }
  // Runs after the block above has released the state lock, which it takes itself, and before the
  // new pid file is written, since it removes a stale one.
  check_stale_sorter();

  // Sizes only: checking the digests is the downloads' business.
  // A file this build cannot fetch is named with the folder to place it in, as the first launch does.
  const auto model = models::picture_model_entry();
  const auto projector = models::picture_projector_entry();
  bool incomplete = false;
  std::vector<models::ModelCatalogEntry> without_source;
  for (const auto* e : {&model, &projector}) {
    if (models::model_complete(*e)) continue;
    incomplete = true;
    if (!models::downloadable(*e)) without_source.push_back(*e);
  }
  // Comes before the general message: quitting and reopening would not help with a file that
  // cannot be downloaded.
  if (!without_source.empty()) return fail(models::passed_over_text(without_source));
  if (incomplete) return fail("The picture model is missing or incomplete. Quit and reopen Tobrel to download it.");

  const std::string program = paths::resolve_sidecar_path("llama-server");
  auto port = free_loopback_port();
  if (!port) return fail(start_failure(port.error()));
  const std::string key = new_uuid_text();

  if (auto dir = broll_vector_cache_dir()) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
  }
  LogFile log;
  if (auto opened = open_log(log); !opened) return fail(start_failure(opened.error()));

  // The key travels in the environment, which keeps it out of the argument list that process
  // listings show.
  process::ChildLaunch launch{.program = program, .stdout_fd = log.out.get(), .stderr_fd = log.err.get(),
                              .extra_env = {{"LLAMA_API_KEY", key}}};
  launch.args = {"-m", model.final_path.string(), "--mmproj", projector.final_path.string()};
  launch.args.insert(launch.args.end(), std::begin(k_fixed_args), std::end(k_fixed_args));
  launch.args.insert(launch.args.end(), {"--host", "127.0.0.1", "--port", std::to_string(*port)});
  auto child = process::StartedChild::start(launch);
  if (!child) {
    logf(k_tag, "the sorter could not start: {}", child.error());
    return fail(start_failure(child.error()));
  }
  logf(k_tag, "sorter started (pid {}, port {})", child->pid(), *port);

  // Written before the wait for readiness, so if the program dies during that wait, the next start
  // can still find the child.
  if (auto pid_file = sorter_pid_file_path()) write_broll_cache_file(*pid_file, std::to_string(child->pid()));
  std::optional<SorterRecord> replaced;
  {
    auto state = lock_sorter_state();
    // A record found here is killed without removing the pid file, which already names the new
    // child.
    replaced.swap(state.record);
    state.record.emplace(SorterRecord{key, std::move(*child), *port});
  }
  // Killed outside the lock: the state lock is never held across a wait for a killed child.
  if (replaced) replaced->child.kill_and_reap();
  return wait_until_ready(*port, key);
}

// Does not take the start lock, because wait_until_ready calls it while start_sorter holds that
// lock. The record is swapped out under the state lock and its child killed after the lock is
// released.
void stop_sorter() {
  std::optional<SorterRecord> record;
  {
    auto state = lock_sorter_state();
    record.swap(state.record);
  }
  if (record) kill_sorter_child(*record);
  // This run has no child any more, so whatever pid the file still names is treated as stale.
  stop_stale_sorter(false, 0);
}

}  // namespace tobrel::broll
