/*
 * Builds the plain-text report of an export as one string, top to bottom, from an
 * ExportRecordInputs that is already complete. write_export_report settles the list of shipped
 * sections first, because both the table of timelines and the sentence about markers read it. The
 * run's messages are then split into warnings and notes, and facts are picked back out of them by
 * fixed phrases, so the wording of those messages is an input format here. Helpers append to the
 * same output string in reading order, and each block ends with its own blank line. Scripted
 * exports and interview exports take different paths through the sections and the summary.
 */
#include "export/reports/export_report.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <numeric>

#include "common/text.hpp"
#include "common/text_parse.hpp"
#include "export/stringouts/card_order.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/reports/export_notes.hpp"
#include "export/reports/report_blocks.hpp"
#include "export/stringouts/script_units.hpp"
#include "export/text/stringout_text.hpp"

namespace tobrel::export_ {
namespace {

// Counted in code points and including the two-space indent, so a wrapped line holds at most 90
// characters unless a single word is longer than that.
constexpr size_t k_marker_line_chars = 90;
constexpr std::string_view k_blank = " \t\n\r\f\v";

// The min turns "nothing but blanks" into an empty view; substr with npos as its start would
// throw.
std::string_view without_leading_space(std::string_view t) {
  return t.substr(std::min(t.find_first_not_of(k_blank), t.size()));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// From the start of `text` up to the first `stop` (all of it without one).
std::string_view up_to(std::string_view text, char stop) { return text.substr(0, text.find(stop)); }

// A missing marker gives an empty view, so a phrase that is not found ends up as an empty field in
// the report line and raises no error.
std::string_view after(std::string_view text, std::string_view marker) {
  const size_t at = text.find(marker);
  return at == std::string_view::npos ? std::string_view{} : text.substr(at + marker.size());
}

// A number printed without decimals; as written when it is not one.
std::string whole_seconds(std::string_view text) {
  // Parsing needs the blanks gone: " 63.4 " becomes "63", while text that is no number comes back
  // trimmed but otherwise unchanged.
  const std::string_view t = text::trim_unicode_view(text);
  if (auto v = parse_f64(t)) return fmt::format("{:.0f}", *v);
  return std::string(t);
}

// Returns the first card with that id, or null. The pointer leads into the caller's vector and
// holds only while that vector is neither changed nor destroyed.
const ExportCard* find_card(const std::vector<ExportCard>& cards, std::string_view id) {
  auto it = std::find_if(cards.begin(), cards.end(), [&](const ExportCard& c) { return c.id == id; });
  return it == cards.end() ? nullptr : &*it;
}

const std::string* subject_of_group(const std::vector<ExportGroup>& groups, std::string_view id) {
  for (const auto& g : groups)
    if (g.id == id) return &g.subject_name;
  return nullptr;
}

// Collects the lines for LOOK AT THESE in a fixed order: missing media, then holes and overruns in
// clips, then interjections kept against the rule. The order of the messages is kept within each
// of the three. An empty result makes the caller print its "Nothing" text.
std::vector<std::string> look_at_these_items(const ReportMessages& messages) {
  std::vector<std::string> items;
  // Media the timelines point at that is gone comes first: every clip of it is offline.
  for (const auto& w : messages.warnings)
    if (w.starts_with(k_media_missing)) items.push_back(w);
  for (const auto& w : messages.warnings) {
    if (!contains(w, "MISSING FROM THE CLIP")) continue;
    // A warning without a label to split off cannot be reworded, so it is listed as it stands and
    // not dropped.
    const auto split = split_label_at_colon(w);
    if (!split) {
      items.push_back(w);
      continue;
    }
    const auto [label, rest] = *split;
    if (contains(rest, "of this moment at")) {
      // The first "s" serves as the end of a number, since the seconds unit follows it. From "1.2
      // s of this moment at 63.4 s … ships as 2 pieces" come "1.2", then "63", then "2", the last
      // cut at the next space.
      const std::string_view missing = text::trim_unicode_view(up_to(rest, 's'));
      const std::string start = whole_seconds(up_to(after(rest, "of this moment at"), 's'));
      const std::string_view pieces = up_to(after(rest, "ships as "), ' ');
      // A hole at a clip's edge leaves it one piece.
      items.push_back(fmt::format(
          "{} — {} s of this moment was never recorded, at {} s — the clip ships as {} piece{} around the hole", label,
          missing, start, pieces, pieces == "1" ? "" : "s"));
    } else {
      // The file name counts only when its closing quote is found, and the lost length only when "
      // is MISSING" follows it; otherwise that field stays empty. For example, "— 0.8 s is
      // MISSING" gives "0.8 s".
      std::string_view file = after(rest, "runs past the end of \"");
      file = file.find('"') == std::string_view::npos ? std::string_view{} : up_to(file, '"');
      std::string_view lost = after(rest, "— ");
      const size_t missing_at = lost.find(" is MISSING");
      lost = missing_at == std::string_view::npos ? std::string_view{} : lost.substr(0, missing_at);
      items.push_back(fmt::format("{} — the clip runs past the end of “{}” — {} never made it", label, file, lost));
    }
  }
  for (const auto& n : messages.notes) {
    // The phrases must occur together: a note that also speaks of a " region at " is left out,
    // even if it mentions an interjection.
    if (!contains(n, "KEPT a") || !contains(n, " interjection at ") || contains(n, " region at ")) continue;
    const auto split = split_label_at_colon(n);
    if (!split) {
      items.push_back(n);
      continue;
    }
    const std::string_view length = text::trim_unicode_view(up_to(after(n, "KEPT a "), 's'));
    const std::string start = whole_seconds(up_to(after(n, " interjection at "), 's'));
    items.push_back(fmt::format(
        "{} — a {} s interjection was KEPT against the rule, at {} s — cutting it would have taken the answer with it",
        split->first, length, start));
  }
  return items;
}

// Names the kinds of markers from the sections that shipped. It depends on the exact section
// names: a leading "— " means a tier of logged scripts, while document scripts put their label
// before the dash and are therefore looked up in the scripts themselves.
std::string marker_sentence(const ExportRecordInputs& in, const std::vector<ReportSection>& sections) {
  const bool take_tier_shipped =
      std::any_of(sections.begin(), sections.end(), [](const ReportSection& s) { return s.name.starts_with("— "); });
  // A document script counts here only if its take stringout is on and its performance or its
  // lines hold at least one clip.
  bool document_tiers = false;
  if (in.scripts)
    for (const auto& s : *in.scripts)
      if (is_document_stringouts(s) && s.take_stringout && (!s.performance.clips.empty() || !s.lines.clips.empty()))
        document_tiers = true;
  std::vector<std::string_view> kinds;
  if (take_tier_shipped)
    kinds.push_back(document_tiers ? "take, read and line markers on the stringouts"
                                   : "take and line markers on the stringouts");
  else if (document_tiers)
    kinds.push_back("read and line markers on the stringouts");
  if (std::any_of(sections.begin(), sections.end(), [](const ReportSection& s) { return s.name == "Full Transcript"; }))
    kinds.push_back("one marker per transcript line on each Full Transcript");

  // The first kind follows a dash and later ones a comma, as in "12 markers on the timelines —
  // take and line markers on the stringouts, one marker per transcript line on each Full
  // Transcript." With no kinds the sentence ends after "timelines".
  std::string sentence = thousands_text(in.marker_count) + " markers on the timelines";
  for (size_t i = 0; i < kinds.size(); ++i) {
    sentence += i == 0 ? " — " : ", ";
    sentence += kinds[i];
  }
  sentence += '.';
  if (std::any_of(sections.begin(), sections.end(), [](const ReportSection& s) { return s.name == "— Circled"; }))
    sentence += " A circled take is a to-do marker in Final Cut and Yellow in Resolve.";
  return sentence;
}

// Where the reads of document scripts were found, and the reads that went to another script.
void write_document_reads(std::string& out, const std::vector<ScriptStringouts>& scripts) {
  // Scripts matched in the same place against the same file name yield identical sentences, which
  // are printed once. A linear search is enough and keeps the order in which they were first
  // found.
  std::vector<std::string> found;
  for (const auto& s : scripts) {
    if (!is_document_stringouts(s)) continue;
    const size_t heard = s.document_counts.rolls_heard, matched = s.document_counts.rolls_matched;
    if (heard == 0 && matched == 0) continue;
    const std::string_view place = heard && matched ? "in the audio and in the transcript"
                                   : heard          ? "in the audio"
                                                    : "in the transcript";
    const std::string reference = s.document_filename.empty() ? std::string() : " against " + s.document_filename;
    std::string sentence = fmt::format("  Reads were found {}{}.\n", place, reference);
    if (std::find(found.begin(), found.end(), sentence) == found.end()) found.push_back(std::move(sentence));
  }
  // Counts the lines put out so that the closing blank line appears only after some text.
  size_t written = found.size();
  for (const auto& sentence : found) out += sentence;
  for (const auto& s : scripts) {
    if (!is_document_stringouts(s)) continue;
    for (const auto& sentence : shared_reads_sentences(s.shared_line_notes)) {
      out += fmt::format("  {}: {}\n", s.title, sentence);
      ++written;
    }
    if (const size_t taken = s.document_counts.confirmed_line_reads) {
      out += fmt::format("  {}: {}.\n", s.title, transcript_taken_text(taken));
      ++written;
    }
  }
  if (written) out += '\n';
}

// Used for exports that are not scripted. The concept list follows the card order, and a card
// without a timeline is still listed, with a suffix from no_timeline_suffix. The selects need both
// the hero card and its switch, whatever the concepts did.
void write_concepts_and_selects(std::string& out, const ExportRecordInputs& in) {
  const ReportCards& rc = in.cards;
  if (in.sections.include_tobrels && !rc.cards.empty()) {
    out += "  The concepts\n";
    for (const ExportCard* card : order_export_cards(rc.cards, rc.card_order)) {
      out += fmt::format("    {} — {}{}\n", report_card_name(*card),
                         counted_noun(order_card_rows(*card, rc.excluded, rc.subject_order).size(), "segment"),
                         no_timeline_suffix(*card, rc.excluded, rc.subject_order));
    }
    out += '\n';
  }

  if (!find_card(rc.cards, k_hero_card_id) || !in.sections.include_hero) return;
  const ReportSelects selects = collect_report_selects(in.groups, rc);
  out += fmt::format("  ★ Selects — {} · {}\n", counted_noun(selects.units.size(), "select"),
                     counted_noun(selects.soundbites, "soundbite"));
  size_t number = 0;
  for (const auto& unit : selects.units)
    out += fmt::format("\n    {}. {} — {}\n       {}\n", ++number, unit.subject, unit.concept_title, unit.quote);
  out += '\n';
}

}  // namespace

// The view points into the card's own title or at a literal, so the card must outlive it.
std::string_view report_card_name(const ExportCard& card) {
  return card.id == k_outside_card_id ? std::string_view("✦ Outside the Brief") : std::string_view(card.title);
}

// Derives the selects and the number of soundbites from the hero card, each from its own derived
// card but ordered by the same exclusions and subject order. Without a hero card the result is
// empty.
ReportSelects collect_report_selects(const std::vector<ExportGroup>& groups, const ReportCards& rc) {
  ReportSelects out;
  const ExportCard* hero = find_card(rc.cards, k_hero_card_id);
  if (!hero) return out;
  const ExportCard select_card = collect_select_units(*hero, groups);
  const ExportCard soundbite_card = collect_soundbite_rows(*hero);
  const auto bites = order_card_rows(soundbite_card, rc.excluded, rc.subject_order);
  // A row counts if it has text, is not suppressed, and has a span of positive length in either
  // pair of times. A soundbite from 0.0 to 4.5 counts; one with both soundbite times at 0.0 does
  // not, even if its bite times run from 3 to 5.
  out.soundbites = static_cast<uint64_t>(std::count_if(bites.begin(), bites.end(), [](const CardEntry* r) {
    if (!r->soundbite_text || (r->soundbite_start == 0.0 && r->soundbite_end == 0.0) || r->bite_suppressed) return false;
    return r->soundbite_start < r->soundbite_end || r->bite_start < r->bite_end;
  }));
  for (const CardEntry* unit : order_card_rows(select_card, rc.excluded, rc.subject_order)) {
    // These placeholders stay wherever the lookups below find nothing, so a select is never
    // dropped for lack of a subject, concept or quote.
    ReportSelect row{"Unknown", "(no concept card)", "(no soundbite text)"};
    if (unit->subject && !unit->subject->name.empty()) row.subject = unit->subject->name;
    else if (const std::string* s = subject_of_group(groups, unit->group_id)) row.subject = *s;

    // The concept is found by comparing the group and the first two lines with the entries of the
    // other cards, so both sides need at least two lines before lines[1] may be read. The first
    // matching card in stored order wins. The hero and outside cards are skipped because they are
    // not concepts.
    if (unit->lines.size() > 1) {
      for (const auto& card : rc.cards) {
        if (card.id == k_hero_card_id || card.id == k_outside_card_id) continue;
        const bool same = std::any_of(card.entries.begin(), card.entries.end(), [&](const CardEntry& e) {
          return e.group_id == unit->group_id && e.lines.size() > 1 && e.lines[0] == unit->lines[0] &&
                 e.lines[1] == unit->lines[1];
        });
        if (same) {
          row.concept_title = card.title;
          break;
        }
      }
    }
    // Text that is empty after cleaning and trimming keeps the placeholder, which avoids printing
    // a bare pair of quotes.
    if (unit->soundbite_text) {
      const std::string cleaned = text::trim_unicode(clean_transcript_text(*unit->soundbite_text));
      if (!cleaned.empty()) row.quote = "\"" + cleaned + "\"";
    }
    out.units.push_back(std::move(row));
  }
  return out;
}

// Works out the rows of the WHAT SHIPPED table from the cards, switches and scripts;
// write_export_report calls it only when the run supplied no written sections. Rows with a count
// of zero are left out. Concept, selects and interview rows belong to exports that are not
// scripted, while Sync and Full Transcript can appear in both kinds.
std::vector<ReportSection> list_report_sections(const std::vector<ExportGroup>& groups, const ReportCards& cards,
                                                const SectionFlags& sections,
                                                const std::optional<std::vector<ScriptStringouts>>& scripts) {
  std::vector<ReportSection> out;
  const uint64_t group_count = groups.size();
  const bool scripted = export_is_scripted(groups);
  if (group_count > 0 && sections.include_sync) out.push_back({group_count, "Sync"});

  // A logged script's tiers count once each for all scripts; a document script's are rows of its own.
  const auto ships = [](const ScriptStringouts& s, std::string_view tier) {
    const auto tiers = shipped_tiers(s);
    return std::any_of(tiers.begin(), tiers.end(), [&](const ShippedTier& t) { return t.name == tier; });
  };
  if (scripted && scripts) {
    // Each tier gives one row whose number is how many logged scripts ship it: if two of three
    // ship Circled, the row is 2 and "— Circled". marker_sentence looks for this spelling, so a
    // change here must be made there too.
    for (const std::string_view tier : {"Takes", "Circled", "Performance", "Lines"}) {
      const auto n = static_cast<uint64_t>(std::count_if(scripts->begin(), scripts->end(), [&](const ScriptStringouts& s) {
        return !is_document_stringouts(s) && ships(s, tier);
      }));
      if (n) out.push_back({n, fmt::format("— {}", tier)});
    }
  }

  if (!scripted) {
    if (sections.include_tobrels) {
      uint64_t themes = 0, questions = 0, discoveries = 0;
      for (const ExportCard* card : order_export_cards(cards.cards, cards.card_order)) {
        // Both cards have rows of their own further down; counting them here would list them
        // twice.
        if (card->id == k_hero_card_id || card->id == k_outside_card_id) continue;
        if (card_yields_no_clips(*card, cards.excluded, cards.subject_order)) continue;
        const std::string_view category = card_category(*card, cards.brief_questions, cards.thematic_anchors);
        // Any category other than "anchor" or "question" is counted as a discovery, so each card
        // that yields clips lands in exactly one of the three rows.
        if (category == "anchor") ++themes;
        else if (category == "question") ++questions;
        else ++discoveries;
      }
      if (themes) out.push_back({themes, "Theme"});
      if (questions) out.push_back({questions, "Question"});
      if (discoveries) out.push_back({discoveries, "Discovery"});
    }
    // One row stands for two timelines, so it adds 2 to the total.
    if (sections.include_hero && find_card(cards.cards, k_hero_card_id)) out.push_back({2, "★ Selects and Soundbites"});
    if (group_count > 0 && sections.include_full_story) out.push_back({1, "Full Story — All Concepts"});
    if (group_count > 0 && sections.include_anchors) out.push_back({1, "Anchors — All Themes"});
    if (group_count > 0 && sections.include_tobrels) out.push_back({group_count, "Full Interview"});
    if (sections.include_otb) {
      const ExportCard* outside = find_card(cards.cards, k_outside_card_id);
      if (outside && !card_yields_no_clips(*outside, cards.excluded, cards.subject_order))
        out.push_back({1, "✦ Outside the Brief"});
    }
  }

  if (group_count > 0 && sections.include_transcripts) out.push_back({group_count, "Full Transcript"});

  // Each shipped tier of a document script is a row of one timeline, named with the script's label
  // first. That keeps it apart from the shared "— " rows of logged scripts.
  if (scripts) {
    for (const auto& s : *scripts)
      if (is_document_stringouts(s))
        for (const ShippedTier& t : shipped_tiers(s)) out.push_back({1, fmt::format("{} — {}", s.label, t.name)});
  }
  return out;
}

// Prints nothing at all, not even the title, when there is neither a header nor an item.
void write_suggested_cuts_block(std::string& out, std::string_view title, const std::optional<std::string>& header,
                                const std::vector<std::string>& items) {
  if (!header && items.empty()) return;
  out += title;
  out += '\n';
  append_light_rule(out);
  const auto without_prefix = [](std::string_view t) {
    return t.starts_with(k_note_prefix) ? t.substr(k_note_prefix.size()) : t;
  };
  if (header) {
    std::string_view h = without_prefix(*header);
    // The title above already says what the header's label says, so only the part after the colon
    // is printed; a header that does not split is printed whole.
    if (const auto split = split_label_at_colon(h)) h = split->second;
    out += "  " + plain_report_words(h) + "\n\n";
  }
  for (const auto& item : items) {
    // The items arrive with an indent of their own, which is removed after the note prefix so that
    // they line up at two spaces.
    out += "  " + plain_report_words(without_leading_space(without_prefix(item))) + "\n";
  }
  out += '\n';
}

// Breaks a sentence at blanks, and runs of blanks become one space. The line starts as one space
// and each word brings another, which makes the two-space indent.
void append_wrapped_sentence(std::string& out, std::string_view sentence) {
  std::string line = " ";
  size_t at = 0;
  while (true) {
    at = sentence.find_first_not_of(k_blank, at);
    if (at == std::string_view::npos) break;
    const size_t end = std::min(sentence.find_first_of(k_blank, at), sentence.size());
    const std::string_view word = sentence.substr(at, end - at);
    at = end;
    // The 1 is the space before the word: at 80 characters a word of 9 still fits, since 90 is not
    // over the limit, and a word of 10 wraps. Code points are counted because a dash takes several
    // bytes. The size test is true only once the line holds a word, so an overlong word gets its
    // own line with no blank one before it.
    if (text::code_point_count(line) + text::code_point_count(word) + 1 > k_marker_line_chars && line.size() > 2) {
      out += line;
      out += '\n';
      line = " ";
    }
    line += ' ';
    line += word;
  }
  out += line;
  out += '\n';
}

// Returns the whole report. The sections are settled once at the top and reused for the markers,
// so the table and the sentence cannot disagree.
std::string write_export_report(const ExportRecordInputs& in) {
  std::string out;
  out.reserve(4096);
  append_title_block(out, in.date ? *in.date : export_date());

  // What the written documents hold takes precedence; the list is derived again only when the run
  // passed none.
  const auto sections =
      in.written_sections ? *in.written_sections : list_report_sections(in.groups, in.cards, in.sections, in.scripts);
  append_section_heading(out, "WHAT SHIPPED");
  uint64_t total = 0;
  for (const auto& s : sections) {
    out += fmt::format("  {:>4}  {}\n", s.timelines, s.name);
    total += s.timelines;
  }
  out += fmt::format("  {:>4}  timelines in all, in Final Cut Pro, DaVinci Resolve and Premiere Pro alike\n", total);
  if (in.extracted_track_count != 0) {
    out += "  The three project files point at _AudioTracks/ by its full path. Keep this folder where it\n";
    out += "  was written, or relink _AudioTracks after moving it.\n";
  }
  out += '\n';

  const bool scripted = export_is_scripted(in.groups);
  if (scripted && in.scripts) write_document_reads(out, *in.scripts);
  if (!scripted) write_concepts_and_selects(out, in);

  const ReportMessages messages = split_report_messages(in.messages);
  append_section_heading(out, "LOOK AT THESE");
  const auto items = look_at_these_items(messages);
  for (const auto& item : items) out += "  " + plain_report_words(item) + "\n";
  if (items.empty()) {
    out += "  Nothing. No camera holes, no clip running past its file, nothing kept\n";
    out += "  against the rule.\n";
  }
  out += '\n';

  // The notes are read once, in order. A header selects the list that the indented lines after it
  // go to, so the messages must arrive with each header directly ahead of its items. Indented
  // lines before the first header are ignored.
  std::optional<std::string> production_header, pause_header, crew_talk;
  std::vector<std::string> production_items, pause_items;
  std::vector<std::string>* current = nullptr;
  for (const auto& n : messages.notes) {
    if (n.size() > 34 && n.starts_with("SUGGESTED CUTS — production talk:")) {
      production_header = n;
      current = &production_items;
    } else if (n.starts_with("SUGGESTED CUTS:")) {
      pause_header = n;
      current = &pause_items;
    } else if (contains(n, "of crew talk are marked") || contains(n, "of crew talk is marked")) {
      // This leaves the current list as it is, so indented lines after the crew-talk note still
      // join the block that was open. If several such notes come, the last one is kept.
      crew_talk = n;
    } else if (n.starts_with("  ") && current) {
      current->push_back(n);
    }
  }
  write_suggested_cuts_block(out, "SUGGESTED CUTS — production talk", production_header, production_items);
  write_suggested_cuts_block(out, "SUGGESTED CUTS — pauses", pause_header, pause_items);

  append_section_heading(out, "MARKERS");
  // The crew-talk note says what the Purple markers are; the count covers every marker written.
  if (crew_talk) out += "  " + plain_report_words(*crew_talk) + "\n";
  // The "Nothing is marked" line needs both a zero count and no crew-talk note; otherwise it would
  // contradict the note printed just above.
  if (in.marker_count != 0) append_wrapped_sentence(out, marker_sentence(in, sections));
  else if (!crew_talk) out += "  Nothing is marked on the timelines.\n";
  out += '\n';

  append_section_heading(out, "WHERE THE DIAGNOSTICS ARE");
  // The flag changes only this wording. Failing to keep the diagnostics does not stop the report,
  // which then says that the export itself still shipped.
  if (in.diagnostics_kept) {
    out += "  The sealed diagnostics stay on the computer that made this export; Send to support, on the\n";
    out += "  Export tab once the export is done, sends them to Tobrel support.\n";
  } else {
    out += "  The full record of this export could not be kept on this computer. Everything\n";
    out += "  above still shipped.\n";
  }
  out += '\n';

  append_heavy_rule(out);
  out += "End of export report\n";
  return out;
}

}  // namespace tobrel::export_
