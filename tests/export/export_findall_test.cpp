// The find-all pass end to end through `tobrel-testhost export findall`: three rolls spelled for
// the tone models, heard through ONNX Runtime, the logged takes placed on what is heard and
// every cut checked by ear; then the same slate through the transcript matcher alone.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "common/test_support.hpp"
#include "export/export_state.hpp"
#include "export/listening_kit.hpp"
#include "export/timecode_text.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

using Json = nlohmann::json;

const std::vector<std::string> k_script = {"Where were you last night", "I was down at the harbour watching ships",
                                           "Nobody saw you there", "Then nobody can say otherwise"};
constexpr const char* k_chatter = "okay keep rolling";

struct Roll {
  std::string name;
  std::string tc;
  double secs;
  std::vector<double> reads;  // where each read of the script starts
};

const std::vector<Roll> k_rolls = {{"A001.wav", "10:00:00:00", 30, {5}},
                                   {"A002.wav", "10:01:00:00", 55, {5, 30}},
                                   {"A003.wav", "10:02:00:00", 30, {5}}};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Numbers to the millisecond, so that the reference holds wherever the model runs.
Json rounded(const Json& j) {
  if (j.is_number_float()) return std::round(j.get<double>() * 1000) / 1000;
  if (j.is_array() || j.is_object()) {
    Json out = j;
    for (auto it = out.begin(); it != out.end(); ++it) *it = rounded(*it);
    return out;
  }
  return j;
}

class ExportFindAll : public test::ToneModelTest {
 protected:
  // Each read: the four lines with chatter between them; the words in the transcript as
  // spoken, so that the matcher can find them too.
  Json make_request(bool manual_offset, bool chatter = true) {
    Json files = Json::array(), lines = Json::array();
    for (const auto& roll : k_rolls) {
      // The transcript holds the rolls' wall-clock times (read at 23.976 for rolls without a
      // rate); the preparation moves them onto the group clock.
      const double origin = *timecode::timecode_to_secs(roll.tc, 23.976);
      std::vector<std::pair<double, std::string>> plants;
      for (double at : roll.reads) {
        double t = at;
        for (size_t i = 0; i < k_script.size(); ++i) {
          plants.emplace_back(t, k_script[i]);
          t += 0.08 * static_cast<double>(k_script[i].size()) + 1.0;
          if (chatter && i + 1 < k_script.size()) {
            plants.emplace_back(t, k_chatter);
            t += 0.08 * static_cast<double>(std::string(k_chatter).size()) + 1.0;
          }
        }
      }
      std::vector<std::pair<double, std::string>> spoken;
      for (const auto& [t, text] : plants) spoken.emplace_back(t, upper(text));
      const std::filesystem::path path = dir_ / roll.name;
      test::write_tone_media(path, false, roll.secs, spoken);
      files.push_back({{"path", path.string()},
                       {"filename", roll.name},
                       {"file_type", "audio"},
                       {"duration_secs", roll.secs},
                       {"timecode_start", roll.tc},
                       {"lane_id", "sound"}});
      for (const auto& [t, text] : plants) {
        Json words = Json::array();
        double at = t;
        std::istringstream in(text);
        for (std::string w; in >> w;) {
          const double len = 0.08 * static_cast<double>(w.size());
          words.push_back({{"text", w}, {"start_secs", origin + at}, {"end_secs", origin + at + len - 0.02}});
          at += len + 0.08;
        }
        lines.push_back({{"text", text},
                         {"start_secs", words.front()["start_secs"]},
                         {"end_secs", words.back()["end_secs"]},
                         {"words", words}});
      }
    }
    Json takes = Json::array();
    for (auto [n, sub, tc, circled] : std::vector<std::tuple<int, const char*, const char*, bool>>{
             {1, "", "10:00:05:00", false}, {2, "", "10:01:05:00", true}, {2, "2", "10:01:30:00", false},
             {3, "", "10:02:05:00", false}}) {
      Json t = {{"slate", "12A"}, {"take", n}, {"tc_in", tc}, {"circled", circled}};
      if (*sub) t["sub_take"] = sub;
      takes.push_back(t);
    }
    Json script = {{"id", "harbour"}, {"title", "Harbour"}, {"slates", {"12A"}}, {"lines", Json::array()}};
    for (size_t i = 0; i < k_script.size(); ++i) script["lines"].push_back({{"number", i + 1}, {"text", k_script[i]}});
    Json group = {{"id", "slate-12A"},
                  {"short_code", "12A"},
                  {"script_id", "harbour"},
                  {"files", files},
                  {"takes", takes},
                  {"transcript", {{"status", "complete"}, {"lines", lines}}},
                  {"transcription_lane_ids", {"sound"}}};
    if (manual_offset) group["lane_offsets_manual"] = {{"sound\x1f" "A001.wav", 0.0}};
    return {{"groups", {group}}, {"scripts", {script}}};
  }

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

  const auto ref = test::source_dir() / "tests/ref/export/findall_heard.json";
  const std::string text = rounded(r).dump(2) + "\n";
  if (std::getenv("TOBREL_UPDATE_REF")) test::write_text(ref, text);
  EXPECT_EQ(text, test::read_text(ref));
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
    if (!p["markers"].empty())
      EXPECT_NE(p["markers"][0]["note"].get<std::string>().find(
                  "cut wide — this slate's transcript clock is approximate"),
              std::string::npos)
        << p;
}

}  // namespace
}  // namespace tobrel::export_
