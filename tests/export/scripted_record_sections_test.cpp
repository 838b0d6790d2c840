/*
 * Checks the text that three append functions add to a scripted export record: the performance
 * line, the marker colour table and the section on edges verified by listening. The tests fill
 * FindAllResult values by hand, pass them with an empty string and compare what was appended.
 * Expected text is spelled out down to spacing and separators, so a wording change in those
 * functions has to be made here too.
 */
#include <gtest/gtest.h>

#include "export/scripted_record_sections.hpp"

namespace tobrel::export_ {
namespace {

TEST(ScriptedRecordSections, PerformanceLine) {
  FindAllResult r;
  // These three counts are printed even at zero, as "0 shipped whole" shows, while the counts set
  // further down stay out of the line until they are non-zero.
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
  // 1.25 is expected as 1.3 s: the tie goes up, where printf with its usual half-to-even rounding
  // would give 1.2.
  r.interior_secs = 1.25;
  r.clock_uncertainty_secs = 0.44;
  r.no_transcript = true;
  r.instrument = "transcript matcher";
  // Two non-zero edge counts bring in the whole verified part, which then lists trimmed, recovered
  // and abstained as zeros.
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

  r.not_verified = true;
  std::string unverified;
  append_performance_line(unverified, "12A", r);
  EXPECT_TRUE(unverified.ends_with(" · not verified (the aligner for this script's language isn't installed)\n"));
}

TEST(ScriptedRecordSections, StatusColours) {
  std::string out;
  append_status_colours(out);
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
  // A result with nothing counted or noted adds not even a heading.
  append_edges_verified(none, {&quiet});
  EXPECT_EQ(none, "");

  FindAllResult heard = quiet;
  heard.counts.edges_confirmed = 3;
  heard.counts.edges_moved = 1;
  // As a double 0.35 lies just below its decimal value, so printing it straight to one decimal
  // would give 0.3, not the 0.4 expected here.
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
  deaf.refused_notes = {"14-1 head"};
  std::string out;
  // Lines are grouped by kind, not by result: the refusal from 14 lands between lines from 12A. It
  // prints although edges_refused is zero in both, because the notes come from their own list.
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
