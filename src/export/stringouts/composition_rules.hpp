#pragma once
// Small rules the string-out composition and the removal planners share: which spans the
// editor's region decisions remove, which cards and rows a builder walks, the row key that
// drops duplicate rows, the subject order, and two text shapers for markers and notes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/records/export_request_records.hpp"
#include "export/text/time_spans.hpp"

namespace tobrel::export_ {

inline constexpr uint8_t k_silence_region_class = 3;
inline constexpr uint8_t k_production_talk_region_class = 4;

struct RemovalSpan {
  double start = 0.0;
  double end = 0.0;
  uint8_t span_class = k_silence_region_class;  // 3 silence, 4 production talk
  bool operator==(const RemovalSpan&) const = default;
};

// The part of a region that is removed: the editor's "cut", or, without a decision, a
// corroborated region of at least `min_secs` while the pause policy cuts by default. The end
// keeps 0.4 s of the region unless a cut end was set.
std::optional<TimeSpan> production_talk_cut_window(const AnnotatedRegion& region, const RegionDecision* decision,
                                                   bool cut_by_default, double min_secs);

std::optional<RemovalSpan> region_removal(const ExportGroup& group, const AnnotatedRegion& region);
// Whether the region stays in the clip: nothing of it is removed.
bool region_survives(const ExportGroup& group, const AnnotatedRegion& region);
// Every removal of the group, sorted stably by start.
std::vector<RemovalSpan> collect_removal_spans(const ExportGroup& group);

// Every card but the hero-quotes and outside-the-brief cards.
bool is_regular_card(const ExportCard& card);
// "anchor-…" cards.
bool is_anchor_card(const ExportCard& card);

inline const ExportCard& card_of(const ExportCard& card) { return card; }
inline const ExportCard& card_of(const ExportCard* card) { return *card; }

template <class It> It next_regular_card(It it, It end) {
  while (it != end && !is_regular_card(card_of(*it))) ++it;
  return it;
}
template <class It> It next_anchor_card(It it, It end) {
  while (it != end && !is_anchor_card(card_of(*it))) ++it;
  return it;
}

// (group id, first line, last line); a row without lines has neither.
struct RowKey {
  std::string group_id;
  std::optional<uint64_t> first;
  std::optional<uint64_t> last;
  bool operator==(const RowKey&) const = default;
};
RowKey row_key(const CardEntry& row);
bool row_key_listed(const RowKey& key, const std::vector<RowKey>& keys);

// Group id -> position in the editor's subject order of a card.
using SubjectRanks = std::map<std::string, size_t, std::less<>>;
SubjectRanks subject_ranks(const SubjectOrderEntry& order);
// For a stable sort: unlisted subjects rank 999, after every listed one.
bool subject_rank_before(const SubjectRanks& ranks, const CardEntry& a, const CardEntry& b);

struct RowFilter {
  std::string_view card_id;
  const std::vector<ExcludedSegment>* excluded = nullptr;
  bool keep_demoted = false;
};
// A row with both line ends, not demoted off the interview (unless kept), not struck from the card.
bool row_stays_on_card(const RowFilter& filter, const CardEntry& row);

// Marker-list comments: ASCII only, the em dash as "-", line breaks and tabs as spaces, trimmed.
std::string edl_safe_text(std::string_view text);

// The trimmed texts of the lines overlapping [a, b), joined; past 160 characters cut to 160
// and "…".
std::string transcript_excerpt(const ExportGroup& group, double a, double b);

}  // namespace tobrel::export_
