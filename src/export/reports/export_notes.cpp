/*
 * Writes the plain-language notes of the export report: media that is missing, what was cut, kept
 * or demoted and on whose word, and how clip edges were moved. Most functions append to one shared
 * list of notes, so the order of calls is the order the reader sees. `fold_breath_tail_notes` and
 * `remove_duplicate_notes` rewrite that list and must run after the notes they act on were added;
 * folding has to come first, or identical breath notes would be counted once. The audio-tail and
 * edge-check notes take their facts from state that earlier passes left behind, so those passes
 * must have run.
 */
#include "export/reports/export_notes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "common/files.hpp"
#include "common/log.hpp"
#include "align/evidence.hpp"
#include "common/text.hpp"
#include "export/passes/asset_placement.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/stringouts/composition_rules.hpp"
#include "export/passes/loudness.hpp"
#include "export/reports/report_blocks.hpp"
#include "export/text/stringout_text.hpp"
#include "export/text/transcript_health.hpp"

namespace tobrel::export_ {
namespace {

// Looked for inside finished notes by `fold_breath_tail_notes`, so it must match the wording of
// those notes to the character, dash and closing space included; with any difference they stay in
// the report one by one.
constexpr std::string_view k_breath_marker = " — tail left as a breath ";

std::string_view unnamed(const std::string& name) { return name.empty() ? std::string_view("Unnamed") : name; }

// Returns a view into the group's own name, valid only while `groups` is alive and unchanged.
// "Unknown" means that no group has this id; a group with an empty name gives an empty view,
// unlike `unnamed`.
std::string_view subject_or_unknown(const std::vector<ExportGroup>& groups, std::string_view id) {
  const ExportGroup* g = find_group_by_id(groups, id);
  return g ? std::string_view(g->subject_name) : std::string_view("Unknown");
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Cleans first and cuts second, so the 80 are counted on the text the reader sees. They are code
// points and not bytes, which keeps an accented letter from being split in half.
std::string quoted_excerpt(std::string_view text) {
  return std::string(text::code_point_prefix(clean_transcript_text(text), 80));
}

// The first matching decision wins. The pointer leads into `group.region_kept` and lasts as long
// as that list is unchanged; null means the editor has said nothing about this region.
const RegionDecision* decision_for(const ExportGroup& group, const AnnotatedRegion& region) {
  for (const auto& d : group.region_kept)
    if (region_decision_matches(d, region)) return &d;
  return nullptr;
}

// Brings its own leading dash, so callers append it straight to a line; without evidence the line
// simply ends.
std::string evidence_suffix(const AnnotatedRegion& region) {
  if (!region.evidence || region.evidence->empty()) return {};
  return " — " + *region.evidence;
}

bool is_outside(const ExportCard& card) { return card.id == k_outside_card_id; }

}  // namespace

// Checks the disk once for each distinct path. A path shared by several groups is reported under
// the first group that lists it, and the export itself is not stopped.
std::vector<std::string> missing_media_warnings(const std::vector<ExportGroup>& groups) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& g : groups)
    for (const auto& f : g.files) {
      // The empty test stands first so that an empty path never enters `seen`; the insert both
      // records the path and tells whether it was there already.
      if (f.path.empty() || !seen.insert(f.path).second) continue;
      auto there = files::check_regular_file(f.path);
      if (there) continue;
      out.push_back(fmt::format("{} — {}: {} is not at {} ({}); the timelines still point there, so the NLE will "
                                "show it offline until it is relinked",
                                k_media_missing, unnamed(g.subject_name), f.filename.empty() ? f.path : f.filename,
                                f.path, there.error()));
    }
  return out;
}

void add_transcript_health_notes(const std::vector<ExportGroup>& groups, std::vector<std::string>& notes) {
  for (const auto& g : groups) {
    auto note = transcript_health_note(g);
    if (!note) continue;
    notes.push_back(fmt::format("{}{}: {}", k_note_prefix, unnamed(g.subject_name), *note));
    logf("[EXPORT]", "{}: {}", unnamed(g.subject_name), *note);
  }
}

