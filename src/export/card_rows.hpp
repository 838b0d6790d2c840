#pragma once
// The rows of a card that ship, in the editor's order: the one rule every string-out, the
// audio tails and the card checks use to walk a card.
#include <functional>
#include <vector>

#include "export/export_request_records.hpp"

namespace tobrel::export_ {

std::vector<const CardEntry*> order_card_rows(const ExportCard& card, const std::vector<ExcludedSegment>& excluded,
                                              const std::vector<SubjectOrderEntry>& subject_order);

// order_card_rows as a parameter, for callers whose tests give it a double.
using CardRowOrder = std::function<std::vector<const CardEntry*>(
    const ExportCard&, const std::vector<ExcludedSegment>&, const std::vector<SubjectOrderEntry>&)>;

}  // namespace tobrel::export_
