#pragma once
// The rows of a card that ship, in the editor's order, and the cards derived from them: the one
// rule every string-out, the audio tails and the card checks use to walk a card.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/records/export_request_records.hpp"
#include "export/stringouts/segment_window.hpp"

namespace tobrel::export_ {

inline constexpr std::string_view k_hero_card_id = "hero-quotes";
inline constexpr std::string_view k_outside_card_id = "outside-the-brief";
inline constexpr std::string_view k_anchor_card_prefix = "anchor-";

// Rows with both line ends, not struck from this card and (outside the hero card) not demoted,
// sorted stably by the card's subject order; unlisted subjects follow in card order.
std::vector<const CardEntry*> order_card_rows(const ExportCard& card, const std::vector<ExcludedSegment>& excluded,
                                              const std::vector<SubjectOrderEntry>& subject_order);

// order_card_rows as a parameter, for callers whose tests give it a double.
using CardRowOrder = std::function<std::vector<const CardEntry*>(
    const ExportCard&, const std::vector<ExcludedSegment>&, const std::vector<SubjectOrderEntry>&)>;

// "★ Soundbites": the rows with a soundbite, each at its bite window when valid, else its
// soundbite window, once per (group, window to the millisecond).
ExportCard collect_soundbite_rows(const ExportCard& card);

enum class RowUnitKind { select, sentence, segment };
std::string_view row_unit_word(RowUnitKind kind);

struct RowUnit {
  std::optional<std::pair<double, double>> window;  // group-timeline seconds
  RowUnitKind kind = RowUnitKind::segment;
  bool operator==(const RowUnit&) const = default;
};

// The select window, else the segment's window, else the soundbite as a sentence.
RowUnit classify_row_unit(const CardEntry& row, const std::vector<ExportGroup>& groups,
                          const SegmentWindowFn& segment_window = segment_window_capped);

// "★ Selects": the rows not excluded from Selects, once per unit they ship as.
ExportCard collect_select_units(const ExportCard& card, const std::vector<ExportGroup>& groups,
                                const SegmentWindowFn& segment_window = segment_window_capped);

struct HeroExcludedRows {
  std::vector<const CardEntry*> from_selects;
  std::vector<const CardEntry*> from_soundbites;
};

// The hero card's shipping rows that the editor kept out of Selects and out of Soundbites.
HeroExcludedRows hero_excluded_rows(const std::vector<ExportCard>& cards, const std::vector<ExcludedSegment>& excluded,
                                    const std::vector<SubjectOrderEntry>& subject_order);

// Every card but the hero and outside-the-brief cards, then the first outside-the-brief card.
std::vector<const ExportCard*> full_story_cards(const std::vector<const ExportCard*>& cards);

bool is_segment_excluded(std::string_view group_id, uint64_t line_start, uint64_t line_end, std::string_view card_id,
                         const std::vector<ExcludedSegment>& excluded);

// Whether a flagged segment is carried by no card besides the hero card (any flagged segment
// when there are no cards); an unflagged one never is.
bool uncarried_flagged_segment(std::string_view group_id, uint64_t line_start, uint64_t line_end, bool flagged,
                               const std::vector<ExportCard>& cards);

// A row over these lines with nothing else set.
CardEntry make_line_range_row(std::string group_id, uint64_t line_start, uint64_t line_end,
                              std::optional<double> content_start_secs);

}  // namespace tobrel::export_
