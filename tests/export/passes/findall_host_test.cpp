// The find-all pass end to end through `tobrel-testhost export findall`: three rolls spelled for
// the tone models, heard through ONNX Runtime, the logged takes placed on what is heard and
// every cut checked by ear; then the same slate through the transcript matcher alone.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "common/test_support.hpp"
#include "export/passes/export_state.hpp"
#include "export/support/findall_request.hpp"
#include "export/support/listening_kit.hpp"
#include "timebase/timebase.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

using Json = nlohmann::json;

class ExportFindAll : public test::ToneModelTest {
 protected:
  Json make_request(bool manual_offset, bool chatter = true) { return test::slate_request(dir_.path(), manual_offset, chatter); }

  Json run(const Json& request, const std::vector<std::string>& extra = {}) {
    test::write_text(dir_ / "request.json", request.dump());
    std::vector<std::string> args = {"export", "findall", (dir_ / "request.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto out = process::run({.program = (test::build_dir() / "tobrel-testhost").string(), .args = args});
    EXPECT_TRUE(out.ok()) << out.describe() << out.err_text();
    auto doc = Json::parse(out.out, nullptr, false);
    EXPECT_TRUE(doc.is_object()) << out.out;
    return doc.is_object() ? doc["results"] : Json::array();
  }

  test::ScopedEnv models_env_{"TOBREL_TESTHOST_ALIGNER_MODELS",
                        Json{{"english", models_->english.string()}, {"spanish", models_->spanish.string()}}.dump()};
};

// The clips, by the first piece of each (the one with the marker).
std::vector<std::string> clip_names(const Json& result) {
  std::vector<std::string> out;
  for (const auto& p : result["pieces"])
    if (!p["markers"].empty()) out.push_back(p["name"]);
  return out;
}

TEST_F(ExportFindAll, HeardSlateMatchesTheReference) {
  const Json results = run(make_request(false));
  ASSERT_EQ(results.size(), 1u);
  const Json& r = results[0];
  EXPECT_EQ(r["instrument"], "script-first aligner");
  EXPECT_EQ(r["clock_uncertainty_secs"], 0.0);
  EXPECT_EQ(r["sequence"], "Harbour · 12A — Performance");
  EXPECT_EQ(clip_names(r), (std::vector<std::string>{"12A-1", "12A-2 ★", "12A-2.2", "12A-3"}));
  for (const auto& t : r["takes"]) EXPECT_TRUE(t["found"].get<bool>()) << t;
  EXPECT_EQ(r["counts"]["takes"], 4);
  EXPECT_EQ(r["counts"]["circled"], 1);
  EXPECT_EQ(r["counts"]["circled_placed"], 1);
  EXPECT_EQ(r["counts"]["reads_placed"], 4);
  EXPECT_GT(r["counts"]["edges_confirmed"].get<int>(), 0);
  EXPECT_EQ(r["counts"]["edges_refused"], 0);

  EXPECT_TRUE(test::same_as_reference(r, test::source_dir() / "tests/ref/export/findall_heard.json"));
}

// Another processor's kernels change a model's last bits: every output nudged by a relative 1e-5
// (up, down, pseudo-random signs) gives the same findings and the same cuts.
TEST_F(ExportFindAll, HeardSlateHoldsWhenTheModelsLastBitsMove) {
  const auto reference = test::source_dir() / "tests/ref/export/findall_heard.json";
  test::under_each_model_nudge(dir_.path(), [&] {
    const Json results = run(make_request(false));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(test::same_as_reference(results[0], reference, false));
  });
}

TEST_F(ExportFindAll, TheMatcherPlacesTheSameSlate) {
  const Json heard = run(make_request(false));
  const Json matched = run(make_request(false), {"--no-listening"});
  ASSERT_EQ(matched.size(), 1u);
  EXPECT_EQ(clip_names(matched[0]), clip_names(heard[0]));
  EXPECT_EQ(matched[0]["takes"], heard[0]["takes"]);
  EXPECT_TRUE(matched[0]["instrument"].is_null());

  // One manual offset and timecoded rolls: the transcript's clock may be off, so cut wide
  // (said of reads without chatter, which no reset cuts: a reset's note comes first).
  const Json wide = run(make_request(true, false), {"--no-listening"});
  ASSERT_EQ(wide.size(), 1u);
  ASSERT_EQ(clip_names(wide[0]).size(), 4u);
  for (const auto& p : wide[0]["pieces"])
    if (!p["markers"].empty()) {
      EXPECT_NE(p["markers"][0]["note"].get<std::string>().find(
                  "cut wide — this slate's transcript clock is approximate"),
                std::string::npos)
          << p;
    }
}

}  // namespace
}  // namespace tobrel::export_
