// Launch diagnostics: the candidate rule, the pending list, decline, consent-given runs against
// a loopback HTTPS server, and a real crash report written by the fatal-signal handler.
#include "commands/diagnostics_launch.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "common/test_support.hpp"
#include "https_server.hpp"
#include "common/ipc_call.hpp"
#include "process/process.hpp"

namespace tobrel::commands {
namespace {

// The newline belongs to the constant because the bundle id only counts on a report's first line;
// whatever a test appends starts on line two.
const std::string k_first_line = R"({"app_name":"Tobrel","bundleID":"com.velmora.tobrel","bug_type":"309"})" "\n";

// Keeps reports and markers in a temporary folder of each test's own. root must stay declared
// first, since the initialisers of the other two paths read it.
class LaunchDiagnostics : public ::testing::Test {
 protected:
  test::TempDir root;
  fs::path diagnostics = root / "diagnostics";
  fs::path reports = root / "DiagnosticReports";

  void report(const std::string& name, const std::string& first_line = k_first_line, const std::string& rest = "trace\n") {
    test::write_text(reports / name, first_line + rest);
  }
  // An empty watermark means no report has been handled yet, so it hides none. Names come back in
  // the order the listing gives them.
  std::vector<std::string> pending(const std::string& watermark = "") {
    std::vector<std::string> names;
    for (const auto& e : list_new_crash_reports(reports, watermark)) names.push_back(e.name);
    return names;
  }
};

TEST_F(LaunchDiagnostics, CandidateRule) {
  fs::create_directories(reports);
  struct Row {
    std::string name;
    std::string content;
    bool pending;
  };
  // Each rejected row breaks one condition: extension, name prefix, bundle id, or where the id
  // stands. Row 7 has the id on its second line, row 8 puts it behind 65536 spaces, and row 9
  // starts with a byte that is not valid UTF-8. Row 10 is accepted although its spacing is U+2003
  // and U+00A0, so the match has to take Unicode whitespace as well as blanks and tabs.
  const Row rows[] = {
      {"Tobrel-2024-01-01-000001.ips", k_first_line, true},
      {"TOBREL-2024-01-01-000002.IPS", k_first_line, true},
      {"Tobrel-2024-01-01-000003.crash", k_first_line, false},
      {"Other-2024-01-01-000004.ips", k_first_line, false},
      {"Tobrel-2024-01-01-000005.ips", R"({"bundleID":"com.other.app"})" "\n", false},
      {"Tobrel-2024-01-01-000006.ips", "{ \"bundleID\" :\t\"com.velmora.tobrel\" }\n", true},
      {"Tobrel-2024-01-01-000007.ips", "{\"x\":1}\n{\"bundleID\":\"com.velmora.tobrel\"}\n", false},
      {"Tobrel-2024-01-01-000008.ips", std::string(65536, ' ') + R"("bundleID":"com.velmora.tobrel")" "\n", false},
      {"Tobrel-2024-01-01-000009.ips", "\xff" + k_first_line, false},
      {"Tobrel-2024-01-01-000010.ips", "{\xe2\x80\x83\"bundleID\":\xc2\xa0\"com.velmora.tobrel\"}\n", true},
  };
  for (const auto& row : rows) {
    test::write_text(reports / row.name, row.content);
    auto got = crash_report_candidate(fs::directory_entry(reports / row.name), "");
    EXPECT_EQ(got.has_value(), row.pending) << row.name;
    if (got) {
      // The size is that of the whole file, not of the line that was examined.
      EXPECT_EQ(got->size, row.content.size());
    }
  }
  // A folder can carry a matching name, so the name alone must not make a candidate.
  fs::create_directories(reports / "Tobrel-dir.ips");
  EXPECT_FALSE(crash_report_candidate(fs::directory_entry(reports / "Tobrel-dir.ips"), ""));
}

TEST_F(LaunchDiagnostics, WatermarkOfAnotherCaseDoesNotHideNewerReports) {
  // "Tobrel-…" sorts before "tobrel-…" byte for byte; the order folds case first.
  report("tobrel-2024-01-01-000000.ips");
  report("Tobrel-2024-06-01-000000.ips");
  EXPECT_EQ(pending("tobrel-2024-01-01-000000.ips"), std::vector<std::string>{"Tobrel-2024-06-01-000000.ips"});
  // The watermark is exclusive: the report it names counts as handled.
  EXPECT_TRUE(pending("Tobrel-2024-06-01-000000.ips").empty());
}

TEST_F(LaunchDiagnostics, CheckAndDeclineKeepTheThreeNewest) {
  // Nothing exists on disk yet. A missing reports folder counts as zero pending, and declining
  // zero reports must not create the diagnostics folder.
  auto check = launch_diagnostics_check_body(diagnostics, reports);
  EXPECT_EQ(check.dump(), R"({"newest":"","pending":0})");
  EXPECT_EQ(launch_diagnostics_decline_body(diagnostics, reports).dump(), R"({"declined":0})");
  EXPECT_FALSE(fs::exists(diagnostics));

  // Five reports are written but three is the cap, so days 3, 4 and 5 are pending. Declining
  // stores the newest name, day 5, as the watermark. That also passes over days 1 and 2, which is
  // why the next check finds 0 and not 2.
  for (int i = 1; i <= 5; ++i) report("Tobrel-2024-01-0" + std::to_string(i) + "-000000.ips");
  check = launch_diagnostics_check_body(diagnostics, reports);
  EXPECT_EQ(check.dump(), R"({"newest":"Tobrel-2024-01-05-000000.ips","pending":3})");
  EXPECT_EQ(launch_diagnostics_decline_body(diagnostics, reports).dump(), R"({"declined":3})");
  EXPECT_EQ(test::read_text(diagnostics / "crash_sent.txt"), "Tobrel-2024-01-05-000000.ips");
  EXPECT_FALSE(fs::exists(diagnostics / "hello_sent.txt"));
  EXPECT_EQ(launch_diagnostics_check_body(diagnostics, reports)["pending"], 0);
}

// Adds a running HTTPS server to the folders. server has to be declared before target, whose
// initialiser asks it for the URL and so needs the port already bound.
class LaunchUploads : public LaunchDiagnostics {
 protected:

