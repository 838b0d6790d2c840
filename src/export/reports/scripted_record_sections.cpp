/*
 * Appends the scripted part of a plain-text report to a string the caller owns.
 * append_scripted_sections is the driver: it writes the script summary, lets one test decide
 * whether the colour table and the line pulls follow, gathers pointers to the slate results for
 * the listening verdicts, and ends with the circled reads that found no place. Scripts read from a
 * document and scripts logged by slate take separate paths, because their counts live in different
 * members. Nothing is kept between calls, so the order of the sections is simply the order of the
 * appends.
 */
#include "export/reports/scripted_record_sections.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "export/reports/report_blocks.hpp"
#include "export/passes/scripted_shared.hpp"

namespace tobrel::export_ {
namespace {

// Adds one " · " part to a line that is still open, so the caller writes the line feed. A zero
// count adds nothing, separator included, which lets callers list their counters without testing
// each one.
void counter(std::string& out, size_t n, std::string_view noun, std::string_view rest) {
  if (n == 0) return;
  out += " · ";
  out += counted_noun(n, noun);
  out += rest;
}

// One slate script with its take stringout switched on is enough. A document script does not
// count, even when it has line pulls of its own.
bool any_slate_tiers(const std::vector<ScriptStringouts>& scripts) {
  return std::any_of(scripts.begin(), scripts.end(),
                     [](const ScriptStringouts& s) { return !is_document_stringouts(s) && s.take_stringout; });
}

// Shared by both kinds of script as the last line of their block. The switch is tested as well as
// the count, so a script whose stringouts were not built does not claim pulls.
void lines_line(std::string& out, const ScriptStringouts& s) {
  if (!s.take_stringout || s.lines_clip_count == 0) return;
  out += fmt::format("      {} — Lines — {} across {}\n", s.label, counted_noun(s.lines_clip_count, "pull"),
                     counted_noun(s.lines_with_clips, "script line"));
}

// Writes one long line built up from optional parts, then indented lines for shared reads and line
// pulls. The optional parts carry their own leading separator, so leaving one out never leaves a
// stray " · ".
void document_script_lines(std::string& out, const ScriptStringouts& s) {
  const DocumentReadCounts& c = s.document_counts;
  out += fmt::format("  {}{}: {} of {} found in the audio on {}", k_notes_prefix, s.title, counted_noun(c.reads, "read"),
                     counted_noun(c.lines_read, "line"), counted_noun(c.rolls, "roll"));
  if (c.false_starts) out += " · " + counted_noun(c.false_starts, "false start") + " marked";
  if (c.rolls_unusable) out += " · " + counted_noun(c.rolls_unusable, "roll") + " assigned but silent";
  if (c.confirmed_line_reads) out += " · " + transcript_taken_text(c.confirmed_line_reads);
  // Names where the spans came from. With 3 rolls heard and 2 matched, both sources appear with
  // their numbers; with only one source above zero it is named without a number; with neither, the
  // part is left out.
  if (c.rolls_heard && c.rolls_matched)
    out += fmt::format(" · spans: decoded audio ({}) + transcript matcher ({})", counted_noun(c.rolls_heard, "roll"),
                       c.rolls_matched);
  else if (c.rolls_heard)
    out += " · spans: decoded audio";
  else if (c.rolls_matched)
    out += " · spans: transcript matcher";
  out += '\n';
  // These sentences come after the line feed, so they stand as lines of their own, indented six
  // spaces under the script's two.
  for (const auto& sentence : shared_reads_sentences(s.shared_line_notes)) out += "      " + sentence + "\n";
  lines_line(out, s);
}

// Writes the script's totals, then a line per slate tally with its performance line directly
// beneath, and last the script-wide performance and line-pull lines. The tallies print even when
// the take stringout is off; what describes built timelines does not.
void slate_script_lines(std::string& out, const ScriptStringouts& s) {
  const TakeTierCounts& c = s.take_counts;
  out += fmt::format("  {} — {} · {} · {} · {} circled\n", s.label, counted_noun(s.tallies.size(), "scene"),
                     counted_noun(c.takes, "take"), counted_noun(c.reads, "read"), c.circled);
  for (const SlateTally& t : s.tallies) {
    // Left as an empty string when no roll was refused, so the format call below serves both
    // cases.
    const std::string refused =
        t.refused_rolls ? fmt::format(" (+{} refused at sync)", t.refused_rolls) : std::string();
    out += fmt::format("      {} — {}{} · {}\n", t.slate, counted_noun(t.playable_rolls, "roll"), refused,
                       t.pairing_text);
    if (!s.take_stringout) continue;
    // Results are paired with tallies by slate name, not by position, so the two lists may differ
    // in order or length. If two results share a name, the first one is used. A slate with no
    // result, or one without clips, keeps its tally line alone.
    const auto result = std::find_if(s.records.begin(), s.records.end(),
                                     [&](const FindAllResult& r) { return r.group_name == t.slate; });
    if (result != s.records.end() && !result->stringout.clips.empty())
      append_performance_line(out, t.slate, *result);
  }
  if (!s.take_stringout) return;
  if (const size_t clips = s.performance.clips.size())
    out += fmt::format("      {} — Performance — {}\n", s.label, counted_noun(clips, "clip"));
  lines_line(out, s);
}

// Goes over the scripts twice: first to add up the totals that head the section, then to write
// each script's own block in list order. The heading is written even for an empty list.
void append_scripts_exported(std::string& out, const std::vector<ScriptStringouts>& scripts) {
  append_section_heading(out, "SCRIPTS EXPORTED");
  size_t slate_scripts = 0, scenes = 0, takes = 0, reads = 0, circled = 0;
  size_t document_scripts = 0, document_reads = 0, rolls = 0;
  bool any_off = false;
  // The two kinds are totalled apart because they count different things. A slate script with 3
  // tallies and 12 takes plus a document script with 40 reads on 5 rolls gives one summary of 1
  // script, 3 scenes and 12 takes, and another of 1 script, 40 reads and 5 rolls.
  for (const auto& s : scripts) {
    // A single switched-off script is enough to bring in the explanation after the totals.
    any_off = any_off || !s.take_stringout;
    if (is_document_stringouts(s)) {
      ++document_scripts;
      document_reads += s.document_counts.reads;
      rolls += s.document_counts.rolls;
    } else {
      ++slate_scripts;
      scenes += s.tallies.size();
      takes += s.take_counts.takes;
      reads += s.take_counts.reads;
      circled += s.take_counts.circled;
    }
  }
  if (slate_scripts)
    out += fmt::format("  {} · {} · {} · {} · {} circled\n\n", counted_noun(slate_scripts, "script"),
                       counted_noun(scenes, "scene"), counted_noun(takes, "take"), counted_noun(reads, "read"), circled);
  if (document_scripts)
    out += fmt::format("  {} from a document · {} · {}\n\n", counted_noun(document_scripts, "script"),
                       counted_noun(document_reads, "read"), counted_noun(rolls, "roll"));
  if (any_off)
    out += "  (take, circled & performance stringouts switched off in the export options — nothing built; the counts "
           "are the paperwork's)\n\n";
  for (const auto& s : scripts) {
    if (is_document_stringouts(s)) document_script_lines(out, s);
    else slate_script_lines(out, s);
  }
  out += '\n';
}

// Sums over both kinds of script, so a document script's pulls count here too once the caller has
// decided to write the section.
void append_line_pulls(std::string& out, const std::vector<ScriptStringouts>& scripts) {
  size_t pulls = 0, lines = 0, notes = 0;
  for (const auto& s : scripts) {
    pulls += s.lines_clip_count;
    lines += s.lines_with_clips;
    notes += s.lines_notes.size();
  }
  // Notes alone keep the section open: with 0 pulls and 2 notes the heading is followed by the two
  // notes and no count line.
  if (pulls == 0 && notes == 0) return;
  append_section_heading(out, "LINE PULLS (— Lines)");
  if (pulls)
    out += fmt::format("  {} across {} — every logged take's delivery of line 1, then line 2…\n",
                       counted_noun(pulls, "pull"), counted_noun(lines, "script line"));
  for (const auto& s : scripts)
    for (const auto& n : s.lines_notes) out += "  " + n + "\n";
  out += '\n';
}

void append_takes_not_placed(std::string& out, const std::vector<ScriptStringouts>& scripts) {
  append_section_heading(out, "TAKES NOT PLACED");
  bool any = false;
  for (const auto& s : scripts)
    for (const auto& n : s.not_placed_notes) {
      out += "  " + n + "\n";
      // Remembers that a note was written, so the closing "None" sentence appears only when no
      // script had one.
      any = true;
    }
  if (!any) out += "  None — every circled read landed on its own roll\n";
  out += '\n';
}

}  // namespace

void append_scripted_sections(std::string& out, const std::vector<ScriptStringouts>& scripts) {
  append_scripts_exported(out, scripts);
  // The colour table and the line pulls share this one gate. The two sections after them are
  // outside it and decide for themselves.
  const bool colours = any_slate_tiers(scripts);
  if (colours) {
    append_status_colours(out);
    append_line_pulls(out, scripts);
  }
  // Pointers into the scripts' own records, not copies. They hold because the scripts are only
  // read here and outlive the call that uses the list.
  std::vector<const FindAllResult*> results;
  for (const auto& s : scripts)
    for (const auto& r : s.records) results.push_back(&r);
  append_edges_verified(out, results);
  append_takes_not_placed(out, scripts);
}

// Builds a single line: the fixed counts first, then the refusals and removals that occurred, then
// how the spans were found, and finally the listening verdict. The indent is deeper than the slate
// line's, which places it under its slate.
void append_performance_line(std::string& out, std::string_view slate, const FindAllResult& r) {
  const FindAllCounts& c = r.counts;
  out += fmt::format("          {} — Performance: {} · {} cut · {} shipped whole", slate,
                     counted_noun(c.reads_placed, "read"), c.pieces_placed, c.rolls_shipped_whole);
  counter(out, c.unlogged_shipped, "unlogged read", " shipped");
  counter(out, c.unlogged_dropped_unscripted, "unlogged candidate", " refused by the decode gate");
  counter(out, c.pieces_dropped_short, "in-read span", " refused by the span gate");
  counter(out, c.pieces_dropped_unscripted, "reset piece", " refused by the decode gate");
  counter(out, c.moves_refused_piece_floor, "move", " refused by the piece floor");
  counter(out, c.trims_refused, "trim", " refused at the transcript's words");
  // The text with the seconds is formatted before counter looks at the count, so it is built even
  // when no reset was removed and it goes unused.
  counter(out, c.resets_removed, "reset", fmt::format(" removed ({} s)", format_tenths(r.interior_secs)));
  if (r.clock_uncertainty_secs > 0)
    out += fmt::format(" · cut wide (transcript clock approximate, up to {:.1f} s)", r.clock_uncertainty_secs);
  if (r.no_transcript) out += " · no transcript";
  if (r.instrument) out += " · spans: " + *r.instrument;
  // Tested before the edge counts: an unverified result gets the reason in place of a row of
  // numbers. If it was verified but every count tested here is 0, nothing is said about
  // verification.
  if (r.not_verified) {
    out += " · not verified (the aligner for this script's language isn't installed)";
  } else if (c.edges_confirmed || c.edges_moved || c.edges_abstained || c.edges_refused || c.recovered) {
    out += fmt::format(" · verified: {} confirmed · {} trimmed · {} recovered · {} abstained", c.edges_confirmed,
                       c.edges_moved, c.recovered, c.edges_abstained);
    // Refusals are named only when there are some, while the four numbers before them print even
    // at 0.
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
  // The Resolve words are written by hand and have to agree with marker_color_name, which gives
  // Yellow to circled, Cyan to ordinary and Red to no-good markers. Change one without the other
  // and this table misdescribes the marker EDLs. The longest label has 24 characters, so the width
  // of 26 keeps two spaces before the next column.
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

// Adds up the counts over the results, then writes the notes one kind at a time. Going over the
// list once per kind keeps, say, the refusals of different slates together.
void append_edges_verified(std::string& out, const std::vector<const FindAllResult*>& results) {
  size_t confirmed = 0, trimmed = 0, recovered = 0, partial = 0, refused = 0, abstained = 0;
  double trimmed_secs = 0;
  bool any_unverified = false, any_abstained_note = false;
  for (const FindAllResult* r : results) {
    confirmed += r->counts.edges_confirmed;
    trimmed += r->counts.edges_moved;
    // Summed as raw seconds and formatted once at the end, so rounding does not pile up from slate
    // to slate.
    trimmed_secs += r->moved_secs;
    recovered += r->counts.recovered;
    partial += r->counts.partly_recovered;
    refused += r->counts.edges_refused;
    abstained += r->counts.edges_abstained;
    any_unverified = any_unverified || r->not_verified;
    any_abstained_note = any_abstained_note || !r->abstained_notes.empty();
  }
  // Recovered reads are not edge verdicts and stay out of this sum: 5 confirmed, 2 trimmed, 1
  // abstained and 3 recovered make 8 judged, not 11.
  const size_t judged = confirmed + trimmed + abstained + refused;
  // One unverified result opens the section even with nothing judged, since the reader must learn
  // that its cuts were not checked.
  if (judged == 0 && !any_unverified) return;

  append_section_heading(out, "EDGES VERIFIED BY LISTENING");
  out += fmt::format("  {} confirmed · {} trimmed ({} s) · {} recovered ({} of them partial) · {} refused · {} abstained\n",
                     confirmed, trimmed, format_tenths(trimmed_secs), recovered, partial, refused, abstained);
  for (const FindAllResult* r : results)
    for (const auto& n : r->unreadable_roll_notes) out += fmt::format("  NOT LISTENED TO: {} · {}\n", r->group_name, n);
  for (const FindAllResult* r : results)
    for (const auto& n : r->refused_notes) out += fmt::format("  refused (ships unchanged): {}\n", n);
  for (const FindAllResult* r : results)
    for (const auto& n : r->recovered_labels)
      out += fmt::format("  RECOVERED: {} · {} — the matcher missed it and the aligner found it\n", r->group_name, n);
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
  // The test on judged keeps this sentence out of a section that was opened only to report
  // unverified results.
  if (!any_abstained_note && judged != 0) out += "  Every edge had an opinion — nothing abstained\n";
  out += '\n';
}

}  // namespace tobrel::export_
