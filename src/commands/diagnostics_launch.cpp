// Launch diagnostics: the pending crash reports, consent-given uploads and decline.
#include "commands/diagnostics_launch.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/build_settings.hpp"
#include "common/files.hpp"
#include "commands/app_commands.hpp"
#include "launch_log/launch_log.hpp"
#include "lib/runtime.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"

namespace tobrel::commands {
namespace {

constexpr std::string_view k_hello_marker = "hello_sent.txt";
constexpr std::string_view k_crash_marker = "crash_sent.txt";
constexpr size_t k_first_line_limit = 65536;

// Changes only A to Z, independent of the locale, so bytes of multi-byte characters stay as they
// are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// U8_NEXT moves i past one character and sets c negative on an ill-formed sequence. Empty text
// passes.
bool is_utf8(std::string_view s) {
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// The first line (through its line feed) within the first 64 KiB, when it is UTF-8.
std::optional<std::string> first_line(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string buf(k_first_line_limit, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  // A file shorter than the buffer sets the end and fail bits, which is normal here; only bad()
  // means a real read error. gcount() then gives the length actually read.
  if (in.bad()) return std::nullopt;
  buf.resize(static_cast<size_t>(in.gcount()));
  if (auto nl = buf.find('\n'); nl != std::string::npos) buf.resize(nl + 1);
  if (!is_utf8(buf)) return std::nullopt;
  return buf;
}

// Removes white space everywhere, even inside JSON strings, so the result is good for searching
// but not for parsing. Ill-formed bytes are kept.
std::string without_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

nlohmann::json consent_answer(int sent, int skipped, std::string_view hello) {
  return {{"crashes_sent", sent}, {"crashes_skipped", skipped}, {"hello", hello}};
}

}  // namespace

struct LaunchArgs {
  bool opt_in = false;
};

}  // namespace tobrel::commands

// Maps the JSON field "optIn" to opt_in and marks it as required.
template <>
struct tobrel::json::Describe<tobrel::commands::LaunchArgs> {
  static constexpr auto fields = std::make_tuple(required("optIn", &tobrel::commands::LaunchArgs::opt_in));
};

namespace tobrel::commands {

fs::path diagnostic_reports_dir() { return paths::app_data_dir() / "DiagnosticReports"; }

// A missing or unreadable marker reads as empty text. For the crash marker that means no
// watermark, so every matching report counts as new.
std::string read_diagnostics_marker(const fs::path& dir, std::string_view name) {
  auto text = files::read_file(dir / name);
  if (!text) return {};
  std::string_view t = *text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return std::string(t);
}

// Failures are dropped without a word. The old marker then stays in force, and the next launch
// offers the same work again.
void write_diagnostics_marker(const fs::path& dir, std::string_view name, std::string_view text) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return;
  (void)files::write_file_atomically(dir / name, text);
}

// Raw bytes decide only between names equal apart from case, which keeps the order strict.
// "Tobrel-B.ips" sorts after "tobrel-a.ips", although 'T' is a smaller byte than 't'. The
// watermark test and the list sort must share this order.
bool crash_report_name_less(std::string_view a, std::string_view b) {
  // Case folded first: a watermark of another case must not hide every later report.
  auto la = ascii_lower(a), lb = ascii_lower(b);
  if (la != lb) return la < lb;
  return a < b;
}

// Tests the name first and opens the file only when the name fits and lies beyond the watermark,
// so old reports cost no reading.
std::optional<CrashReportEntry> crash_report_candidate(const fs::directory_entry& entry, std::string_view watermark) {
  std::string name = entry.path().filename().string();
  if (!is_utf8(name)) return std::nullopt;
  std::string lower = ascii_lower(name);
  if (lower.size() < 7 || !lower.starts_with("tobrel-") || !lower.ends_with(".ips")) return std::nullopt;
  // The name must sort strictly after the watermark, so the report the marker names is not offered
  // again.
  if (!watermark.empty() && !crash_report_name_less(watermark, name)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(entry.path(), ec)) return std::nullopt;
  auto line = first_line(entry.path());
  if (!line) return std::nullopt;
  // The search runs on text without white space, so a first line written as "bundleID" : "..."
  // matches as well as the compact form.
  std::string key = "\"bundleID\":\"" + std::string(build::bundle_identifier) + "\"";
  if (without_white_space(*line).find(key) == std::string::npos) return std::nullopt;
  // An unknown size becomes 0 and passes the size limit; the later read then decides whether the
  // report can be used.
  auto size = fs::file_size(entry.path(), ec);
  return CrashReportEntry{name, entry.path(), ec ? 0 : static_cast<uint64_t>(size)};
}

// Returns the new reports in ascending name order. A folder that is missing or cannot be opened
// gives an empty list.
std::vector<CrashReportEntry> list_new_crash_reports(const fs::path& reports_dir, std::string_view watermark) {
  std::vector<CrashReportEntry> out;
  std::error_code ec;
  fs::directory_iterator it(reports_dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto c = crash_report_candidate(*it, watermark)) out.push_back(std::move(*c));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return crash_report_name_less(a.name, b.name); });
  // Keeps the end of the sorted list, the highest names. The ones cut off sort before these, so
  // they drop out for good once the watermark reaches a kept report.
  if (out.size() > k_max_pending_reports) out.erase(out.begin(), out.end() - k_max_pending_reports);
  return out;
}

