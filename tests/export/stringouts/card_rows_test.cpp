/*
 * Checks which rows of a card reach an export and in what order, from the per-card filter up to
 * the soundbite, selects and full story collections built on it. Rows are made by hand and the
 * results are reduced to a group and first line, so fixtures need distinct pairs wherever a test
 * must tell rows apart. The rules that need a segment window take it as a function, which the
 * selects test replaces with its own. The hero card, id "hero-quotes", is the recurring exception:
 * it keeps demoted rows and feeds the soundbite and selects lists.
 */
#include "export/stringouts/card_rows.hpp"

#include <gtest/gtest.h>

#include "export/stringouts/card_order.hpp"

namespace tobrel::export_ {
namespace {

CardEntry row(std::string group, std::vector<uint64_t> lines) {
  CardEntry r;
  r.group_id = std::move(group);
  r.lines = std::move(lines);
  return r;
}

ExportCard card(std::string id, std::vector<CardEntry> rows) { return ExportCard{std::move(id), "Title", "question", std::move(rows)}; }

// Rows of the result as (group, first line), which tells the fixtures' rows apart.
std::vector<std::pair<std::string, uint64_t>> ids(const std::vector<const CardEntry*>& rows) {
  std::vector<std::pair<std::string, uint64_t>> out;
  // A row without lines shows as 0 instead of being read out of range.
  for (const auto* r : rows) out.emplace_back(r->group_id, r->lines.empty() ? 0 : r->lines[0]);
  return out;
}
std::vector<std::pair<std::string, uint64_t>> ids(const ExportCard& c) {
  std::vector<const CardEntry*> rows;
  for (const auto& r : c.entries) rows.push_back(&r);
  return ids(rows);
}

TEST(CardRows, FilterAndSubjectOrder) {
  auto demoted = row("g1", {7, 8});
  demoted.off_interview_demoted = true;
  const auto q = card("q", {row("g1", {1, 2}), row("g3", {3, 4}), row("g2", {5, 6}), row("g1", {9, 10}),
                            row("g1", {12}), demoted, row("g2", {20, 21})});
  // A row is excluded for one card by name, so the same list can hold entries that have no effect
  // on q.
  const std::vector<ExcludedSegment> excluded{{"g2", 20, 21, "q"}, {"g3", 3, 4, "other"}};
  using Ids = std::vector<std::pair<std::string, uint64_t>>;

  // [12] has no last line; the exclusion for another card leaves g3's row in.
  EXPECT_EQ(ids(order_card_rows(q, excluded, {})), (Ids{{"g1", 1}, {"g3", 3}, {"g2", 5}, {"g1", 9}}));
  const std::vector<SubjectOrderEntry> order{{"other", {"g3"}}, {"q", {"g2", "g1"}}, {"q", {"g3"}}};
  EXPECT_EQ(ids(order_card_rows(q, excluded, order)), (Ids{{"g2", 5}, {"g1", 1}, {"g1", 9}, {"g3", 3}}));
  // A repeated subject counts at its last place.
  EXPECT_EQ(ids(order_card_rows(q, excluded, {{"q", {"g1", "g2", "g3", "g1"}}})),
            (Ids{{"g2", 5}, {"g3", 3}, {"g1", 1}, {"g1", 9}}));
  // The hero card keeps demoted rows.
  auto hero = q;
  hero.id = "hero-quotes";
  EXPECT_EQ(ids(order_card_rows(hero, {}, {})).size(), 6u);

  // The card check asks the real rule.
  EXPECT_FALSE(card_yields_no_clips(q, excluded, {}));
  // No row rule is passed here, so the default one runs. It drops both rows, one for its missing
  // last line and one for being demoted.
  EXPECT_TRUE(card_yields_no_clips(card("q", {row("g1", {12}), demoted}), {}, {}));
  // The hero card is reported as yielding clips even with no rows at all.
  EXPECT_FALSE(card_yields_no_clips(card("hero-quotes", {}), {}, {}));
}

TEST(CardRows, Soundbites) {
  auto bite = [](std::string g, uint64_t line, double s0, double s1, double b0 = 0, double b1 = 0) {
    auto r = row(std::move(g), {line, line});
    r.soundbite_text = "words";
    // A window left at 0 to 0 counts as absent, which is what the defaults for the bite give.
    r.soundbite_start = s0, r.soundbite_end = s1, r.bite_start = b0, r.bite_end = b1;
    return r;
  };
  auto no_text = bite("g", 1, 1, 2);
  no_text.soundbite_text.reset();
  auto excluded = bite("g", 2, 1, 2);
  excluded.bite_excluded = true;
  auto suppressed = bite("g", 3, 1, 2);
  suppressed.bite_suppressed = true;
  auto c = card("hero-quotes", {no_text, excluded, suppressed,
                                bite("g", 4, 10.0004, 14.2), bite("g", 5, 10.0, 14.2004),  // one key: the first ships
                                bite("h", 6, 10.0, 14.2),                                  // another group
                                bite("g", 7, 0, 0, 20, 25),  // no soundbite: never ships, whatever its bite
                                bite("g", 8, 30, 35, 40, 41), bite("g", 9, 40, 41),  // the bite window is the key
                                bite("g", 10, 5, 5, 6, 6)});                         // neither window valid
  const auto out = collect_soundbite_rows(c);
  // The title is replaced, while the id and type are those of the source card.
  EXPECT_EQ(out.title, "★ Soundbites");
  EXPECT_EQ(out.id, "hero-quotes");
  EXPECT_EQ(out.type, "question");
  EXPECT_EQ(ids(out), (std::vector<std::pair<std::string, uint64_t>>{{"g", 4}, {"h", 6}, {"g", 8}}));
}

ExportGroup transcript_group(std::string id, std::vector<bool> interviewer) {
  ExportGroup g;
  g.id = std::move(id);
  g.transcript = ExportTranscript{"complete", {}};
  for (bool b : interviewer) {
    // A line is known by its position in the transcript, so the n-th flag describes line n,
    // counted from 0.
    TranscriptLine l;
    l.is_interviewer = b;
    g.transcript->lines.push_back(l);
  }
  return g;
}

TEST(CardRows, UnitsAndSelects) {
  // The segment rule's double: rows over line 100 and on have no segment.
  std::vector<std::string> asked;
  const SegmentWindowFn segments = [&](const CardEntry& r, const std::vector<ExportGroup>&) -> std::optional<SegmentWindow> {
    asked.push_back(r.group_id);
    // The bound of 100 lets a test choose by line number alone whether a row has a segment.
    if (r.lines.size() < 2 || r.lines[0] >= 100) return std::nullopt;
    return SegmentWindow{static_cast<double>(r.lines[0]), static_cast<double>(r.lines[1]) + 0.5, 3, 0};
  };
  auto select = row("g", {100, 101});
  select.select_start = 1, select.select_end = 2, select.soundbite_start = 3, select.soundbite_end = 4;
  // The select window, 1 to 2, wins although a valid soundbite window is set as well.
  EXPECT_EQ(classify_row_unit(select, {}, segments), (RowUnit{std::make_pair(1.0, 2.0), RowUnitKind::select}));
  EXPECT_TRUE(asked.empty());  // a select needs no segment
  auto sentence = row("g", {100, 101});
  sentence.soundbite_start = 3, sentence.soundbite_end = 4;
  EXPECT_EQ(classify_row_unit(sentence, {}, segments), (RowUnit{std::make_pair(3.0, 4.0), RowUnitKind::sentence}));
  auto segment = row("g", {1, 3});
  segment.soundbite_start = 3, segment.soundbite_end = 4;
  EXPECT_EQ(classify_row_unit(segment, {}, segments), (RowUnit{std::make_pair(1.0, 3.5), RowUnitKind::segment}));
  // With no window of any sort the row still gets a kind, segment, so the missing window is what
  // tells callers there is nothing to cut.
  EXPECT_EQ(classify_row_unit(row("g", {100, 100}), {}, segments), (RowUnit{std::nullopt, RowUnitKind::segment}));
  EXPECT_EQ(row_unit_word(RowUnitKind::sentence), "sentence");

  // Selects: rows over one subject line run are one unit, whatever interviewer lines they take in.
  const std::vector<ExportGroup> groups{transcript_group("g", {true, false, false, true, true, false})};
  auto excluded = row("g", {1, 2});
  excluded.select_excluded = true;
  auto c = card("q", {excluded, row("g", {0, 3}), row("g", {1, 4}), row("g", {1, 2}),  // lines 1..2 once
                      row("g", {3, 4}), row("g", {3, 4}),  // interviewer only: its own range, once
                      row("g", {1, 9}),                    // past the transcript: keyed by its lines
                      select, select,                      // one select window
                      row("g", {100, 101})});               // no window: keyed by its lines, apart from the select
  const auto out = collect_select_units(c, groups, segments);
  EXPECT_EQ(out.title, "★ Selects");
  EXPECT_EQ(ids(out), (std::vector<std::pair<std::string, uint64_t>>{{"g", 0}, {"g", 3}, {"g", 1}, {"g", 100}, {"g", 100}}));
  // Without groups every segment keys on its lines.
  EXPECT_EQ(collect_select_units(c, {}, segments).entries.size(), 7u);
}

TEST(CardRows, HeroExclusionsAndFullStory) {
  auto a = row("g", {1, 2});
  a.select_excluded = true;
  auto b = row("g", {3, 4});
  b.bite_excluded = true;
  auto both = row("h", {5, 6});
  both.select_excluded = both.bite_excluded = true;
  const std::vector<ExportCard> cards{card("outside-the-brief", {}), card("q1", {}), card("hero-quotes", {a, b, both}),
                                      card("anchor-x", {}), card("outside-the-brief", {})};
  // Row a is flagged out of selects but also excluded from the card, so it appears in neither
  // list. The subject order puts h before g, although b comes first on the card.
  const auto ex = hero_excluded_rows(cards, {{"g", 1, 2, "hero-quotes"}}, {{"hero-quotes", {"h"}}});
  EXPECT_EQ(ids(ex.from_selects), (std::vector<std::pair<std::string, uint64_t>>{{"h", 5}}));
  EXPECT_EQ(ids(ex.from_soundbites), (std::vector<std::pair<std::string, uint64_t>>{{"h", 5}, {"g", 3}}));
  // The same flag on a card other than the hero card is not collected.
  EXPECT_TRUE(hero_excluded_rows({card("q1", {a})}, {}, {}).from_selects.empty());

  const auto ordered = order_export_cards(cards, std::nullopt);
  // The hero card is left out and outside-the-brief moves from first to last. The result points
  // into cards, so that vector must outlive it.
  const auto story = full_story_cards(ordered);
  ASSERT_EQ(story.size(), 3u);
  EXPECT_EQ(story[0], &cards[1]);
  EXPECT_EQ(story[1], &cards[3]);
  EXPECT_EQ(story[2], &cards[0]);  // the first outside-the-brief card, last
}

TEST(CardRows, ExclusionsAndCarriedSegments) {
  const std::vector<ExcludedSegment> excluded{{"g", 1, 2, "q"}};
  // Group, first line, last line and card must all match; the three checks below change one of
  // them at a time.
  EXPECT_TRUE(is_segment_excluded("g", 1, 2, "q", excluded));
  EXPECT_FALSE(is_segment_excluded("g", 1, 2, "r", excluded));
  EXPECT_FALSE(is_segment_excluded("g", 1, 3, "q", excluded));
  EXPECT_FALSE(is_segment_excluded("h", 1, 2, "q", excluded));

  auto demoted = row("g", {1, 2});
  demoted.off_interview_demoted = true;
  // A flagged segment is uncarried when no card but the hero has an undemoted row for it. The row
  // 1, 2, 7 carries segment 1 to 2, so the first two line numbers are compared here, not the first
  // and the last.
  const struct {
    const char* name;
    bool flagged;
    std::vector<ExportCard> cards;
    bool uncarried;
  } rows[] = {
      {"not flagged", false, {}, false},
      {"no cards", true, {}, true},
      {"carried", true, {card("q", {row("g", {1, 2, 7})})}, false},
      {"only on the hero card", true, {card("hero-quotes", {row("g", {1, 2})})}, true},
      {"only demoted", true, {card("q", {demoted})}, true},
      {"other lines or group", true, {card("q", {row("g", {1, 3}), row("h", {1, 2}), row("g", {1})})}, true},
  };
  for (const auto& r : rows) EXPECT_EQ(uncarried_flagged_segment("g", 1, 2, r.flagged, r.cards), r.uncarried) << r.name;

  const auto made = make_line_range_row("g", 4, 9, 12.5);
  CardEntry want;
  want.lines = {4, 9};
  want.group_id = "g";
  want.content_start_secs = 12.5;
  // Whole rows are compared, so any further field that make_line_range_row set would fail here.
  EXPECT_EQ(made, want);
}

}  // namespace
}  // namespace tobrel::export_
