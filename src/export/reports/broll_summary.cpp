/*
 * Turns the finished B-roll tree into the short B-ROLL block of the export report in three
 * separate steps: `broll_summary_of` reduces the tree to counts and bin names,
 * `write_broll_summary` words them, and `place_broll_summary` puts the text into a report that is
 * already written. The steps share no state, so the wording can be exercised with a summary built
 * by hand.
 */
#include "export/reports/broll_summary.hpp"

#include <fmt/format.h>

#include "export/reports/report_blocks.hpp"

namespace tobrel::export_ {
// Each string-out of the tree becomes one bin, in tree order; the one of kind `unsorted` is marked
// as `other` so that the naming lines can leave it out.
BrollSummary broll_summary_of(const BrollTree& tree) {
  BrollSummary s;
  s.clips = tree.clips.size();
  for (const auto& so : tree.stringouts)
    s.bins.push_back({so.name, so.named_by, so.kind == BrollStringoutKind::unsorted});
  s.concepts_with_suggestions = tree.suggestions.size();
  s.needs_input = tree.counters.needs_input;
  s.unsorted = tree.counters.unsorted;
  s.unread = tree.counters.dropped;
  s.dismissed_dropped = tree.counters.dismissed_dropped;
  return s;
}

std::string write_broll_summary(const BrollSummary& s) {
  std::string out;
  append_section_heading(out, "B-ROLL");
  // The string-out count is one above the bin count, and Other B-roll counts as a bin: three
  // entries in `bins` are reported as 3 bins and 4 stringouts.
  out += fmt::format("  {} · {} · {}", counted_noun(s.clips, "clip"), counted_noun(s.bins.size(), "bin"),
                     counted_noun(s.bins.size() + 1, "stringout"));
  if (s.needs_input > 0)
    out += fmt::format(" · {} your input",
                       s.needs_input == 1 ? std::string("1 clip needs") : fmt::format("{} clips need", s.needs_input));
  out += "\n";
  if (s.unsorted > 0)
    out += fmt::format("  {} not sorted at export and {} in Other B-roll.\n",
                       s.unsorted == 1 ? std::string("1 clip was") : fmt::format("{} clips were", s.unsorted),
                       s.unsorted == 1 ? "ships" : "ship");
  std::string named;
  bool any_bin = false;
  for (const auto& b : s.bins) {
    // The skip comes before `any_bin` is set, so a summary holding only Other B-roll leaves it
    // false and prints no line about naming.
    if (b.other) continue;
    any_bin = true;
    if (b.named_by != "user") continue;
    if (!named.empty()) named += ", ";
    named += b.name;
  }
  // With no bin but Other B-roll nothing was named, from the picture or otherwise: a sort that
  // failed or never ran is not to be reported as one that named its bins.
  if (!named.empty())
    out += "  Named from the picture; names you changed are shown as yours.\n  Named by you: " + named + "\n";
  else if (any_bin)
    out += "  Named from the picture.\n";
  if (s.concepts_with_suggestions > 0)
    out +=
        fmt::format("  {} suggested B-roll (a suggestion, not a pull list).\n",
                    s.concepts_with_suggestions == 1 ? std::string("1 concept carries")
                                                     : fmt::format("{} concepts carry", s.concepts_with_suggestions));
  if (s.dismissed_dropped > 0)
    out += fmt::format("  {} no longer matched a concept title and {} dropped.\n",
                       counted_noun(s.dismissed_dropped, "dismissal"), s.dismissed_dropped == 1 ? "was" : "were");
  if (s.unread > 0)
    out += fmt::format("  {} could not be read and {} left out.\n", counted_noun(s.unread, "B-roll clip"),
                       s.unread == 1 ? "was" : "were");
  out += "\n";
  return out;
}

// Searches for the heading as `append_section_heading` writes it, rule included, so the bare words
// inside a note are no match.
std::string place_broll_summary(std::string report, std::string_view block) {
  std::string heading;
  append_section_heading(heading, "LOOK AT THESE");
  heading.pop_back();  // the rule's own line break need not follow
  auto at = report.find(heading);
  if (at == std::string::npos)
    report += block;
  else
    report.insert(at, block);
  return report;
}

}  // namespace tobrel::export_