// Works out what became of each segment tagged off-interview. It takes the group id with the first
// and last line as the segment's identity, finds every card holding that same segment, and sorts
// the card labels into excluded, kept and demoted. One note is written per segment, however many
// cards carry it, and a closing note gives the totals.
void add_off_interview_notes(const std::vector<ExportGroup>& groups, const std::vector<ExportCard>& cards,
                             const std::vector<ExcludedSegment>& excluded, std::vector<std::string>& notes) {
  std::set<std::tuple<std::string, uint64_t, uint64_t>> seen;
  uint64_t demoted = 0, kept = 0, excluded_count = 0, tagged = 0;
  for (const auto& card : cards) {
    for (const auto& entry : card.entries) {
      // Comparing the optional with true drops both none and false. The length test protects the
      // two element reads on the next line.
      if (entry.off_interview != true || entry.lines.size() < 2) continue;
      const uint64_t a = entry.lines[0], b = entry.lines[1];
      if (!seen.insert({entry.group_id, a, b}).second) continue;
      ++tagged;
      std::vector<std::string> excluded_in, kept_in, demoted_in;
      for (const auto& other : cards) {
        // The hero card does not count as a place where the segment was kept or demoted. A segment
        // found only there leaves all three lists empty and is worded below as demoted from the
        // Full Interview.
        if (other.id == k_hero_card_id) continue;
        bool concerned = false, demotes = false;
        for (const auto& e : other.entries) {
          if (e.group_id != entry.group_id || e.lines.size() < 2 || e.lines[0] != a || e.lines[1] != b) continue;
          concerned = true;
          if (e.off_interview_demoted == true) demotes = true;
        }
        if (!concerned) continue;
        std::string label = is_outside(other) ? std::string("✦ Outside the Brief") : other.title;
        // The editor's exclusion is asked first, so a card where the segment is both excluded and
        // demoted is listed as excluded only.
        if (is_segment_excluded(entry.group_id, a, b, other.id, excluded))
          excluded_in.push_back(std::move(label));
        else if (demotes)
          demoted_in.push_back(std::move(label));
        else
          kept_in.push_back(std::move(label));
      }
      const std::string_view subject = subject_or_unknown(groups, entry.group_id);
      // Settled means kept on at least one card and demoted on none; the demotion wording and the
      // offer to put the segment back are then left out. An exclusion elsewhere does not change
      // this.
      const bool settled = !kept_in.empty() && demoted_in.empty();
      std::vector<std::string> parts;
      if (!excluded_in.empty()) parts.push_back("EXCLUDED BY THE EDITOR in " + joined(excluded_in, ", "));
      if (!kept_in.empty()) parts.push_back("KEPT BY THE EDITOR in " + joined(kept_in, ", ") + " (it ships there)");
      if (!settled) {
        if (!demoted_in.empty()) {
          std::string part = fmt::format("DEMOTED BY DEFAULT from {} curated timeline{} ({})", demoted_in.size(),
                                         text::plural(demoted_in.size()), joined(demoted_in, ", "));
          if (kept_in.empty()) part += fmt::format(" and from {} — Full Interview", subject);
          parts.push_back(std::move(part));
        } else if (excluded_in.empty() && kept_in.empty()) {
          parts.push_back(fmt::format("DEMOTED BY DEFAULT from {} — Full Interview", subject));
        }
      }
      // Repeats the two conditions under which a DEMOTED part was written above, so the total
      // agrees with the notes; change them together. The three counters overlap: a segment
      // excluded on one card, kept on a second and demoted on a third adds one to each, so they
      // may sum to more than `tagged`.
      const bool has_demotion = !settled && (!demoted_in.empty() || (excluded_in.empty() && kept_in.empty()));
      if (!excluded_in.empty()) ++excluded_count;
      if (!kept_in.empty()) ++kept;
      if (has_demotion) ++demoted;
      notes.push_back(fmt::format(
          "{}{}: lines {}-{} are tagged OFF-INTERVIEW by the analysis (production talk, not the interview) — {}. It "
          "still ships in {} — Sync and {} — Full Transcript{}. \"{}\"",
          k_note_prefix, subject, a, b, joined(parts, "; "), subject, subject,
          settled ? "" : ", and one click in the panel's REMOVED box puts it back anywhere",
          quoted_excerpt(entry.summary.value_or(""))));
    }
  }
  if (tagged > 0)
    notes.push_back(fmt::format(
        "{}Off-interview: {} tagged segment{} demoted by default from the curated timelines, {} kept by the editor, {} "
        "excluded by the editor. They ship in the Sync and Full Transcript timelines. Nothing was deleted — every one "
        "is one click from coming back.",
        k_note_prefix, demoted, text::plural(demoted), kept, excluded_count));
}

