/*
 * Arranges cards by the editor's list of ids and sorts each card into a category by id first and
 * title second. Ordering copies no card: it returns pointers into the caller's vector, which must
 * stay alive and unchanged while they are used.
 */
#include "export/stringouts/card_order.hpp"

#include <set>

#include "common/text.hpp"

namespace tobrel::export_ {

namespace {

// Trims only the listed texts; the title must arrive trimmed.
bool equals_one_trimmed(const std::string& title, const std::vector<std::string>& texts) {
  for (const auto& t : texts)
    if (text::trim_unicode(t) == title) return true;
  return false;
}

}  // namespace

std::vector<const ExportCard*> order_export_cards(const std::vector<ExportCard>& cards,
                                                  const std::optional<std::vector<std::string>>& card_order) {
  std::vector<const ExportCard*> out;
  if (!card_order) {
    for (const auto& c : cards) out.push_back(&c);
    return out;
  }
  std::set<std::string_view> placed;
  for (const auto& id : *card_order) {
    if (placed.count(id)) continue;
    for (const auto& c : cards) {
      if (c.id != id) continue;
      out.push_back(&c);
      placed.insert(c.id);
      break;
    }
  }
  for (const auto& c : cards)
    if (!placed.count(c.id)) out.push_back(&c);
  return out;
}

std::string_view card_category(const ExportCard& card, const std::vector<std::string>& brief_questions,
                               const std::vector<std::string>& thematic_anchors) {
  if (card.id == k_hero_card_id) return "hero";
  if (card.id == k_outside_card_id) return "otb";
  const std::string title = text::trim_unicode(card.title);
  // A blank title skips both lists, so it cannot match a blank question or anchor.
  if (!title.empty()) {
    if (equals_one_trimmed(title, thematic_anchors)) return "anchor";
    if (equals_one_trimmed(title, brief_questions)) return "question";
  }
  return "discovery";
}

bool card_yields_no_clips(const ExportCard& card, const std::vector<ExcludedSegment>& excluded,
                          const std::vector<SubjectOrderEntry>& subject_order, const CardRowOrder& order_rows) {
  if (card.id == k_hero_card_id) return false;
  // Asks the same kind of ordering function that lists the rows, so exclusions are honoured
  // without repeating their rules here.
  return order_rows(card, excluded, subject_order).empty();
}

}  // namespace tobrel::export_
