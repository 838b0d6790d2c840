/*
 * Checks the string-outs composed from cards: which clips they hold and in what order, and which
 * markers sit on them. Small builders make interviews with predictable line times and cards whose
 * rows point at those lines; a fixture registers the groups and bundles what the composing
 * functions take. Most expectations compare marker titles or first line numbers, so a change in
 * order, a repeated row or a missing marker shows up directly. The same rows are also run through
 * the segment collector, which has to agree with the builder on clips and markers.
 */
#include "export/stringouts/curated_stringouts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "export/passes/asset_registry.hpp"
#include "export/fcpxml/notation.hpp"
#include "export/premiere/sequences.hpp"
#include "export/stringouts/segment_sources.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One word spans the whole line, so cutting at a word and cutting at the line give the same time.
TranscriptLine line(std::string text, double start, double end) {
  TranscriptLine l;
  l.text = text;
  l.start_secs = start;
  l.end_secs = end;
  l.words = {{text, start, end}};
  return l;
}

// `count` one-line answers, line i spoken from 2i + 1 to 2i + 2, on one file placed at `file_at`.
ExportGroup interview(std::string id, std::string name, size_t count = 50, double file_at = 0.0) {
  ExportGroup g;
  g.id = id;
  g.subject_name = name;
  g.transcript = ExportTranscript{"complete", {}};
  for (size_t i = 0; i < count; ++i)
    g.transcript->lines.push_back(line(fmt::format("Answer {}.", i), 2.0 * i + 1, 2.0 * i + 2));
  ExportFile f;
  // The path is made from the id, so two interviews in one fixture need different ids to get
  // different files.
  f.path = "/media/" + id + ".wav";
  f.filename = id + ".wav";
  f.file_type = "audio";
  f.duration_secs = 200;
  g.files.push_back(f);
  ExportFileOffset o;
  o.file_path = f.path;
  o.offset_ms = file_at * 1000.0;
  o.placement_method = PlacementMethod::audio_match;
  g.file_offsets.push_back(o);
  g.pause_policy.cut_by_default = false;
  return g;
}

CardEntry row(std::string group, uint64_t first, uint64_t last, std::string summary = "said") {
  CardEntry r;
  r.group_id = std::move(group);
  r.lines = {first, last};
  r.summary = std::move(summary);
  return r;
}

// The type is the same for every card made here. What sets the cards apart in these tests is the
// id, such as "hero-quotes" or "outside-the-brief", and in the last test the title as well.
ExportCard card(std::string id, std::string title, std::vector<CardEntry> rows) {
  return {.id = std::move(id), .title = std::move(title), .type = "question", .entries = std::move(rows)};
}

std::vector<std::string> values(const ComposedStringout& s) {
  std::vector<std::string> v;
  for (const auto& m : s.markers) v.push_back(m.value);
  return v;
}

// Where each clip starts on the string-out.
std::vector<int64_t> clip_frames(const ComposedStringout& s, double rate) {
  std::vector<int64_t> at;
  int64_t p = 0;
  for (const auto& c : s.clips) {
    at.push_back(p);
    // A clip's length is counted in whole frames between its in and out, and the next clip starts
    // at the running sum. Adding up seconds and rounding at the end could drift a frame away from
    // the markers.
    p += timebase::frame_range(c.in_secs, c.out_secs, rate).length();
  }
  return at;
}

// `groups` has to stay declared before `state`: members are initialised in declaration order and
// the state is registered from the stored groups. Tests fill `excluded` before calling in(), and
// read `notes` after the build, since the composing code writes its messages there.
struct Fixture {
  std::vector<ExportGroup> groups;
  ExportTimelineState state;
  std::vector<ExcludedSegment> excluded;
  std::vector<SubjectOrderEntry> order;
  std::vector<std::string> notes;
  explicit Fixture(std::vector<ExportGroup> g) : groups(std::move(g)), state(register_group_assets(groups, 25.0)) {}
  CurationInputs in() { return {groups, excluded, order, state, notes}; }
};

AnnotatedRegion crew_talk(double start, double end) {
  AnnotatedRegion r;
  r.kind = "production_talk";
  r.start_secs = start;
  r.end_secs = end;
  r.evidence = "rolling";
  return r;
}

