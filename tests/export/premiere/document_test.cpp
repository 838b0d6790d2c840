/*
 * Builds small interview, script and B-roll exports in memory, writes each one as a Premiere xmeml
 * document and checks the resulting text. The helpers feed an Export, whose write() registers the
 * groups' media as assets and passes these, the inputs and the curated bins to the document
 * writer. The tests then cut bins and sequences out of the text by their tags and indentation, so
 * they depend on its exact whitespace. Whole documents also go through the xmeml judge, which
 * answers with an empty string when it has no complaint. The sorting of curated entries, the
 * renaming and the grouping by subject are tested directly as well.
 */
#include "export/premiere/document.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "common/test_support.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/fcpxml/document.hpp"
#include "export/support/fcpxml_fixture_records.hpp"
#include "export/support/xmeml_judge.hpp"

namespace tobrel::export_ {
namespace {

// Equals the default start timecode 10:00:00:00 in seconds. Transcript lines and clip cuts are
// given in source time, so they must add this offset to land inside the media.
constexpr double k_ten_hours = 36000.0;

// Takes the lane ahead of the timecode, unlike the fixture it forwards to, so that most callers
// can leave out timecode and rate.
ExportFile media(std::string path, std::string type, double duration, std::string lane,
                 std::string tc = "10:00:00:00", double rate = 25.0) {
  return fixtures::media(std::move(path), std::move(type), duration, std::move(tc), std::move(lane), rate);
}

// Adds a complete transcript with one line, 1 to 3 seconds into media that starts at ten hours.
// The ampersand in its text makes the writer's escaping matter.
ExportGroup interview(std::string id, std::string subject, std::vector<ExportFile> files) {
  auto g = fixtures::interview(std::move(id), std::move(subject), std::move(files));
  ExportTranscript t;
  t.status = "complete";
  t.lines.push_back({.start_secs = k_ten_hours + 1.0, .end_secs = k_ten_hours + 3.0, .text = "We sailed & sang."});
  g.transcript = t;
  return g;
}

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  // Moves on by one character after a hit, so overlapping matches would count too; the tags
  // searched for here cannot overlap themselves.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The text of the sequence named `name`, from its opening tag to its closing one.
std::string sequence_named(const std::string& doc, std::string_view name) {
  // The name is matched as it stands in the XML, so a name with reserved characters has to be
  // passed already escaped. The first match in the document wins, and the search then goes back to
  // the nearest sequence tag before it. An unknown name gives an empty string, which callers use
  // as "not there".
  const size_t at = doc.find(fmt::format("<name>{}</name>", name));
  if (at == std::string::npos) return {};
  const size_t open = doc.rfind("<sequence id=", at);
  return doc.substr(open, doc.find("</sequence>", at) - open);
}

// The names of the bins at the document's top level, in order.
std::vector<std::string> top_bins(const std::string& doc) {
  std::vector<std::string> out;
  // The newline and exactly six spaces pick out the top level: nested bins are indented further
  // and do not match. A change to the writer's indentation would leave this list empty.
  const std::regex bin("\n      <bin>\n        <name>([^<]*)</name>");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), bin); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// A clip cut on its group's first camera: the groups below register their files in order after
// the default format, so g1's camera is r2 and g2's r4.
StringoutClip clip(std::string group, double in, double out, uint8_t kind = k_kind_plain) {
  StringoutClip c;
  // Compares the group before the next line moves it away. Any group other than g1 gets r4, which
  // is right only while g1 registers two files (r2 and r3) ahead of the second group's camera.
  c.asset_id = group == "g1" ? "r2" : "r4";
  c.group_id = std::move(group);
  c.subject_name = "Ana";
  // Callers pass offsets from the start of the media: in = 1 becomes 36001 seconds of source time.
  c.in_secs = k_ten_hours + in;
  c.out_secs = k_ten_hours + out;
  c.kind = kind;
  return c;
}

// Gives each sequence a single marker at frame 0. The card id, when present, is what ties the
// sequence to a suggested B-roll with the same card id.
CuratedSequence curated_sequence(std::string name, std::vector<StringoutClip> clips, std::optional<std::string> card = {}) {
  return {{std::move(name), std::move(clips), {{.value = "Ana", .start_frames = 0}}}, std::move(card)};
}

BrollTreeClip shot(std::string name, double rate, bool audio) {
  BrollTreeClip c;
  c.path = "/broll/" + name + ".mov";
  c.display_name = name;
  c.frame_rate = rate;
  c.duration_secs = 4.0;
  c.has_audio = audio;
  c.stringout_name = "Sea — B-roll";
  return c;
}

// String-outs and suggestions refer to shots by their index in clips, so reordering the shots
// changes what they hold. The suggestion reuses shot 1, which also sits in the Sea string-out, and
// its card id c-q is the one the curated questions below carry.
BrollTree broll_tree() {
  BrollTree tree;
  tree.clips = {shot("Gulls", 47.952, false), shot("Waves & foam", 25.0, true), shot("Cliffs", 25.0, false)};
  tree.stringouts = {{.name = "Sea — B-roll", .base_name = "Sea", .clips = {0, 1}},
                     {.name = "Land — B-roll", .base_name = "Land", .clips = {2}}};
  tree.suggestions = {{.card_id = "c-q", .card_title = "Why the sea?", .name = "Why the sea? — B-roll (suggested)",
                       .clips = {1}}};
  return tree;
}

// Owns everything an export is made from, with defaults that describe an empty project, so a test
// sets only the parts it is about.
struct Export {
  std::vector<ExportGroup> groups;
  std::vector<ExportCard> cards;
  std::optional<std::vector<std::string>> card_order;
  std::vector<ExcludedSegment> excluded;
  std::vector<SubjectOrderEntry> subject_order;
  std::vector<std::string> questions, anchors;
  ExtractedTrackMap tracks;
  std::vector<ScriptStringouts> scripts;
  std::optional<BrollTree> broll;
  SectionFlags flags;

