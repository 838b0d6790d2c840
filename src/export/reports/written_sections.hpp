#pragma once
// What a written Final Cut Pro document holds, read back from its text: its timelines by event,
// and the report's sections counted from them, so the report names what shipped rather than
// what the cards and switches would have given.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "export/reports/export_record_inputs.hpp"

namespace tobrel::export_ {

struct WrittenTimeline {
  std::string event;
  std::string name;
  uint64_t markers = 0;  // its <marker> elements (chapter markers and keywords aside)
  bool operator==(const WrittenTimeline&) const = default;
};

// Every <project> of the document with the <event> it stands in and the markers it holds, in
// document order.
std::vector<WrittenTimeline> written_timelines(std::string_view fcpxml);

// The sections of `listed` (the report's list from the inputs) counted again from `written`,
// leaving out the B-roll projects named in `broll_projects`; a section of which nothing was
// written is left out. The scripted tiers keep their listed numbers.
std::vector<ReportSection> sections_as_written(const std::vector<ReportSection>& listed,
                                               const std::vector<WrittenTimeline>& written,
                                               const std::set<std::string>& broll_projects);

}  // namespace tobrel::export_
