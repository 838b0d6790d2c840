/*
 * Builds file and group records in memory from a few values, leaving the other fields at their
 * defaults.
 */
#pragma once
// Interview records for the FCPXML writers' tests: files placed at their own start timecode.
#include <string>
#include <utility>
#include <vector>

#include "export/records/export_records.hpp"

namespace tobrel::export_::fixtures {

inline ExportFile media(std::string path, std::string type, double duration, std::string tc, std::string lane,
                        double rate) {
  ExportFile f;
  f.path = std::move(path);
  // Reads `f.path` because `path` has been moved from. Without a slash, npos + 1 wraps to 0 and
  // the whole path becomes the name.
  f.filename = f.path.substr(f.path.rfind('/') + 1);
  f.file_type = std::move(type);
  f.duration_secs = duration;
  f.timecode_start = std::move(tc);
  f.frame_rate = rate;
  f.lane_id = std::move(lane);
  return f;
}

inline ExportGroup interview(std::string id, std::string subject, std::vector<ExportFile> files) {
  ExportGroup g;
  g.id = std::move(id);
  g.subject_name = std::move(subject);
  g.files = std::move(files);
  return g;
}

}  // namespace tobrel::export_::fixtures
