// The Resolve marker files end to end through `tobrel-testhost export edl`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

using Json = nlohmann::json;

// Lines last one second and start every two, so two lines give 0 to 1 and 2 to 3. The file list
// stays empty, which leaves the group without a picture.
Json group(const std::string& name, size_t lines) {
  Json l = Json::array();
  for (size_t i = 0; i < lines; ++i)
    l.push_back({{"start_secs", 2.0 * static_cast<double>(i)}, {"end_secs", 2.0 * static_cast<double>(i) + 1},
                 {"text", "words"}, {"speaker", "ANA"}});
  return {{"id", "g-" + name}, {"subject_name", name}, {"files", Json::array()},
          {"transcript", {{"status", "complete"}, {"lines", l}}}};
}

TEST(ExportEdlHost, WritesEachFileUnderTheResolveName) {
  test::TempDir dir;
  // Ana's 2 lines give a file. Long's 1001 give none, only a message on the error stream, and the
  // run still succeeds.
  test::write_text(dir / "request.json", Json{{"groups", {group("Ana", 2), group("Long", 1001)}}}.dump());
  std::filesystem::create_directories(dir / "out");
  const std::string host = (test::build_dir() / "tobrel-testhost").string();
  auto run = process::run(
      {.program = host, .args = {"export", "edl", (dir / "request.json").string(), (dir / "out").string()}});
  ASSERT_TRUE(run.ok()) << run.describe() << run.err_text();
  // Standard output is a JSON list of the files written, so the skipped group must not appear in
  // it.
  EXPECT_EQ(Json::parse(run.out), Json({"Tobrel_Test_resolve_Transcript_Ana_markers.edl"}));
  // No picture: the export's 29.97 rate.
  EXPECT_EQ(test::read_text(dir / "out" / "Tobrel_Test_resolve_Transcript_Ana_markers.edl").substr(0, 54),
            "TITLE: Ana - Full Transcript\nFCM: DROP FRAME\n\n001  001");
  EXPECT_NE(run.err_text().find("Transcript marker EDL skipped for 'Long'"), std::string::npos) << run.err_text();

  // Leaving out the output folder must end in a failing exit, not in a default place.
  auto usage = process::run({.program = host, .args = {"export", "edl", (dir / "request.json").string()}});
  EXPECT_FALSE(usage.ok());
}

}  // namespace
}  // namespace tobrel::export_
