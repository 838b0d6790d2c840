/*
 * Checks the plain text of the export report, and the functions that work out which timelines it
 * counts. The tests fill the inputs, write the report, and compare either one section through
 * section_lines or a longer stretch found in the text. The counts have two sources: a list made
 * from groups, cards, flags and scripts, or the timelines found in the written document. Wording,
 * spacing and order are compared exactly, so a change to a sentence in the report needs the same
 * change here.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "common/test_support.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/reports/export_report.hpp"
#include "export/reports/script_report.hpp"
#include "export/reports/written_sections.hpp"
#include "export/support/report_text_support.hpp"

namespace tobrel::export_ {
namespace {

// Takes a string because the rule characters are three bytes each in UTF-8 and do not fit a char.
// The rule is 49 characters wide, which is 147 bytes.
std::string rule(const char* c) {
  std::string out;
  for (int i = 0; i < 49; ++i) out += c;
  return out + "\n";
}

// A fixed date keeps the text the same on every run. The other inputs stay at their defaults,
// which include diagnostics that were not kept.
ExportRecordInputs dated() {
  ExportRecordInputs in;
  in.date = "2026-12-16";
  return in;
}

// The script id decides the kind of export in these tests: without one the groups make an
// interview export, with one a scripted export.
ExportGroup group(std::string id, std::string subject, std::optional<std::string> script = std::nullopt) {
  ExportGroup g;
  g.id = std::move(id);
  g.subject_name = std::move(subject);
  g.script_id = std::move(script);
  return g;
}

TEST(ExportReport, EmptyExportWholeText) {
  const std::string light = rule("─");
  // With no input at all the main sections still appear, each with a sentence that says there is
  // nothing, so a reader can tell "none" from "left out".
  EXPECT_EQ(write_export_report(dated()),
            "TOBREL EXPORT REPORT\n" + rule("═") + "Generated: 2026-12-16\n\n" + "WHAT SHIPPED\n" + light +
                "     0  timelines in all, in Final Cut Pro, DaVinci Resolve and Premiere Pro alike\n\n"
                "LOOK AT THESE\n" + light +
                "  Nothing. No camera holes, no clip running past its file, nothing kept\n  against the rule.\n\n"
                "MARKERS\n" + light + "  Nothing is marked on the timelines.\n\n"
                "WHERE THE DIAGNOSTICS ARE\n" + light +
                "  The full record of this export could not be kept on this computer. Everything\n"
                "  above still shipped.\n\n" +
                rule("═") + "End of export report\n");

  // Only this flag differs from the inputs above, so the changed paragraph depends on it alone.
  auto kept = dated();
  kept.diagnostics_kept = true;
  EXPECT_EQ(section_lines(write_export_report(kept), "WHERE THE DIAGNOSTICS ARE"),
            (std::vector<std::string>{
                "  The sealed diagnostics stay on the computer that made this export; Send to support, on the",
                "  Export tab once the export is done, sends them to Tobrel support."}));
}

TEST(ExportReport, WhatShipped) {
  auto in = dated();
  in.sections = SectionFlags{};
  // With these four off and no cards, Sync is the one section left, so its count equals the total.
  in.sections.include_tobrels = in.sections.include_transcripts = in.sections.include_full_story =
      in.sections.include_anchors = false;
  // Counts are set in a column four wide after the two-space indent, as the 0 of the empty report
  // shows. 10000 has five digits and pushes its line one place to the right instead of being cut.
  // It gets no thousands separator, unlike the marker count.
  for (int i = 0; i < 10000; ++i) in.groups.push_back(group("g" + std::to_string(i), "S"));
  // A count above zero brings in the two lines about _AudioTracks.
  in.extracted_track_count = 2;
  EXPECT_EQ(section_lines(write_export_report(in), "WHAT SHIPPED"),
            (std::vector<std::string>{
                "  10000  Sync",
                "  10000  timelines in all, in Final Cut Pro, DaVinci Resolve and Premiere Pro alike",
                "  The three project files point at _AudioTracks/ by its full path. Keep this folder where it",
                "  was written, or relink _AudioTracks after moving it."}));

  // An interview export with cards: its sections in order.
  ReportCards cards;
  // The third field is the kind that decides the section, the fourth holds the rows. A card
  // without rows adds nothing to the list: d-2 is empty, so Discovery counts 1 and not 2.
  cards.cards = {
      {"hero-quotes", "Hero", "hero", {}},
      {"anchor-1", "Trust", "anchor", {make_line_range_row("g1", 1, 2, std::nullopt)}},
      {"q-1", "Why film?", "question", {make_line_range_row("g1", 3, 4, std::nullopt)}},
      {"d-1", "Found", "discovery", {make_line_range_row("g1", 5, 6, std::nullopt)}},
      {"d-2", "Empty", "discovery", {}},
      {"outside-the-brief", "Outside", "outside", {}},
  };
  cards.brief_questions = {"Why film?"};
  cards.thematic_anchors = {"Trust"};
  const std::vector<ExportGroup> two = {group("g1", "Ann"), group("g2", "Ben")};
  // Sync, Full Interview and Full Transcript count 2 because there are two groups. The anchor card
  // appears as Theme, and the empty outside card gets no section.
  EXPECT_EQ(list_report_sections(two, cards, SectionFlags{}, std::nullopt),
            (std::vector<ReportSection>{{2, "Sync"},
                                        {1, "Theme"},
                                        {1, "Question"},
                                        {1, "Discovery"},
                                        {2, "★ Selects and Soundbites"},
                                        {1, "Full Story — All Concepts"},
                                        {1, "Anchors — All Themes"},
                                        {2, "Full Interview"},
                                        {2, "Full Transcript"}}));

  // A scripted export counts take tiers over scripts of logged slates and lists document scripts.
  ScriptStringouts slate, doc;
  slate.script_id = "s1";
  slate.take_stringout = true;
  // Tiers are counted by script, not by clip: three clips here still make one Takes timeline.
  slate.takes.clips.resize(3);
  slate.circled.clips.resize(1);
  doc.script_id = "doc:1";
  doc.take_stringout = true;
  doc.label = "Promo";
  // The clip in takes gives no Takes line for a document script; its Lines tier is listed under
  // its own label.
  doc.takes.clips.resize(1);
  doc.lines.clips.resize(2);
  const std::vector<ExportGroup> scripted = {group("g1", "Ann", "s1")};
  // The same cards are passed again, but the group has a script, so none of the card sections
  // appear.
  EXPECT_EQ(list_report_sections(scripted, cards, SectionFlags{}, std::vector{slate, doc}),
            (std::vector<ReportSection>{
                {1, "Sync"}, {1, "— Takes"}, {1, "— Circled"}, {1, "Full Transcript"}, {1, "Promo — Lines"}}));
}

// The page is told which timelines each script ships by the script report; the report counts the
// same tiers of the same results.
TEST(ExportReport, TheScriptReportNamesTheTimelinesTheReportCounts) {
  // The numbers are clip counts for each tier. The clips themselves stay empty records, because
  // here it matters only whether a tier has any.
  const auto result = [](std::string id, std::string label, size_t takes, size_t circled, size_t perf, size_t lines) {
    ScriptStringouts s;
    s.script_id = std::move(id);
    s.label = std::move(label);
    s.take_stringout = true;
    s.takes.clips.resize(takes);
    s.circled.clips.resize(circled);
    s.performance.clips.resize(perf);
    s.lines.clips.resize(lines);
    return s;
  };
  // The four numbers are takes, circled, performance and lines, in that order.
  const std::vector<ScriptStringouts> results = {
      result("s1", "Harbour · 101", 2, 1, 3, 4), result("s2", "Pier · 102", 1, 0, 1, 0),
      // Performance without a Takes tier ships nothing; nor does a script nobody read.
      result("s3", "Unrolled", 0, 0, 1, 1), result("doc:1", "Nuit au port – «Kai» & co", 1, 0, 1, 2),
      result("doc:2", "Inès “Bébé” D’Arcy-Lefèvre", 0, 0, 0, 0)};
  const ExportTimelineState media = new_export_context();
  const ScriptReport report = write_script_report(results, {}, {}, media, {}, {}, {}, false);
  // Flattened to label and timelines so that one comparison covers the order of the scripts as
  // well as their tiers.
  std::vector<std::pair<std::string, std::vector<std::string>>> named;
  for (const auto& e : report.scripts) named.emplace_back(e.label, e.timelines);
  using Named = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // Pier has no circled takes and no lines, so two names remain. The document script has a clip in
  // takes, yet Takes is not among its timelines. A script that ships nothing keeps its place with
  // an empty list.
  EXPECT_EQ(named, (Named{{"Harbour · 101", {"Takes", "Circled", "Performance", "Lines"}},
                          {"Pier · 102", {"Takes", "Performance"}},
                          {"Unrolled", {}},
                          {"Nuit au port – «Kai» & co", {"Performance", "Lines"}},
                          {"Inès “Bébé” D’Arcy-Lefèvre", {}}}));
  const std::vector<ExportGroup> groups = {group("g1", "Ann", "s1"), group("g2", "Ben", "s2")};
  // Adds up the names above: Takes is 2 from Harbour and Pier, and Performance is 2 and not 3
  // because Unrolled ships none. Document scripts are not summed into those lines; each of their
  // tiers gets its own line with the label in front.
  EXPECT_EQ(list_report_sections(groups, ReportCards{}, SectionFlags{}, results),
            (std::vector<ReportSection>{{2, "Sync"},
                                        {2, "— Takes"},
                                        {1, "— Circled"},
                                        {2, "— Performance"},
                                        {1, "— Lines"},
                                        {2, "Full Transcript"},
                                        {1, "Nuit au port – «Kai» & co — Performance"},
                                        {1, "Nuit au port – «Kai» & co — Lines"}}));
}

TEST(ExportReport, LookAtThese) {
  auto in = dated();
  // The report recognizes these messages by their wording, so the phrases in capitals and the
  // dashes matter.
  in.messages = {
      "A001_C002: 1.25 s of this moment at 12.500 s MISSING FROM THE CLIP — camera stopped; ships as 2 pieces",
      "A001_C004: 0.50 s of this moment at 90.000 s MISSING FROM THE CLIP — at the clip's end; ships as 1 piece",
      "A003: the clip runs past the end of \"A003.mov\" — the last 2.0 s is MISSING FROM THE CLIP",
      "MISSING FROM THE CLIP in the second group",
      "INFO — MISSING FROM THE CLIP is only a note here",
      "INFO — Q3: KEPT a 0.8 s interjection at 41.2 s (answer goes on)",
      "INFO — Q4: KEPT a 0.5 s interjection at 50 s, region at 49 s",
  };
  // Seven messages give five lines. The INFO message that merely mentions a missing piece is left
  // out, and so is Q4, whose text ends with a region and not with the note that the answer goes
  // on. A message without the known details is passed on whole, as in the fourth line. Times lose
  // their decimals: 12.500 s shows as 12 s and 41.2 s as 41 s.
  EXPECT_EQ(section_lines(write_export_report(in), "LOOK AT THESE"),
            (std::vector<std::string>{
                "  A001_C002 — 1.25 s of this moment was never recorded, at 12 s — the clip ships as 2 pieces around "
                "the hole",
                "  A001_C004 — 0.50 s of this moment was never recorded, at 90 s — the clip ships as 1 piece around the "
                "hole",
                "  A003 — the clip runs past the end of “A003.mov” — the last 2.0 s never made it",
                "  MISSING FROM THE CLIP in the second group",
                "  Q3 — a 0.8 s interjection was KEPT against the rule, at 41 s — cutting it would have taken the "
                "answer with it"}));
}

TEST(ExportReport, SuggestedCutsAndCrewTalk) {
  auto in = dated();
  // Order matters: an indented item belongs to the last SUGGESTED CUTS heading before it. The
  // first item has no heading before it.
  in.messages = {
      "INFO —   stray item before any block",
      "INFO — SUGGESTED CUTS — production talk: 2 stretches of crew talk",
      "INFO —   Ann 00:01:02 — \"let's go again\"",
      "INFO — 3 stretches of crew talk are marked",
      "INFO — SUGGESTED CUTS: 1 long pause",
      "INFO —   Ben 00:03:00 — 4.2 s pause (−50 dB)",
      "INFO — 1 stretch of crew talk is marked on the timelines",
  };
  const std::string report = write_export_report(in);
  // section_lines stops at the first empty line, so it returns the summary and not the items. The
  // longer search below covers those.
  EXPECT_EQ(section_lines(report, "SUGGESTED CUTS — production talk"),
            (std::vector<std::string>{"  2 stretches of crew talk"}));
  const std::string light = rule("─");
  // The level in brackets after the pause is dropped from the item, and the summary is cut from
  // the heading's message and put under the rule.
  EXPECT_NE(report.find("SUGGESTED CUTS — production talk\n" + light +
                        "  2 stretches of crew talk\n\n  Ann 00:01:02 — \"let's go again\"\n\n"
                        "SUGGESTED CUTS — pauses\n" + light + "  1 long pause\n\n  Ben 00:03:00 — 4.2 s pause\n\n"
                        "MARKERS\n"),
            std::string::npos)
      << report;
  // Of the two messages about marked crew talk, the one that ends in "on the timelines" is the one
  // shown here.
  EXPECT_EQ(section_lines(report, "MARKERS"),
            (std::vector<std::string>{"  1 stretch of crew talk is marked on the timelines"}));
  EXPECT_EQ(report.find("stray item"), std::string::npos);

  std::string none;
  // With neither a summary nor items, nothing is appended, not even the heading and its rule.
  write_suggested_cuts_block(none, "SUGGESTED CUTS — pauses", std::nullopt, {});
  EXPECT_EQ(none, "");
}

TEST(ExportReport, MarkerSentenceWraps) {
  auto in = dated();
  in.groups = {group("g1", "Ann", "s1")};
  // Large enough to need two separators, which also helps make the sentence too long for one line.
  in.marker_count = 1234567;
  ScriptStringouts slate;
  slate.script_id = "s1";
  slate.take_stringout = true;
  slate.takes.clips.resize(1);
  slate.circled.clips.resize(1);
  in.scripts = std::vector{slate};
  const auto lines = section_lines(write_export_report(in), "MARKERS");
  std::string joined;
  // Drops one of the two indent spaces and keeps the other as the space between words across a
  // line break. That is why the joined text starts with a space.
  for (const auto& l : lines) joined += l.substr(1);
  EXPECT_EQ(joined,
            " 1,234,567 markers on the timelines — take and line markers on the stringouts, one marker per "
            "transcript line on each Full Transcript. A circled take is a to-do marker in Final Cut and Yellow in "
            "Resolve.");
  // Without a second line the checks on wrapping would prove nothing.
  ASSERT_GT(lines.size(), 1u);

  test::TempDir dir;
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  test::write_text(dir / "markers.txt", text);
  // Characters, not bytes: continuation bytes are dropped before measuring.
  EXPECT_EQ(test::sh("awk '{ s = $0; gsub(/[\\200-\\277]/, \"\", s); if (length(s) > 90 || substr($0, 1, 2) != \"  \" "
                     "|| substr($0, 3, 1) == \" \") bad++ } END { exit bad > 0 }' " +
                     (dir / "markers.txt").string()),
            0);

  // Without a take tier or transcripts: the count alone.
  in.scripts = std::vector<ScriptStringouts>{};
  // The group still names a script, but there is no result with a take tier, so neither
  // explanation after the dash has anything to describe.
  in.sections.include_transcripts = false;
  in.marker_count = 3;
  EXPECT_EQ(section_lines(write_export_report(in), "MARKERS"),
            (std::vector<std::string>{"  3 markers on the timelines."}));
}

TEST(ExportReport, ConceptsAndSelects) {
  auto in = dated();
  in.groups = {group("g1", "Ann"), group("g2", "Ben")};
  CardEntry bite = make_line_range_row("g1", 4, 6, std::nullopt);
  // The speaker marks in front and the space at the end are expected to be gone from the quote in
  // the report.
  bite.soundbite_text = ">> We kept going. ";
  bite.soundbite_start = 10;
  bite.soundbite_end = 12;
  bite.select_start = 10;
  bite.select_end = 12;
  // Has a select range but no soundbite text, so it counts as a select and not as a soundbite.
  CardEntry plain = make_line_range_row("g2", 8, 9, std::nullopt);
  plain.select_start = 20;
  plain.select_end = 25;
  in.cards.cards = {
      {"hero-quotes", "Hero", "hero", {bite, plain}},
      {"anchor-1", "Trust", "anchor", {make_line_range_row("g1", 4, 6, std::nullopt)}},
      {"outside-the-brief", "Outside", "outside", {}},
  };
  const std::string report = write_export_report(in);
  // Runs on to the next heading so that the empty lines between the blocks are checked too. The
  // empty outside card is still listed here, with the reason why it has no timeline.
  const std::string expected =
      "  The concepts\n"
      "    Hero — 2 segments\n"
      "    Trust — 1 segment\n"
      "    ✦ Outside the Brief — 0 segments — no timeline: nothing was found outside the brief\n"
      "\n"
      "  ★ Selects — 2 selects · 1 soundbite\n"
      "\n"
      "    1. Ann — Trust\n"
      "       \"We kept going.\"\n"
      "\n"
      "    2. Ben — (no concept card)\n"
      "       (no soundbite text)\n"
      "\n"
      "LOOK AT THESE\n";
  EXPECT_NE(report.find(expected), std::string::npos) << report;

  // A scripted export shows neither block, whatever its cards.
  in.groups[0].script_id = "s1";
  const std::string scripted = write_export_report(in);
  EXPECT_EQ(scripted.find("The concepts"), std::string::npos);
  EXPECT_EQ(scripted.find("★ Selects"), std::string::npos);
}

TEST(ExportReport, ReadsOfDocumentScripts) {
  auto in = dated();
  in.sections.include_sync = in.sections.include_transcripts = false;
  in.groups = {group("g1", "Ann", "doc:a")};
  // Reads heard in the audio and reads matched in the transcript are counted apart, because the
  // sentence names whichever of the two is above zero.
  const auto doc = [](std::string id, std::string title, size_t heard, size_t matched, std::string file) {
    ScriptStringouts s;
    s.script_id = std::move(id);
    s.title = std::move(title);
    s.document_counts.rolls_heard = heard;
    s.document_counts.rolls_matched = matched;
    s.document_filename = std::move(file);
    return s;
  };
  auto a = doc("doc:a", "Boat", 2, 1, "boat.docx");
  a.shared_line_notes = {{"Quay", 2}};
  a.document_counts.confirmed_line_reads = 1;
  auto b = doc("doc:b", "Quay", 1, 1, "boat.docx");  // same place and document: said once
  auto c = doc("doc:c", "Dawn", 1, 0, "");
  auto d = doc("doc:d", "Noon", 0, 3, "noon.pdf");
  // Has a document but no reads of either kind, so it gives no sentence.
  auto silent = doc("doc:e", "Dusk", 0, 0, "dusk.pdf");
  ScriptStringouts slate;
  slate.script_id = "s1";
  slate.document_counts.rolls_heard = 1;  // never read for a slate script
  in.scripts = std::vector{a, b, c, d, silent, slate};
  const std::string report = write_export_report(in);
  // One sentence per distinct pair of place and document: a and b share theirs, c has no document
  // to name, and d was found in the transcript alone. The notes about shared and confirmed lines
  // follow after all of these, each with the title of its script.
  EXPECT_NE(report.find("Premiere Pro alike\n\n"
                        "  Reads were found in the audio and in the transcript against boat.docx.\n"
                        "  Reads were found in the audio.\n"
                        "  Reads were found in the transcript against noon.pdf.\n"
                        "  Boat: 2 reads of lines shared with 'Quay' were given to 'Quay'.\n"
                        "  Boat: 1 line taken from the transcript where the audio decode missed it.\n"
                        "\nLOOK AT THESE\n"),
            std::string::npos)
      << report;

  // Nothing to say: no empty line of its own.
  in.scripts = std::vector{silent, slate};
  // The total is followed by exactly one empty line, so a block without sentences leaves no gap
  // behind.
  EXPECT_NE(write_export_report(in).find("Premiere Pro alike\n\nLOOK AT THESE\n"), std::string::npos);
}

}  // namespace
}  // namespace tobrel::export_

namespace tobrel::export_ {
namespace {

TEST(ExportReport, MarkersOfAnInterviewExportAreCounted) {
  auto in = dated();
  in.groups = {group("g1", "Ann")};
  // Gives the report the sections as they were written, instead of leaving it to work them out
  // from the groups and flags.
  in.written_sections = std::vector<ReportSection>{{1, "Sync"}, {1, "Full Transcript"}};
  in.marker_count = 36;
  EXPECT_EQ(section_lines(write_export_report(in), "MARKERS"),
            (std::vector<std::string>{
                "  36 markers on the timelines — one marker per transcript line on each Full Transcript."}));
  // The crew-talk note says what the Purple ones are; the count still covers them all.
  in.messages = {"INFO — 2 stretches of crew talk are marked on the timelines"};
  // The group and the flags are the same as before. Taking Full Transcript out of the written list
  // is enough to remove the explanation after the count.
  in.written_sections = std::vector<ReportSection>{{1, "Sync"}};
  in.marker_count = 2;
  EXPECT_EQ(section_lines(write_export_report(in), "MARKERS"),
            (std::vector<std::string>{"  2 stretches of crew talk are marked on the timelines",
                                      "  2 markers on the timelines."}));
}

TEST(ExportReport, WhatShippedIsWhatTheDocumentHolds) {
  // Holds both forms of a project, self-closing and with an end tag, and names with an escaped
  // ampersand, so the reader has to handle each of them.
  const std::string fcpxml =
      "<fcpxml><library>\n"
      "<event name=\"_SYNC TIMELINES\"><project name=\"Ann — Sync\"></project></event>\n"
      "<event name=\"_TOBREL\">"
      "<project name=\"★ Selects — All Subjects\"/>"
      "<project name=\"Trust &amp; Doubt — All Subjects\"></project>"
      "<project name=\"Trust &amp; Doubt — B-roll\"></project>"
      "<project name=\"Ann — Full Interview\"></project></event>\n"
      "<event name=\"_ANCHORS\"><project name=\"Home — All Subjects\"></project></event>\n"
      "<event name=\"_TRANSCRIPTS\"><project name=\"Ann — Full Transcript\"></project>"
      "<project name=\"Ben — Full Transcript\"></project></event>\n"
      "</library></fcpxml>\n";
  const auto timelines = written_timelines(fcpxml);
  ASSERT_EQ(timelines.size(), 8u);
  // Timelines come in document order, each with the event around it, and the name is unescaped:
  // &amp; in the text is & here.
  EXPECT_EQ(timelines[2], (WrittenTimeline{"_TOBREL", "Trust & Doubt — All Subjects"}));
  // These are the counts expected before writing, some of them higher than what the document above
  // holds.
  const std::vector<ReportSection> listed = {
      {2, "Sync"},          {1, "Theme"},  {2, "Discovery"}, {2, "★ Selects and Soundbites"}, {1, "Anchors — All Themes"},
      {1, "Full Story — All Concepts"},     {2, "Full Interview"}, {2, "Full Transcript"}, {1, "— Takes"}};
  // The written document corrects the counts: Sync goes from 2 to 1 because one Sync project
  // exists, and Full Transcript stays at 2. Full Story and Anchors have no project of their own
  // and drop out. The take tier passes through with its count unchanged, although the document has
  // no project of that name.
  EXPECT_EQ(sections_as_written(listed, timelines, {"Trust & Doubt — B-roll"}),
            (std::vector<ReportSection>{{1, "Sync"},
                                        {1, "Theme"},
                                        {1, "Discovery"},
                                        {1, "★ Selects and Soundbites"},
                                        {1, "Full Interview"},
                                        {2, "Full Transcript"},
                                        {1, "— Takes"}}));
}

}  // namespace
}  // namespace tobrel::export_