  // The B-roll goes out as a pointer into this object, null when there is none, so the Export must
  // outlive the inputs. The angle brackets in the project name have to come out escaped.
  PremiereTimelineInputs inputs() const {
    return {.groups = groups,
            .cards = cards,
            .card_order = card_order,
            .excluded = excluded,
            .subject_order = subject_order,
            .brief_questions = questions,
            .thematic_anchors = anchors,
            .tracks = tracks,
            .scripts = scripts,
            .broll = broll ? &*broll : nullptr,
            .flags = flags,
            .project_name = "Harbour <1>"};
  }

  // Registers the same groups that the inputs carry, afresh on each call; the asset ids in the
  // curated clips must match the order of that registration.
  PremiereDocument write(const CuratedBins& curated = {}, double rate = 25.0) const {
    return write_premiere_document(inputs(), register_group_assets(groups, rate), curated);
  }
};

// The second group has no subject, which exercises the Unnamed fallback. The file order fixes the
// asset ids: A.mov is r2, R.wav r3 and C.mp4 r4, as the clip helper expects.
Export two_interviews() {
  Export e;
  e.groups = {interview("g1", "Ana", {media("/m/A.mov", "video", 20, "A"), media("/m/R.wav", "audio", 20, "R")}),
              interview("g2", "", {media("/m/C.mp4", "video", 20, "C")})};
  return e;
}

// A leading star goes, and only the last spaced em dash turns into a hyphen, so the dash inside
// "Ana — Bea" survives. A name that already has its hyphen passes through unchanged.
TEST(PremiereDocument, CuratedNamesAsPremiereShowsThem) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"★ Selects — All Subjects", "Selects - All Subjects"},
      {"★ Soundbites — All Subjects", "Soundbites - All Subjects"},
      {"✦ Outside the Brief", "Outside the Brief"},
      {"Full Story — All Concepts", "Full Story - All Concepts"},
      {"Ana — Bea — Full Interview", "Ana — Bea - Full Interview"},
      {"Unnamed — Sync", "Unnamed - Sync"},
      {"Why now? - All Subjects", "Why now? - All Subjects"},
  };
  for (const auto& [fcp, premiere] : cases) EXPECT_EQ(premiere_stringout_name(fcp), premiere) << fcp;
}

