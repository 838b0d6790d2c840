// The export report and the full export record an export of the request fixtures writes,
// through `tobrel-testhost export report|record`, each against a reviewed reference
// (TOBREL_UPDATE_REF=1 rewrites it). The fixtures' media are not on this machine, and the host
// runs with an empty data folder so no model is found: only the date differs between machines,
// and it is replaced here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

using ::testing::HasSubstr;

class ExportTextsOfRequest : public ::testing::Test {
 protected:
  std::string run(const std::vector<std::string>& words) {
    const std::string home = dir_.path().string();
    std::vector<std::string> args = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                                     "XDG_CACHE_HOME=" + home + "/cache",
                                     (test::build_dir() / "tobrel-testhost").string(), "export"};
    args.insert(args.end(), words.begin(), words.end());
    auto out = process::run({.program = "env", .args = args});
    EXPECT_TRUE(out.ok()) << out.describe() << out.err_text();
    static const std::regex date("Generated: [0-9]{4}-[0-9]{2}-[0-9]{2}\n");
    return std::regex_replace(out.out, date, "Generated: (the export's date)\n");
  }

  static std::string fixture(const std::string& name) {
    return (test::source_dir() / "tests/fixtures/export/requests" / name).string();
  }

  tobrel::test::TempDir dir_;
};

// Every rule is 49 characters (of three bytes each), and no carriage return anywhere.
void expect_plain_text(const std::string& text) {
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::istringstream lines(text);
  size_t rules = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("═") && !line.starts_with("─")) continue;
    ++rules;
    EXPECT_EQ(line.size(), 49u * 3) << line;
  }
  EXPECT_GT(rules, 2u);
}

void expect_reference(const std::string& text, const std::string& name) {
  expect_plain_text(text);
  const auto ref = test::source_dir() / "tests/ref/export" / name;
  if (std::getenv("TOBREL_UPDATE_REF")) test::write_text(ref, text);
  EXPECT_EQ(text, test::read_text(ref)) << name;
}

TEST_F(ExportTextsOfRequest, FixturesAgainstReferences) {
  for (const char* name : {"interview", "scripted"}) {
    SCOPED_TRACE(name);
    const std::string request = fixture(std::string(name) + ".json");
    expect_reference(run({"report", request}), std::string("request_report_") + name + ".txt");
    expect_reference(run({"record", request}), std::string("request_record_") + name + ".txt");
  }
}

// The options reach the report, and the request's own messages follow the run's in the record.
TEST_F(ExportTextsOfRequest, OptionsAndOwnMessages) {
  const auto request = dir_.path() / "request.json";
  std::string text = test::read_text(fixture("scripted.json"));
  text.insert(text.find('{') + 1, "\"messages\": [\"INFO — a note of the request's own\"],");
  test::write_text(request, text);
  const std::string report = run({"report", request.string(), "--diagnostics-kept", "--tracks=3"});
  EXPECT_THAT(report, HasSubstr("The three project files point at _AudioTracks/"));
  EXPECT_THAT(report, HasSubstr("The sealed diagnostics stay on the computer that made this export"));
  const std::string record = run({"record", request.string(), "--tracks=3"});
  EXPECT_THAT(record, HasSubstr("3 audio tracks extracted to _AudioTracks/"));
  EXPECT_THAT(record, HasSubstr("a note of the request's own"));

  auto bad = process::run({.program = (test::build_dir() / "tobrel-testhost").string(),
                           .args = {"export", "record", request.string(), "--tracks=x"}});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_THAT(bad.err_text(), HasSubstr("unknown option: --tracks=x"));
}

}  // namespace
}  // namespace tobrel::export_