  test::HttpsServer server;
  UploadTarget target{server.url(), "tok", test::shared_ca_file()};
  LaunchFacts facts{"1.4.0", "Debian GNU/Linux 12 (bookworm)", "Model X"};

  // The arguments stay the same between calls, so a second run differs from the first only through
  // the marker files, the reports on disk and the server's answers.
  nlohmann::json run(bool consent = true) {
    return send_launch_diagnostics(consent, target, "3f2b6c1e-8d4a-4b7e-9c2f-1a2b3c4d5e6f", diagnostics, reports, facts);
  }
};

TEST_F(LaunchUploads, HelloOncePerVersionThenSealedReports) {
  // The header's length is subtracted so the files are exactly 2,000,000 and 2,000,001 bytes: the
  // first is the largest that is still sent, the second is skipped. With the third report that
  // makes two sent and one skipped.
  report("Tobrel-2024-01-01-000000.ips", k_first_line, std::string(2'000'000 - k_first_line.size(), 'x'));
  report("Tobrel-2024-01-02-000000.ips", k_first_line, std::string(2'000'001 - k_first_line.size(), 'x'));
  // Bad UTF-8 after the first line does not disqualify a report, unlike a bad byte on the first
  // line itself.
  report("Tobrel-2024-01-03-000000.ips", k_first_line, "bad \xff utf-8\n");
  EXPECT_EQ(run().dump(), R"({"crashes_sent":2,"crashes_skipped":1,"hello":"sent"})");
  // Three requests are expected: the hello, the report of day 1 and the report of day 3. That puts
  // the last report at index 2.
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, R"x({"app_version":"1.4.0","kind":"hello","mac_model":"Model X","macos_version":"Debian GNU/Linux 12 (bookworm)"})x");
  auto crash = nlohmann::json::parse(seen[2].body);
  EXPECT_EQ(crash["crash_name"], "Tobrel-2024-01-03-000000.ips");
  EXPECT_EQ(crash["kind"], "crash");
  EXPECT_EQ(crash["app_version"], "1.4.0");
  // nlohmann::json iterates object keys in sorted order, so the list can be compared directly.
  // Comparing all keys also proves that no extra field goes out beside the sealed text.
  std::vector<std::string> keys;
  for (auto it = crash.begin(); it != crash.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "crash_name", "kind", "sealed_base64"}));
  EXPECT_TRUE(crash["sealed_base64"].get<std::string>().starts_with("YWdlLWVuY3J5cHRpb24ub3JnL3Yx"));  // the version line
  EXPECT_EQ(test::read_text(diagnostics / "hello_sent.txt"), "1.4.0");
  EXPECT_EQ(test::read_text(diagnostics / "crash_sent.txt"), "Tobrel-2024-01-03-000000.ips");

  // Both markers are now current, so this run sends nothing and the server's count stays at three.
  EXPECT_EQ(run().dump(), R"({"crashes_sent":0,"crashes_skipped":0,"hello":"skipped"})");
  EXPECT_EQ(server.seen().size(), 3u);
  EXPECT_EQ(run(false).dump(), R"({"skipped":"opt-out"})");
}

