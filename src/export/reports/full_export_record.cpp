/*
 * Builds the long plain-text account of one export as a single string, with every helper appending
 * to it, so the order of calls is the order of the text. The run's messages are split once into
 * warnings and notes; the curated sections pick lines out of that split, and the closing WARNINGS
 * and NOTES sections print it whole. A scripted export swaps the interview sections for its own
 * and leaves out the boundary and audit sections. Each section ends with its own blank line, so
 * one can be skipped without disturbing the spacing around it.
 */
#include "export/reports/full_export_record.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.hpp"
#include "export/stringouts/card_order.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/reports/export_report.hpp"
#include "export/reports/report_blocks.hpp"
#include "export/reports/scripted_record_sections.hpp"
#include "export/text/transcript_health.hpp"

namespace tobrel::export_ {
namespace {

// The indent and the newline are added here, so callers pass bare text; paragraphs appended
// straight to the string must carry their own.
void line(std::string& out, std::string_view text) {
  out += "  ";
  out += text;
  out += '\n';
}

// Where a refused file is now: the first group holding it, by subject name, else short code.
std::string refused_file_home(const std::vector<ExportGroup>& groups, const std::string& path) {
  for (const auto& g : groups) {
    // Paths are compared as exact strings, so the same file spelled another way does not count as
    // held.
    const bool holds = std::any_of(g.files.begin(), g.files.end(), [&](const ExportFile& f) { return f.path == path; });
    if (!holds) continue;
    // A name made only of whitespace counts as missing, but a usable name is returned untrimmed.
    if (!text::trim_unicode_view(g.subject_name).empty()) return g.subject_name;
    return g.short_code;
  }
  return "Unplaced — needs manual sync";
}

void write_refusals(std::string& out, const ExportRecordInputs& in) {
  // The heading goes out only when at least one group holds a refusal, so an ordinary export shows
  // no empty section.
  const bool any = std::any_of(in.groups.begin(), in.groups.end(), [](const ExportGroup& g) { return !g.refusals.empty(); });
  if (!any) return;
  append_section_heading(out, "REFUSED AT SYNC");
  for (const auto& g : in.groups) {
    // The preference is the reverse of refused_file_home: the old place is named by short code
    // first, the new one by subject name.
    const std::string& was = g.short_code.empty() ? g.subject_name : g.short_code;
    for (const auto& r : g.refusals)
      line(out, fmt::format("{} — was {} · audio {:.4f} below the {:.2f} floor · clock disagreed by {:+.1f} s · would "
                            "have been placed at {:+.3f} s ({}) — moved to “{}”",
                            r.filename, was, r.ncc, r.floor, r.tc_delta_secs, r.would_be_offset_secs, r.stage,
                            refused_file_home(in.groups, r.file_path)));
  }
  if (in.scripts)
    for (const auto& s : *in.scripts)
      for (const auto& n : s.refused_roll_notes) line(out, n);
  out += '\n';
}

void write_interview_sections(std::string& out, const ExportRecordInputs& in) {
  append_section_heading(out, "INTERVIEWS INCLUDED");
  for (const auto& g : in.groups) {
    // A group without raw analysis is still listed, with 0 segments, because the section is about
    // interviews and not about analysis.
    const size_t segments = g.analysis && g.analysis->raw ? g.analysis->raw->segments.size() : 0;
    line(out, fmt::format("{} ({}) — {} files, {} segments", g.subject_name, g.short_code, g.files.size(), segments));
    if (auto health = transcript_health_note(g)) out += "      " + *health + "\n";
  }
  out += '\n';

  const ReportCards& rc = in.cards;
  append_section_heading(out, "CONCEPTS EXPORTED");
  // The count is the number of rows order_card_rows returns for the card with the exclusions
  // passed in, not the length of the card's entry list.
  for (const ExportCard* card : order_export_cards(rc.cards, rc.card_order))
    line(out, fmt::format("{} — {} segments{}", report_card_name(*card),
                          order_card_rows(*card, rc.excluded, rc.subject_order).size(),
                          no_timeline_suffix(*card, rc.excluded, rc.subject_order)));
  out += '\n';

  append_section_heading(out, "SELECTS");
  // The other report takes its Selects from this same collector; counting them separately here
  // could make the two texts disagree.
  const ReportSelects selects = collect_report_selects(in.groups, rc);
  line(out, counted_noun(selects.units.size(), "select") + " · " + counted_noun(selects.soundbites, "soundbite"));
  size_t number = 0;
  // Each unit starts with its own newline, which sets it off from the count line and from the unit
  // before it.
  for (const auto& unit : selects.units)
    out += fmt::format("\n  {}. {} — {}\n     {}\n", ++number, unit.subject, unit.concept_title, unit.quote);
  out += '\n';
}

// Runs no check itself: it sorts messages the run already produced and compares brief questions
// with the analysis. Sections without findings say so in words, so silence is never mistaken for a
// skipped check.
void write_audit_sections(std::string& out, const ExportRecordInputs& in, const ReportMessages& messages) {
  append_section_heading(out, "PARITY AUDIT");
  out += "  Every delivered clip, checked against what the card promised: does it\n"
         "  carry its own words, does it stop clear of the next one, how much of it\n"
         "  is the interviewer, and what the AUDIO measures at the cut. The audit\n"
         "  reads — it never moves a boundary, so nothing here has been \"fixed\".\n\n";
  bool any_warning = false;
  // The loop has no step of its own: next_parity_line moves the iterator on and returns nothing
  // when the lines run out.
  for (auto at = messages.warnings.cbegin(); auto parity = next_parity_line(at, messages.warnings.cend());) {
    line(out, *parity);
    any_warning = true;
  }
  // Decided by warnings alone. Parity notes, such as the audit's closing summary, may still follow
  // this sentence.
  if (!any_warning) line(out, "No parity findings — every delivered clip carries its promise.");
  for (auto at = messages.notes.cbegin(); auto parity = next_parity_line(at, messages.notes.cend());) line(out, *parity);
  out += '\n';

  append_section_heading(out, "SHORT HANDLE WARNINGS");
  bool any_short = false;
  for (const auto& w : messages.warnings) {
    // These lines appear again under WARNINGS, which prints the whole list unfiltered.
    if (!is_handle_short_warning(w)) continue;
    line(out, w);
    any_short = true;
  }
  // The export's own handles: a 12-frame export must not claim 24.
  if (!any_short) line(out, fmt::format("None — all handles are full ({} frames)", in.handles_frames));
  out += '\n';

  append_section_heading(out, "COVERAGE GAPS");
  out += "  This section reports BRIEF QUESTIONS no subject answered. It has never\n"
         "  described the footage. Gaps in COVERAGE — a moment no file was rolling\n"
         "  for — are named per clip in WARNINGS below (\"NO FILE WAS ROLLING\" /\n"
         "  \"MISSING FROM THE CLIP\"), and the pieces either side of them in NOTES.\n\n";
  bool any_gap = false;
  const auto& questions = in.cards.brief_questions;
  if (!questions.empty()) {
    for (const auto& g : in.groups) {
      // Without an analysis there is nothing to tell answered from unanswered, so the group is
      // passed over.
      if (!g.analysis) continue;
      // Gives the reference below something to bind to when raw is absent; every question then
      // counts as unanswered for that group.
      static const std::vector<AnalysisSegment> no_segments;
      const auto& segments = g.analysis->raw ? g.analysis->raw->segments : no_segments;
      for (uint64_t q = 0; q < questions.size(); ++q) {
        // question_indices holds zero-based positions in brief_questions, so a segment carrying 0
        // answers the first question.
        const bool answered = std::any_of(segments.begin(), segments.end(), [&](const AnalysisSegment& s) {
          return std::find(s.question_indices.begin(), s.question_indices.end(), q) != s.question_indices.end();
        });
        if (answered) continue;
        line(out, fmt::format("{} — missing answer for: \"{}\"", g.subject_name, questions[q]));
        any_gap = true;
      }
    }
  }
  // Also printed when the brief has no questions at all.
  if (!any_gap) line(out, "No unanswered brief questions");
  out += '\n';

  append_section_heading(out, "EXCLUDED SEGMENTS");
  for (const auto& e : in.cards.excluded) {
    // The id stands in for the name when no group matches, so an exclusion is never dropped from
    // the list.
    std::string_view subject = e.group_id;
    for (const auto& g : in.groups)
      if (g.id == e.group_id) {
        subject = g.subject_name;
        break;
      }
    line(out, fmt::format("{}: lines {}–{} (card: {})", subject, e.line_start, e.line_end, e.card_id));
  }
  if (in.cards.excluded.empty()) line(out, "None");
  out += '\n';
}

}  // namespace

std::string write_full_export_record(const ExportRecordInputs& in) {
  std::string out;
  out.reserve(4096);
  // A date in the inputs wins; export_date() is asked only when none was given.
  append_title_block(out, in.date ? *in.date : export_date());
  const ReportMessages messages = split_report_messages(in.messages);
  // The presence of the list decides, not its length: an empty script list still makes the record
  // a scripted one.
  const bool scripted = in.scripts.has_value();

  write_refusals(out, in);
  if (scripted) {
    append_scripted_sections(out, *in.scripts);
  } else {
    write_interview_sections(out, in);
  }

  if (in.extracted_track_count != 0) {
    append_section_heading(out, "BWF TRACK EXTRACTION");
    line(out, fmt::format("{} audio tracks extracted to _AudioTracks/", in.extracted_track_count));
    out += '\n';
  }

  if (!scripted) {
    append_section_heading(out, "BOUNDARY ADJUSTMENTS (informational)");
    // Gathered before anything is printed, because the sentence above the list states how many
    // there are.
    std::vector<std::string_view> items;
    for (const auto& n : messages.notes)
      if (is_boundary_note(n)) items.push_back(n);
    if (items.empty()) {
      line(out, "None — every clip boundary already sat on speech");
    } else {
      // The sentence runs on into the literal below, so the two have to be reworded together.
      line(out, fmt::format("{} clip boundaries tightened onto speech. Nothing is missing: a start", items.size()));
      out += "  moved forward off a question or off dead air, or an end moved back\n"
             "  off room tone. Bounded and shrink-only — never widened.\n\n";
      for (auto item : items) line(out, item);
    }
    out += '\n';
  }

  // Unlike the boundary section, this one disappears entirely when it has no notes to show.
  std::vector<std::string_view> marker_notes;
  for (const auto& n : messages.notes)
    if (is_transcript_marker_note(n)) marker_notes.push_back(n);
  if (!marker_notes.empty()) {
    append_section_heading(out, "TRANSCRIPT MARKER EDLs (informational)");
    line(out, fmt::format("{} exceeded the 1000-marker cap and shipped without a",
                          counted_noun(marker_notes.size(), "transcript")));
    out += "  marker EDL. This is BY DESIGN — an NLE handles a 3000-marker import\n"
           "  badly, and the full transcript is in this report and on the\n"
           "  Full Transcript timelines. Nothing was dropped from the export.\n\n";
    for (auto n : marker_notes) line(out, n);
    out += '\n';
  }

  // Selects and soundbites are counted apart because an item can be switched off in one product
  // and still ship in the other.
  const HeroExcludedRows excluded = hero_excluded_rows(in.cards.cards, in.cards.excluded, in.cards.subject_order);
  if (!excluded.from_selects.empty() || !excluded.from_soundbites.empty()) {
    append_section_heading(out, "EDITOR EXCLUSIONS (informational)");
    line(out, fmt::format("Editor exclusions: {}, {} switched off in the panel.",
                          counted_noun(excluded.from_selects.size(), "select"),
                          counted_noun(excluded.from_soundbites.size(), "soundbite")));
    out += "  Nothing is wrong — these were switched off deliberately, per item and\n"
           "  per product, and the counts above already exclude them. _manifest.json\n"
           "  names each one under hero_quotes.excluded / hero_soundbites.excluded.\n\n";
  }

  // The audit sections come after the exclusions and before WARNINGS, which their coverage text
  // refers to as being below.
  if (!scripted) write_audit_sections(out, in, messages);

  append_section_heading(out, "WARNINGS");
  out += "  Every warning the export dialog showed, in the same order.\n\n";
  // Nothing is filtered here, so a parity or short-handle warning quoted above is repeated in its
  // original place.
  for (const auto& w : messages.warnings) line(out, w);
  if (messages.warnings.empty()) line(out, "None");
  out += '\n';

  // The count in the heading covers all notes, including boundary and marker notes already listed
  // above.
  append_section_heading(out, fmt::format("NOTES · {} — nothing is wrong", messages.notes.size()));
  out += "  The exporter narrating its own decisions — every note the dialog\n"
         "  showed, including the ones the curated sections above summarise.\n\n";
  for (const auto& n : messages.notes) line(out, n);
  if (messages.notes.empty()) line(out, "None");
  out += '\n';

  append_heavy_rule(out);
  out += "End of export report\n";
  return out;
}

}  // namespace tobrel::export_
