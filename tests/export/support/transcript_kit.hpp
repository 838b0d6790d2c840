#pragma once
// Interview groups for the clip-window tests, read from JSON as the page sends them, so every
// word time in a fixture is exactly the one written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "export/records/export_records_json.hpp"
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

struct TimedWord {
  const char* text;
  double start, end;
};

// A transcript line of these words, spanning them.
inline export_::TranscriptLine spoken_line(bool interviewer, const std::vector<TimedWord>& words) {
  export_::TranscriptLine line;
  line.is_interviewer = interviewer;
  for (const auto& w : words) {
    if (!line.text.empty()) line.text += ' ';
    line.text += w.text;
    line.words.push_back({w.text, w.start, w.end});
  }
  line.start_secs = words.front().start;
  line.end_secs = words.back().end;
  return line;
}

// A sound file added to the group, placed by sync at `at` seconds of its timeline.
inline void place_audio_file(export_::ExportGroup& group, const std::string& path, double at, double secs) {
  export_::ExportFile file;
  file.path = path;
  file.filename = std::filesystem::path(path).filename().string();
  file.file_type = "audio";
  file.duration_secs = secs;
  group.files.push_back(file);
  export_::ExportFileOffset offset;
  offset.file_path = path;
  offset.offset_ms = at * 1000.0;
  offset.placement_method = export_::PlacementMethod::audio_match;
  group.file_offsets.push_back(offset);
}

}  // namespace tobrel::test
