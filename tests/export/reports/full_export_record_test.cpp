/*
 * Pins the text that write_full_export_record builds from an ExportRecordInputs. One test compares
 * the whole record of an empty interview export; the others fill in groups, refusals, messages,
 * cards or scripts and read back single sections with section_lines or find. Each test starts from
 * the same dated inputs and keeps changing them, so an assertion speaks for the inputs as they
 * stood when its record was written. No media is opened: paths such as /m/a.mov are only compared
 * and printed.
 */
#include <gtest/gtest.h>

#include "export/stringouts/card_rows.hpp"
#include "export/reports/full_export_record.hpp"
#include "export/support/report_text_support.hpp"

namespace tobrel::export_ {
namespace {

// The fixed date keeps the "Generated:" line the same on every run; everything else stays at its
// default.
ExportRecordInputs dated() {
  ExportRecordInputs in;
  in.date = "2026-12-16";
  return in;
}

// Takes a string, not a char, because the rule characters "─" and "═" are several bytes long in
// UTF-8. The rule is 49 of them and a line break.
std::string rule(const char* c) {
  std::string out;
  for (int i = 0; i < 49; ++i) out += c;
  return out + "\n";
}

// Compares the whole text, so a changed blank line or a reordered section fails here. The sections
// expected here keep their heading when there is nothing to report, while "REFUSED AT SYNC" and
// "BWF TRACK EXTRACTION" are absent altogether. The 24 frames are the default handle length, as
// dated() sets none.
TEST(FullExportRecord, EmptyInterviewExportWholeText) {
  const std::string l = rule("─");
  EXPECT_EQ(write_full_export_record(dated()),
            "TOBREL EXPORT REPORT\n" + rule("═") + "Generated: 2026-12-16\n\n" +
                "INTERVIEWS INCLUDED\n" + l + "\n" +
                "CONCEPTS EXPORTED\n" + l + "\n" +
                "SELECTS\n" + l + "  0 selects · 0 soundbites\n\n" +
                "BOUNDARY ADJUSTMENTS (informational)\n" + l + "  None — every clip boundary already sat on speech\n\n" +
                "PARITY AUDIT\n" + l +
                "  Every delivered clip, checked against what the card promised: does it\n"
                "  carry its own words, does it stop clear of the next one, how much of it\n"
                "  is the interviewer, and what the AUDIO measures at the cut. The audit\n"
                "  reads — it never moves a boundary, so nothing here has been \"fixed\".\n\n"
                "  No parity findings — every delivered clip carries its promise.\n\n" +
                "SHORT HANDLE WARNINGS\n" + l + "  None — all handles are full (24 frames)\n\n" +
                "COVERAGE GAPS\n" + l +
                "  This section reports BRIEF QUESTIONS no subject answered. It has never\n"
                "  described the footage. Gaps in COVERAGE — a moment no file was rolling\n"
                "  for — are named per clip in WARNINGS below (\"NO FILE WAS ROLLING\" /\n"
                "  \"MISSING FROM THE CLIP\"), and the pieces either side of them in NOTES.\n\n"
                "  No unanswered brief questions\n\n" +
                "EXCLUDED SEGMENTS\n" + l + "  None\n\n" +
                "WARNINGS\n" + l + "  Every warning the export dialog showed, in the same order.\n\n  None\n\n" +
                "NOTES · 0 — nothing is wrong\n" + l +
                "  The exporter narrating its own decisions — every note the dialog\n"
                "  showed, including the ones the curated sections above summarise.\n\n  None\n\n" +
                rule("═") + "End of export report\n");
}

TEST(FullExportRecord, RefusalsAndTracks) {
  auto in = dated();
  // The second group's file is the one the first group refused, which is how the record can say
  // where it went. The blank subject and the empty label of the third group try the fallbacks for
  // names.
  in.groups = {record_group("g1", "Ann", "A", {"/m/a.mov"}), record_group("g2", "  ", "B", {"/m/moved.wav"}),
               record_group("g3", "Cy", "")};
  in.groups[0].refusals = {sync_refusal("/m/moved.wav", "moved.wav")};
  // No group holds lost.wav, so it is reported as unplaced. Its group has no label, so the line
  // says "was Cy", the subject, where the first refusal says "was A".
  in.groups[2].refusals = {sync_refusal("/m/lost.wav", "lost.wav")};
  in.extracted_track_count = 1;
  const std::string record = write_full_export_record(in);
  EXPECT_EQ(section_lines(record, "REFUSED AT SYNC"),
            (std::vector<std::string>{
                "  moved.wav — was A · audio 0.1235 below the 0.30 floor · clock disagreed by +2.3 s · would have been "
                "placed at -0.500 s (audio match) — moved to “B”",
                "  lost.wav — was Cy · audio 0.1235 below the 0.30 floor · clock disagreed by +2.3 s · would have been "
                "placed at -0.500 s (audio match) — moved to “Unplaced — needs manual sync”"}));
  EXPECT_EQ(section_lines(record, "BWF TRACK EXTRACTION"),
            (std::vector<std::string>{"  1 audio tracks extracted to _AudioTracks/"}));
  // The blank subject is printed as it stands: two spaces of indent, its own two and the one
  // before the bracket make the five ahead of "(B)".
  EXPECT_EQ(section_lines(record, "INTERVIEWS INCLUDED"),
            (std::vector<std::string>{"  Ann (A) — 1 files, 0 segments", "     (B) — 1 files, 0 segments",
                                      "  Cy () — 0 files, 0 segments"}));
}

TEST(FullExportRecord, MessagesAndAudit) {
  auto in = dated();
  // Differs from the default of 24, so the last assertion can tell that the section prints the
  // given length.
  in.handles_frames = 12;
  in.groups = {record_group("g1", "Ann", "A")};
  in.groups[0].analysis = ExportAnalysis{"complete", AnalysisRaw{}};
  // The segment answers question 1, counted from zero: "Who paid?" is covered and only "Why film?"
  // is left as a gap.
  in.groups[0].analysis->raw->segments.push_back(AnalysisSegment{{1, 2}, {1}});
  in.cards.brief_questions = {"Why film?", "Who paid?"};
  // The second entry names a group that is not in the export, so its line falls back to the raw id
  // "gone".
  in.cards.excluded = {{"g1", 3, 5, "anchor-1"}, {"gone", 7, 8, "q-1"}};
  // One message per route: a parity warning, a parity note, a short handle, a snapped boundary and
  // a skipped marker list. The "INFO — " prefix decides what counts as a note, and it is dropped
  // when the note is printed.
  in.messages = {
      "PARITY — clip 2 carries the interviewer",
      "INFO — PARITY — clip 3 measured clean",
      "A001: tail handle short by 4 frames",
      "INFO — start snapped to a word",
      "INFO — Transcript marker EDL skipped for Ann",
  };
  const std::string record = write_full_export_record(in);
  const auto parity = section_lines(record, "PARITY AUDIT");
  // The fixed paragraph, then the findings; the parity note is also under NOTES.
  ASSERT_GE(parity.size(), 4u);
  // section_lines ends at the first blank line, so the four lines are the fixed paragraph alone.
  // The findings below it have to be cut out of the record by hand.
  EXPECT_EQ(parity.size(), 4u);
  // The search text is 15 characters long, so adding 15 lands on the first finding.
  const std::string after_intro = record.substr(record.find("been \"fixed\".\n\n") + 15);
  EXPECT_EQ(after_intro.substr(0, after_intro.find("\n\n")),
            "  PARITY — clip 2 carries the interviewer\n  PARITY — clip 3 measured clean");
  // Three of the five messages carry the INFO prefix, hence the 3 in the heading. The two lines
  // counted are the section's introduction, not the notes.
  EXPECT_EQ(section_lines(record, "NOTES · 3 — nothing is wrong").size(), 2u);
  EXPECT_NE(record.find("showed, including the ones the curated sections above summarise.\n\n"
                        "  PARITY — clip 3 measured clean\n  start snapped to a word\n"
                        "  Transcript marker EDL skipped for Ann\n\n"),
            std::string::npos);
  EXPECT_EQ(section_lines(record, "SHORT HANDLE WARNINGS"),
            (std::vector<std::string>{"  A001: tail handle short by 4 frames"}));
  // The count comes from the single "start snapped" note; the marker note is likewise counted as
  // one transcript over the cap.
  EXPECT_EQ(section_lines(record, "BOUNDARY ADJUSTMENTS (informational)").front(),
            "  1 clip boundaries tightened onto speech. Nothing is missing: a start");
  EXPECT_NE(record.find("  1 transcript exceeded the 1000-marker cap and shipped without a\n"), std::string::npos);
  EXPECT_NE(record.find("\n  Ann — missing answer for: \"Why film?\"\n\n"), std::string::npos) << record;
  EXPECT_EQ(record.find("Who paid?\""), std::string::npos);
  EXPECT_EQ(section_lines(record, "EXCLUDED SEGMENTS"),
            (std::vector<std::string>{"  Ann: lines 3–5 (card: anchor-1)", "  gone: lines 7–8 (card: q-1)"}));

  // Index 2 is the short handle message. With it gone, the section falls back to its "None" line.
  in.messages.erase(in.messages.begin() + 2);
  EXPECT_EQ(section_lines(write_full_export_record(in), "SHORT HANDLE WARNINGS"),
            (std::vector<std::string>{"  None — all handles are full (12 frames)"}));
}

TEST(FullExportRecord, ScriptedExportHasNoInterviewSections) {
  auto in = dated();
  in.groups = {record_group("g1", "Ann", "A")};
  in.groups[0].script_id = "s1";
  // An empty list is still a list: scripts is set here, although it holds nothing.
  in.scripts = std::vector<ScriptStringouts>{};
  in.cards.cards = {{"hero-quotes", "Hero", "hero", {}}};
  in.messages = {"PARITY — only a warning here", "INFO — start snapped"};
  const std::string record = write_full_export_record(in);
  // The line break after "SELECTS" ties that search to a heading. Neither the hero card nor the
  // parity message may bring an interview section back.
  for (const char* heading : {"INTERVIEWS INCLUDED", "CONCEPTS EXPORTED", "SELECTS\n", "BOUNDARY ADJUSTMENTS",
                              "PARITY AUDIT", "SHORT HANDLE WARNINGS", "COVERAGE GAPS", "EXCLUDED SEGMENTS"})
    EXPECT_EQ(record.find(heading), std::string::npos) << heading;
  // The scripted sections stand where the interview ones would, WARNINGS right after them.
  EXPECT_EQ(record.find("SCRIPTS EXPORTED\n"), record.find("Generated: 2026-12-16\n\n") + 23);
  // Matching through to "WARNINGS" proves that nothing stands between the last scripted section
  // and the warnings.
  EXPECT_NE(record.find("  None — every circled read landed on its own roll\n\nWARNINGS\n"), std::string::npos);

  // Status colours come with a script of logged slates whose take string-outs are on.
  ScriptStringouts doc, slate;
  doc.script_id = "doc:1";
  doc.take_stringout = true;
  slate.script_id = "s1";
  slate.take_stringout = true;
  // A document script alone gives no colours even with its string-out on. Adding one slate script
  // with the string-out on is enough, and the same slate with it off is not.
  const std::pair<std::vector<ScriptStringouts>, bool> cases[] = {
      {{doc}, false}, {{doc, slate}, true}, {{[&] { auto off = slate; off.take_stringout = false; return off; }()}, false}};
  for (const auto& [scripts, colours] : cases) {
    in.scripts = scripts;
    EXPECT_EQ(write_full_export_record(in).find("STATUS COLOURS\n") != std::string::npos, colours) << scripts.size();
  }
}

// Each script's notes are printed after the group's refusals, in script order and unchanged but
// for the indent of two spaces. With no subject name, the refusal names the group by its label,
// 12A.
TEST(FullExportRecord, RefusedRollNotesFollowTheRefusals) {
  auto in = dated();
  in.groups = {record_group("g1", "", "12A", {"/m/a.wav"})};
  in.groups[0].script_id = "s1";
  in.groups[0].refusals = {sync_refusal("/m/b.wav", "b.wav")};
  ScriptStringouts first, second;
  first.script_id = "s1";
  first.refused_roll_notes = {"SCRIPTS — 12A take 2 — roll refused at sync (b.wav), not in this export: read 12A-2"};
  second.script_id = "s2";
  second.refused_roll_notes = {"SCRIPTS — 14 — roll refused at sync (c.wav), not in this export"};
  in.scripts = std::vector<ScriptStringouts>{first, second};
  const auto lines = section_lines(write_full_export_record(in), "REFUSED AT SYNC");
  // One refusal and one note from each of two scripts. The assertion stops the test before the
  // indexing below could run past the end.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("  b.wav — was 12A · "));
  EXPECT_EQ(lines[1], "  " + first.refused_roll_notes[0]);
  EXPECT_EQ(lines[2], "  " + second.refused_roll_notes[0]);
}

}  // namespace
}  // namespace tobrel::export_