// Describes every production-talk region of every group, with its fate decided by
// `production_talk_cut_window` and worded by who decided it. The detail lines are gathered aside
// because the heading with the totals must come before them and the totals are known only after
// the loop.
void add_crew_talk_notes(const std::vector<ExportGroup>& groups, const PausePolicy& policy, const CoverageSet& covered,
                         std::vector<std::string>& notes) {
  uint64_t stretches = 0, cut = 0, confirmed_cut = 0, not_cut = 0, marked = 0;
  std::vector<std::string> lines;
  for (const auto& g : groups) {
    for (const auto& region : g.regions) {
      if (region.kind != "production_talk") continue;
      ++stretches;
      const RegionDecision* decision = decision_for(g, region);
      const auto span = production_talk_cut_window(region, decision, policy.cut_by_default, policy.min_secs);
      const bool confirmed = region.verdict == "corroborated";
      std::string t;
      if (decision && decision->decision == "leave") {
        t = "you said leave it in";
      } else if (decision && decision->decision == "cut") {
        if (span) {
          // The editor's own bound is mentioned only if the cut really uses it, within a tolerance
          // for floating-point error. A start the window did not adopt is passed over in silence.
          const bool start_took = decision->cut_start_secs && std::abs(span->first - *decision->cut_start_secs) <= 1e-9;
          // The end is compared after taking off 0.4 s: an editor's end of 12.4 in a region that
          // ends at 15.0 counts as used when the window ends at 12.0. An end set beyond the
          // region's own end does not count.
          const bool end_took = decision->cut_end_secs && *decision->cut_end_secs <= region.end_secs &&
                                std::abs(span->second - (*decision->cut_end_secs - 0.4)) <= 1e-9;
          if (start_took && end_took)
            t = fmt::format("you said cut — you set the start at {:.3f}s and the end at {:.3f}s",
                            *decision->cut_start_secs, *decision->cut_end_secs);
          else if (start_took)
            t = fmt::format("you said cut — you set the start at {:.3f}s", *decision->cut_start_secs);
          else if (end_took)
            t = fmt::format("you said cut — you set the end at {:.3f}s", *decision->cut_end_secs);
          else
            t = "you said cut";
          t += " — cut where a curated clip carries it — the clip lines above say where";
        } else {
          t = "you said cut";
        }
      } else if (confirmed) {
        t = span ? "confirmed, cut by default — cut where a curated clip carries it — the clip lines above say where"
                 : "confirmed, left in by the project setting";
        // Counted only in the branch without an editor's decision, because the heading calls these
        // cut by default; a confirmed region the editor cut by hand is in `cut` alone.
        if (span) ++confirmed_cut;
      } else {
        t = "waits for your ear";
      }
      if (span) {
        ++cut;
      } else {
        ++not_cut;
        // The lookup works only if `covered` was filled with keys built by the same `timed_key`
        // from the group id and the region's start, so a start that was changed in between would
        // miss.
        if (covered.contains(timed_key(g.id, region.start_secs))) {
          t += " — marked on the timeline";
          ++marked;
        } else {
          t += " — in no curated clip";
        }
      }
      lines.push_back(fmt::format("{}  {} {:.3f}s–{:.3f}s ({:.1f}s) — {}{}", k_note_prefix, g.subject_name, region.start_secs,
                                  region.end_secs, region.end_secs - region.start_secs, t, evidence_suffix(region)));
    }
  }
  if (stretches == 0) return;
  notes.push_back(fmt::format(
      "{}SUGGESTED CUTS — production talk: {} stretch{} inside answers the analysis read as crew talk — {} cut ({} of "
      "them confirmed by the words or the camera, cut by default), {} waiting for your ear. Nothing else here is cut "
      "unless you say so.",
      k_note_prefix, stretches, stretches == 1 ? "" : "es", cut, confirmed_cut, not_cut));
  if (marked > 0)
    notes.push_back(fmt::format(
        "{}{} stretch{} of crew talk {} marked on the timelines (Purple in Resolve, to-do markers in Final Cut) — trim "
        "them there.",
        k_note_prefix, marked, marked == 1 ? "" : "es", marked == 1 ? "is" : "are"));
  for (auto& l : lines) notes.push_back(std::move(l));
}

