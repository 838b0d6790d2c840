#pragma once
// What the export report and the full export record are written from, gathered by the export
// run once every document is built and the diagnostics were sealed (or failed to be).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/records/export_records.hpp"
#include "export/records/export_request_records.hpp"
#include "export/stringouts/scripted_stringouts.hpp"

namespace tobrel::export_ {

// The cards of an export with everything that orders and sorts them.
struct ReportCards {
  std::vector<ExportCard> cards;
  std::optional<std::vector<std::string>> card_order;
  std::vector<SubjectOrderEntry> subject_order;
  std::vector<ExcludedSegment> excluded;
  std::vector<std::string> brief_questions;
  std::vector<std::string> thematic_anchors;
};

// One shipped section of timelines: how many, and its name.
struct ReportSection {
  uint64_t timelines = 0;
  std::string name;
  bool operator==(const ReportSection&) const = default;
};

struct ExportRecordInputs {
  std::vector<ExportGroup> groups;
  ReportCards cards;
  SectionFlags sections;
  std::vector<std::string> messages;  // warnings and notes, in the order the dialog showed them
  // Present only when some group is scripted.
  std::optional<std::vector<ScriptStringouts>> scripts;
  bool diagnostics_kept = false;
  uint64_t marker_count = 0;           // as the run counts the markers on the timelines
  uint64_t extracted_track_count = 0;  // broadcast-WAV tracks written into _AudioTracks
  uint32_t handles_frames = 24;        // the export's own handles
  // The sections as the written documents hold them; absent, the report lists them from the
  // cards and switches.
  std::optional<std::vector<ReportSection>> written_sections;
  // The date the run names its files with; absent, the report asks for it itself.
  std::optional<std::string> date;
};

}  // namespace tobrel::export_
