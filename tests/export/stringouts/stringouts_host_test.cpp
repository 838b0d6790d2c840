// The scripted pass end to end through `tobrel-testhost export stringouts`: the find-all slate
// heard through the tone models, and two scripts read from documents on one subject's rolls
// placed by the transcript, each against a reviewed reference (TOBREL_UPDATE_REF=1 rewrites it).
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

#include "common/test_support.hpp"
#include "export/support/findall_request.hpp"
#include "export/support/listening_kit.hpp"
#include "timebase/timebase.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

using Json = nlohmann::json;

// A fresh set serves each tier, so one frame may recur in "takes" and "lines" but not twice within
// either. The script is const, where indexing adds no key, so all four tiers must be present in
// it.
void expect_markers_apart(const Json& script) {
  for (const char* tier : {"takes", "circled", "performance", "lines"}) {
    std::set<int64_t> frames;
    for (const auto& m : script[tier]["markers"])
      EXPECT_TRUE(frames.insert(m["frame"].get<int64_t>()).second) << tier << " " << m;
  }
}

// Floats are rounded to three decimals first, and numbers then agree within 0.002, so a reference
// tolerates small drifts in scores and times.
void expect_reference(const Json& doc, const std::string& name) {
  EXPECT_TRUE(test::same_as_reference(doc, test::source_dir() / "tests/ref/export" / name));
}