// The counterpart of the crew-talk notes for silences. Each pause ends up in either `cut` or
// `left`, so the two add up to `pauses`, while `unconfirmed` runs across both.
void add_pause_notes(const std::vector<ExportGroup>& groups, const PausePolicy& policy,
                     std::vector<std::string>& notes) {
  uint64_t pauses = 0, cut = 0, left = 0, unconfirmed = 0;
  std::vector<std::string> lines;
  for (const auto& g : groups) {
    for (const auto& region : g.regions) {
      if (region.kind != "silence") continue;
      ++pauses;
      const RegionDecision* decision = decision_for(g, region);
      // Uses the same window function as crew talk, so both kinds follow one rule; here only the
      // existence of a window matters, not its bounds.
      const bool is_cut =
          production_talk_cut_window(region, decision, policy.cut_by_default, policy.min_secs).has_value();
      const bool clear = region.verdict == "corroborated";
      if (!clear) ++unconfirmed;
      if (is_cut)
        ++cut;
      else
        ++left;
      std::string status;
      // The order sets whose reason is given: the editor's word comes before the verdict, and the
      // verdict before the project setting. A pause that could not be cleared but that the editor
      // cut therefore reads "you said cut".
      if (decision && decision->decision == "leave")
        status = "you said leave it in";
      else if (decision && decision->decision == "cut")
        status = "you said cut";
      else if (!clear)
        status = "the app could not clear it, so it stays";
      else if (is_cut)
        status = "cut by default";
      else
        status = "left in by the project setting";
      lines.push_back(fmt::format(
          "{}  {} {:.3f}s–{:.3f}s ({:.1f}s) — {} — {} — {}{}", k_note_prefix, g.subject_name, region.start_secs,
          region.end_secs, region.end_secs - region.start_secs, clear ? "clear pause" : "could not be cleared", status,
          is_cut ? "cut where a curated clip carries it — the clip lines above say where" : "left on the timeline",
          evidence_suffix(region)));
    }
  }
  if (pauses == 0) return;
  const std::string setting = policy.cut_by_default
                                  ? fmt::format("cut every pause over {}s unless you say otherwise", policy.min_secs)
                                  : std::string("leave every pause in unless you say otherwise");
  notes.push_back(fmt::format(
      "{}SUGGESTED CUTS: {} pause{} found inside answers — {} cut, {} left in ({} the app could not clear). The "
      "setting "
      "in force is \"{}\"; pauses over {}s are the ones Review asks you about, and that threshold moves no cut. Every "
      "one of them is one click from being put back.",
      k_note_prefix, pauses, text::plural(pauses), cut, left, unconfirmed, setting, policy.review_over_secs));
  for (auto& l : lines) notes.push_back(std::move(l));
}

// Looks at the hero card alone and adds nothing when there is none. A retired row gets its own
// note because it ships no clip, so nothing on the timeline would show that it had gone.
void add_retired_soundbite_notes(const std::vector<ExportGroup>& groups, const std::vector<ExportCard>& cards,
                                 std::vector<std::string>& notes) {
  auto hero = std::find_if(cards.begin(), cards.end(), [](const ExportCard& c) { return c.id == k_hero_card_id; });
  if (hero == cards.end()) return;
  for (const auto& entry : hero->entries) {
    if (entry.bite_orphaned_retire != true) continue;
    notes.push_back(fmt::format(
        "{}{} ★ Soundbites: this interview was RE-TRANSCRIBED and this row's promised words are nowhere in the new "
        "transcript, so it was RETIRED — it ships no clip and claims no window, and it is in the panel's REMOVED box "
        "(\"orphaned by re-transcription\") where ↺ puts it back. Nobody removed it: \"{}\"",
        k_note_prefix, subject_or_unknown(groups, entry.group_id), quoted_excerpt(row_display_text(entry))));
  }
}

