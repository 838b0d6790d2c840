#pragma once
// The editor's card order and each card's category, as the documents, the B-roll tree and the
// Resolve document read them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/stringouts/card_rows.hpp"
#include "export/records/export_request_records.hpp"

namespace tobrel::export_ {

// Cards in the editor's order: each id of the order places the first card with that id once
// (unknown and repeated ids place nothing), then the cards it left out in their given order.
// Without an order, the cards as given.
std::vector<const ExportCard*> order_export_cards(const std::vector<ExportCard>& cards,
                                                  const std::optional<std::vector<std::string>>& card_order);

// "hero", "otb", "anchor", "question" or "discovery". Titles compare trimmed; an anchor wins
// over a brief question with the same text.
std::string_view card_category(const ExportCard& card, const std::vector<std::string>& brief_questions,
                               const std::vector<std::string>& thematic_anchors);

// Whether the card ships no row at all; the hero-quotes card always yields clips.
bool card_yields_no_clips(const ExportCard& card, const std::vector<ExcludedSegment>& excluded,
                          const std::vector<SubjectOrderEntry>& subject_order,
                          const CardRowOrder& order_rows = order_card_rows);

}  // namespace tobrel::export_