class ExportStringouts : public test::ToneModelTest {
 protected:
  // Hands the request over as a file in the test's folder, with `extra` after its path. The checks
  // here are EXPECTs, so a failed process or bad output marks the test failed but still returns an
  // object to the caller.
  Json run(const Json& request, const std::vector<std::string>& extra = {}) {
    test::write_text(dir_ / "request.json", request.dump());
    std::vector<std::string> args = {"export", "stringouts", (dir_ / "request.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto out = process::run({.program = (test::build_dir() / "tobrel-testhost").string(), .args = args});
    EXPECT_TRUE(out.ok()) << out.describe() << out.err_text();
    // With exceptions switched off, text that is not JSON parses to a discarded value, which
    // is_object() then turns down.
    auto doc = Json::parse(out.out, nullptr, false);
    EXPECT_TRUE(doc.is_object()) << out.out;
    return doc.is_object() ? doc : Json::object();
  }

  // Two scripts from documents, read by one subject on two rolls: the first script in full and
  // then from its second line, the second once; the transcript holds what was said.
  Json document_request() {
    const std::vector<std::vector<std::string>> scripts = {
        {"The boat left before dawn", "Nobody on the quay saw it go", "By noon the harbour was empty"},
        {"I never owned a boat", "Ask anyone in the village"}};
    struct Read {
      size_t roll;
      double at;
      size_t script;
      size_t first_line;
    };
    // Script and line indices count from 0: the second entry reads the first script from its
    // second line, 30 s into B001.wav. The read before it ends at about 12.8 s, so the two don't
    // overlap.
    const std::vector<Read> reads = {{0, 4, 0, 0}, {0, 30, 0, 1}, {1, 5, 1, 0}};
    const std::vector<std::pair<std::string, std::string>> rolls = {{"B001.wav", "11:00:00:00"},
                                                                    {"B002.wav", "11:01:00:00"}};
    Json files = Json::array(), lines = Json::array();
    for (size_t r = 0; r < rolls.size(); ++r) {
      // The files below carry no frame rate, so their timecode is read at 23.976, as in the slate
      // request.
      const double origin = *timebase::timecode_to_secs(rolls[r].second, 23.976);
      std::vector<std::pair<double, std::string>> spoken;
      Json refs = Json::array();
      for (const auto& read : reads) {
        if (read.roll != r) continue;
        double t = read.at;
        for (size_t i = read.first_line; i < scripts[read.script].size(); ++i) {
          const std::string& text = scripts[read.script][i];
          // The tones are placed by seconds into the roll, while the transcript line gets the same
          // moment with `origin` added. Both must start from the same `t`, or sound and transcript
          // drift apart.
          spoken.emplace_back(t, test::upper(text));
          auto [line, end] = test::spoken_line(origin, t, text);
          lines.push_back(std::move(line));
          // `end` already includes the gap after the last word. The first line starts at 4 s with
          // 21 letters in five words: 1.68 s + 0.40 s puts `end` at 6.08, so the next line starts
          // at 7.08.
          t = end + 1.0;
        }
        // One entry for each read, so B001.wav names "boat" twice.
        refs.push_back({{"script_id", read.script == 0 ? "boat" : "alibi"}, {"lines_found", 2}});
      }
      const std::filesystem::path path = dir_ / rolls[r].first;
      test::write_tone_media(path, false, 50, spoken);
      files.push_back({{"path", path.string()},
                       {"filename", rolls[r].first},
                       {"file_type", "audio"},
                       {"duration_secs", 50},
                       {"timecode_start", rolls[r].second},
                       {"lane_id", "sound"},
                       {"doc_scripts", refs}});
    }
    Json script_list = Json::array();
    for (size_t s = 0; s < scripts.size(); ++s) {
      Json script = {{"id", s == 0 ? "boat" : "alibi"},
                     {"title", s == 0 ? "The Boat" : "Alibi"},
                     {"source", "document"},
                     {"document_path", s == 0 ? "/docs/The Boat.fdx" : "/docs/Alibi.docx"},
                     {"lines", Json::array()}};
      for (size_t i = 0; i < scripts[s].size(); ++i)
        script["lines"].push_back({{"number", i + 1}, {"text", scripts[s][i]}});
      script_list.push_back(script);
    }
    Json group = {{"id", "ana"},
                  {"subject_name", "Ana"},
                  {"short_code", "ANA"},
                  {"files", files},
                  {"transcript", {{"status", "complete"}, {"lines", lines}}},
                  {"transcription_lane_ids", {"sound"}}};
    // The inner braces wrap the group in a one-element array; `script_list` is an array already
    // and goes in bare.
    return {{"groups", {group}}, {"scripts", script_list}};
  }

  // Initialised while the fixture is constructed, before SetUp, so `models_` must be filled by
  // then. The variable is in place before run() starts the host.
  test::ScopedEnv models_env_{"TOBREL_TESTHOST_ALIGNER_MODELS",
                              Json{{"english", models_->english.string()}, {"spanish", models_->spanish.string()}}.dump()};
};

TEST_F(ExportStringouts, HeardSlateMatchesTheReference) {
  const Json doc = run(test::slate_request(dir_.path(), false));
  ASSERT_EQ(doc["scripts"].size(), 1u);
  const Json& s = doc["scripts"][0];
  EXPECT_EQ(s["label"], "Harbour · 12");
  EXPECT_EQ(s["takes"]["clips"].size(), 3u);
  // Take 2 is logged twice on A002.wav, at 5 s and 30 s, so four reads count as three takes.
  EXPECT_EQ(s["take_counts"]["takes"], 3);
  EXPECT_EQ(s["take_counts"]["reads"], 4);
  EXPECT_FALSE(s["circled"]["clips"].empty());
  EXPECT_FALSE(s["lines"]["clips"].empty());
  expect_markers_apart(s);
  expect_reference(doc, "stringouts_slate.json");
}

// Every model output nudged by a relative 1e-5, as another processor's kernels could: the same
// string-outs.
TEST_F(ExportStringouts, HeardSlateHoldsWhenTheModelsLastBitsMove) {
  const auto reference = test::source_dir() / "tests/ref/export/stringouts_slate.json";
  test::under_each_model_nudge(dir_.path(), [&] {
    // The last argument keeps a nudged run from rewriting the reference, even with
    // TOBREL_UPDATE_REF set; the plain test above is the one that may write it.
    EXPECT_TRUE(test::same_as_reference(run(test::slate_request(dir_.path(), false)), reference, false));
  });
}

TEST_F(ExportStringouts, DocumentScriptsMatchTheReference) {
  // The request logs no takes, so the takes and circled tiers must come out empty. What the
  // performance and lines tiers hold is checked through the reference.
  const Json doc = run(document_request(), {"--no-listening"});
  ASSERT_EQ(doc["scripts"].size(), 2u);
  EXPECT_EQ(doc["scripts"][0]["document_filename"], "The Boat.fdx");
  EXPECT_EQ(doc["scripts"][1]["label"], "Alibi");
  for (const auto& s : doc["scripts"]) {
    EXPECT_TRUE(s["takes"]["clips"].empty());
    EXPECT_TRUE(s["circled"]["clips"].empty());
    expect_markers_apart(s);
  }
  expect_reference(doc, "stringouts_documents.json");
}

}  // namespace
}  // namespace tobrel::export_
