#pragma once
// Reading the export's texts back in tests: the lines of one section.
#include <sstream>
#include <string>
#include <vector>

namespace tobrel::export_ {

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
