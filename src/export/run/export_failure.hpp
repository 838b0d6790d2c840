#pragma once
// The sealed account of a failed export that support opens, and the one-slot hand-over of its
// path to the page, which collects it once right after the failure.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::export_ {

struct ExportFailure {
  std::string export_dir;  // as received
  std::string project_name;
  std::string last_phase;  // the run's last progress text
  std::string error;       // the run's sentence
};

// The seven lines, each ending in a line feed.
std::string export_failure_record_text(const ExportFailure& failure, const std::tm& local_now,
                                       std::string_view version);

// "{base}_failure_{HHMMSS}.age" in the diagnostics folder, its path put in the slot. When the
// record cannot be written the slot is emptied, so the page never offers an older failure's
// record for this one.
void keep_export_failure_record(const ExportFailure& failure);

// The slot's path, taken out of it.
std::optional<std::string> take_export_failure_record();

}  // namespace tobrel::export_
