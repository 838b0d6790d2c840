// The export report and the full export record of one interview export and one scripted export,
// built from records made here, each against a reviewed reference (TOBREL_UPDATE_REF=1 rewrites
// it). The references are plain text: every rule is 49 characters and no line ends in a
// carriage return.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "common/test_support.hpp"
#include "common/text.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/reports/export_report.hpp"
#include "export/reports/full_export_record.hpp"
#include "export/support/report_text_support.hpp"

namespace tobrel::export_ {
namespace {

ExportRefusal refusal(std::string path, std::string name, double ncc, double delta, double offset) {
  ExportRefusal r = sync_refusal(std::move(path), std::move(name));
  r.ncc = ncc;
  r.floor = 0.35;
  r.tc_delta_secs = delta;
  r.would_be_offset_secs = offset;
  return r;
}

// Two subjects, their cards and a full dialog's worth of messages.
ExportRecordInputs interview_inputs() {
  ExportRecordInputs in;
  in.date = "2026-12-16";
  in.diagnostics_kept = true;
  in.extracted_track_count = 2;
  in.handles_frames = 24;
  // The ids are what the card rows and the exclusion below refer to. A003.mov is listed in the
  // second group's files and also appears as a refusal of the first.
  in.groups = {record_group("g1", "Ann Reyes", "AR", {"/shoot/A001.mov", "/shoot/A002.mov"}),
               record_group("g2", "Ben Okafor", "BO", {"/shoot/B001.mov", "/shoot/A003.mov"})};
  // The empty AnalysisRaw has to be there first, because the next line reaches the segments
  // through it.
  in.groups[0].analysis = ExportAnalysis{"complete", AnalysisRaw{}};
  in.groups[0].analysis->raw->segments = {AnalysisSegment{{1, 2}, {0}}, AnalysisSegment{{3, 4}, {1}}};
  in.groups[1].analysis = ExportAnalysis{"complete", AnalysisRaw{}};
  in.groups[1].analysis->raw->segments = {AnalysisSegment{{1, 2}, {0}}};
  in.groups[0].refusals = {refusal("/shoot/A003.mov", "A003.mov", 0.1234, 2.34, -0.5)};

  // The soundbite from 10 to 14 lies inside the select from 9 to 15, one second in from each end.
  // The second row has a select but no soundbite, so the hero card holds both forms.
  CardEntry bite = make_line_range_row("g1", 1, 2, std::nullopt);
  bite.soundbite_text = "We kept the boat because nobody else would.";
  bite.soundbite_start = 10;
  bite.soundbite_end = 14;
  bite.select_start = 9;
  bite.select_end = 15;
  CardEntry second = make_line_range_row("g2", 1, 2, std::nullopt);
  second.select_start = 30;
  second.select_end = 36;
  in.cards.cards = {
      {"hero-quotes", "Hero", "hero", {bite, second}},
      {"anchor-1", "Trust", "anchor", {make_line_range_row("g1", 1, 2, std::nullopt)}},
      {"q-1", "Why the harbour?", "question",
       {make_line_range_row("g1", 3, 4, std::nullopt), make_line_range_row("g2", 1, 2, std::nullopt)}},
      {"d-1", "Weather", "discovery", {make_line_range_row("g2", 5, 6, std::nullopt)}},
      {"outside-the-brief", "Outside", "outside", {}},
  };
  // The first question is the title of a card above and the second has none, so the texts must
  // deal with both cases.
  in.cards.brief_questions = {"Why the harbour?", "Who paid for the boat?"};
  in.cards.thematic_anchors = {"Trust"};
  in.cards.excluded = {{"g2", 5, 6, "d-1"}};
  // A message indented after its dash is a detail of the SUGGESTED CUTS message before it, so
  // those pairs must stay together and in order.
  in.messages = {
      "A001_C002: 1.25 s of this moment at 12.500 s MISSING FROM THE CLIP — camera stopped; ships as 2 pieces",
      "B001: tail handle short by 6 frames",
      "PARITY — Trust · Ann Reyes 1–2: the clip carries 1.4 s of the interviewer (EI-3)",
      "INFO — Ann Reyes 3–4: start snapped to the first word",
      "INFO — AR: KEPT a 0.8 s interjection at 41.2 s (answer goes on)",
      "INFO — SUGGESTED CUTS — production talk: 1 stretch of crew talk",
      "INFO —   Ann Reyes 00:01:02 — \"let's go again\" [EDGE-2]",
      "INFO — SUGGESTED CUTS: 1 long pause",
      "INFO —   Ben Okafor 00:03:00 — 4.2 s pause — room tone at −52 dB — the aligner heard nothing",
      "INFO — 1 stretch of crew talk is marked on the timelines",
  };
  return in;
}

// A scene of logged slates and a script read from a document.
ExportRecordInputs scripted_inputs() {
  ExportRecordInputs in;
  in.date = "2026-12-16";
  in.diagnostics_kept = false;
  in.marker_count = 1234;
  in.groups = {record_group("g12a", "", "12A", {"/shoot/S12A_T1.wav", "/shoot/S12A_T2.wav"}),
               record_group("g14", "", "14", {"/shoot/S14_T1.wav"}),
               record_group("gann", "Ann Reyes", "AR", {"/shoot/R001.wav"})};
  // These ids must equal the script_id of the two scripts built below; two scenes share one
  // script.
  in.groups[0].script_id = "harbour";
  in.groups[1].script_id = "harbour";
  in.groups[2].script_id = "doc:boat";
  // The refused roll is not among the group's files. It comes back as the refused count of 12A's
  // tally, as refused_rolls and in the refused roll note, and since all are typed by hand they
  // have to be changed together.
  in.groups[0].refusals = {refusal("/shoot/S12A_T3.wav", "S12A_T3.wav", 0.0812, -1.06, 3.25)};

  ScriptStringouts slate;
  slate.script_id = "harbour";
  slate.title = "Harbour";
  slate.scene_number = "12";
  slate.label = "Sc 12 · Harbour";
  slate.take_stringout = true;
  // Resizing makes default clips with no content, so these lists give the texts nothing but their
  // lengths.
  slate.takes.clips.resize(3);
  slate.circled.clips.resize(1);
  slate.performance.clips.resize(5);
  slate.lines.clips.resize(5);
  slate.lines_clip_count = 5;
  slate.lines_with_clips = 2;
  slate.lines_notes = {"SCRIPTS — Sc 12 · Harbour line 3 — no read found on any roll"};
  slate.tallies = {{"12A", "pairing OK (1 roll refused at sync)", 2, 1, 2, 3, 1, true},
                   {"14", "COUNTS DISAGREE (1 rolls, 2 take numbers)", 1, 0, 0, 2, 1, false}};
  // Of 2 circled reads 1 is placed; the other is 14-2, named in the note on takes not placed.
  // Designated initialisers must follow the order of declaration, and fields left out keep their
  // defaults.
  slate.take_counts = {.takes = 2, .reads = 5, .circled = 2, .circled_placed = 1, .unpaired_slates = 1,
                       .refused_rolls = 1};
  slate.refused_roll_notes = {
      "SCRIPTS — 12A take 3 — roll refused at sync (S12A_T3.wav), not in this export: read 12A-3"};
  slate.not_placed_notes = {"SCRIPTS — NOT PLACED: circled read 14-2 on slate 14 — COUNTS DISAGREE (1 rolls, 2 take "
                            "numbers)"};
  FindAllResult found;
  found.group_name = "12A";
  // These 4 clips match the 4 pieces placed, and with the single clip of slate 14 they make up the
  // 5 clips of the script's performance.
  found.stringout.clips.resize(4);
  found.counts.reads_placed = 2;
  found.counts.pieces_placed = 4;
  found.counts.resets_removed = 1;
  found.interior_secs = 1.84;
  found.counts.edges_confirmed = 6;
  found.counts.edges_moved = 1;
  found.moved_secs = 0.32;
  found.counts.recovered = 1;
  found.recovered_labels = {"12A-2 line 2"};
  found.instrument = "decoded audio";
  FindAllResult unfound;
  unfound.group_name = "14";
  unfound.stringout.clips.resize(1);
  // No read was found, but the roll still ships whole, which is why this result has a clip.
  unfound.counts.rolls_shipped_whole = 1;
  unfound.no_transcript = true;
  slate.records = {found, unfound};

  ScriptStringouts doc;
  doc.script_id = "doc:boat";
  doc.title = "The Boat";
  doc.label = "The Boat";
  doc.take_stringout = true;
  doc.document_filename = "the_boat.docx";
  doc.performance.clips.resize(3);
  doc.lines.clips.resize(3);
  doc.lines_clip_count = 3;
  doc.lines_with_clips = 3;
  // 4 reads cover 3 lines, so one line was read twice or more. The heard rolls are not set, which
  // leaves the matcher as the only road given here.
  doc.document_counts = {.reads = 4, .false_starts = 1, .lines_read = 3, .rolls = 1, .rolls_matched = 1,
                         .confirmed_line_reads = 1};
  doc.shared_line_notes = {{"Harbour", 1}};
  FindAllResult read;
  read.group_name = "Ann Reyes";
  read.counts.edges_confirmed = 2;
  read.counts.edges_abstained = 1;
  read.abstained_notes = {"Ann Reyes · The Boat line 2 tail — the room tone is as loud as the voice"};
  doc.records = {read};

  // The list takes copies, so slate can still be read for the last message below; moving it in
  // would leave that note empty.
  in.scripts = std::vector{slate, doc};
  // The last message repeats the slate script's note on the circled read, so the same fact reaches
  // the writers both as a message and as a field.
  in.messages = {
      "12A: head handle short by 3 frames",
      "INFO — SCRIPTS — 14 roll S14_T1.wav shipped whole — no transcript to search",
      "INFO — " + slate.not_placed_notes[0],
  };
  return in;
}

void expect_plain_text(const std::string& text) {
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::istringstream lines(text);
  std::string line;
  size_t rules = 0;
  while (std::getline(lines, line)) {
    if (!line.starts_with("═") && !line.starts_with("─")) continue;
    ++rules;
    // The rule characters take three bytes each in UTF-8, so the line's size would be 147 and not
    // 49.
    EXPECT_EQ(text::code_point_count(line), 49u) << line;
  }
  // Without a minimum, a text with no rules at all would pass the loop unchecked.
  EXPECT_GT(rules, 4u);
}

void expect_reference(const std::string& text, const std::string& name) {
  expect_plain_text(text);
  const auto ref = test::source_dir() / "tests/ref/export" / name;
  // The variable counts as set whatever its value, even 0, and the comparison below then reads
  // back what was just written.
  if (std::getenv("TOBREL_UPDATE_REF")) test::write_text(ref, text);
  EXPECT_EQ(text, test::read_text(ref));
}

TEST(ExportTextsReference, Interview) {
  // Both texts come from the same input, so a change to it alters two references.
  const auto in = interview_inputs();
  expect_reference(write_export_report(in), "report_interview.txt");
  expect_reference(write_full_export_record(in), "record_interview.txt");
}

TEST(ExportTextsReference, Scripted) {
  const auto in = scripted_inputs();
  expect_reference(write_export_report(in), "report_scripted.txt");
  expect_reference(write_full_export_record(in), "record_scripted.txt");
}

}  // namespace
}  // namespace tobrel::export_
