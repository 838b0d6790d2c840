#pragma once
// Launch diagnostics: crash reports of earlier runs, offered to the user at start-up and, with
// consent, sealed and uploaded after a hello record once per version. The whole state is two
// marker files in the diagnostics folder: hello_sent.txt and crash_sent.txt (the watermark).
//
// Crash reports are written by our fatal-signal handler (install_crash_reporter) into
// diagnostic_reports_dir() as "Tobrel-{UTC date-time}-{pid}.ips"; the first line is a JSON
// object carrying "bundleID", then the signal, the backtrace and the loaded libraries follow.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "diagnostics/diagnostics.hpp"

namespace tobrel::commands {

inline constexpr uint64_t k_max_crash_report_bytes = 2'000'000;
inline constexpr size_t k_max_pending_reports = 3;

// The data folder's "DiagnosticReports" folder, where crash reports are written.
fs::path diagnostic_reports_dir();

// Trimmed content of a marker, or "" when it cannot be read.
std::string read_diagnostics_marker(const fs::path& dir, std::string_view name);
// Replaces a marker's content, creating the folder; failures are ignored.
void write_diagnostics_marker(const fs::path& dir, std::string_view name, std::string_view text);

struct CrashReportEntry {
  std::string name;
  fs::path path;
  uint64_t size = 0;
};

// One folder entry as a pending report of this application, or none.
std::optional<CrashReportEntry> crash_report_candidate(const fs::directory_entry& entry, std::string_view watermark);
// The (at most three) newest candidates, oldest first.
std::vector<CrashReportEntry> list_new_crash_reports(const fs::path& reports_dir, std::string_view watermark);
// The order of report names: ASCII case folded first, so "Tobrel-…" and "tobrel-…" interleave by
// date; the name as it is breaks ties. True when a sorts before b.
bool crash_report_name_less(std::string_view a, std::string_view b);

struct LaunchFacts {
  std::string app_version;
  std::string os_version;
  std::string machine_model;
};

// The consent-given answer: {crashes_sent, crashes_skipped, hello}; {skipped: "opt-out"} without.
nlohmann::json send_launch_diagnostics(bool consent, const UploadTarget& target, std::string_view device,
                                       const fs::path& diagnostics, const fs::path& reports,
                                       const LaunchFacts& facts);

// Bodies of the three commands.
nlohmann::json launch_diagnostics_check_body(const fs::path& diagnostics, const fs::path& reports);
nlohmann::json launch_diagnostics_decline_body(const fs::path& diagnostics, const fs::path& reports);

// Installs the fatal-signal handler that writes a crash report (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) and then lets the signal end the process as before. Call once, early, on the main
// thread; the report folder is created and every path prepared here, so the handler itself only
// makes async-signal-safe calls.
void install_crash_reporter();
// The same with a chosen report folder (tests).
void install_crash_reporter(const fs::path& reports_dir);

}  // namespace tobrel::commands
