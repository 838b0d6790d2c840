#pragma once
// Interview groups for the clip-window tests, read from JSON as the page sends them, so every
// word time in a fixture is exactly the one written.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "export/export_records_json.hpp"
#include "json/record.hpp"

namespace tobrel::test {

inline export_::ExportGroup group_from_json(std::string_view text) {
  auto group = json::read_text<export_::ExportGroup>(text);
  EXPECT_TRUE(group) << group.error();
  return group ? *group : export_::ExportGroup{};
}

// A group "g1" of subject "Ana" with these transcript lines (a JSON array's members) and
// speech-map entries.
inline export_::ExportGroup interview(std::string_view lines, std::string_view speech_map = "") {
  std::string text = R"({"id":"g1","subject_name":"Ana","transcript":{"status":"complete","lines":[)";
  text += lines;
  text += R"(]},"speech_map_entries":[)";
  text += speech_map;
  text += "]}";
  return group_from_json(text);
}

}  // namespace tobrel::test
