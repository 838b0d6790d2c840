// The by-script report: the scripted pass's results turned into rows the page plays on its own
// transcript clock, with the paperwork's verdict beside the pass's counts.
#include "export/reports/script_report.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <limits>

#include "common/text.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/passes/perf_verify.hpp"
#include "export/passes/roll_pairing.hpp"
#include "export/stringouts/script_units.hpp"
#include "export/passes/timecode_passes.hpp"
#include "export/passes/scripted_shared.hpp"

namespace tobrel::export_ {

namespace {

using transcription::TranscriptWord;

// Flattens the lines in order into pointers to the transcript's own words, so the result must not
// outlive the transcript or a change to its lines.
std::vector<const TranscriptWord*> all_words(const ExportTranscript& t) {
  std::vector<const TranscriptWord*> out;
  for (const auto& line : t.lines)
    for (const auto& w : line.words) out.push_back(&w);
  return out;
}

double midpoint(const TranscriptWord& w) { return (w.start_secs + w.end_secs) / 2; }

const ExportGroup* group_by_id(const std::vector<ExportGroup>& groups, const std::string& id) {
  for (const auto& g : groups)
    if (g.id == id) return &g;
  return nullptr;
}

// The first group wins when two share a display name.
const ExportGroup* group_by_slate(const std::vector<ExportGroup>& groups, const std::string& slate) {
  for (const auto& g : groups)
    if (group_display_name(g) == slate) return &g;
  return nullptr;
}

const ScriptRecord* script_by_id(const std::vector<ScriptRecord>& scripts, const std::string& id) {
  for (const auto& s : scripts)
    if (s.id == id) return &s;
  return nullptr;
}

// Turns NaN and the infinities into an absent value.
std::optional<double> finite(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

bool opens_bracket(std::string_view w) { return w.starts_with("(") || w.starts_with("["); }
bool closes_bracket(std::string_view w) { return w.ends_with(")") || w.ends_with("]"); }

// Takes the logged take's paperwork onto a row.
void fill_from_take(ReportRow& row, const TakeRecord* take) {
  // No logged take leaves the row's paperwork fields as they were.
  if (!take) return;
  row.supervisor_note = take->note;
  row.read_secs = take->read_secs;
  row.tc_in = take->tc_in;
  row.tc_out = take->tc_out;
  row.setup = take->setup;
}

// Fills what the log alone knows; kind, roll, times and words stay for the caller to set.
ReportRow take_row(const TakeRecord& take, std::string_view slate) {
  ReportRow row;
  row.label = take_label(slate, take);
  row.take = take.take;
  row.sub_take = take.sub_take;
  row.tier = take.status;
  row.circled = take.circled;
  fill_from_take(row, &take);
  return row;
}

// Take number and sub-take must both agree, so a read of take 3 without a sub-take does not pick
// up the paperwork of 3 with one. A read without a take number matches nothing.
const TakeRecord* logged_take_of(const ExportGroup& group, const PassRead& read) {
  if (!read.take) return nullptr;
  for (const auto& t : group.takes)
    if (t.take == read.take && t.sub_take == read.sub_take) return &t;
  return nullptr;
}

// Labels are rebuilt with take_label, the same call take_row uses, so both sides are spelled
// alike.
const TakeRecord* take_by_label(const ExportGroup& group, std::string_view slate, std::string_view label) {
  for (const auto& t : group.takes)
    if (take_label(slate, t) == label) return &t;
  return nullptr;
}

// The window mapped onto the untouched clock, or none.
std::optional<std::pair<double, double>> mapped(const ExportGroup* working, const ExportGroup* untouched, double start,
                                                double end) {
  // The shifts are working minus untouched, hence subtracted: a start of 3605 with a shift of 3600
  // becomes 5.
  if (!working || !untouched) return std::nullopt;
  auto shift = map_to_transcript_clock(working->transcript, untouched->transcript, start, end);
  if (!shift) return std::nullopt;
  return std::pair{start - shift->first, end - shift->second};
}

// Builds a slate's rows in three steps: the pass's reads, then the rolls refused at sync, then the
// logged takes that have no row yet. The last step looks for labels in the rows already there, so
// it has to stay last. `groups` and the reads share the working clock; `untouched_groups` serves
// only to map times back.
SlateReport slate_report(const FindAllResult& result, const std::vector<ExportGroup>& groups,
                         const std::vector<ExportGroup>& untouched_groups, const ExportTimelineState& media,
                         const ExtractedTrackMap& tracks) {
  SlateReport out;
  out.slate = result.group_name;
  out.spans_instrument = result.instrument;
  // An absent instrument differs from the name too, so it also leaves the slate pending.
  out.pending = result.instrument != std::optional<std::string>("script-first aligner");
  const auto& c = result.counts;
  auto& l = out.ledger;
  l.reads = result.reads.size();
  // Adds one for each read that is not whole: five reads of which two are whole give 3.
  for (const auto& r : result.reads) l.cut += r.kind != "whole";
  l.pieces = c.pieces_placed;
  l.whole = c.rolls_shipped_whole;
  l.unlogged = c.unlogged_shipped;
  l.circled = c.circled;
  l.circled_cut = c.circled_placed;
  l.resets_removed = c.resets_removed;
  l.reset_secs = finite(result.interior_secs);
  l.recovered = c.recovered;
  l.verify_confirmed = c.edges_confirmed;
  l.verify_moved = c.edges_moved;
  l.verify_refused = c.edges_refused;
  l.verify_abstained = c.edges_abstained;
  l.no_transcript = result.no_transcript;
  for (const auto* notes : {&result.track_notes, &result.unreadable_roll_notes, &result.refused_notes,
                            &result.abstained_notes})
    l.notices.insert(l.notices.end(), notes->begin(), notes->end());

  const ExportGroup* group = group_by_slate(groups, out.slate);
  // Without a group the ledger still goes out, while verdict, group id and rows stay empty.
  if (!group) return out;
  out.group_id = group->id;
  const ExportGroup* untouched = group_by_id(untouched_groups, group->id);
  const std::string& slate = out.slate;
  std::vector<const TranscriptWord*> words;
  if (group->transcript) words = all_words(*group->transcript);

  for (const PassRead& read : result.reads) {
    // A read whose roll resolves to no asset gets no row, though the ledger above has already
    // counted it.
    if (!resolve_track_file(group->id, read.roll_path, media, tracks)) continue;
    std::vector<std::string> texts;
    // Words are chosen on the working clock, before the row's times are mapped. The midpoint
    // decides, both ends included: a word from 9.8 to 10.4 has its midpoint at 10.1 and belongs to
    // a read starting at 10.
    for (const TranscriptWord* w : words)
      if (midpoint(*w) >= read.start_secs && midpoint(*w) <= read.end_secs) texts.push_back(w->text);
    ReportRow row;
    row.kind = read.kind;
    row.take = read.take;
    row.sub_take = read.sub_take;
    row.tier = read.status;
    row.circled = read.circled;
    row.roll = utf8_file_name(read.roll_path);
    row.roll_path = read.roll_path;
    row.lines = read.line_numbers;
    row.words_raw = fmt::format("{}", fmt::join(texts, " "));
    row.words = spoken_words_text(texts);
    // These stand when the mapping below finds no shift, so a slate row always has the read's
    // times; document rows treat that case differently.
    row.start_secs = read.start_secs;
    row.end_secs = read.end_secs;
    if (auto m = mapped(group, untouched, read.start_secs, read.end_secs)) {
      row.start_secs = m->first;
      row.end_secs = m->second;
    }
    fill_from_take(row, logged_take_of(*group, read));
    // A read that covers logged takes is named after the first of them and carries that take's
    // note.
    if (read.covered.empty()) {
      row.label = read.label;
    } else {
      row.label = read.covered.front().first;
      row.note = read.covered.front().second;
    }
    // A whole roll covering takes 1, 2 and 3 becomes three rows with the same roll, window and
    // words, each under its own label and note. The combined row built above is then not added.
    if (read.kind == "whole" && read.covered.size() > 1) {
      for (const auto& [label, note] : read.covered) {
        // The covered take's own paperwork; the rest is the read's.
        const TakeRecord* t = take_by_label(*group, slate, label);
        // A label with no logged take behind it starts from an empty row, so its take number and
        // paperwork stay unset.
        ReportRow each = t ? take_row(*t, slate) : ReportRow{};
        each.label = label;
        each.note = note;
        each.kind = row.kind;
        each.roll = row.roll;
        each.roll_path = row.roll_path;
        each.lines = row.lines;
        each.start_secs = row.start_secs;
        each.end_secs = row.end_secs;
        each.words = row.words;
        each.words_raw = row.words_raw;
        out.rows.push_back(std::move(each));
      }
      continue;
    }
    out.rows.push_back(std::move(row));
  }

  const RollPairing pairing = pair_rolls_with_takes(*group, group_video_rate(groups));
  const std::string verdict = pairing_check_text(pairing);
  out.verdict = verdict;
  // Rolls and take numbers are matched by index below, and that match is used only when the
  // pairing's verdict is that the counts agree.
  const bool holds = pairing.verdict == PairingVerdict::counts_agree;
  auto roll_of_take = [&](const std::optional<uint32_t>& number) -> const RollEntry* {
    if (!number) return nullptr;
    // The two lists are walked in step, so the shorter one sets the bound. The pointer returned
    // points into `pairing`.
    for (size_t i = 0; i < pairing.rolls.size() && i < pairing.take_numbers.size(); ++i)
      if (pairing.take_numbers[i] == *number) return &pairing.rolls[i];
    return nullptr;
  };
  // Refused rolls are given to their takes only under an agreeing pairing; otherwise the verdict
  // goes out as a notice. These rows carry no times or words.
  if (holds) {
    for (size_t i = 0; i < pairing.rolls.size() && i < pairing.take_numbers.size(); ++i) {
      const RollEntry& roll = pairing.rolls[i];
      if (!roll.refused) continue;
      for (const TakeRecord* t : one_record_per_take(group->takes)) {
        if (t->take != pairing.take_numbers[i]) continue;
        ReportRow row = take_row(*t, slate);
        row.kind = "refused";
        row.roll = utf8_file_name(roll.path);
        row.roll_path = roll.path;
        row.note = fmt::format("refused at sync — roll {} in its own group", roll.filename);
        out.rows.push_back(std::move(row));
      }
    }
  } else {
    l.notices.push_back(fmt::format("{} — {}", slate, verdict));
  }

  for (const auto& t : group->takes) {
    ReportRow row = take_row(t, slate);
    bool listed = false;
    // Compares by label with all rows so far, including refused ones and those added earlier in
    // this loop, so a repeated label is listed once.
    for (const auto& r : out.rows) listed = listed || r.label == row.label;
    if (listed) continue;
    row.kind = "whole";
    if (holds) {
      row.note = "uncut — this read ships inside its roll";
      if (const RollEntry* roll = roll_of_take(t.take)) {
        row.roll = utf8_file_name(roll->path);
        row.roll_path = roll->path;
        // The take was not separated from its roll, so it borrows window and words from the first
        // whole row on that roll. The times there are already mapped and must not be shifted
        // again. With no such row they stay empty.
        for (const auto& r : out.rows)
          if (r.kind == "whole" && r.roll_path == roll->path) {
            row.start_secs = r.start_secs;
            row.end_secs = r.end_secs;
            row.words = r.words;
            row.words_raw = r.words_raw;
            break;
          }
      }
    } else {
      row.note = verdict;
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

// One row per read, in the pass's order. Unlike slate_report it finds its group by id, which a
// document result carries in group_name, and takes the words from the script's text, not from the
// transcript.
DocumentGroupReport document_group_report(const FindAllResult& result, const ScriptRecord* wire,
                                          const std::vector<ExportGroup>& groups,
                                          const std::vector<ExportGroup>& untouched_groups) {
  DocumentGroupReport out;
  out.group_id = result.group_name;
  out.spans_instrument = result.instrument;
  // Any instrument at all settles a document group, whereas a slate needs the aligner's name.
  out.pending = !result.instrument.has_value();
  const ExportGroup* group = group_by_id(groups, out.group_id);
  const ExportGroup* untouched = group_by_id(untouched_groups, out.group_id);
  // False for an unknown group as well, which then gets rows without times.
  const bool no_transcript = group && !group->transcript;
  for (const PassRead& read : result.reads) {
    DocumentReadRow row;
    row.label = read.label;
    // Every kind other than a false start is reported as a plain read.
    row.kind = read.kind == "false_start" ? "false_start" : "read";
    row.roll = utf8_file_name(read.roll_path);
    row.roll_path = read.roll_path;
    row.lines = read.line_numbers;
    row.note = read.note;
    std::vector<std::string> texts;
    // Joins the script's text for the read's line numbers, in the read's order. The first line
    // bearing a number wins, a number the script lacks adds nothing, and without a script record
    // the words stay empty.
    if (wire)
      for (uint32_t n : read.line_numbers)
        for (const auto& line : wire->lines)
          if (line.number == n) {
            texts.push_back(line.text);
            break;
          }
    row.words = fmt::format("{}", fmt::join(texts, " "));
    if (group) {
      // Three outcomes: a mapped window is used; a group without a transcript keeps the read's own
      // times, having no words to map by; a transcript that cannot be mapped leaves the times
      // empty.
      if (auto m = mapped(group, untouched, read.start_secs, read.end_secs)) {
        row.start_secs = m->first;
        row.end_secs = m->second;
      } else if (no_transcript) {
        row.start_secs = read.start_secs;
        row.end_secs = read.end_secs;
      }
      // Each line window is mapped by itself, since its shift may differ from the read's. One that
      // cannot be mapped in a transcribed group is dropped.
      for (const auto& [line, s, e] : read.line_windows) {
        if (auto m = mapped(group, untouched, s, e))
          row.line_windows.push_back({line, finite(m->first), finite(m->second)});
        else if (no_transcript)
          row.line_windows.push_back({line, finite(s), finite(e)});
      }
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace

// Pairs word i of one transcript with word i of the other and measures how far they lie apart.
// Only the word counts are compared, so both must hold the same words in the same order, as a copy
// with corrected times does.
std::optional<std::pair<double, double>> map_to_transcript_clock(const std::optional<ExportTranscript>& working,
                                                                 const std::optional<ExportTranscript>& untouched,
                                                                 double start_secs, double end_secs) {
  if (!working || !untouched) return std::nullopt;
  const auto w = all_words(*working), u = all_words(*untouched);
  if (w.empty() || w.size() != u.size()) return std::nullopt;
  std::optional<size_t> first, last;
  // Start and end get separate shifts, because the clocks may differ by different amounts across
  // the window. If the first covered word moved from 10 to 3610 and the last one's end from 20 to
  // 3621, the shifts are 3600 and 3601.
  for (size_t i = 0; i < w.size(); ++i) {
    const double m = midpoint(*w[i]);
    if (m < start_secs || m > end_secs) continue;
    if (!first) first = i;
    last = i;
  }
  if (first)
    return std::pair{w[*first]->start_secs - u[*first]->start_secs, w[*last]->end_secs - u[*last]->end_secs};
  // No midpoint falls in the window, for instance in a pause. The word nearest the centre then
  // lends its start shift to both ends, which keeps the window's length; on a tie the earlier word
  // wins.
  const double centre = (start_secs + end_secs) / 2;
  size_t nearest = 0;
  double best = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < w.size(); ++i)
    if (const double d = std::abs(midpoint(*w[i]) - centre); d < best) {
      best = d;
      nearest = i;
    }
  const double shift = w[nearest]->start_secs - u[nearest]->start_secs;
  return std::pair{shift, shift};
}

// Brackets may span several words, so the state carries from word to word: "(door", "slams)",
// "—Hello", "there" gives "Hello there".
std::string spoken_words_text(const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  bool in_run = false;
  for (const auto& raw : words) {
    const std::string w = text::trim_unicode(raw);
    if (w.empty()) continue;
    // Everything is dropped up to and including the closing word. Either kind of bracket ends the
    // run, and a run that never closes swallows the remaining words.
    if (in_run) {
      if (closes_bracket(w)) in_run = false;
      continue;
    }
    if (opens_bracket(w)) {
      // "(beat)" closes itself and starts no run.
      in_run = !closes_bracket(w);
      continue;
    }
    // Drops the tail of an annotation whose opening lies before this read, such as "slams)". A
    // word like "okay(ish)" holds its own opening and stays.
    if (w.ends_with(")") && w.find('(') == std::string::npos) continue;
    if (w.ends_with("]") && w.find('[') == std::string::npos) continue;
    std::string_view rest = w;
    // Repeats until no dash leads, since kinds may be mixed: "-—No" becomes "No". The longer
    // dashes take several bytes, hence the removal by dash.size(). Dashes inside a word stay.
    for (bool again = true; again;) {
      again = false;
      for (std::string_view dash : {"-", "–", "—"})
        if (rest.starts_with(dash)) {
          rest.remove_prefix(dash.size());
          again = true;
        }
    }
    const std::string left = text::trim_unicode(rest);
    // A word made of dashes alone has nothing left and is dropped.
    if (!left.empty()) kept.push_back(left);
  }
  return fmt::format("{}", fmt::join(kept, " "));
}

// Keeps the order of `results`. Each result is looked up among `scripts` by id, and a missing
// record costs only what is copied from it.
ScriptReport write_script_report(const std::vector<ScriptStringouts>& results, const std::vector<ExportGroup>& groups,
                                 const std::vector<ExportGroup>& untouched, const ExportTimelineState& media,
                                 const ExtractedTrackMap& tracks, const std::vector<ScriptRecord>& scripts,
                                 const std::vector<std::string>& warnings, bool models_ready) {
  ScriptReport report;
  report.warnings = warnings;
  report.models_ready = models_ready;
  for (const ScriptStringouts& result : results) {
    ScriptReportEntry entry;
    entry.id = entry.script_id = result.script_id;
    const ScriptRecord* wire = script_by_id(scripts, result.script_id);
    // An empty title in the record falls back to the result's own.
    entry.title = wire && !wire->title.empty() ? wire->title : result.title;
    entry.label = result.label;
    for (const ShippedTier& t : shipped_tiers(result)) entry.timelines.emplace_back(t.name);
    // The id's prefix decides the shape of the entry: document scripts fill `groups`, logged ones
    // fill `slates`, and the other list stays empty.
    if (result.script_id.starts_with("doc:")) {
      entry.source = "document";
      if (wire) {
        entry.notes = wire->notes;
        entry.context = wire->context;
        entry.document_path = wire->document_path;
      }
      for (const auto& record : result.records)
        entry.groups.push_back(document_group_report(record, wire, groups, untouched));
    } else {
      for (const auto& record : result.records)
        entry.slates.push_back(slate_report(record, groups, untouched, media, tracks));
    }
    report.scripts.push_back(std::move(entry));
  }
  return report;
}

// Runs the passes in the order their inputs need: corrected clocks first, then media routed from
// them, then matching, then the report. Routing and matching are both handed `warnings`, so the
// report that copies it is written last.
ScriptReport script_report_task(const std::vector<ExportGroup>& groups, const std::vector<ScriptRecord>& scripts) {
  AlignerState aligner = init_aligner_state();
  const bool ready = aligner.live;
  // The untouched groups keep the clock the page plays on; the passes work on the corrected one.
  std::vector<ExportGroup> working = groups;
  std::vector<ExportCard> no_cards;
  correct_group_timecodes(working, no_cards);
  map_timecodeless_clips(working, no_cards);
  std::vector<std::string> warnings;
  const ExtractedTrackMap tracks;
  const ExportTimelineState media = route_audio_channels(working, tracks, warnings);
  // Without a live aligner the matching gets a null pointer, and the report says so through
  // models_ready.
  const auto results = match_slates_to_scripts(scripts, working, media, tracks, ready ? &aligner : nullptr, warnings);
  // `groups` goes in as the untouched side; swapping it with `working` would reverse the time
  // mapping.
  return write_script_report(results, working, groups, media, tracks, scripts, warnings, ready);
}

}  // namespace tobrel::export_
