#pragma once
// The export report: the plain text the editor finds beside the timelines, telling what shipped,
// what deserves a look, the suggested cuts, what the markers mean and where the diagnostics are.
// It is built in memory; writing it out (and placing the B-roll summary in it) is the run's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/reports/export_record_inputs.hpp"

namespace tobrel::export_ {

// The shipped timeline sections, in report order; only those that ship.
std::vector<ReportSection> list_report_sections(const std::vector<ExportGroup>& groups, const ReportCards& cards,
                                                const SectionFlags& sections,
                                                const std::optional<std::vector<ScriptStringouts>>& scripts);

// "✦ Outside the Brief" for the outside-the-brief card, else the card's title.
std::string_view report_card_name(const ExportCard& card);

// The Selects of the hero-quotes card as both texts list them: each unit's subject, the concept
// card holding the same lines, and its quote; and how many soundbites ship.
struct ReportSelect {
  std::string subject;
  std::string concept_title;
  std::string quote;  // in straight double quotes, or the fallback text
};
struct ReportSelects {
  std::vector<ReportSelect> units;
  uint64_t soundbites = 0;
};
ReportSelects collect_report_selects(const std::vector<ExportGroup>& groups, const ReportCards& cards);

std::string write_export_report(const ExportRecordInputs& inputs);

// Appends one suggested-cuts block; nothing when it has neither a header nor items.
void write_suggested_cuts_block(std::string& out, std::string_view title, const std::optional<std::string>& header,
                                const std::vector<std::string>& items);

// The marker sentence cut into lines of at most 90 characters, each beginning with two spaces.
void append_wrapped_sentence(std::string& out, std::string_view sentence);

}  // namespace tobrel::export_
