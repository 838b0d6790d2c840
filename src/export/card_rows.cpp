#include "export/card_rows.hpp"

namespace tobrel::export_ {

// Stand-in until the card-row rules of the export foundations land: no card ships a row.
std::vector<const CardEntry*> order_card_rows(const ExportCard&, const std::vector<ExcludedSegment>&,
                                              const std::vector<SubjectOrderEntry>&) {
  return {};
}

}  // namespace tobrel::export_
