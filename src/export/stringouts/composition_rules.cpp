/*
 * Decides which parts of a region leave a clip and which rows stay on a card. A region is paired
 * with the editor's decision on it, production_talk_cut_window turns the two into a time span or
 * nothing, and region_removal, region_survives and collect_removal_spans all rest on that one
 * function, so a region cannot count as both removed and kept. The row helpers work on ids and
 * line numbers alone, and the text shapers return new strings.
 */
#include "export/stringouts/composition_rules.hpp"

#include <unicode/utf8.h>

#include <algorithm>

#include "common/text.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/stringouts/card_rows.hpp"

namespace tobrel::export_ {

namespace {

constexpr double k_kept_tail_secs = 0.4;
constexpr size_t k_excerpt_chars = 160;
constexpr size_t k_unlisted_rank = 999;

// The first matching decision wins; null means the editor has not ruled on the region and the
// pause policy applies.
const RegionDecision* decision_for(const ExportGroup& group, const AnnotatedRegion& region) {
  for (const auto& d : group.region_kept)
    if (region_decision_matches(d, region)) return &d;
  return nullptr;
}

}  // namespace

// Without preset cut bounds, a region from 10 s to 14 s cut by default gives 10 to 13.6. A
// decision to cut from 11 s to 13 s gives 11 to 12.6: the kept tail comes off the editor's end as
// well, but not off the region's own cut_end_secs.
std::optional<TimeSpan> production_talk_cut_window(const AnnotatedRegion& region, const RegionDecision* decision,
                                                   bool cut_by_default, double min_secs) {
  double start = 0.0, end = 0.0;
  if (decision) {
    if (decision->decision != "cut") return std::nullopt;
    start = region.cut_start_secs.value_or(region.start_secs);
    // An editor's end past the region, or one that leaves nothing after the start once the tail is
    // taken off, is ignored in favour of the region's own end.
    if (decision->cut_end_secs && *decision->cut_end_secs <= region.end_secs &&
        *decision->cut_end_secs - k_kept_tail_secs > start)
      end = *decision->cut_end_secs - k_kept_tail_secs;
    else
      end = region.cut_end_secs.value_or(region.end_secs - k_kept_tail_secs);
    if (decision->cut_start_secs && *decision->cut_start_secs > start && *decision->cut_start_secs < end)
      start = *decision->cut_start_secs;
  } else {
    // Written as a negated >= so that a NaN length is refused too.
    if (region.verdict != "corroborated" || !cut_by_default || !(region.end_secs - region.start_secs >= min_secs))
      return std::nullopt;
    start = region.cut_start_secs.value_or(region.start_secs);
    end = region.cut_end_secs.value_or(region.end_secs - k_kept_tail_secs);
  }
  // A region shorter than 0.4 s with no preset bounds comes out empty here and is left whole.
  if (!(start < end)) return std::nullopt;
  return TimeSpan{start, end};
}

std::optional<RemovalSpan> region_removal(const ExportGroup& group, const AnnotatedRegion& region) {
  uint8_t span_class = 0;
  if (region.kind == "production_talk") span_class = k_production_talk_region_class;
  else if (region.kind == "silence") span_class = k_silence_region_class;
  else return std::nullopt;
  const auto window = production_talk_cut_window(region, decision_for(group, region), group.pause_policy.cut_by_default,
                                                 group.pause_policy.min_secs);
  if (!window) return std::nullopt;
  return RemovalSpan{window->first, window->second, span_class};
}

bool region_survives(const ExportGroup& group, const AnnotatedRegion& region) {
  return !production_talk_cut_window(region, decision_for(group, region), group.pause_policy.cut_by_default,
                                     group.pause_policy.min_secs);
}

std::vector<RemovalSpan> collect_removal_spans(const ExportGroup& group) {
  std::vector<RemovalSpan> spans;
  for (const auto& region : group.regions)
    if (auto span = region_removal(group, region)) spans.push_back(*span);
  std::stable_sort(spans.begin(), spans.end(), [](const RemovalSpan& a, const RemovalSpan& b) { return a.start < b.start; });
  return spans;
}

// The hero, outside-the-brief and anchor cards are told apart by id: their type says "hero",
// "outside" or "anchor", never the id's longer form.
bool is_regular_card(const ExportCard& card) { return card.id != k_outside_card_id && card.id != k_hero_card_id; }

bool is_anchor_card(const ExportCard& card) {
  return card.id.size() >= k_anchor_card_prefix.size() && card.id.starts_with(k_anchor_card_prefix);
}

RowKey row_key(const CardEntry& row) {
  RowKey key{row.group_id, std::nullopt, std::nullopt};
  if (!row.lines.empty()) {
    key.first = row.lines.front();
    key.last = row.lines.back();
  }
  return key;
}

bool row_key_listed(const RowKey& key, const std::vector<RowKey>& keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

SubjectRanks subject_ranks(const SubjectOrderEntry& order) {
  SubjectRanks ranks;
  for (size_t i = 0; i < order.subject_ids.size(); ++i) ranks[order.subject_ids[i]] = i;  // a repeat: last wins
  return ranks;
}

bool subject_rank_before(const SubjectRanks& ranks, const CardEntry& a, const CardEntry& b) {
  auto rank = [&](const CardEntry& row) {
    auto it = ranks.find(row.group_id);
    return it == ranks.end() ? k_unlisted_rank : it->second;
  };
  // Unlisted rows tie with each other, so under a stable sort they keep the card's order.
  return rank(a) < rank(b);
}

bool row_stays_on_card(const RowFilter& filter, const CardEntry& row) {
  // Must come first: the exclusion check below indexes lines[0] and lines[1].
  if (row.lines.size() < 2) return false;
  if (row.off_interview_demoted == true && !filter.keep_demoted) return false;
  if (!filter.excluded) return true;
  return !is_segment_excluded(row.group_id, row.lines[0], row.lines[1], filter.card_id, *filter.excluded);
}

std::string edl_safe_text(std::string_view text) {
  std::string out;
  int32_t i = 0;
  const auto len = static_cast<int32_t>(text.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(text.data(), i, len, c);
    // c is negative for malformed UTF-8, which also becomes a space. A non-ASCII character gives
    // one space however many bytes it has, so "Zoë" ends as "Zo" after the trim.
    if (c == 0x2014) out += '-';
    else if (c < 0 || c > 0x7F || c == '\t' || c == '\n' || c == '\r') out += ' ';
    else out += static_cast<char>(c);
  }
  return text::trim_unicode(out);
}

std::string transcript_excerpt(const ExportGroup& group, double a, double b) {
  std::string out;
  if (!group.transcript) return out;
  for (const auto& line : group.transcript->lines) {
    if (!(line.end_secs > a && line.start_secs < b)) continue;
    // Checked before a line is added, so the line that crosses the limit still goes in whole and
    // is cut below; text of exactly 160 characters gets no "…".
    if (text::code_point_count(out) >= k_excerpt_chars) break;
    const std::string_view piece = text::trim_unicode_view(line.text);
    if (!out.empty()) out += ' ';
    out += piece;
  }
  if (text::code_point_count(out) > k_excerpt_chars) out = std::string(text::code_point_prefix(out, k_excerpt_chars)) + "…";
  return out;
}

}  // namespace tobrel::export_
