/*
 * Checks which marker files an export produces, with their names, order and text, by running
 * generate_resolve_marker_files on small in-memory groups, B-roll trees, cards and scripts.
 * Builder functions make the inputs, while names_of, file_named and markers_of take the returned
 * name and text pairs apart so that each test compares only what it is about. The card tests share
 * CardExport, whose asset state is registered from its groups, so tests that rename or remove a
 * group register again before calling run. The generator is run under a stderr capture, and some
 * tests read the diagnostics caught there.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <string>
#include <vector>

#include "export/passes/asset_registry.hpp"
#include "export/stringouts/curated_stringouts.hpp"
#include "export/resolve/marker_edl.hpp"
#include "export/resolve/marker_edl_export.hpp"
#include "export/support/transcript_kit.hpp"

namespace tobrel::export_ {
namespace {

// Line i starts at i seconds, which makes expected timecodes easy to work out. With zero lines the
// transcript is present but empty, which is not the same as a group without one.
ExportGroup subject(std::string name, size_t lines) {
  ExportGroup g;
  // The id is built before the name is moved from; with the two statements swapped it would be
  // built from a moved-from string.
  g.id = "g-" + name;
  g.subject_name = std::move(name);
  g.transcript = ExportTranscript{};
  for (size_t i = 0; i < lines; ++i) {
    TranscriptLine l;
    l.start_secs = static_cast<double>(i);
    l.speaker = "ANA";
    l.text = fmt::format("line {}", i);
    g.transcript->lines.push_back(std::move(l));
  }
  return g;
}

// Keeps the generator's order, so comparing the result with a list checks the order of the files
// as well as their presence.
std::vector<std::string> names_of(const std::vector<MarkerFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.first);
  return out;
}

TEST(MarkerEdlExport, TranscriptFilesAndTheSkipNote) {
  // 1000 lines are still written and 1001 are not, so the two long subjects sit on either side of
  // the limit.
  std::vector<ExportGroup> groups = {subject("Ana \xC2\xB7 1", 2), subject("Long", 1001), subject("", 1000),
                                     subject("\xE5\xA4\xA7\xE5\xB1\xB1", 1), subject("Silent", 0)};
  groups.push_back(subject("None", 0));
  // "None" has no transcript at all and "Silent" has an empty one; both end up with neither a file
  // nor a note.
  groups.back().transcript.reset();
  ExportTimelineState state;
  state.default_rate = 25.0;
  SectionFlags flags;
  // The entry already in the list shows that the generator appends its notes and leaves earlier
  // ones in place.
  std::vector<std::string> notes = {"earlier"};

  testing::internal::CaptureStderr();
  const auto files = generate_resolve_marker_files({groups, flags, state}, notes);
  const std::string log = testing::internal::GetCapturedStderr();

  // Space, middle dot and space each become one underscore, hence three in a row. An empty subject
  // name is written as Unnamed, while a name whose characters are all replaced falls back to
  // untitled.
  EXPECT_EQ(names_of(files), (std::vector<std::string>{"Transcript_Ana___1_markers.edl", "Transcript_Unnamed_markers.edl",
                                                       "Transcript_untitled_markers.edl"}));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "earlier",
                       "INFO \xE2\x80\x94 Transcript marker EDL skipped for 'Long' \xE2\x80\x94 1001 lines exceeds the "
                       "1000-marker limit (by design; the full transcript is in the report)"}));
  // In the title the middle dot turns into a space, so three spaces stand between "Ana" and "1".
  // Each line's marker lasts one frame, whatever the gap to the next line.
  EXPECT_EQ(files[0].second,
            "TITLE: Ana   1 - Full Transcript\nFCM: NON-DROP FRAME\n\n"
            "001  001      V     C        00:00:00:00 00:00:00:01 00:00:00:00 00:00:00:01\n"
            " |C:ResolveColorCream |M:ANA: line 0 |D:1\n\n"
            "002  001      V     C        00:00:01:00 00:00:01:01 00:00:01:00 00:00:01:01\n"
            " |C:ResolveColorCream |M:ANA: line 1 |D:1\n\n");
  EXPECT_NE(files[1].second.find("TITLE: Unnamed - Full Transcript\n"), std::string::npos);
  // The last of 1000 lines starts at 999 s, which is 16 min 39 s, and its event number widens to
  // four digits.
  EXPECT_NE(files[1].second.find("\n1000  001      V     C        00:16:39:00 "), std::string::npos);
  EXPECT_NE(log.find("[diag] Transcript EDL: Transcript marker EDL skipped for 'Long'"), std::string::npos) << log;
  EXPECT_NE(log.find("[diag] Transcript EDL 'Unnamed': 1000 markers\n"), std::string::npos) << log;
  // The byte count is taken from the returned text, so this check follows the file's content
  // instead of fixing a number.
  EXPECT_NE(log.find(fmt::format("[diag] generate_resolve_marker_files SUMMARY: 3 EDL file(s)\n"
                                 "[diag]   - Transcript_Ana___1_markers.edl ({} bytes)\n",
                                 files[0].second.size())),
            std::string::npos)
      << log;

  // "Long" is still among the groups here, so the empty notes show that the switch also silences
  // the skip note.
  flags.include_transcripts = false;
  notes.clear();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(generate_resolve_marker_files({groups, flags, state}, notes).empty());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(notes.empty());
}

TEST(MarkerEdlExport, BrollFiles) {
  BrollTree tree;
  auto clip = [&](std::string name, double secs) {
    BrollTreeClip c;
    c.display_name = std::move(name);
    c.duration_secs = secs;
    c.frame_rate = 24.0;
    tree.clips.push_back(std::move(c));
  };
  // Bins refer to clips by index, so the order of these calls matters: flash is 0, pan 1, cars 2
  // and bus 3. At 24 fps they last 1, 48, 24 and 24 frames.
  clip("flash", 1.0 / 24.0);
  clip("pan", 2.0);
  clip("cars", 1.0);
  clip("bus", 1.0);
  auto bin = [&](std::string base, std::vector<size_t> clips) {
    BrollStringout s;
    s.base_name = base;
    s.name = base + " \xE2\x80\x94 B-roll";
    s.clips = std::move(clips);
    tree.stringouts.push_back(std::move(s));
  };
  bin("Drone", {0, 1});
  // A bin without clips gets no file but still uses up its number, so the file after BRoll_01 is
  // BRoll_03.
  bin("Hands", {});
  bin("Street scenes", {2, 3});
  // The clips are listed as 3 then 2 to show that a suggestion plays in its own order, not in the
  // order of the tree.
  tree.suggestions.push_back({"c1", "Traffic", "Traffic \xE2\x80\x94 B-roll (suggested)", {3, 2}, "Questions"});

  std::vector<ExportGroup> groups;
  ExportTimelineState state;
  SectionFlags flags;
  std::vector<std::string> notes;
  testing::internal::CaptureStderr();
  const auto files = generate_resolve_marker_files({groups, flags, state, &tree}, notes);
  testing::internal::GetCapturedStderr();

  // Bins come first, then the joint file, then the suggestions with a count of their own. In the
  // suggested name, space, dash and space give three underscores, space and opening bracket give
  // two, and the one left by the closing bracket is trimmed.
  EXPECT_EQ(names_of(files),
            (std::vector<std::string>{"BRoll_01_Drone_markers.edl", "BRoll_03_Street_scenes_markers.edl",
                                      "BRoll_All_markers.edl", "BRollSuggested_01_Traffic___B-roll__suggested_markers.edl"}));
  // A file for a single bin has no Green bin marker, so the first clip keeps its Blue one on frame
  // 0. The second follows after the 24 frames of "cars", at one second.
  EXPECT_EQ(files[1].second,
            "TITLE: Street scenes - B-roll\nFCM: NON-DROP FRAME\n\n"
            "001  001      V     C        00:00:00:00 00:00:00:01 00:00:00:00 00:00:00:01\n"
            " |C:ResolveColorBlue |M:cars |D:1\n\n"
            "002  001      V     C        00:00:01:00 00:00:01:01 00:00:01:00 00:00:01:01\n"
            " |C:ResolveColorBlue |M:bus |D:1\n\n");
  // The one-frame first clip of a bin carries the bin's Green marker alone.
  const std::string& all = files[2].second;
  EXPECT_EQ(all.substr(0, all.find("\n\n003")),
            "TITLE: All B-roll - Stringout\nFCM: NON-DROP FRAME\n\n"
            "001  001      V     C        00:00:00:00 00:00:00:01 00:00:00:00 00:00:00:01\n"
            " |C:ResolveColorGreen |M:Drone (2 clips) |D:1\n\n"
            "002  001      V     C        00:00:00:01 00:00:00:02 00:00:00:01 00:00:00:02\n"
            " |C:ResolveColorBlue |M:pan |D:1");
  // Drone lasts 1 + 48 = 49 frames, so the next bin starts at two seconds and one frame.
  EXPECT_NE(all.find("00:00:02:01 00:00:02:02 00:00:02:01 00:00:02:02\n |C:ResolveColorGreen |M:Street scenes "
                     "(2 clips)"),
            std::string::npos)
      << all;
  EXPECT_NE(files[3].second.find("TITLE: Traffic - B-roll (suggested)\n"), std::string::npos);
  EXPECT_NE(files[3].second.find(" |M:bus |D:1\n\n002"), std::string::npos);
}

// ---- the card string-outs and the scripted tiers --------------------------------------------

// A subject answering in full sentences, four seconds apart, on one recording of a minute.
ExportGroup interview(std::string id, std::string name) {
  ExportGroup g;
  g.id = id;
  g.subject_name = std::move(name);
  g.transcript = ExportTranscript{};
  g.transcript->status = "complete";
  static const char* const k_answers[] = {"Answer number 0 ends here.", "Answer number 1 ends here.",
                                          "Answer number 2 ends here.", "Answer number 3 ends here.",
                                          "Answer number 4 ends here.", "Answer number 5 ends here.",
                                          "Answer number 6 ends here.", "Answer number 7 ends here."};
  for (int i = 0; i < 8; ++i)
    g.transcript->lines.push_back(test::spoken_line(false, {{k_answers[i], 4.0 * i + 1, 4.0 * i + 3}}));
  // The analysis found an answer on every line.
  g.analysis = ExportAnalysis{"complete", AnalysisRaw{}};
  // First and last line are equal, so segment i covers line i alone and a card row of one line
  // matches exactly one segment.
  for (uint64_t i = 0; i < 8; ++i) g.analysis->raw->segments.push_back(AnalysisSegment{{i, i}, {}});
  test::place_audio_file(g, "/media/" + id + ".wav", 0, 60);
  return g;
}

// Both line numbers count from 0 and are inclusive: a first and last of 2 mean the third line
// alone.
CardEntry card_row(std::string group, uint64_t first, uint64_t last, std::string summary = "a thought") {
  CardEntry r;
  r.group_id = std::move(group);
  r.lines = {first, last};
  r.summary = std::move(summary);
  return r;
}

// The id steers where a card goes, not the title: in these tests "hero-quotes" feeds Selects,
// "outside-the-brief" has a file of its own, and "anchor-1" appears in Anchors as well as in a
// concept file.
ExportCard card(std::string id, std::string title, std::vector<CardEntry> rows) {
  return {std::move(id), std::move(title), "discovery", std::move(rows)};
}

// The time stays as timecode text. The defaulted equality compares all three fields, so whole
// marker lists can be checked with one EXPECT_EQ.
struct Marker {
  std::string at, colour, value;
  bool operator==(const Marker&) const = default;
};

// Google Test uses this operator to print a marker when a comparison fails; without it the message
// would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Marker& m) { return os << m.at << " " << m.colour << " " << m.value; }

// Reads the events back out of a marker file, taking the first of the four timecodes, the colour
// and the value. Title and FCM lines do not fit the pattern and are passed over.
std::vector<Marker> markers_of(const std::string& edl) {
  // The iterators keep a pointer to the regex, so it has to outlive the loop; being static, it is
  // also compiled only once.
  static const std::regex event(R"(\d+  001      V     C        (\S+) \S+ \S+ \S+\n \|C:ResolveColor(\w+) \|M:(.*) \|D:\d+)");
  std::vector<Marker> out;
  for (std::sregex_iterator it(edl.begin(), edl.end(), event), end; it != end; ++it)
    out.push_back({(*it)[1], (*it)[2], (*it)[3]});
  return out;
}

// The pointer leads into the caller's vector and is good only as long as that vector is alive and
// unchanged. It is null when no file has the name.
const std::string* file_named(const std::vector<MarkerFile>& files, std::string_view name) {
  for (const auto& f : files)
    if (f.first == name) return &f.second;
  return nullptr;
}

// Leaves the times out, for checks where the order and the labels matter but the exact frame does
// not.
std::vector<std::string> colours_and_values(const std::vector<Marker>& markers) {
  std::vector<std::string> out;
  for (const auto& m : markers) out.push_back(m.colour + " " + m.value);
  return out;
}

// Members are initialised in the order they are declared. The state is built from the groups, so
// groups must stay above it.
struct CardExport {
  std::vector<ExportGroup> groups{interview("g-ana", "Ana"), interview("g-ben", "Ben")};
  std::vector<ExportCard> cards;
  std::vector<const ExportCard*> ordered;
  std::vector<ExcludedSegment> excluded;
  std::vector<SubjectOrderEntry> subject_order;
  ExportTimelineState state = register_group_assets(groups, 25.0);
  SectionFlags flags;

  std::vector<MarkerFile> run(std::vector<std::string>& notes) {
    // The pointers lead into cards, which tests replace after construction, so the list is rebuilt
    // on each run and follows the order of the cards.
    ordered.clear();
    for (const auto& c : cards) ordered.push_back(&c);
    const MarkerCardInputs card_inputs{cards, ordered, excluded, subject_order, 0, 0};
    testing::internal::CaptureStderr();
    auto files = generate_resolve_marker_files({groups, flags, state, nullptr, &card_inputs}, notes);
    // Each run overwrites the log, so it holds the diagnostics of the latest one.
    log = testing::internal::GetCapturedStderr();
    return files;
  }
  std::string log;
};

TEST(MarkerEdlExport, CardStringoutsMarkWhereTheirTimelinesChange) {
  CardExport x;
  CardEntry bite = card_row("g-ana", 0, 0, "first day");
  bite.soundbite_text = "Answer number 0 ends here.";
  bite.soundbite_start = 1;
  bite.soundbite_end = 3;
  x.cards = {card("hero-quotes", "Hero", {bite, card_row("g-ana", 2, 2, "second"), card_row("g-zed", 1, 1)}),
             card("c-child", "Childhood", {card_row("g-ana", 0, 0), card_row("g-ana", 1, 1), card_row("g-ben", 0, 0),
                                           card_row("g-ana", 3, 3)}),
             card("anchor-1", "Home", {card_row("g-ana", 1, 1), card_row("g-ben", 2, 2), card_row("g-ana", 4, 4)}),
             card("anchor-2", "Gone", {card_row("g-ben", 40, 41)}),
             card("outside-the-brief", "Outside", {card_row("g-ben", 5, 5, "the weather")})};
  std::vector<std::string> notes;
  const auto files = x.run(notes);

  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.first);
  // "Gone" has no concept file because its only row fails, and "Hero" has none because its rows go
  // to Selects and Soundbites.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Selects_markers.edl", "Soundbites_markers.edl", "FullStory_markers.edl", "Anchors_markers.edl",
                       "OutsideBrief_markers.edl", "Concept_Childhood_markers.edl", "Concept_Home_markers.edl",
                       "Subject_Ana_markers.edl", "Subject_Ben_markers.edl", "Transcript_Ana_markers.edl",
                       "Transcript_Ben_markers.edl"}));
  // Only the transcripts' notes reach the export; the rows' own notes were told by the timelines.
  EXPECT_TRUE(notes.empty()) << notes.front();

  // Every Selects row has its marker, even after a row of the same subject; a row of no group has none.
  const auto selects = markers_of(*file_named(files, "Selects_markers.edl"));
  EXPECT_EQ(colours_and_values(selects), (std::vector<std::string>{"Green Ana: first day", "Green Ana: second"}));
  EXPECT_EQ(selects[0].at, "00:00:00:00");
  // Timecodes are zero-padded text of one length, so comparing them as strings orders them by
  // time.
  EXPECT_LT(selects[0].at, selects[1].at);
  EXPECT_NE(file_named(files, "Selects_markers.edl")->find("TITLE: Selects - All Subjects\n"), std::string::npos);

  const auto bites = markers_of(*file_named(files, "Soundbites_markers.edl"));
  EXPECT_EQ(colours_and_values(bites), (std::vector<std::string>{"Green Ana: Answer number 0 ends here."}));

  // Subjects A, A, B, A mark A, B, A where the subject changes.
  const auto childhood = markers_of(*file_named(files, "Concept_Childhood_markers.edl"));
  EXPECT_EQ(colours_and_values(childhood), (std::vector<std::string>{"Yellow Ana", "Yellow Ben", "Yellow Ana"}));
  EXPECT_TRUE(childhood[0].at < childhood[1].at && childhood[1].at < childhood[2].at);

  // An anchor card whose rows all fail marks nothing; the first piece of a card marks its title.
  EXPECT_EQ(colours_and_values(markers_of(*file_named(files, "Anchors_markers.edl"))),
            (std::vector<std::string>{"Blue Home", "Yellow Ben", "Yellow Ana"}));
  EXPECT_EQ(colours_and_values(markers_of(*file_named(files, "OutsideBrief_markers.edl"))),
            (std::vector<std::string>{"Red Ben: the weather"}));

  // A row carried by two cards plays once, under the first; Outside the Brief comes last.
  EXPECT_EQ(colours_and_values(markers_of(*file_named(files, "FullStory_markers.edl"))),
            (std::vector<std::string>{"Blue Childhood", "Blue Home", "Blue Outside"}));

  // Ana's interview in spoken order, marked where the first card carrying a segment changes; the
  // Selects card holds copies of other cards' segments and names none.
  EXPECT_EQ(colours_and_values(markers_of(*file_named(files, "Subject_Ana_markers.edl"))),
            (std::vector<std::string>{"Blue Childhood", "Blue Home"}));
  // In the check above, segments 0, 1 and 3 belong to Childhood and 4 to Home. Segment 2 names no
  // card, yet it does not end Childhood, so segment 3 adds no second marker.
  EXPECT_NE(file_named(files, "Subject_Ana_markers.edl")->find("TITLE: Ana - Full Interview\n"), std::string::npos);
  EXPECT_NE(x.log.find("[diag] Selects EDL: 2 markers\n"), std::string::npos) << x.log;
  EXPECT_NE(x.log.find("[diag] Per-concept EDL 'Childhood': 3 markers\n"), std::string::npos) << x.log;
}

TEST(MarkerEdlExport, SwitchesAndScriptedExportsLeaveTheCardFilesOut) {
  CardExport x;
  x.cards = {card("hero-quotes", "Hero", {card_row("g-ana", 0, 0)}), card("c-1", "One", {card_row("g-ben", 1, 1)}),
             card("outside-the-brief", "Outside", {})};
  // What stays on are the concept and Full Interview files. The Outside card has no rows, so it
  // yields no file even though its switch is untouched.
  x.flags.include_hero = x.flags.include_full_story = x.flags.include_transcripts = false;
  std::vector<std::string> notes;
  std::vector<std::string> names;
  for (const auto& f : x.run(notes)) names.push_back(f.first);
  // Ana's one segment is on the Selects card alone: her Full Interview names no card.
  EXPECT_EQ(names, (std::vector<std::string>{"Concept_One_markers.edl", "Subject_Ben_markers.edl"}));
  // The concept and Full Interview timelines share a switch: without it no file names them.
  x.flags.include_tobrels = false;
  EXPECT_TRUE(x.run(notes).empty());

  // A group with a script id makes the export scripted: no card file, whatever the switches say.
  x.flags = SectionFlags{};
  // One such group is enough: Ben has no script id, yet the files for his card rows go as well.
  x.groups[0].script_id = "s1";
  names.clear();
  for (const auto& f : x.run(notes)) names.push_back(f.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Transcript_Ana_markers.edl", "Transcript_Ben_markers.edl"}));
}

TEST(MarkerEdlExport, FileStemsOfLongAndForeignNames) {
  CardExport x;
  x.groups[1].subject_name = "\xE5\xA4\xA7\xE5\xB1\xB1";
  // The fixture registered its groups before the rename, so the state is made again from the
  // changed list.
  x.state = register_group_assets(x.groups, 25.0);
  // The title is cut to 50 characters before the prefix and suffix are added. No row belongs to
  // Ana, so she gets no subject file.
  x.cards = {card("c-long", std::string(80, 'a'), {card_row("g-ben", 1, 1)})};
  x.flags.include_transcripts = x.flags.include_full_story = false;
  std::vector<std::string> notes;
  std::vector<std::string> names;
  for (const auto& f : x.run(notes)) names.push_back(f.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Concept_" + std::string(50, 'a') + "_markers.edl",
                                             "Subject_untitled_markers.edl"}));
}

// The subject file marks its Full Interview timeline, which leaves out what the editor struck and
// the off-interview talk no card carries; a file built from the card rows alone would mark both.
TEST(MarkerEdlExport, SubjectFileMarksItsFullInterview) {
  CardExport x;
  x.groups.pop_back();
  x.groups[0].analysis->raw->segments[5].off_interview = true;
  x.state = register_group_assets(x.groups, 25.0);
  x.cards = {card("c-child", "Childhood", {card_row("g-ana", 2, 2)}),
             card("c-home", "Home", {card_row("g-ana", 3, 3), card_row("g-ana", 4, 4)}),
             card("c-talk", "Talk", {card_row("g-ana", 5, 5)})};
  x.cards[2].entries[0].off_interview_demoted = true;
  x.excluded = {{"g-ana", 3, 3, "c-home"}};
  x.flags.include_transcripts = false;
  std::vector<std::string> notes;
  const auto files = x.run(notes);
  const std::string* ana = file_named(files, "Subject_Ana_markers.edl");
  // A fatal check, because the pointer is dereferenced further down.
  ASSERT_NE(ana, nullptr);

  std::vector<const ExportCard*> ordered;
  for (const auto& c : x.cards) ordered.push_back(&c);
  std::vector<std::string> scratch;
  // The expected markers come from the timeline builder itself, given the same inputs, so the file
  // is held to the timeline frame by frame and not to copied timecodes.
  const auto timeline = build_full_interview_stringout(
      x.groups[0], x.cards, ordered, {x.groups, x.excluded, x.subject_order, x.state, scratch}, 0);
  ASSERT_TRUE(timeline);
  std::vector<Marker> want;
  // The builder reports frames. They are turned into text at 25 fps, the rate the groups were
  // registered with.
  for (const auto& m : timeline->markers) want.push_back({format_frames_timecode(m.start_frames, 25.0), "Blue", m.value});
  EXPECT_EQ(markers_of(*ana), want);
  EXPECT_EQ(colours_and_values(want), (std::vector<std::string>{"Blue Childhood", "Blue Home"}));
  // Lines 0 and 1 play before the first card marker; the struck line 3 and the off-interview
  // line 5 do not play at all.
  EXPECT_EQ(timeline->clips.size(), 6u);
}

TEST(MarkerEdlExport, ScriptedTiersOfTheScriptsThatShip) {
  std::vector<ExportGroup> groups{subject("Kit", 0)};
  groups[0].script_id = "s12";
  ExportTimelineState state;
  state.default_rate = 25.0;
  SectionFlags flags;
  flags.include_transcripts = false;
  ScriptRecord kitchen, empty, doc;
  kitchen.id = "s12";
  empty.id = "s13";
  doc.id = "doc:7";
  doc.source = "document";
  const std::vector<ScriptRecord> scripts{kitchen, empty, doc};
  // The scripted pass is handed in as a callable, so this stub with fixed layouts decides what
  // each script yields and no real takes are needed.
  const auto pass = [](ScriptPassContext&, const ScriptRecord& script) {
    ScriptStringouts out;
    out.script_id = script.id;
    // The position is a frame number: at 25 fps, 25 is read back as 00:00:01:00 and 50 as
    // 00:00:02:00.
    const auto tier = [](int64_t at, std::string value, uint8_t kind) {
      return PieceLayout{{StringoutClip{}}, {StringoutMarker{std::move(value), "", at, 1, kind}}};
    };
    if (script.id == "s12") {
      out.label = "Kitchen \xC2\xB7 12";
      out.takes = tier(0, "12A-3 \xE2\x98\x85", k_kind_circled);
      out.takes.markers.push_back({"12A-4", "", 50, 1, k_kind_plain});
      out.lines = tier(25, "Line 1", k_kind_plain);
    } else if (script.id == "doc:7") {
      out.label = "Pages";
      out.performance = tier(0, "Read 1", k_kind_plain);
    } else {
      out.label = "Nothing";
    }
    return out;
  };
  ExtractedTrackMap tracks;
  const MarkerScriptInputs script_inputs{scripts, tracks, nullptr, pass};
  std::vector<std::string> notes;
  testing::internal::CaptureStderr();
  // The scripted pass answers only for scripts some group performs: give the document script a file that heard it.
  groups[0].files.push_back({});
  groups[0].files[0].doc_scripts.push_back({"doc:7", 3, 9});
  const auto files = generate_resolve_marker_files({groups, flags, state, nullptr, nullptr, &script_inputs}, notes);
  testing::internal::GetCapturedStderr();

  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.first);
  // Files follow the order of the scripts, and within a script Takes comes before Lines. No group
  // performs "s13" and its result holds no tier, so "Nothing" names no file.
  EXPECT_EQ(names, (std::vector<std::string>{"Takes_Kitchen___12_markers.edl", "Lines_Kitchen___12_markers.edl",
                                             "Performance_Pages_markers.edl"}));
  const std::string& takes = files[0].second;
  EXPECT_EQ(takes.substr(0, takes.find('\n')), "TITLE: Kitchen   12 - Takes");
  // The star of the circled take is written as (C). A plain marker is Cyan among the takes but
  // Blue among the lines below, so the colour depends on the tier as well as the kind.
  EXPECT_EQ(markers_of(takes), (std::vector<Marker>{{"00:00:00:00", "Yellow", "12A-3 (C)"}, {"00:00:02:00", "Cyan", "12A-4"}}));
  EXPECT_EQ(markers_of(files[1].second), (std::vector<Marker>{{"00:00:01:00", "Blue", "Line 1"}}));

  // Without the scripts switch no tier ships.
  flags.include_scripts = false;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(generate_resolve_marker_files({groups, flags, state, nullptr, nullptr, &script_inputs}, notes).empty());
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace tobrel::export_
