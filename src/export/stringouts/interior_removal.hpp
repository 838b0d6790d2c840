#pragma once
// The messages that tell the editor what happened inside each string-out clip: every removal
// the clip plan considered, what it cut, kept, narrowed or refused and why, the silences it
// left, and the files and holes the clip ships across.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/stringouts/ship_plan.hpp"
#include "export/text/time_spans.hpp"

namespace tobrel::export_ {

// Appends one message per decision and loss; true when the clip ships at least one piece.
bool cut_interior_pauses(const ExportGroup& group, const ExportTimelineState& state, uint64_t first, uint64_t last,
                         std::optional<std::string_view> select_text, std::vector<std::string>& notes, double start,
                         double end);

// The messages of a clip's two plans, as cut_interior_pauses writes them; `cuts` are the removals
// the plans were given.
bool note_interior_plan(const ExportGroup& group, const ExportTimelineState& state, const std::vector<RemovalSpan>& cuts,
                        const WindowPlan& plan, const ClipShipPlan& pieces, uint64_t first, uint64_t last,
                        std::vector<std::string>& notes, double start, double end);

// The spans of the group's regions that are cut, in their order.
std::vector<TimeSpan> plan_group_interior_cuts(const ExportGroup& group);

// "-52.3 dB", or "digital silence" for an infinite level.
std::string format_db(double db);

bool silence_region_overlaps(const AnnotatedRegion& region, const TimeSpan& span);

}  // namespace tobrel::export_
