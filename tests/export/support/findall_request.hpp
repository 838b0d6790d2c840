#pragma once
// The slate the find-all pass is tested on end to end: three rolls spelled for the tone models,
// a four-line script read with chatter between the lines, its words in the transcript as spoken,
// and four logged takes (take 2 circled and logged twice).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "export/support/listening_kit.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::test {

inline const std::vector<std::string> k_script = {"Where were you last night",
                                                  "I was down at the harbour watching ships", "Nobody saw you there",
                                                  "Then nobody can say otherwise"};
inline constexpr const char* k_chatter = "okay keep rolling";

struct Roll {
  std::string name;
  std::string tc;
  double secs;
  std::vector<double> reads;  // where each read of the script starts
};

inline const std::vector<Roll> k_rolls = {{"A001.wav", "10:00:00:00", 30, {5}},
                                          {"A002.wav", "10:01:00:00", 55, {5, 30}},
                                          {"A003.wav", "10:02:00:00", 30, {5}}};

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Numbers to the millisecond, so that a reference holds wherever the model runs.
inline nlohmann::json rounded(const nlohmann::json& j) {
  if (j.is_number_float()) return std::round(j.get<double>() * 1000) / 1000;
  if (j.is_array() || j.is_object()) {
    nlohmann::json out = j;
    for (auto it = out.begin(); it != out.end(); ++it) *it = rounded(*it);
    return out;
  }
  return j;
}

// The nudges of tobrel-testhost's TOBREL_TESTHOST_MODEL_NUDGE a reference must hold under: every
// model output all up, all down, and each way by four pseudo-random draws.
inline const std::vector<std::string> k_model_nudges = {"up", "down", "seed:1", "seed:2", "seed:3", "seed:4"};

// `body` once under each nudge, each run with an emission cache of its own (a cached emission
// would hide the nudge).
template <class Body>
void under_each_model_nudge(const std::filesystem::path& dir, Body&& body) {
  for (const auto& nudge : k_model_nudges) {
    SCOPED_TRACE(nudge);
    ScopedEnv nudged{"TOBREL_TESTHOST_MODEL_NUDGE", nudge};
    ScopedEnv cache{"TOBREL_EMISSION_CACHE_DIR", (dir / ("emissions-" + nudge)).string()};
    body();
  }
}

// Where `got` differs from `want`, as JSON paths; numbers agree within 0.002 (the reference holds
// them to the millisecond, and a model's last bits move a score by less than that, while a moved
// cut moves a time by a frame).
inline void reference_differences(const nlohmann::json& want, const nlohmann::json& got, const std::string& at,
                                  std::vector<std::string>& out) {
  if (want.is_number() && got.is_number()) {
    if (!(std::fabs(want.get<double>() - got.get<double>()) <= 0.002))
      out.push_back(fmt::format("{}: {} in the reference, {} here", at, want.dump(), got.dump()));
  } else if (want.is_object() && got.is_object()) {
    for (auto it = want.begin(); it != want.end(); ++it) {
      if (got.contains(it.key())) reference_differences(*it, got[it.key()], at + "/" + it.key(), out);
      else out.push_back(fmt::format("{}/{}: missing here", at, it.key()));
    }
    for (auto it = got.begin(); it != got.end(); ++it)
      if (!want.contains(it.key())) out.push_back(fmt::format("{}/{}: not in the reference", at, it.key()));
  } else if (want.is_array() && got.is_array() && want.size() == got.size()) {
    for (size_t i = 0; i < want.size(); ++i) reference_differences(want[i], got[i], fmt::format("{}/{}", at, i), out);
  } else if (want != got) {
    out.push_back(fmt::format("{}: {} in the reference, {} here", at, want.dump(), got.dump()));
  }
}

// A result against its reference file; TOBREL_UPDATE_REF=1 rewrites the file first, when `may_update`.
inline ::testing::AssertionResult same_as_reference(const nlohmann::json& result, const std::filesystem::path& ref,
                                                    bool may_update = true) {
  const nlohmann::json got = rounded(result);
  if (may_update && std::getenv("TOBREL_UPDATE_REF")) write_text(ref, got.dump(2) + "\n");
  const auto want = nlohmann::json::parse(read_text(ref), nullptr, false);
  if (want.is_discarded()) return ::testing::AssertionFailure() << ref << " is not JSON";
  std::vector<std::string> differences;
  reference_differences(want, got, "", differences);
  if (differences.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "differs from " << ref.filename() << ":";
  for (const auto& d : differences) failure << "\n  " << d;
  return failure;
}

// A transcript line of the text spoken from `at` seconds into a roll starting at `origin` on
// the wall clock, 0.08 s a letter and 0.08 s between words, and where its last word ends.
inline std::pair<nlohmann::json, double> spoken_line(double origin, double at, const std::string& text) {
  nlohmann::json words = nlohmann::json::array();
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    const double len = 0.08 * static_cast<double>(w.size());
    words.push_back({{"text", w}, {"start_secs", origin + at}, {"end_secs", origin + at + len - 0.02}});
    at += len + 0.08;
  }
  nlohmann::json line = {{"text", text},
                         {"start_secs", words.front()["start_secs"]},
                         {"end_secs", words.back()["end_secs"]},
                         {"words", words}};
  return {line, at};
}

// Each read: the four lines with chatter between them; the words in the transcript as
// spoken, so that the matcher can find them too.
inline nlohmann::json slate_request(const std::filesystem::path& dir, bool manual_offset, bool chatter = true) {
  using Json = nlohmann::json;
  Json files = Json::array(), lines = Json::array();
  for (const auto& roll : k_rolls) {
    // The transcript holds the rolls' wall-clock times (read at 23.976 for rolls without a
    // rate); the preparation moves them onto the group clock.
    const double origin = *timebase::timecode_to_secs(roll.tc, 23.976);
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
    const std::filesystem::path path = dir / roll.name;
    test::write_tone_media(path, false, roll.secs, spoken);
    files.push_back({{"path", path.string()},
                     {"filename", roll.name},
                     {"file_type", "audio"},
                     {"duration_secs", roll.secs},
                     {"timecode_start", roll.tc},
                     {"lane_id", "sound"}});
    for (const auto& [t, text] : plants) lines.push_back(spoken_line(origin, t, text).first);
  }
  Json takes = Json::array();
  for (auto [n, sub, tc, circled] :
       std::vector<std::tuple<int, const char*, const char*, bool>>{{1, "", "10:00:05:00", false},
                                                                    {2, "", "10:01:05:00", true},
                                                                    {2, "2", "10:01:30:00", false},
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
  if (manual_offset)
    group["lane_offsets_manual"] = {
        {"sound\x1f"
         "A001.wav",
         0.0}};
  return {{"groups", {group}}, {"scripts", {script}}};
}

}  // namespace tobrel::test