// Sends a hello once per app version, then the pending reports in name order, moving the watermark
// after each. With reports a, b and c and a failed upload of b, the answer counts 1 sent, the
// marker names a, and the next run starts again at b.
nlohmann::json send_launch_diagnostics(bool consent, const UploadTarget& target, std::string_view device,
                                       const fs::path& diagnostics, const fs::path& reports,
                                       const LaunchFacts& facts) {
  if (!consent) return {{"skipped", "opt-out"}};
  std::string hello = "skipped";
  // The marker holds the last version announced. It is written only after a successful upload, so
  // a failed hello is tried again next time; it does not hold back the crash reports.
  if (read_diagnostics_marker(diagnostics, k_hello_marker) != facts.app_version) {
    nlohmann::json record = {{"app_version", facts.app_version},
                             {"kind", "hello"},
                             {"mac_model", facts.machine_model},
                             {"macos_version", facts.os_version}};
    if (post_diagnostics(target, device, record)) {
      write_diagnostics_marker(diagnostics, k_hello_marker, facts.app_version);
      hello = "sent";
    } else {
      hello = "failed";
    }
  }
  int sent = 0, skipped = 0;
  // Moving the watermark past a report that cannot be sent keeps it from blocking the later ones
  // at every launch.
  auto pass_over = [&](const CrashReportEntry& e) {
    write_diagnostics_marker(diagnostics, k_crash_marker, e.name);
    ++skipped;
  };
  // The list is built once before the loop, so marker writes inside it do not change it. Ascending
  // order matters: each write hides all names up to that one, including any not yet handled if the
  // order were different.
  for (const auto& e : list_new_crash_reports(reports, read_diagnostics_marker(diagnostics, k_crash_marker))) {
    if (e.size > k_max_crash_report_bytes) {
      pass_over(e);
      continue;
    }
    auto bytes = files::read_file(e.path);
    if (!bytes) {
      pass_over(e);
      continue;
    }
    auto sealed = seal_diagnostics(process::utf8_lossy(*bytes));
    if (!sealed) {
      pass_over(e);
      continue;
    }
    nlohmann::json record = {{"app_version", facts.app_version},
                             {"crash_name", e.name},
                             {"kind", "crash"},
                             {"sealed_base64", encode_base64(*sealed)}};
    // The first failed upload stops the run: this report and the later ones stay pending.
    if (!post_diagnostics(target, device, record)) break;
    ++sent;
    // The marker follows the upload. If the process ends between the two, the report is sent a
    // second time, not lost.
    write_diagnostics_marker(diagnostics, k_crash_marker, e.name);
  }
  return consent_answer(sent, skipped, hello);
}

// Only looks: no marker is written, so asking repeatedly gives the same answer. With nothing
// pending, newest is an empty string.
nlohmann::json launch_diagnostics_check_body(const fs::path& diagnostics, const fs::path& reports) {
  auto pending = list_new_crash_reports(reports, read_diagnostics_marker(diagnostics, k_crash_marker));
  return {{"newest", pending.empty() ? std::string() : pending.back().name}, {"pending", pending.size()}};
}

// The list is sorted, so marking its last name declines all pending reports at once. Reports with
// later names are still offered, and the hello marker is left alone.
nlohmann::json launch_diagnostics_decline_body(const fs::path& diagnostics, const fs::path& reports) {
  auto pending = list_new_crash_reports(reports, read_diagnostics_marker(diagnostics, k_crash_marker));
  if (!pending.empty()) write_diagnostics_marker(diagnostics, k_crash_marker, pending.back().name);
  return {{"declined", pending.size()}};
}

}  // namespace tobrel::commands

namespace tobrel::commands {
namespace {

using ipc::CommandCall;
using ipc::CommandKind;
using ipc::CommandRow;
using ipc::Json;

Result<Json> launch_diagnostics_check(const CommandCall&) {
  return runtime::blocking_or("launch diagnostics check did not run", []() -> Result<Json> {
    return launch_diagnostics_check_body(diagnostics_dir(), diagnostic_reports_dir());
  });
}

Result<Json> launch_diagnostics_decline(const CommandCall&) {
  return runtime::blocking_or("launch diagnostics decline did not run", []() -> Result<Json> {
    return launch_diagnostics_decline_body(diagnostics_dir(), diagnostic_reports_dir());
  });
}

Result<Json> launch_diagnostics(const CommandCall& call) {
  auto a = ipc::args<LaunchArgs>(call);
  if (!a) return fail(std::move(a).error());
  // The lambda captures a plain bool, so the work does not depend on the parsed arguments or the
  // call.
  bool opt_in = a->opt_in;
  return runtime::blocking_or("launch diagnostics did not run", [opt_in]() -> Result<Json> {
    // Without consent nothing is read or created, not even the device identifier.
    if (!opt_in) return Json{{"skipped", "opt-out"}};
    auto device = current_device_id();
    // Without a device identifier the run stops before any marker is read, so the reports stay
    // pending.
    if (!device) return Json{{"skipped", "no-device-id"}};
    auto host = launch_log::read_host_facts();
    LaunchFacts facts{std::string(build::version()), host.os_version, host.model};
    // Consent was checked above, hence the literal true. The identifier, the folders and the host
    // facts are gathered here, which lets the called function work on whatever folders it is
    // given.
    return send_launch_diagnostics(true, diagnostics_target(), *device, diagnostics_dir(), diagnostic_reports_dir(),
                                   facts);
  });
}

const CommandRow k_diagnostics_rows[] = {
    {"launch_diagnostics", CommandKind::async, &launch_diagnostics},
    {"launch_diagnostics_check", CommandKind::async, &launch_diagnostics_check},
    {"launch_diagnostics_decline", CommandKind::async, &launch_diagnostics_decline},
};

}  // namespace

std::span<const CommandRow> diagnostics_launch_commands() { return k_diagnostics_rows; }

}  // namespace tobrel::commands
