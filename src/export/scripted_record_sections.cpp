/*
 * Turns find-all results into plain report text: a line for one slate, a fixed colour legend, and
 * a section that sums the edge checks of many results. Each function appends to the caller's
 * string and returns nothing, so the order of the calls is the order of the text. The slate line
 * and the section read the same counters, the first for a single result, the second as totals
 * followed by the notes of the results. In both, the moved edges are printed as "trimmed".
 */
#include "export/scripted_record_sections.hpp"

#include <fmt/format.h>

#include "export/report_blocks.hpp"
#include "export/scripted_shared.hpp"

namespace tobrel::export_ {
namespace {

// A zero count leaves no trace, not even the separator. `rest` follows the counted noun directly,
// so it must bring its own leading space.
void counter(std::string& out, size_t n, std::string_view noun, std::string_view rest) {
  if (n == 0) return;
  out += " · ";
  out += counted_noun(n, noun);
  out += rest;
}

}  // namespace

void append_performance_line(std::string& out, std::string_view slate, const FindAllResult& r) {
  const FindAllCounts& c = r.counts;
  // These three figures are printed even at zero; the parts after them appear only when there is
  // something to tell.
  out += fmt::format("          {} — Performance: {} · {} cut · {} shipped whole", slate,
                     counted_noun(c.reads_placed, "read"), c.pieces_placed, c.rolls_shipped_whole);
  counter(out, c.unlogged_shipped, "unlogged read", " shipped");
  counter(out, c.unlogged_dropped_unscripted, "unlogged candidate", " refused by the decode gate");
  counter(out, c.pieces_dropped_short, "in-read span", " refused by the span gate");
  counter(out, c.pieces_dropped_unscripted, "reset piece", " refused by the decode gate");
  counter(out, c.moves_refused_piece_floor, "move", " refused by the piece floor");
  counter(out, c.trims_refused, "trim", " refused at the transcript's words");
  // The seconds are formatted before the count is looked at, but show only when a reset was
  // removed.
  counter(out, c.resets_removed, "reset", fmt::format(" removed ({} s)", format_tenths(r.interior_secs)));
  if (r.clock_uncertainty_secs > 0)
    out += fmt::format(" · cut wide (transcript clock approximate, up to {:.1f} s)", r.clock_uncertainty_secs);
  if (r.no_transcript) out += " · no transcript";
  if (r.instrument) out += " · spans: " + *r.instrument;
  // An unverified result hides its edge counts. Otherwise one non-zero counter of the five brings
  // in the whole group: with 2 refused and nothing else, the line gets four zeros, from "0
  // confirmed" to "0 abstained", and then "2 refused".
  if (r.not_verified) {
    out += " · not verified (the aligner for this script's language isn't installed)";
  } else if (c.edges_confirmed || c.edges_moved || c.edges_abstained || c.edges_refused || c.recovered) {
    out += fmt::format(" · verified: {} confirmed · {} trimmed · {} recovered · {} abstained", c.edges_confirmed,
                       c.edges_moved, c.recovered, c.edges_abstained);
    if (c.edges_refused) out += fmt::format(" · {} refused", c.edges_refused);
  }
  out += '\n';
}

void append_status_colours(std::string& out) {
  append_section_heading(out, "STATUS COLOURS");
  out += "  Premiere reads CLIP LABELS, Resolve reads MARKER COLOURS (through the marker EDLs),\n"
         "  Final Cut reads TO-DO markers. Same three classes in all three:\n";
  struct StatusClass {
    std::string_view name, premiere, resolve, final_cut;
  };
  // The widths in the format below are minimums: 26 holds the longest name, which has 24
  // characters. A longer text would not be cut but would push the rest of its row to the right.
  constexpr StatusClass classes[] = {
      {"circled ★", "Mango", "Yellow", "to-do marker"},
      {"good (OK, BSF, unstated)", "Forest", "Cyan", "standard marker"},
      {"NG (uncircled)", "Rose", "Red", "standard marker"},
  };
  // Padded in characters: "★" is one character of three bytes.
  for (const auto& s : classes)
    out += fmt::format("    {:<26} Premiere {:<8} · Resolve {:<7} · FCP {}\n", s.name, s.premiere, s.resolve,
                       s.final_cut);
  out += '\n';
}

// The pointers are followed without a test, so none may be null.
void append_edges_verified(std::string& out, const std::vector<const FindAllResult*>& results) {
  size_t confirmed = 0, trimmed = 0, recovered = 0, partial = 0, refused = 0, abstained = 0;
  double trimmed_secs = 0;
  bool any_unverified = false, any_abstained_note = false;
  for (const FindAllResult* r : results) {
    confirmed += r->counts.edges_confirmed;
    trimmed += r->counts.edges_moved;
    // Summed as it is and formatted once below, so that rounding does not add up over the results.
    trimmed_secs += r->moved_secs;
    recovered += r->counts.recovered;
    partial += r->counts.partly_recovered;
    refused += r->counts.edges_refused;
    abstained += r->counts.edges_abstained;
    any_unverified = any_unverified || r->not_verified;
    any_abstained_note = any_abstained_note || !r->abstained_notes.empty();
  }
  // `recovered` is not part of this sum: 3 confirmed, 1 trimmed and 1 refused give 5. At zero the
  // section still appears if a result was not verified. An empty list returns here, before the
  // heading, and leaves `out` untouched.
  const size_t judged = confirmed + trimmed + abstained + refused;
  if (judged == 0 && !any_unverified) return;

  append_section_heading(out, "EDGES VERIFIED BY LISTENING");
  out += fmt::format("  {} confirmed · {} trimmed ({} s) · {} recovered ({} of them partial) · {} refused · {} abstained\n",
                     confirmed, trimmed, format_tenths(trimmed_secs), recovered, partial, refused, abstained);
  // Each kind of note gets its own pass over the results, so lines of one kind stand together; a
  // single pass would group them by result instead.
  for (const FindAllResult* r : results)
    for (const auto& n : r->unreadable_roll_notes) out += fmt::format("  NOT LISTENED TO: {} · {}\n", r->group_name, n);
  for (const FindAllResult* r : results)
    for (const auto& n : r->refused_notes) out += fmt::format("  refused (ships unchanged): {}\n", n);
  for (const FindAllResult* r : results)
    for (const auto& n : r->recovered_labels)
      out += fmt::format("  RECOVERED: {} · {} — the matcher missed it and the aligner found it\n", r->group_name, n);
  // This one is a count and not a list of notes, so a result gives one line at most.
  for (const FindAllResult* r : results)
    if (const size_t skipped = r->counts.heard_rolls_with_unfound)
      out += fmt::format("  recovery skipped: {} · {} — the script-first aligner already searched the whole roll\n",
                         r->group_name, counted_noun(skipped, "roll"));
  for (const FindAllResult* r : results)
    for (const auto& n : r->track_notes) out += fmt::format("  best track: {}\n", n);
  for (const FindAllResult* r : results)
    if (r->not_verified)
      out += fmt::format(
          "  NOT VERIFIED: {} — the aligner for this script's language isn't installed; every cut ships exactly as "
          "the matcher made it\n",
          r->group_name);
  for (const FindAllResult* r : results)
    for (const auto& n : r->abstained_notes) out += fmt::format("  abstained (ships unchanged): {}\n", n);
  // The test on `judged` keeps this line out when the section is here only for an unverified
  // result, where no edge was judged at all.
  if (!any_abstained_note && judged != 0) out += "  Every edge had an opinion — nothing abstained\n";
  out += '\n';
}

}  // namespace tobrel::export_