TEST_F(LaunchUploads, FailedUploadStopsAndLeavesTheRestPending) {
  // With the hello already marked as sent, the first queued answer goes to the first report
  // instead of to the hello.
  write_diagnostics_marker(diagnostics, "hello_sent.txt", "1.4.0");
  for (int i = 1; i <= 3; ++i) report("Tobrel-2024-01-0" + std::to_string(i) + "-000000.ips");
  server.queue({200, R"({"receipt":"a"})"});
  // Day 1 gets the 200 and day 2 the 500. Had the run gone on to day 3, the server's fallback
  // answer of 200 would have made crashes_sent 2. The watermark stays at day 1, which leaves two
  // pending.
  server.queue({500, ""});
  EXPECT_EQ(run().dump(), R"({"crashes_sent":1,"crashes_skipped":0,"hello":"skipped"})");
  EXPECT_EQ(test::read_text(diagnostics / "crash_sent.txt"), "Tobrel-2024-01-01-000000.ips");
  EXPECT_EQ(launch_diagnostics_check_body(diagnostics, reports)["pending"], 2);

  // Without a token every upload fails: the hello fails and no report is sent.
  fs::remove(diagnostics / "hello_sent.txt");
  target.client_token.clear();
  EXPECT_EQ(run().dump(), R"({"crashes_sent":0,"crashes_skipped":0,"hello":"failed"})");
  // A failed hello must leave no marker, or this version would never announce itself again.
  EXPECT_FALSE(fs::exists(diagnostics / "hello_sent.txt"));
}

TEST(LaunchDiagnosticsCommand, OptOutTouchesNothingAndOptInIsRequired) {
  test::TempDir home;
  test::ScopedEnv h("HOME", home.path().string());
  // With this variable set, data could be written outside the temporary home, where the emptiness
  // check below would not see it.
  test::ScopedEnv x("XDG_DATA_HOME", std::nullopt);
  auto call = [](nlohmann::json args) { return test::call_command("launch_diagnostics", std::move(args)); };
  auto off = call({{"optIn", false}});
  ASSERT_TRUE(off);
  EXPECT_EQ(off->dump(), R"({"skipped":"opt-out"})");
  EXPECT_TRUE(fs::is_empty(home.path()));
  auto missing = call(nlohmann::json::object());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("invalid args `optIn` for command `launch_diagnostics`")) << missing.error();
  // A string is not converted to a boolean: consent has to be a real JSON true or false.
  EXPECT_FALSE(call({{"optIn", "yes"}}));
}

TEST(CrashReporter, FatalSignalLeavesAReportTheNextCheckCounts) {
  test::TempDir root;
  auto reports = root / "DiagnosticReports";
  // The crash happens in a child process because it ends the process. Both modes must still be
  // seen to die of SIGSEGV, so the handler may write its report but not swallow the signal.
  for (std::string mode : {"raise", "fault"}) {
    auto out = process::run({.program = test::fixture_program("crash_child"), .args = {reports.string(), mode},
                             .time_limit = std::chrono::seconds(20)});
    EXPECT_EQ(out.outcome, process::Outcome::signalled) << mode << ": " << out.describe();
    EXPECT_EQ(out.signal, SIGSEGV) << mode;
  }
  auto check = launch_diagnostics_check_body(root / "diagnostics", reports);
  // Two crashes must give two files; if the second run reused the first one's name, this would be
  // 1.
  EXPECT_EQ(check["pending"], 2);
  auto list = list_new_crash_reports(reports, "");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].name.starts_with("Tobrel-"));
  std::string text = test::read_text(list[1].path);
  // Only the first line is JSON. The rest is plain text, so the file is cut at the first newline
  // before parsing.
  auto first = nlohmann::json::parse(text.substr(0, text.find('\n')));
  EXPECT_EQ(first["bundleID"], "com.velmora.tobrel");
  EXPECT_EQ(first["signal"], "SIGSEGV");
  EXPECT_NE(text.find("Backtrace:\n"), std::string::npos);
  EXPECT_NE(text.find("Binary images:\n"), std::string::npos);
  EXPECT_NE(text.find("libc.so"), std::string::npos);
}

}  // namespace
}  // namespace tobrel::commands
