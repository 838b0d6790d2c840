// Small services of the shell the page reaches: legal pages in the browser, the notices window,
// and the page's own reports in the launch log under a fixed budget per run.
#include <spawn.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "commands/app_commands.hpp"
#include "common/build_settings.hpp"
#include "common/log.hpp"
#include "lib/platform.hpp"
#include "process/process.hpp"

extern char** environ;

namespace tobrel::commands {
namespace {

using ipc::Json;

std::atomic<uint64_t> g_frontend_events{0};
constexpr uint64_t k_frontend_budget = 50;

Result<Json> open_legal_page(const ipc::CommandCall& call) {
  auto page = TOBREL_TRY(ipc::arg<std::string>(call, "page"));
  std::string path;
  if (page == "terms") path = "/terms.html";
  else if (page == "privacy") path = "/privacy.html";
  else return fail("legal: unknown page " + Json(page).dump());
  if (auto r = open_with_system(std::string(build::website_url()) + path); !r)
    return fail("legal: failed to open the system browser: " + r.error());
  return Json(nullptr);
}

Result<Json> open_third_party_notices(const ipc::CommandCall&) {
  platform::current().open_notices_window();
  return Json(nullptr);
}

// The page names the project it has open (null when none) for the window's title and menu.
Result<Json> show_open_project(const ipc::CommandCall& call) {
  auto name = TOBREL_TRY(ipc::arg<Json>(call, "name"));
  if (!name.is_null() && !name.is_string()) return fail(ipc::invalid_args_text("name", call.name, "expected a string or null"));
  platform::current().show_open_project(name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::nullopt);
  return Json(nullptr);
}

}  // namespace

// Starts the desktop's URL opener and leaves it running; a second thread reaps it.
Result<void> open_with_system(const std::string& url) {
  std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid;
  int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

// Takes at most 2000 characters, turns control characters into spaces, trims white space.
std::string clean_frontend_line(std::string_view line) {
  std::string out;
  int32_t i = 0, n = static_cast<int32_t>(line.size());
  int chars = 0;
  std::vector<UChar32> cps;
  while (i < n && chars < 2000) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(line.data()), i, n, c);
    if (c < 0) c = 0xFFFD;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) c = ' ';
    cps.push_back(c);
    ++chars;
  }
  size_t b = 0, e = cps.size();
  while (b < e && u_isUWhiteSpace(cps[b])) ++b;
  while (e > b && u_isUWhiteSpace(cps[e - 1])) --e;
  for (size_t k = b; k < e; ++k) {
    char buf[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, cps[k]);
    out.append(buf, static_cast<size_t>(len));
  }
  return out;
}

namespace {

Result<Json> log_frontend_event(const ipc::CommandCall& call) {
  auto line = TOBREL_TRY(ipc::arg<std::string>(call, "line"));
  uint64_t before = g_frontend_events.fetch_add(1);
  if (before < k_frontend_budget) log_line("[frontend]", clean_frontend_line(line));
  else if (before == k_frontend_budget) logf("[frontend]", "further events suppressed (after {} lines)", k_frontend_budget);
  return Json(nullptr);
}

const ipc::CommandRow k_page_service_rows[] = {
    {"open_legal_page", ipc::CommandKind::sync, &open_legal_page},
    {"open_third_party_notices", ipc::CommandKind::async, &open_third_party_notices},
    {"log_frontend_event", ipc::CommandKind::sync, &log_frontend_event},
    {"show_open_project", ipc::CommandKind::sync, &show_open_project},
};

}  // namespace

std::span<const ipc::CommandRow> page_service_commands() { return k_page_service_rows; }

}  // namespace tobrel::commands