// Keeps the first of equal notes and the order of the rest. `seen` is captured by reference
// because the algorithm may copy the predicate, and the copies must share one set.
void remove_duplicate_notes(std::vector<std::string>& notes) {
  std::set<std::string> seen;
  std::erase_if(notes, [&](const std::string& n) { return !seen.insert(n).second; });
}

// Replaces the single breath-tail notes by one line per subject, reading name and seconds back out
// of their text. For example, "Anna — tail left as a breath 0.250s" after the prefix adds one clip
// and 0.250 s to Anna's tally. Subjects keep the order of their first note, and the new lines go
// to the end of the list. Two groups with the same subject name share one tally.
void fold_breath_tail_notes(std::vector<std::string>& notes) {
  struct Tally {
    std::string name;
    uint64_t count = 0;
    double sum = 0;
    double longest = 0;
  };
  std::vector<Tally> tallies;
  std::erase_if(notes, [&](const std::string& n) {
    if (!n.starts_with(k_note_prefix)) return false;
    const std::string_view rest = std::string_view(n).substr(k_note_prefix.size());
    const auto at = rest.find(k_breath_marker);
    if (at == std::string_view::npos) return false;
    const std::string name(rest.substr(0, at));
    const std::string_view after = rest.substr(at + k_breath_marker.size());
    // Takes everything up to the first "s" as the number; with no "s" the whole remainder is
    // taken.
    const std::string number(after.substr(0, after.find('s')));
    char* end = nullptr;
    double secs = number.empty() ? 0.0 : std::strtod(number.c_str(), &end);
    // The number counts only if `strtod` used up all of it. Otherwise the clip is still counted
    // but adds 0 seconds, so odd wording cannot distort the total.
    if (number.empty() || end != number.c_str() + number.size()) secs = 0.0;
    auto it = std::find_if(tallies.begin(), tallies.end(), [&](const Tally& t) { return t.name == name; });
    if (it == tallies.end()) it = tallies.insert(tallies.end(), Tally{name});
    ++it->count;
    it->sum += secs;
    it->longest = std::max(it->longest, secs);
    return true;
  });
  for (const auto& t : tallies)
    notes.push_back(fmt::format(
        "{}{} — breath-bounded tails: {} clip end{} kept a breath past the last word ({:.3f}s total, longest "
        "{:.3f}s), each stopping {:.2f}s short of the next transcript word (EI-12)",
        k_note_prefix, t.name, t.count, text::plural(t.count), t.sum, t.longest, 0.02));
}

// Sorts the tail spans recorded during the export by group and writes one line for each group that
// has any, in the order of `groups` and not of the registry. Spans whose group id is not in
// `groups` are left untold.
void add_audio_tail_notes(const std::vector<ExportGroup>& groups, std::vector<std::string>& notes) {
  std::map<std::string, std::vector<TailSpan>> by_group;
  bool ceiling = false;
  // Copies what is needed out of the shared state inside the callback, so the sorting and wording
  // below do not touch that state.
  with_audio_tail_state([&](AudioTailState& state) {
    for (const auto& [key, span] : state.span_registry) by_group[key.first].push_back(span);
    ceiling = state.ceiling_reached;
  });
  for (const auto& g : groups) {
    auto it = by_group.find(g.id);
    if (it == by_group.end() || it->second.empty()) continue;
    auto spans = std::move(it->second);
    by_group.erase(it);  // a group id listed twice is told once
    // Longest first, so that `spans.front()` gives the longest figure in the note.
    std::stable_sort(spans.begin(), spans.end(),
                     [](const TailSpan& a, const TailSpan& b) { return a.end - a.start > b.end - b.start; });
    double total = 0;
    uint64_t artefact = 0, no_later = 0;
    for (const auto& s : spans) {
      total += s.end - s.start;
      if (s.onset_verdict == 1) ++artefact;
      if (s.onset_verdict == 2) ++no_later;
    }
    std::string extras;
    if (artefact) extras += fmt::format(", {} of them where the final word's own stamp was an artefact", artefact);
    if (no_later) extras += fmt::format(", {} where the transcript knew of no later word at all", no_later);
    notes.push_back(fmt::format(
        "{}{} — audio-true tails: {} clip end{} moved later to the first measured pause in the audio ({:.3f}s total, "
        "longest {:.3f}s){} — the transcript stamped the next word too early to hear it (EI-17)",
        k_note_prefix, unnamed(g.subject_name), spans.size(), text::plural(spans.size()), total,
        spans.front().end - spans.front().start, extras));
  }
  if (ceiling)
    notes.push_back(fmt::format(
        "{}the audio-true tail pass stopped after listening to {} clip tails (its ceiling) — every tail after that "
        "point stands at the transcript bound (EI-17).",
        k_note_prefix, 200));
}

