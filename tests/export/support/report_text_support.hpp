#pragma once
// Reading the export's texts back in tests (the lines of one section), and the groups and sync
// refusals they are written from.
#include <sstream>
#include <string>
#include <vector>

#include "export/records/export_records.hpp"

namespace tobrel::export_ {

inline ExportGroup record_group(std::string id, std::string subject, std::string code,
                                std::vector<std::string> paths = {}) {
  ExportGroup g;
  g.id = std::move(id);
  g.subject_name = std::move(subject);
  g.short_code = std::move(code);
  for (auto& p : paths) {
    ExportFile f;
    f.path = std::move(p);
    g.files.push_back(std::move(f));
  }
  return g;
}

inline ExportRefusal sync_refusal(std::string path, std::string name) {
  ExportRefusal r;
  r.file_path = std::move(path);
  r.filename = std::move(name);
  r.ncc = 0.12345;
  r.floor = 0.3;
  r.tc_delta_secs = 2.34;
  r.would_be_offset_secs = -0.5;
  r.stage = "audio match";
  return r;
}

// The lines of one section, between its light rule and the empty line that closes it.
inline std::vector<std::string> section_lines(const std::string& report, const std::string& heading) {
  std::vector<std::string> out;
  std::istringstream lines(report);
  std::string line;
  bool inside = false, ruled = false;
  while (std::getline(lines, line)) {
    if (!inside) {
      inside = line == heading;
      continue;
    }
    if (!ruled) {
      ruled = true;
      continue;
    }
    if (line.empty()) break;
    out.push_back(line);
  }
  return out;
}

}  // namespace tobrel::export_
