/*
 * Checks the small rules that compositions are built from: which annotated regions are cut and to
 * what span, which cards and rows take part and in what order, and how text is shaped for export.
 * In the region tests an editor's decision is tried first, and the region's verdict and the
 * cut-by-default setting matter when there is none. Values are built in place, with no fixtures.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "export/stringouts/composition_rules.hpp"

namespace tobrel::export_ {
namespace {

AnnotatedRegion region(std::string kind, double start, double end, std::optional<std::string> verdict = std::nullopt) {
  AnnotatedRegion r;
  r.kind = std::move(kind);
  r.start_secs = start;
  r.end_secs = end;
  r.verdict = std::move(verdict);
  return r;
}

RegionDecision decision(const AnnotatedRegion& r, std::string what) {
  RegionDecision d;
  d.kind = r.kind;
  d.start_secs = r.start_secs + 0.0005;  // matched within a millisecond
  d.end_secs = r.end_secs;
  d.decision = std::move(what);
  return d;
}

TEST(CompositionRules, ProductionTalkCutWindow) {
  const auto talk = region("production_talk", 10, 14, "corroborated");
  RegionDecision cut = decision(talk, "cut");
  // The cut ends 0.4 s before the region does: 14 - 0.4 = 13.6. The start is not moved.
  EXPECT_EQ(production_talk_cut_window(talk, &cut, false, 3), (TimeSpan{10, 13.6}));
  cut.cut_start_secs = 11;
  cut.cut_end_secs = 13;
  // With the editor's own bounds the same 0.4 s comes off the chosen end: 13 - 0.4 = 12.6.
  EXPECT_EQ(production_talk_cut_window(talk, &cut, false, 3), (TimeSpan{11, 12.6}));
  cut.cut_end_secs = 15;  // past the region: the region's own end less 0.4 s
  EXPECT_EQ(production_talk_cut_window(talk, &cut, false, 3), (TimeSpan{11, 13.6}));
  const RegionDecision leave = decision(talk, "leave");
  // "leave" wins over cut-by-default and a corroborated verdict.
  EXPECT_FALSE(production_talk_cut_window(talk, &leave, true, 3));

  struct Case {
    double length;
    std::optional<std::string> verdict;
    bool cut_by_default;
    std::optional<TimeSpan> want;
  };
  // With no decision, a cut needs all three: enough length, a corroborated verdict and
  // cut-by-default. 2.5 s falls under the limit of 3 passed below, while 3.5 s gives 20 to 23.5
  // less 0.4 = 23.1.
  const Case cases[] = {
      {2.5, "corroborated", true, std::nullopt},
      {3.5, "corroborated", true, TimeSpan{20, 23.1}},
      {3.5, "abstained", true, std::nullopt},
      {3.5, "corroborated", false, std::nullopt},
      {0.3, "corroborated", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(production_talk_cut_window(region("production_talk", 20, 20 + c.length, c.verdict), nullptr,
                                         c.cut_by_default, 3),
              c.want);
  }
}

TEST(CompositionRules, RemovalSpansOfAGroup) {
  ExportGroup g;
  // With the default off, the spans below can come from decisions alone, so the corroborated
  // silence at 40 survives.
  g.pause_policy.cut_by_default = false;
  const auto talk = region("production_talk", 30, 35);
  g.regions = {region("silence", 40, 45, "corroborated"), talk, region("silence", 30, 34, "corroborated"),
               region("laughter", 1, 9, "corroborated")};
  // The decisions copy their times from the regions, so the regions have to be set first.
  g.region_kept = {decision(talk, "cut"), decision(g.regions[2], "cut")};
  // The class 4 span comes from the editor's decision; with equal starts the group's order holds.
  EXPECT_EQ(collect_removal_spans(g), (std::vector<RemovalSpan>{{30, 34.6, 4}, {30, 33.6, 3}}));
  EXPECT_FALSE(region_survives(g, talk));
  EXPECT_TRUE(region_survives(g, g.regions[0]));
  // Laughter yields no removal even when corroborated.
  EXPECT_FALSE(region_removal(g, g.regions[3]));

  g.region_kept.clear();  // without a decision the talk is not corroborated: it stays
  g.pause_policy.cut_by_default = true;
  // Spans come out by start time, although the group lists the silence at 40 first.
  EXPECT_EQ(collect_removal_spans(g), (std::vector<RemovalSpan>{{30, 33.6, 3}, {40, 44.6, 3}}));
}

TEST(CompositionRules, CardsRowsAndSubjectOrder) {
  std::vector<ExportCard> cards = {{"hero-quotes", "", "hero", {}},     {"anchor-1", "", "anchor", {}},
                                   {"q1", "", "question", {}},         {"outside-the-brief", "", "outside", {}},
                                   {"anchor-", "", "anchor", {}},       {"anchor", "", "anchor", {}}};
  auto it = next_regular_card(cards.cbegin(), cards.cend());
  EXPECT_EQ(it->id, "anchor-1");
  // The search includes the position it starts from, so without the + 1 it would return anchor-1
  // again.
  it = next_regular_card(it + 1, cards.cend());
  EXPECT_EQ(it->id, "q1");
  std::vector<const ExportCard*> anchors;
  for (auto a = next_anchor_card(cards.cbegin(), cards.cend()); a != cards.cend();
       a = next_anchor_card(a + 1, cards.cend()))
    anchors.push_back(&*a);
  ASSERT_EQ(anchors.size(), 2u);
  // The id decides, not the type: "anchor-" has the full prefix and counts, while "anchor" lacks
  // the dash and does not.
  EXPECT_EQ(anchors[1]->id, "anchor-");
  std::vector<const ExportCard*> ptrs = {&cards[3], &cards[0]};
  // The same search works over pointers to cards, and returns the end when just the hero and
  // outside cards are left.
  EXPECT_EQ(next_regular_card(ptrs.begin(), ptrs.end()), ptrs.end());

  CardEntry a, b, c, none;
  a.group_id = "g1", a.lines = {3, 5};
  b.group_id = "g1", b.lines = {3, 4, 5};
  c.group_id = "g2", c.lines = {3, 5};
  none.group_id = "g1";
  const std::vector<RowKey> seen = {row_key(a)};
  EXPECT_TRUE(row_key_listed(row_key(b), seen));  // first and last element
  EXPECT_FALSE(row_key_listed(row_key(c), seen));
  EXPECT_FALSE(row_key_listed(row_key(none), seen));
  // A row without lines has a key with both lines absent, which matches another such key of its
  // group and not one with real lines.
  EXPECT_TRUE(row_key_listed(row_key(none), {RowKey{"g1", std::nullopt, std::nullopt}}));

  const SubjectRanks ranks = subject_ranks({"card", {"g2", "g1"}});
  CardEntry unlisted;
  unlisted.group_id = "g9";
  std::vector<const CardEntry*> rows = {&unlisted, &a, &c, &b};
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const CardEntry* x, const CardEntry* y) { return subject_rank_before(ranks, *x, *y); });
  // g2 is ranked first, then g1, and the unlisted g9 goes last. Neither of a and b ranks before
  // the other, so it is the stable sort that keeps a ahead of b.
  EXPECT_EQ(rows, (std::vector<const CardEntry*>{&c, &a, &b, &unlisted}));

  const std::vector<ExcludedSegment> excluded = {{"g1", 3, 5, "card"}};
  CardEntry demoted = c;
  demoted.off_interview_demoted = true;
  EXPECT_FALSE(row_stays_on_card({"card", &excluded, false}, a));
  EXPECT_TRUE(row_stays_on_card({"other", &excluded, false}, a));
  // The last flag keeps demoted rows, as the final check shows, but it does not rescue a row
  // without lines.
  EXPECT_FALSE(row_stays_on_card({"card", &excluded, true}, none));
  EXPECT_FALSE(row_stays_on_card({"card", &excluded, false}, demoted));
  EXPECT_TRUE(row_stays_on_card({"card", &excluded, true}, demoted));
}

TEST(CompositionRules, TextShaping) {
  // é becomes one space although it takes two bytes, and the em dash becomes a hyphen. Runs of
  // spaces inside the text are kept, hence the two before the hyphen; just the ends are trimmed.
  EXPECT_EQ(edl_safe_text("  Caf\xC3\xA9 \xE2\x80\x94 line\none\tx\r "), "Caf  - line one x");
  EXPECT_EQ(edl_safe_text("\xE2\x80\x93 \xF0\x9F\x8E\xAC"), "");  // en dash and emoji are spaces, then trimmed

  ExportGroup g;
  EXPECT_EQ(transcript_excerpt(g, 0, 100), "");
  g.transcript = ExportTranscript{};
  auto add = [&](double s, double e, std::string text) {
    TranscriptLine l;
    l.start_secs = s, l.end_secs = e, l.text = std::move(text);
    g.transcript->lines.push_back(l);
  };
  add(0, 2, " before ");
  add(2, 4, "  first  ");
  add(4, 6, "second");
  add(6, 8, "after");
  // Each line is trimmed and joined to the next with one blank. "after" starts at 6, the open end
  // of the range, so it is out too.
  EXPECT_EQ(transcript_excerpt(g, 2, 6), "first second");  // [a, b): a line ending at a is out
  g.transcript->lines.clear();
  add(0, 10, std::string(200, 'a'));
  add(10, 20, std::string(200, 'b'));
  const std::string long_text = transcript_excerpt(g, 0, 20);
  // The limit is 160 characters before the ellipsis, which comes on top of it.
  EXPECT_EQ(long_text, std::string(160, 'a') + "…");
  g.transcript->lines.clear();
  add(0, 10, std::string(159, 'a') + " ");  // trimmed: the blank lands in the cut, kept as it is
  add(10, 20, "\xC3\xA9tude");
  EXPECT_EQ(transcript_excerpt(g, 0, 20), std::string(159, 'a') + " …");
  g.transcript->lines.clear();
  add(0, 10, std::string(160, 'a'));
  add(10, 20, "more");
  // The second line is left out without an ellipsis: the mark shows that gathered text was cut,
  // not that more lines followed.
  EXPECT_EQ(transcript_excerpt(g, 0, 20), std::string(160, 'a'));  // full at 160: no further line, no cut
}

}  // namespace
}  // namespace tobrel::export_