TEST(CuratedStringouts, ThemeMarksSubjectChangesAndCrewTalkLast) {
  auto ana = interview("g1", "Ana");
  ana.regions.push_back(crew_talk(3.2, 3.8));  // inside line 1
  Fixture f({ana, interview("g2", "Bea")});
  // Rows one and two share a subject, so the markers fall on clips 0, 2 and 3. Ana is named again
  // after Bea, because a marker follows a change of subject and not a first appearance.
  const auto theme = card("c1", "Origins", {row("g1", 1, 1), row("g1", 3, 3), row("g2", 5, 5), row("g1", 7, 7)});
  const auto s = build_stringout("Origins — All Subjects", theme, f.in(), 12);
  EXPECT_EQ(s.name, "Origins — All Subjects");
  ASSERT_EQ(s.clips.size(), 4u);
  const auto at = clip_frames(s, 25.0);
  ASSERT_EQ(s.markers.size(), 4u);
  // The crew talk lies within the first clip, yet its marker comes last: those markers are
  // appended after the subject ones, not sorted in by frame. The region lasts 0.6 s and reads as 1
  // s.
  EXPECT_THAT(values(s), ElementsAre("Ana", "Bea", "Ana", "crew talk · 1 s"));
  EXPECT_EQ(s.markers[0].start_frames, at[0]);
  EXPECT_EQ(s.markers[1].start_frames, at[2]);
  EXPECT_EQ(s.markers[2].start_frames, at[3]);
  EXPECT_EQ(s.markers[3].kind, k_kind_to_do);
  EXPECT_THAT(s.markers[3].note, HasSubstr("rolling"));

  // The hero card: a marker per row, same subject or not, and no crew talk.
  const auto hero = card("hero-quotes", "Selects", {row("g1", 1, 1, "first"), row("g1", 3, 3, "second")});
  const auto selects = build_stringout(k_selects_stringout_name, hero, f.in(), 24);
  EXPECT_THAT(values(selects), ElementsAre("Ana: first", "Ana: second"));
  EXPECT_EQ(selects.markers[1].start_frames, clip_frames(selects, 25.0)[1]);
}

// Two routes to the same string-out, one through build_stringout and one through
// collect_card_segments, must give equal times, assets and markers. Both need the same handle of
// 12 frames, or the ends would differ.
TEST(CuratedStringouts, ProductionSegmentSourcesShipWhatTheBuilderComposes) {
  auto ana = interview("g1", "Ana");
  ana.regions.push_back(crew_talk(3.2, 3.8));
  Fixture f({ana, interview("g2", "Bea")});
  const auto theme = card("c1", "Origins", {row("g1", 1, 1), row("g2", 5, 5), row("g1", 7, 7)});
  const auto composed = build_stringout("x", theme, f.in(), 12);
  std::vector<std::string> notes;
  std::vector<const CardEntry*> rows;
  // The loop takes each row by reference, because the stored pointers must lead into
  // `theme.entries`; pointers to a loop copy would dangle after each round.
  for (const auto& r : theme.entries) rows.push_back(&r);
  const auto segments = collect_card_segments(theme, f.groups, rows, f.state, 12, notes);
  ASSERT_EQ(segments.segments.size(), composed.clips.size());
  for (size_t i = 0; i < segments.segments.size(); ++i) {
    // A composed clip is converted to the segment form first, so that both sides are compared as
    // segment start and end times.
    const auto want = resolved_segment_of(composed.clips[i], f.groups, f.state);
    EXPECT_NEAR(segments.segments[i].start_secs, want.start_secs, 1e-9);
    EXPECT_NEAR(segments.segments[i].end_secs, want.end_secs, 1e-9);
    EXPECT_EQ(segments.segments[i].primary_asset_id, composed.clips[i].asset_id);
  }
  ASSERT_EQ(segments.markers.size(), composed.markers.size());
  for (size_t i = 0; i < composed.markers.size(); ++i) {
    EXPECT_EQ(segments.markers[i].value, composed.markers[i].value);
    EXPECT_EQ(segments.markers[i].start_frames, composed.markers[i].start_frames);
  }
}