// Words the edge checker's log, one note per record, in log order. The log is copied and not
// emptied, so a second call would add the same notes again.
void add_edge_check_notes(std::vector<std::string>& notes) {
  std::vector<align::EdgeLogRecord> log;
  uint64_t skipped = 0;
  {
    // The block around the lock ends before any text is built, so the mutex is held only while the
    // log and the counter are copied.
    std::lock_guard lock(align::edge_check_mutex());
    log = align::edge_check_state().log;
    skipped = align::edge_check_state().not_measured_no_models;
  }
  for (const auto& r : log) {
    const std::string_view label = r.caller_tag == align::k_edge_caller_select ? "★ Selects" : "★ Soundbite";
    const std::string head = fmt::format("{}{} — {}: ", k_note_prefix, r.subject_name, label);
    switch (r.kind) {
      case align::EdgeKind::confirmed:
        // Leaves the switch and goes on to the next record: an edge that was confirmed needs no
        // note.
        continue;
      case align::EdgeKind::start_later:
        // Each branch subtracts in the direction of its move, so the printed distance comes out
        // positive: a start moved from 10.2 to 10.5 reads 0.300s LATER, while the branch for an
        // earlier start swaps the operands.
        notes.push_back(head +
                        fmt::format("opened {:.3f}s LATER, onto the first speech in the audio (dead air removed; "
                                    "the clip now starts at {:.3f}s) [EDGE-HYBRID]",
                                    r.result_start - r.requested_start, r.result_start));
        break;
      case align::EdgeKind::start_earlier:
        notes.push_back(head + fmt::format("opened {:.3f}s EARLIER, onto the promise's own first word (the clip now "
                                           "starts at {:.3f}s) [EDGE-HYBRID]",
                                           r.requested_start - r.result_start, r.result_start));
        break;
      case align::EdgeKind::end_later:
        notes.push_back(head + fmt::format("extended {:.3f}s OUT, to the measured end of the promise's last word (the "
                                           "clip now ends at {:.3f}s) [EDGE-HYBRID]",
                                           r.result_end - r.requested_end, r.result_end));
        break;
      case align::EdgeKind::disagreement:
        notes.push_back(head + fmt::format("edge check ABSTAINED (no-corroboration) at {:.3f}s — the silence and the "
                                           "words disagree about where the promise starts, so the cut was left exactly "
                                           "as it was [EDGE-HYBRID]",
                                           r.requested_start));
        break;
      // Takes every kind not named above and reads `time` and `extra` in place of the requested
      // and result fields, so a new kind of edge needs its own case unless it fills those two.
      default:
        notes.push_back(head +
                        fmt::format("the promise is really at {:.3f}, drag the head {:.3f} s later [EDGE-HYBRID]",
                                    r.time, r.extra));
        break;
    }
  }
  if (skipped > 0)
    notes.push_back(fmt::format(
        "{}Edge checking was SKIPPED on {} hero clip{} — the edge-check model is not installed. Every clip was "
        "exported exactly as it would have been without this check. Tobrel offers that one-time download when you "
        "export; accept it to have each hero clip's start and end verified against the audio. [EDGE-HYBRID]",
        k_note_prefix, skipped, text::plural(skipped)));
}

}  // namespace tobrel::export_
