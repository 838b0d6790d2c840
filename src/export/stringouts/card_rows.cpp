/*
 * Decides which rows of a card ship, in what order and as what unit. Ordered rows come back as
 * pointers into the caller's cards, which must outlive them, while the soundbite and select
 * collections are new cards holding copies. Both collections drop repeats by a key of group and
 * range and keep the first row met. Selects first go through classify_row_unit, whose answer
 * determines how the key is built.
 */
#include "export/stringouts/card_rows.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "export/stringouts/composition_rules.hpp"

namespace tobrel::export_ {

namespace {

// Equal ends, reversed ends and NaN all fail, so an unset 0 to 0 window counts as no window.
bool window_runs_forward(double start, double end) { return start < end; }

// Whole milliseconds keep tiny floating-point differences from making two keys of one window:
// 12.3456 and 12.34561 both give 12346.
int64_t millis(double secs) { return std::llround(secs * 1000.0); }

// Line indices are kept as their complement so that a line key never equals a millisecond key.
int64_t line_key(int64_t index) { return ~index; }

using UnitKey = std::tuple<std::string, int64_t, int64_t>;

// Select and sentence units are keyed by their time window. Segment units are keyed by lines
// instead, narrowed to the subject's own lines when the transcript can be read, and otherwise by
// the row's first and last line as given.
UnitKey select_unit_key(const CardEntry& row, const RowUnit& unit, const std::vector<ExportGroup>& groups) {
  if (unit.window && unit.kind != RowUnitKind::segment)
    return {row.group_id, millis(unit.window->first), millis(unit.window->second)};
  if (unit.window && row.lines.size() >= 2) {
    auto g = std::find_if(groups.begin(), groups.end(), [&](const ExportGroup& x) { return x.id == row.group_id; });
    if (g != groups.end() && g->transcript) {
      const auto& lines = g->transcript->lines;
      const uint64_t first = row.lines[0], last = row.lines[1];
      // A reversed range or one past the transcript's end is not looked up; it falls through to
      // the plain line key below.
      if (first <= last && last < lines.size()) {
        // The subject's own lines of the range; the range itself when the interviewer has them all.
        uint64_t a = first, b = last;
        bool found = false;
        for (uint64_t i = first; i <= last; ++i) {
          if (lines[i].is_interviewer) continue;
          if (!found) a = i;
          b = i;
          found = true;
        }
        if (!found) a = first, b = last;
        return {row.group_id, line_key(static_cast<int64_t>(a)), line_key(static_cast<int64_t>(b))};
      }
    }
  }
  // A row without lines uses -1, stored as 0, so two such rows of one group count as one unit.
  const int64_t a = row.lines.empty() ? -1 : static_cast<int64_t>(row.lines.front());
  const int64_t b = row.lines.empty() ? -1 : static_cast<int64_t>(row.lines.back());
  return {row.group_id, line_key(a), line_key(b)};
}

}  // namespace

// Filters first, then sorts by subject only if this card has an entry in the subject order. The
// stable sort leaves rows that the ranks do not separate in card order.
std::vector<const CardEntry*> order_card_rows(const ExportCard& card, const std::vector<ExcludedSegment>& excluded,
                                              const std::vector<SubjectOrderEntry>& subject_order) {
  std::vector<const CardEntry*> rows;
  const RowFilter filter{card.id, &excluded, card.id == k_hero_card_id};
  for (const auto& row : card.entries)
    if (row_stays_on_card(filter, row)) rows.push_back(&row);
  auto entry = std::find_if(subject_order.begin(), subject_order.end(),
                            [&](const SubjectOrderEntry& e) { return e.card_id == card.id; });
  if (entry == subject_order.end()) return rows;
  const SubjectRanks ranks = subject_ranks(*entry);
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const CardEntry* a, const CardEntry* b) { return subject_rank_before(ranks, *a, *b); });
  return rows;
}

ExportCard collect_soundbite_rows(const ExportCard& card) {
  ExportCard out{card.id, "★ Soundbites", card.type, {}};
  std::set<UnitKey> seen;
  for (const auto& row : card.entries) {
    if (row.bite_excluded || !row.soundbite_text) continue;
    // A soundbite window of 0 to 0 rules the row out even when its bite window is usable.
    if ((row.soundbite_start == 0.0 && row.soundbite_end == 0.0) || row.bite_suppressed) continue;
    // The bite window is preferred to the soundbite window. It serves only for spotting repeats;
    // the row is copied with its fields unchanged.
    std::pair<double, double> window;
    if (window_runs_forward(row.bite_start, row.bite_end))
      window = {row.bite_start, row.bite_end};
    else if (window_runs_forward(row.soundbite_start, row.soundbite_end))
      window = {row.soundbite_start, row.soundbite_end};
    else
      continue;
    if (!seen.insert({row.group_id, millis(window.first), millis(window.second)}).second) continue;
    out.entries.push_back(row);
  }
  return out;
}