TEST(PremiereDocument, ComposedStringoutsGoToTheirBins) {
  // Having no clips and having no_rows set are separate conditions here, because the sorting
  // treats them differently.
  auto entry = [](CuratedEvent event, std::string name, bool clips, std::optional<std::string> card = {},
                  bool no_rows = false) {
    CuratedEntry e{.event = event, .stringout = {.name = std::move(name)}, .concept_card_id = card, .no_rows = no_rows};
    if (clips) e.stringout.clips = {clip("g1", 1, 2)};
    return e;
  };
  using enum CuratedEvent;
  // One event can feed several bins: the tobrel entries spread over hero, discovered, outside and
  // full story, with those that carry a card id going to discovered.
  const auto bins = premiere_curated_bins({
      entry(tobrel, "★ Selects — All Subjects", false, {}, true),
      entry(tobrel, "★ Soundbites — All Subjects", true),
      entry(anchors, "Anchors — All Themes", false),
      entry(anchors, "Roots — All Subjects", true, "anchor-1"),
      entry(questions, "Why? — All Subjects", true, "q-1"),
      entry(tobrel, "Found — All Subjects", true, "d-1"),
      entry(tobrel, "Silent — All Subjects", false, "d-2", true),
      entry(tobrel, "✦ Outside the Brief", true),
      entry(tobrel, "Full Story — All Concepts", true),
      entry(tobrel, "Ana — Full Interview", true),
  });
  // Joins name and card id into one string, so a single comparison checks membership, order and
  // the card link.
  auto names = [](const std::vector<CuratedSequence>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.stringout.name + (c.broll_card_id ? " @" + *c.broll_card_id : ""));
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(bins.hero), Names{"★ Soundbites — All Subjects"});
  // "Anchors — All Themes" has no clips either, yet it stays, unlike the clipless Selects entry at
  // the end of this test.
  EXPECT_EQ(names(bins.anchors), (Names{"Anchors — All Themes", "Roots — All Subjects @anchor-1"}));
  EXPECT_EQ(names(bins.questions), Names{"Why? — All Subjects @q-1"});
  // A concept that ships no row keeps a place for its suggested B-roll, and no sequence.
  EXPECT_EQ(names(bins.discovered), (Names{"Found — All Subjects @d-1", "Silent — All Subjects @d-2"}));
  EXPECT_FALSE(bins.discovered[0].broll_only);
  EXPECT_TRUE(bins.discovered[1].broll_only);
  EXPECT_EQ(names(bins.outside), Names{"✦ Outside the Brief"});
  EXPECT_EQ(names(bins.full_story), (Names{"Full Story — All Concepts", "Ana — Full Interview"}));
  // A Selects string-out whose rows all failed ships no empty sequence.
  EXPECT_TRUE(premiere_curated_bins({entry(tobrel, "★ Selects — All Subjects", false)}).hero.empty());
}

TEST(PremiereDocument, InterviewExportFilesEveryTimelineInItsBin) {
  auto e = two_interviews();
  e.broll = broll_tree();
  CuratedBins curated;
  curated.hero = {curated_sequence("★ Soundbites — All Subjects", {clip("g1", 1, 3)})};
  curated.questions = {curated_sequence("Why the sea? — All Subjects", {clip("g1", 1, 2)}, "c-q")};
  // No suggestion exists for c-none, so the place kept for its B-roll must vanish without a trace.
  curated.discovered = {curated_sequence("Unsuggested — All Subjects", {clip("g2", 2, 3)}, "c-none")};
  curated.full_story = {curated_sequence("Full Story — All Concepts", {clip("g1", 1, 2), clip("g2", 2, 3)}),
                        curated_sequence("Ana — Full Interview", {clip("g1", 0, 4)})};
  const auto doc = e.write(curated).text;

  // With a suggestion the shots are defined before the concept timelines that reuse them.
  EXPECT_EQ(top_bins(doc), (std::vector<std::string>{"_MEDIA", "_SYNC TIMELINES", "_BROLL", "_TOBREL", "_TRANSCRIPTS"}));
  EXPECT_NE(doc.find("<name>Tobrel — Harbour &lt;1&gt;</name>"), std::string::npos);
  // Twelve spaces place this name in a bin one level below a top-level one. The group without a
  // subject still gets its bin there, even with nothing inside.
  EXPECT_NE(doc.find("            <name>Unnamed</name>\n            <children>\n            </children>"),
            std::string::npos);
  // Sync and transcript timelines keep their em dash; the hyphen form is for curated names.
  EXPECT_NE(sequence_named(doc, "Unnamed — Sync"), "");
  EXPECT_NE(sequence_named(doc, "Ana — Full Transcript"), "");

  // Curated names carry the hyphen and no star; the hero bin keeps its Soundbites alone.
  for (const char* name : {"Soundbites - All Subjects", "Why the sea? - All Subjects", "Unsuggested - All Subjects",
                           "Full Story - All Concepts", "Ana - Full Interview"})
    EXPECT_NE(sequence_named(doc, name), "") << name;
  EXPECT_EQ(doc.find("★ Soundbites"), std::string::npos);
  EXPECT_EQ(doc.find("Selects"), std::string::npos);
  const std::string hero = doc.substr(doc.find("<name>★ Hero</name>"));
  EXPECT_LT(hero.find("Soundbites - All Subjects"), hero.find("<name>Questions</name>"));
  // No curated clip carries a label.
  EXPECT_EQ(count(doc, "<labels>"), 0u);

  // The suggested B-roll follows its card's sequence; a card without a suggestion gets none.
  const std::string questions = doc.substr(doc.find("<name>Questions</name>"));
  EXPECT_LT(questions.find("Why the sea? - All Subjects"), questions.find("Why the sea? — B-roll (suggested)"));
  EXPECT_LT(questions.find("Why the sea? — B-roll (suggested)"), questions.find("<name>Discovered</name>"));
  // Placeholders contain a NUL and the BROLL-SUGGESTED text, so either one in the output would
  // mean that a placeholder was neither filled nor removed.
  EXPECT_EQ(doc.find('\0'), std::string::npos);
  EXPECT_EQ(doc.find("BROLL-SUGGESTED:"), std::string::npos);

  // Master clips: one per shot of each bin, at the shot's own rate (47.952 counts as ntsc 48).
  EXPECT_EQ(count(doc, "<clip id=\"broll-masterclip-"), 3u);
  const std::string gulls = doc.substr(doc.find("<clip id=\"broll-masterclip-1\">"));
  // Four seconds at 47.952 are 191.808 frames, and the master clip is expected to state 192 on a
  // timebase of 48.
  EXPECT_EQ(gulls.substr(0, gulls.find("<in>")),
            "<clip id=\"broll-masterclip-1\">\n                <name>Gulls</name>\n"
            "                <duration>192</duration>\n                <rate>\n"
            "                  <timebase>48</timebase>\n                  <ntsc>TRUE</ntsc>\n"
            "                </rate>\n                ");
  // Matches only the full definition, since a later reference closes with a slash before the
  // bracket. A file must be defined once however many timelines use it.
  EXPECT_EQ(count(doc, "<file id=\"broll-file-1\">"), 1u);

  tobrel::test::expect_xmeml_golden("premiere_document", doc);
  tobrel::test::TempDir dir;
  EXPECT_EQ(tobrel::test::judge_xmeml(doc, dir.path()), "") << doc;
}

