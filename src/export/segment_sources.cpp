/*
 * Supplies neutral callbacks for the segment steps: resolving a row yields no segment, splitting
 * hands back just the segment it was given, and the select-row check and crew-talk collection
 * leave their output vectors untouched. No lambda captures anything, so the returned set depends
 * on no outside state.
 */
#include "export/segment_sources.hpp"

namespace tobrel::export_ {

SegmentSources default_segment_sources() {
  return {
      .resolve = [](const CardEntry&, const std::vector<ExportGroup>&, const ExportTimelineState&, uint32_t,
                    std::vector<std::string>&,
                    std::optional<std::pair<double, double>>) -> std::optional<ResolvedSegment> { return std::nullopt; },
      .split = [](const ResolvedSegment& segment, const std::vector<ExportGroup>&, const ExportTimelineState&, uint32_t,
                  bool) { return std::vector<ResolvedSegment>{segment}; },
      .check_select_row = [](const CardEntry&, const std::vector<ExportGroup>&, std::vector<std::string>&) {},
      .collect_crew_talk = [](std::vector<CrewTalkRecord>&, const ResolvedSegment&, const std::vector<ExportGroup>&,
                              const ExportTimelineState&, int64_t) {},
  };
}

}  // namespace tobrel::export_
