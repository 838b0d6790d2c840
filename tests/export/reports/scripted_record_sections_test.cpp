/*
 * Builds stringout records by hand, renders them as report text and checks wording, order, plurals
 * and rounding. One builder gives a script of logged slates, the other a script read from a
 * document, and both return a new object, so a test can change its copy freely. The first three
 * tests render whole scripts and look at the sections that result; the later ones call a single
 * append function with a small record or none. The append functions add to the string they are
 * given, so each check starts from an empty one.
 */
#include <gtest/gtest.h>

#include "export/support/report_text_support.hpp"
#include "export/reports/scripted_record_sections.hpp"

namespace tobrel::export_ {
namespace {

// A slate script of two scenes: 12A paired with one roll refused and a Performance cut, 14 not
// paired and never searched.
ScriptStringouts slate_script() {
  ScriptStringouts s;
  s.script_id = "s1";
  s.title = "Harbour";
  s.label = "Sc 12 · Harbour";
  s.take_stringout = true;
  // The sentence is printed as it stands, after a roll count made from the first two numbers: 2
  // and 1 become "2 rolls (+1 refused at sync)", while 1 and 0 for slate 14 become "1 roll" with
  // no bracket.
  s.tallies = {{"12A", "3 rolls · 3 takes logged — counts agree", 2, 1, 2, 3, 1, true},
               {"14", "1 roll · 2 takes logged — counts disagree", 1, 0, 0, 2, 1, false}};
  s.take_counts = {.takes = 2, .reads = 5, .circled = 2};
  FindAllResult found;
  found.group_name = "12A";
  found.stringout.clips.resize(2);
  found.counts.reads_placed = 2;
  found.counts.pieces_placed = 2;
  // This result has a name but no clips. It stays second in the list because EdgesOverEveryScript
  // reaches it as records[1] to give it verdicts.
  FindAllResult empty;
  empty.group_name = "14";
  s.records = {found, empty};
  s.performance.clips.resize(2);
  // The clip list and the counts below are separate fields filled by hand, so a change to one
  // needs the same change in the other.
  s.lines.clips.resize(3);
  s.lines_clip_count = 3;
  s.lines_with_clips = 2;
  s.lines_notes = {"SCRIPTS — line 3 was read on no roll"};
  s.not_placed_notes = {"SCRIPTS — NOT PLACED: circled read 14-2 on slate 14 — counts disagree"};
  return s;
}

// Holds no clips and no listening results; a test that needs them adds them to its own copy.
ScriptStringouts document_script() {
  ScriptStringouts s;
  s.script_id = "doc:boat";
  s.title = "The Boat";
  s.label = "The Boat";
  s.take_stringout = true;
  s.document_filename = "boat.docx";
  // Each count feeds one phrase of the script's sentence in the report: 3 reads of 1 line on 2
  // rolls, 1 false start, 1 silent roll and 2 lines taken from the transcript. The heard and
  // matched rolls become the two roads named after "spans:".
  s.document_counts = {.reads = 3, .false_starts = 1, .lines_read = 1, .rolls = 2, .rolls_unusable = 1,
                       .rolls_heard = 1, .rolls_matched = 1, .confirmed_line_reads = 2};
  // The zero share must leave no trace: the expected text has a line for 'The Quay' and none for
  // 'Nobody'.
  s.shared_line_notes = {{"The Quay", 1}, {"Nobody", 0}};
  return s;
}

std::string scripted_sections(const std::vector<ScriptStringouts>& scripts) {
  std::string out;
  append_scripted_sections(out, scripts);
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ScriptedRecordSections, ScriptsExported) {
  const std::string out = scripted_sections({slate_script(), document_script()});
  // The match runs unbroken from this heading to the next one, so an extra line in between fails
  // it, such as a Performance line under 14. Totals are kept apart by kind: the 5 reads on the
  // first line leave out the document's 3.
  EXPECT_TRUE(has(out,
                  "SCRIPTS EXPORTED\n"
                  "─────────────────────────────────────────────────\n"
                  "  1 script · 2 scenes · 2 takes · 5 reads · 2 circled\n\n"
                  "  1 script from a document · 3 reads · 2 rolls\n\n"
                  "  Sc 12 · Harbour — 2 scenes · 2 takes · 5 reads · 2 circled\n"
                  "      12A — 2 rolls (+1 refused at sync) · 3 rolls · 3 takes logged — counts agree\n"
                  "          12A — Performance: 2 reads · 2 cut · 0 shipped whole\n"
                  "      14 — 1 roll · 1 roll · 2 takes logged — counts disagree\n"
                  "      Sc 12 · Harbour — Performance — 2 clips\n"
                  "      Sc 12 · Harbour — Lines — 3 pulls across 2 script lines\n"
                  "  SCRIPTS — The Boat: 3 reads of 1 line found in the audio on 2 rolls · 1 false start marked · 1 "
                  "roll assigned but silent · 2 lines taken from the transcript where the audio decode missed them · "
                  "spans: decoded audio (1 roll) + transcript matcher (1)\n"
                  "      1 read of lines shared with 'The Quay' was given to 'The Quay'.\n\n"
                  "STATUS COLOURS\n"))
      << out;
  // The document script has no line clips here, so the 3 pulls and the note come from the slate
  // script alone.
  EXPECT_EQ(section_lines(out, "LINE PULLS (— Lines)"),
            (std::vector<std::string>{
                "  3 pulls across 2 script lines — every logged take's delivery of line 1, then line 2…",
                "  SCRIPTS — line 3 was read on no roll"}));
  EXPECT_EQ(section_lines(out, "TAKES NOT PLACED"),
            (std::vector<std::string>{"  SCRIPTS — NOT PLACED: circled read 14-2 on slate 14 — counts disagree"}));
  // No verdict anywhere: the listening section stays out.
  EXPECT_FALSE(has(out, "EDGES VERIFIED BY LISTENING"));

  // The spans name only the road that found something.
  for (const auto& [heard, matched, spans] : {std::tuple{1u, 0u, " · spans: decoded audio\n"},
                                              std::tuple{0u, 2u, " · spans: transcript matcher\n"},
                                              std::tuple{0u, 0u, " missed them\n"}}) {
    // A new copy each round keeps the counts of the last round out. When one road found something
    // its name stands without a roll count, and the line break in the expected text proves that
    // nothing follows it. With both at zero the sentence ends before any "spans:".
    auto doc = document_script();
    doc.document_counts.rolls_heard = heard;
    doc.document_counts.rolls_matched = matched;
    EXPECT_TRUE(has(scripted_sections({doc}), spans)) << spans;
  }
}

TEST(ScriptedRecordSections, DocumentOnlyAndSwitchedOff) {
  auto doc = document_script();
  // One line clip is enough for the pull line under the script's own entry, yet the separate LINE
  // PULLS section must still stay out when no slate script is present.
  doc.lines.clips.resize(1);
  doc.lines_clip_count = 1;
  doc.lines_with_clips = 1;
  const std::string only_doc = scripted_sections({doc});
  // The leading space and the missing plural let this catch both " scene" and " scenes".
  EXPECT_FALSE(has(only_doc, " scene")) << only_doc;
  EXPECT_FALSE(has(only_doc, "STATUS COLOURS"));
  EXPECT_FALSE(has(only_doc, "LINE PULLS"));
  EXPECT_TRUE(has(only_doc, "      The Boat — Lines — 1 pull across 1 script line\n"));
  EXPECT_TRUE(has(only_doc, "TAKES NOT PLACED\n─────────────────────────────────────────────────\n"
                            "  None — every circled read landed on its own roll\n\n"));

  auto slate = slate_script();
  // Both scripts keep their clips, so what disappears below does so because of the switch and not
  // for lack of material.
  slate.take_stringout = doc.take_stringout = false;
  const std::string off = scripted_sections({slate, doc});
  const std::string switched = "  (take, circled & performance stringouts switched off in the export options — "
                               "nothing built; the counts are the paperwork's)\n\n";
  // This has to stop the test on failure: if the notice were missing, find and rfind would both
  // return npos and the next check would pass. Equal positions then prove that two switched-off
  // scripts give a single notice.
  ASSERT_TRUE(has(off, switched));
  EXPECT_EQ(off.find(switched), off.rfind(switched));
  for (const char* gone : {"— Performance", "— Lines —", "STATUS COLOURS", "LINE PULLS"})
    EXPECT_FALSE(has(off, gone)) << gone;
  // The paperwork's counts still stand.
  EXPECT_TRUE(has(off, "      12A — 2 rolls (+1 refused at sync) · "));
}

TEST(ScriptedRecordSections, EdgesOverEveryScript) {
  auto slate = slate_script();
  auto doc = document_script();
  FindAllResult heard;
  heard.group_name = "Ann";
  heard.counts.edges_abstained = 1;
  heard.abstained_notes = {"Ann-1 tail"};
  doc.records = {heard};
  // The 2 confirmed edges sit in the slate script and the 1 abstained edge in the document script,
  // so the expected line is right only if the counts are summed over both.
  slate.records[1].counts.edges_confirmed = 2;
  const std::string out = scripted_sections({slate, doc});
  EXPECT_EQ(section_lines(out, "EDGES VERIFIED BY LISTENING"),
            (std::vector<std::string>{
                "  2 confirmed · 0 trimmed (0 s) · 0 recovered (0 of them partial) · 0 refused · 1 abstained",
                "  abstained (ships unchanged): Ann-1 tail"}));
  // Between LINE PULLS and TAKES NOT PLACED.
  EXPECT_LT(out.find("LINE PULLS"), out.find("EDGES VERIFIED"));
  EXPECT_LT(out.find("EDGES VERIFIED"), out.find("TAKES NOT PLACED"));
  // 14's result has no clips, so it has no Performance line even with verdicts.
  EXPECT_FALSE(has(out, "14 — Performance:"));
}

TEST(ScriptedRecordSections, PerformanceLine) {
  // With the other counts at zero their phrases drop out, but "0 shipped whole" is still printed.
  FindAllResult r;
  r.counts.reads_placed = 1;
  r.counts.pieces_placed = 3;
  r.counts.rolls_shipped_whole = 0;
  std::string plain;
  append_performance_line(plain, "12A", r);
  EXPECT_EQ(plain, "          12A — Performance: 1 read · 3 cut · 0 shipped whole\n");

  r.counts.unlogged_shipped = 2;
  r.counts.unlogged_dropped_unscripted = 1;
  r.counts.pieces_dropped_short = 1;
  r.counts.pieces_dropped_unscripted = 2;
  r.counts.moves_refused_piece_floor = 1;
  r.counts.trims_refused = 2;
  r.counts.resets_removed = 1;
  // 1.25 is exact in binary, and printf with one decimal would round the tie to the even digit and
  // give 1.2. The expected 1.3 needs halves rounded up.
  r.interior_secs = 1.25;
  r.clock_uncertainty_secs = 0.44;
  r.no_transcript = true;
  r.instrument = "transcript matcher";
  // Two verdict counts bring in the whole "verified:" part, including its zeros. Abstained comes
  // before refused here, the reverse of the order in the listening section.
  r.counts.edges_confirmed = 4;
  r.counts.edges_refused = 1;
  std::string full;
  append_performance_line(full, "12A", r);
  EXPECT_EQ(full,
            "          12A — Performance: 1 read · 3 cut · 0 shipped whole · 2 unlogged reads shipped · 1 unlogged "
            "candidate refused by the decode gate · 1 in-read span refused by the span gate · 2 reset pieces refused "
            "by the decode gate · 1 move refused by the piece floor · 2 trims refused at the transcript's words · 1 "
            "reset removed (1.3 s) · cut wide (transcript clock approximate, up to 0.4 s) · no transcript · spans: "
            "transcript matcher · verified: 4 confirmed · 0 trimmed · 0 recovered · 0 abstained · 1 refused\n");

  // The verdict counts from above are still set, and only the end of the line is checked.
  r.not_verified = true;
  std::string unverified;
  append_performance_line(unverified, "12A", r);
  EXPECT_TRUE(unverified.ends_with(" · not verified (the aligner for this script's language isn't installed)\n"));
}

TEST(ScriptedRecordSections, StatusColours) {
  std::string out;
  append_status_colours(out);
  // The star is three bytes in UTF-8 but one character, so the padding has to be counted in
  // characters for the Premiere column to line up across the rows.
  EXPECT_NE(out.find("\n    circled ★                  Premiere Mango    · Resolve Yellow  · FCP to-do marker\n"
                     "    good (OK, BSF, unstated)   Premiere Forest   · Resolve Cyan    · FCP standard marker\n"
                     "    NG (uncircled)             Premiere Rose     · Resolve Red     · FCP standard marker\n\n"),
            std::string::npos)
      << out;
}

TEST(ScriptedRecordSections, EdgesVerified) {
  FindAllResult quiet;
  quiet.group_name = "12A";
  std::string none;
  // A result without verdicts or notes adds nothing, not even the heading.
  append_edges_verified(none, {&quiet});
  EXPECT_EQ(none, "");

  FindAllResult heard = quiet;
  heard.counts.edges_confirmed = 3;
  heard.counts.edges_moved = 1;
  // The nearest binary value to 0.35 lies slightly below it, so printing it directly with one
  // decimal would give 0.3. The expected 0.4 needs the tenths rounded after scaling.
  heard.moved_secs = 0.35;
  heard.counts.recovered = 2;
  heard.counts.partly_recovered = 1;
  heard.counts.heard_rolls_with_unfound = 1;
  heard.unreadable_roll_notes = {"A002 unreadable"};
  heard.recovered_labels = {"12A-3"};
  heard.track_notes = {"A001 listens on track 2"};
  FindAllResult deaf;
  deaf.group_name = "14";
  deaf.not_verified = true;
  // The note is set without a refused count, and the expected text shows both "0 refused" and the
  // refused line: notes are listed whatever the totals say.
  deaf.refused_notes = {"14-1 head"};
  std::string out;
  append_edges_verified(out, {&heard, &deaf});
  EXPECT_NE(out.find("  3 confirmed · 1 trimmed (0.4 s) · 2 recovered (1 of them partial) · 0 refused · 0 abstained\n"
                     "  NOT LISTENED TO: 12A · A002 unreadable\n"
                     "  refused (ships unchanged): 14-1 head\n"
                     "  RECOVERED: 12A · 12A-3 — the matcher missed it and the aligner found it\n"
                     "  recovery skipped: 12A · 1 roll — the script-first aligner already searched the whole roll\n"
                     "  best track: A001 listens on track 2\n"
                     "  NOT VERIFIED: 14 — the aligner for this script's language isn't installed; every cut ships "
                     "exactly as the matcher made it\n"
                     "  Every edge had an opinion — nothing abstained\n\n"),
            std::string::npos)
      << out;

  // Only an unverified result: the section, but no claim about abstentions.
  std::string only_deaf;
  append_edges_verified(only_deaf, {&deaf});
  EXPECT_NE(only_deaf.find("EDGES VERIFIED BY LISTENING"), std::string::npos);
  EXPECT_EQ(only_deaf.find("nothing abstained"), std::string::npos);
}

}  // namespace
}  // namespace tobrel::export_