std::string_view row_unit_word(RowUnitKind kind) {
  switch (kind) {
    case RowUnitKind::select: return "select";
    case RowUnitKind::sentence: return "sentence";
    case RowUnitKind::segment: break;
  }
  return "segment";
}

// Tries the select window, then the whole segment, then the sentence, so a sentence is used only
// when the segment function returns nothing. A segment kind without a window means the row ships
// by its lines. The function must be callable, since an empty std::function throws.
RowUnit classify_row_unit(const CardEntry& row, const std::vector<ExportGroup>& groups,
                          const SegmentWindowFn& segment_window) {
  if (window_runs_forward(row.select_start, row.select_end))
    return {std::make_pair(row.select_start, row.select_end), RowUnitKind::select};
  if (auto w = segment_window(row, groups)) return {std::make_pair(w->start, w->end), RowUnitKind::segment};
  if (window_runs_forward(row.soundbite_start, row.soundbite_end))
    return {std::make_pair(row.soundbite_start, row.soundbite_end), RowUnitKind::sentence};
  return {std::nullopt, RowUnitKind::segment};
}

ExportCard collect_select_units(const ExportCard& card, const std::vector<ExportGroup>& groups,
                                const SegmentWindowFn& segment_window) {
  ExportCard out{card.id, "★ Selects", card.type, {}};
  std::set<UnitKey> seen;
  for (const auto& row : card.entries) {
    if (row.select_excluded) continue;
    const RowUnit unit = classify_row_unit(row, groups, segment_window);
    // The first row with a given key stays and later ones are skipped, so card order decides which
    // copy survives.
    if (seen.insert(select_unit_key(row, unit, groups)).second) out.entries.push_back(row);
  }
  return out;
}

// A row can appear in both lists, as the two flags are tested separately. Without a hero card both
// lists are empty.
HeroExcludedRows hero_excluded_rows(const std::vector<ExportCard>& cards, const std::vector<ExcludedSegment>& excluded,
                                    const std::vector<SubjectOrderEntry>& subject_order) {
  HeroExcludedRows out;
  auto hero = std::find_if(cards.begin(), cards.end(), [](const ExportCard& c) { return c.id == k_hero_card_id; });
  if (hero == cards.end()) return out;
  for (const CardEntry* row : order_card_rows(*hero, excluded, subject_order)) {
    if (row->select_excluded) out.from_selects.push_back(row);
    if (row->bite_excluded) out.from_soundbites.push_back(row);
  }
  return out;
}

// Drops the hero card and moves the outside card to the end: hero, outside, A, B becomes A, B,
// outside. Of several outside cards only the first is kept.
std::vector<const ExportCard*> full_story_cards(const std::vector<const ExportCard*>& cards) {
  std::vector<const ExportCard*> out;
  const ExportCard* outside = nullptr;
  for (const ExportCard* c : cards) {
    if (c->id == k_outside_card_id) {
      if (!outside) outside = c;
    } else if (c->id != k_hero_card_id) {
      out.push_back(c);
    }
  }
  if (outside) out.push_back(outside);
  return out;
}

// All four values must match exactly; a range that merely overlaps an excluded one is not
// excluded.
bool is_segment_excluded(std::string_view group_id, uint64_t line_start, uint64_t line_end, std::string_view card_id,
                         const std::vector<ExcludedSegment>& excluded) {
  return std::any_of(excluded.begin(), excluded.end(), [&](const ExcludedSegment& e) {
    return e.group_id == group_id && e.line_start == line_start && e.line_end == line_end && e.card_id == card_id;
  });
}

// True only for a flagged segment that no card but the hero card holds with exactly these lines. A
// demoted row does not count as holding it.
bool uncarried_flagged_segment(std::string_view group_id, uint64_t line_start, uint64_t line_end, bool flagged,
                               const std::vector<ExportCard>& cards) {
  if (!flagged) return false;
  for (const auto& card : cards) {
    if (card.id == k_hero_card_id) continue;
    for (const auto& row : card.entries)
      if (row.group_id == group_id && row.lines.size() >= 2 && row.lines[0] == line_start &&
          row.lines[1] == line_end && row.off_interview_demoted != true)
        return false;
  }
  return true;
}

// Both ends are stored even when equal, because the range checks in this code need two entries in
// lines.
CardEntry make_line_range_row(std::string group_id, uint64_t line_start, uint64_t line_end,
                              std::optional<double> content_start_secs) {
  CardEntry row;
  row.lines = {line_start, line_end};
  row.group_id = std::move(group_id);
  row.content_start_secs = content_start_secs;
  return row;
}

}  // namespace tobrel::export_