TEST(PremiereDocument, BrollBinFollowsTheConceptsWithoutSuggestions) {
  auto e = two_interviews();
  e.broll = broll_tree();
  // The string-outs remain, so the B-roll bin is still written, but no concept timeline reuses its
  // shots and it can come after them.
  e.broll->suggestions.clear();
  CuratedBins curated;
  curated.questions = {curated_sequence("Why the sea? — All Subjects", {clip("g1", 1, 2)}, "c-q")};
  const auto doc = e.write(curated).text;
  EXPECT_EQ(top_bins(doc), (std::vector<std::string>{"_MEDIA", "_SYNC TIMELINES", "_TOBREL", "_BROLL", "_TRANSCRIPTS"}));
  EXPECT_EQ(doc.find("(suggested)"), std::string::npos);
  tobrel::test::TempDir dir;
  EXPECT_EQ(tobrel::test::judge_xmeml(doc, dir.path()), "");
}

// Bins without content are left out altogether, except for _MEDIA, which is written even when it
// has no children.
TEST(PremiereDocument, EmptyExportHoldsOnlyItsMediaBin) {
  const Export e;
  EXPECT_EQ(e.write().text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">\n  <project>\n"
            "    <name>Tobrel — Harbour &lt;1&gt;</name>\n    <children>\n      <bin>\n        <name>_MEDIA</name>\n"
            "        <children>\n        </children>\n      </bin>\n    </children>\n  </project>\n</xmeml>\n");
}