TEST(CuratedStringouts, SoundbitesTrimToTheFileWithoutHandles) {
  Fixture f({interview("g1", "Ana", 10, 1.3)});  // the file starts 0.3 s into the bite
  auto bite = row("g1", 0, 0);
  bite.soundbite_text = "Answer 0.";
  bite.soundbite_start = 1.0;
  bite.soundbite_end = 2.0;
  auto suppressed = bite;
  // The same bite again, but suppressed: it must add neither a clip nor a marker, which is why one
  // clip is expected from two rows.
  suppressed.bite_suppressed = true;
  const std::vector<ExportCard> cards{card("hero-quotes", "Selects", {bite, suppressed})};
  const auto s = build_soundbites_stringout(cards, f.in());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "★ Soundbites — All Subjects");
  ASSERT_EQ(s->clips.size(), 1u);
  // Trimmed to the file's first whole frame (1.3 s falls inside frame 32 at 25 fps); the note
  // counts from the refined window, which may open a few frames before the bite.
  EXPECT_NEAR(s->clips[0].in_secs, 1.32, 1e-6);
  EXPECT_LE(s->clips[0].window_start_secs, 1.0);
  EXPECT_THAT(values(*s), ElementsAre("Ana: Answer 0."));
  // The expected loss at the head is worked out from the clip's own window start, since the
  // refinement decides that value and a fixed number would tie the test to it.
  EXPECT_THAT(::testing::PrintToString(f.notes),
              HasSubstr(fmt::format("{:.2f}s at the head", 1.3 - s->clips[0].window_start_secs)));
  // The bite itself is unchanged; on a card that is not the hero card it yields no string-out at
  // all.
  EXPECT_FALSE(build_soundbites_stringout({card("c1", "T", {bite})}, f.in()));
}

TEST(CuratedStringouts, AnchorsAndFullStory) {
  Fixture f({interview("g1", "Ana")});
  // No group "g9" exists in the fixture, so this anchor resolves to no clip, and its title must
  // not appear as a marker either.
  const auto failing = card("anchor-1", "Anchor one", {row("g9", 1, 1)});
  const auto anchor = card("anchor-2", "Anchor two", {row("g1", 1, 1)});
  const auto t1 = card("c1", "First", {row("g1", 3, 3), row("g1", 5, 5)});
  const auto t2 = card("c2", "Second", {row("g1", 5, 5), row("g1", 9, 9)});
  const auto otb = card("outside-the-brief", "Outside", {row("g1", 11, 11)});
  // The outside card is put first on purpose: the full story still places it last, after the
  // anchor and the themes.
  const std::vector<const ExportCard*> order{&otb, &failing, &anchor, &t1, &t2};
  const auto anchors = build_anchors_stringout(order, f.in(), 12);
  ASSERT_TRUE(anchors);
  EXPECT_EQ(anchors->name, "Anchors — All Themes");
  // In the anchors string-out a card title comes before the subject's name, while the full story
  // below carries card titles alone.
  EXPECT_THAT(values(*anchors), ElementsAre("Anchor two", "Ana"));
  EXPECT_FALSE(build_anchors_stringout({&t1}, f.in(), 12));

  const auto story = build_full_story_stringout(order, f.in(), 12);
  EXPECT_EQ(story.name, "Full Story — All Concepts");
  std::vector<uint64_t> lines;
  for (const auto& c : story.clips) lines.push_back(c.first_line);
  EXPECT_THAT(lines, ElementsAre(1, 3, 5, 9, 11));
  EXPECT_THAT(values(story), ElementsAre("Anchor two", "First", "Second", "Outside"));
}

TEST(CuratedStringouts, SelectsCapNotes) {
  ExportGroup g = interview("g1", "Ana", 0);
  // Counted from 0, the 90 s cap falls inside "more", which runs from 89.5 to 100. The last
  // sentence before it ends at 88.766, and 90 − 88.766 is the 1.234 s in the note.
  g.transcript->lines = {line("Start of it end.", 0, 88.766), line("more words", 89.5, 120)};
  g.transcript->lines[0].words = {{"Start", 0, 1}, {"end.", 87.766, 88.766}};
  g.transcript->lines[1].words = {{"more", 89.5, 100}, {"words", 100, 120}};
  std::vector<std::string> notes;
  note_selects_segment_cap(row("g1", 0, 1), {g}, notes);
  EXPECT_THAT(notes, ElementsAre("INFO — Ana — ★ Selects segment runs past the 90s cap; the window ends on a sentence "
                                 "1.234s before it (EI-8b)"));
  // A select window of its own: nothing to say.
  auto select = row("g1", 0, 1);
  select.select_start = 1;
  select.select_end = 5;
  notes.clear();
  note_selects_segment_cap(select, {g}, notes);
  EXPECT_TRUE(notes.empty());
}

