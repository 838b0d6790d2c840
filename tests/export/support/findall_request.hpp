#pragma once
// The slate the find-all pass is tested on end to end: three rolls spelled for the tone models,
// a four-line script read with chatter between the lines, its words in the transcript as spoken,
// and four logged takes (take 2 circled and logged twice).
#include <fmt/format.h>

#include <cctype>
#include <cmath>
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