TEST(PremiereDocument, ScriptedExportFilesItsTiersAndNoCuratedTimelines) {
  Export e;
  e.groups = {interview("g1", "Scene 4", {media("/m/A.mov", "video", 20, "A"), media("/m/R.wav", "audio", 20, "R")})};
  // Links the group to the script string-outs below, which carry the same id.
  e.groups[0].script_id = "s4";
  ScriptStringouts s;
  s.script_id = "s4";
  s.label = "Sc 4";
  s.takes.clips = {clip("g1", 1, 3, k_kind_no_good), clip("g1", 4, 6, k_kind_no_good)};
  s.takes.markers = {{.value = "4/1", .start_frames = 0, .kind = k_kind_no_good}};
  s.circled.clips = {clip("g1", 7, 9, k_kind_circled)};
  s.performance.clips = {clip("g1", 1, 2)};  // left out: its script's string-outs are off
  // Has no clips in any tier, so not even its label may appear in the document.
  ScriptStringouts silent;
  silent.script_id = "s5";
  silent.label = "Sc 5";
  e.scripts = {s, silent};
  CuratedBins curated;
  // Supplied on purpose although this export has a script: the curated bins must then be ignored.
  curated.hero = {curated_sequence("★ Soundbites — All Subjects", {clip("g1", 1, 3)})};
  const auto doc = e.write(curated).text;

  EXPECT_EQ(top_bins(doc), (std::vector<std::string>{"_MEDIA", "_SYNC TIMELINES", "_SCRIPTS", "_TRANSCRIPTS"}));
  EXPECT_EQ(doc.find("Soundbites"), std::string::npos);
  EXPECT_EQ(doc.find("Sc 5"), std::string::npos);
  EXPECT_EQ(doc.find("Sc 4 — Performance"), std::string::npos);
  // Every piece of a no-good take is labelled Rose, on picture and sound alike.
  const std::string takes = sequence_named(doc, "Sc 4 — Takes");
  // Two clips, each with a picture piece from the camera and a sound piece from the recorder, make
  // four items. The single circled clip makes two in the same way.
  EXPECT_EQ(count(takes, "<clipitem "), 4u) << takes;
  EXPECT_EQ(count(takes, "<label2>Rose</label2>"), 4u);
  EXPECT_EQ(count(sequence_named(doc, "Sc 4 — Circled"), "<label2>Mango</label2>"), 2u);
  tobrel::test::TempDir dir;
  EXPECT_EQ(tobrel::test::judge_xmeml(doc, dir.path()), "") << doc;
}

// A non-drop label's frame count, written as the drop-frame label the sequence says it shows.
TEST(PremiereDocument, SequenceTimecodeStringFrameAndFormatAgree) {
  Export e;
  // Counted without dropping, 00:59:56:12 is 3596 × 30 + 12 = 107892 frames. Drop-frame counting
  // skips 108 labels in an hour, and 108000 - 108 is 107892 too, so the same frame reads
  // 01:00:00;00.
  e.groups = {interview("g1", "Ana", {media("/m/A.mov", "video", 20, "A", "00:59:56:12", 29.97)})};
  // The helper's transcript line lies at ten hours, far outside this clip, which starts just
  // before one hour.
  e.groups[0].transcript.reset();
  const auto sync = sequence_named(e.write({}, 29.97).text, "Ana — Sync");
  EXPECT_NE(sync.find("<string>01:00:00;00</string>\n              <frame>107892</frame>\n"
                      "              <displayformat>DF</displayformat>"),
            std::string::npos)
      << sync;
}

TEST(PremiereDocument, SharedSubjectsGetABinEach) {
  auto e = two_interviews();
  // The padded name must be trimmed to join g1's subject. Being added last, the group also shows
  // that a bin's place comes from its subject's first appearance.
  e.groups.push_back(interview("g3", " Ana ", {media("/m/D.mov", "video", 20, "D")}));
  const auto doc = e.write().text;
  const std::string sync = doc.substr(doc.find("<name>_SYNC TIMELINES</name>"));
  const size_t ana = sync.find("          <bin>\n            <name>Ana</name>");
  const size_t unnamed = sync.find("          <bin>\n            <name>Unnamed</name>");
  ASSERT_NE(ana, std::string::npos);
  ASSERT_NE(unnamed, std::string::npos);
  // Both of Ana's groups sit in her bin, before the next subject's.
  EXPECT_EQ(count(sync.substr(ana, unnamed - ana), "<sequence id="), 2u);
}

// No value means that no subject repeats. Otherwise every group is listed under its trimmed
// subject, in order of first appearance: "Ana" at 0 and " Ana\t" at 2 share an entry, while the
// empty subject keeps its own.
TEST(GroupSubjects, ArrangesOnlyWhenASubjectHasTwoGroups) {
  auto named = [](std::vector<std::string> names) {
    std::vector<ExportGroup> groups;
    // All groups get the same id, so the result can only tell them apart by subject and position.
    for (auto& n : names) groups.push_back(fixtures::interview("g", n, {}));
    return groups;
  };
  EXPECT_EQ(group_subjects(named({})), std::nullopt);
  EXPECT_EQ(group_subjects(named({"Ana", "Bea", ""})), std::nullopt);
  EXPECT_EQ(group_subjects(named({"Ana", "Bea", " Ana\t", ""})),
            (std::vector<GroupSubject>{{"Ana", {0, 2}}, {"Bea", {1}}, {"", {3}}}));
}

}  // namespace
}  // namespace tobrel::export_