TEST(CuratedStringouts, FullInterviewInSpokenOrder) {
  auto ana = interview("g1", "Ana");
  auto seg = [](uint64_t a, uint64_t b, bool off = false) {
    AnalysisSegment s;
    s.lines = {a, b};
    if (off) s.off_interview = true;
    return s;
  };
  // The segments are listed out of spoken order, so the ascending result shows that they are
  // sorted by line and not taken as the analysis gives them.
  ana.analysis = ExportAnalysis{"complete", AnalysisRaw{{seg(40, 44), seg(10, 12), seg(25, 30), seg(15, 16, true),
                                                         seg(20, 21), seg(60, 61)}}};
  ana.transcript->lines[33].is_interviewer = true;
  Fixture f({ana});
  // The exclusion names the group, the lines and the card together, and it matches the c1 row for
  // 20–21, the only card row that holds this segment.
  f.excluded.push_back({.group_id = "g1", .line_start = 20, .line_end = 21, .card_id = "c1"});
  const std::vector<ExportCard> cards{card("c1", "Theme", {row("g1", 10, 12), row("g1", 40, 44), row("g1", 20, 21)}),
                                      card("hero-quotes", "Selects", {row("g1", 15, 16), row("g1", 10, 12)})};
  const std::vector<const ExportCard*> order{&cards[0], &cards[1]};
  const auto s = build_full_interview_stringout(f.groups[0], cards, order, f.in(), 12);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "Ana — Full Interview");
  std::vector<uint64_t> lines;
  for (const auto& c : s->clips) lines.push_back(c.first_line);
  // 15–16 is off the interview with only the hero card, 20–21 struck, 60–61 past the transcript.
  EXPECT_THAT(lines, ElementsAre(10, 25, 40));
  // 25–30 is on no card and does not reset the title, so 40–44 gets no second marker.
  EXPECT_THAT(values(*s), ElementsAre("Theme"));

  // An empty subject name becomes "Unnamed", and a script id changes the ending from "Full
  // Interview" to "Sync". No cards are needed: the one segment is enough for a string-out.
  auto scripted = interview("g2", "");
  scripted.script_id = "s1";
  scripted.analysis = ExportAnalysis{"complete", AnalysisRaw{{seg(1, 2)}}};
  Fixture g({scripted});
  const auto sync = build_full_interview_stringout(g.groups[0], {}, {}, g.in(), 12);
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->name, "Unnamed — Sync");
  // The fixture holds its own copy of the group, with the analysis still in place. The empty
  // result therefore depends on the group passed as the argument.
  scripted.analysis.reset();
  EXPECT_FALSE(build_full_interview_stringout(scripted, {}, {}, g.in(), 12));
}

TEST(CuratedStringouts, ComposedInDocumentOrder) {
  Fixture f({interview("g1", "Ana")});
  // The hero card and "Empty" have no rows, yet both keep their place in the list, flagged with
  // no_rows. There is no anchor card, and no anchors entry appears.
  const std::vector<ExportCard> cards{card("hero-quotes", "Selects", {}), card("c1", "Q one", {row("g1", 1, 1)}),
                                      card("c2", "Empty", {}), card("outside-the-brief", "Outside", {row("g1", 3, 3)})};
  const auto order = std::vector<const ExportCard*>{&cards[0], &cards[1], &cards[2], &cards[3]};
  const std::vector<std::string> questions{"Q one"}, anchors;
  const CurationRequest request{.cards = cards, .cards_in_order = order, .brief_questions = questions,
                                .thematic_anchors = anchors};
  const auto entries = compose_curated_stringouts(request, f.in());
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.stringout.name);
  EXPECT_THAT(names, ElementsAre("★ Selects — All Subjects", "★ Soundbites — All Subjects", "Q one — All Subjects",
                                 "Empty — All Subjects", "✦ Outside the Brief", "Full Story — All Concepts"));
  EXPECT_TRUE(entries[0].no_rows);
  // "Q one" is listed among the brief's questions by its title, and that match puts it under the
  // questions event.
  EXPECT_EQ(entries[2].event, CuratedEvent::questions);
  EXPECT_TRUE(entries[3].no_rows);
  // The outside card is marked per row with subject and summary, as the hero card is, and not by
  // subject change.
  EXPECT_THAT(values(entries[4].stringout), ElementsAre("Ana: said"));
}

}  // namespace
}  // namespace tobrel::export_
