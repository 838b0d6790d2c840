/*
 * Works out at which frame of each Resolve timeline a marker falls and turns the markers into EDL
 * text, held in memory as name and text pairs. generate_resolve_marker_files picks the sections
 * from the flags and inputs, and each section appends to one shared list, so the order of the
 * calls is the order of the files. The card-based sections replay their timeline with a MarkerRun:
 * mark at the current position, advance by the piece, emit once at the end. Scripts, transcripts
 * and B-roll bring their own positions and bypass it. Notes from the layout rules go to a scratch
 * list, and only the transcript section writes to the caller's notes.
 */
#include "export/marker_edl_export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "common/log.hpp"
#include "export/asset_placement.hpp"
#include "export/asset_registry.hpp"
#include "export/card_order.hpp"
#include "export/card_rows.hpp"
#include "export/coverage_split.hpp"
#include "export/curated_stringouts.hpp"
#include "export/covering_files.hpp"
#include "export/marker_edl.hpp"
#include "export/marker_edl_files.hpp"
#include "export/pause_listening.hpp"
#include "export/row_resolution.hpp"
#include "export/scripted_shared.hpp"
#include "export/stringout_text.hpp"
#include "export/tail_listening.hpp"

namespace tobrel::export_ {

namespace {

constexpr std::string_view k_diag = "[diag]";

// A curated string-out's markers as its timeline lays them: the running position grows by each
// piece, as the writers lay the clips back to back.
struct MarkerRun {
  // The run borrows the inputs and the scratch list by reference, so it must not outlive the
  // function that made it.
  const MarkerFileInputs& in;
  std::vector<std::string>& scratch;
  std::vector<MarkerEdlEntry> entries;
  std::vector<CrewTalkNote> crew;
  // Whole frames at the default rate, counted from the start of this timeline. Every section that
  // uses a run makes a fresh one per file, so each file counts from 0.
  int64_t position = 0;

  double fps() const { return in.state.default_rate; }

  // Sets the marker on the first frame of the piece that comes next, so callers mark first and
  // advance after. The other way round each marker would land one clip late.
  void mark(std::string value, std::string_view colour) {
    entries.push_back({std::move(value), format_frames_timecode(position, fps()), std::string(colour), 1});
  }

  // The row resolved and cut where its files start and stop; nothing when it does not resolve.
  std::vector<StringoutClip> pieces(const CardEntry& row, int64_t handles, bool hero,
                                    std::optional<std::pair<double, double>> unit = std::nullopt) {
    // The handles and the optional window shape the resolved clip before it is split, so the
    // pieces already have their final length and can be added up as they are.
    const auto clip = resolve_transcript_lines(row, in.groups, in.state, handles, scratch, unit);
    // An empty result makes the callers leave the row out altogether: no marker and no move of the
    // position.
    if (!clip) return {};
    return split_by_coverage(*clip, in.groups, in.state, handles, hero);
  }

  // Rounds each piece on its own instead of rounding the sum. At 25 fps a piece from 10.0 s to
  // 12.5 s is 62.5 frames and adds 63, so two of them add 126, not 125.
  void advance(const StringoutClip& piece, bool with_crew_talk) {
    // Has to run before the position grows, since the notes are placed against the frame where
    // this piece starts.
    if (with_crew_talk) merge_crew_talk_notes(crew, piece, in.groups, in.state, position);
    position += std::llround(fps() * (piece.out_secs - piece.in_secs));
  }

  // The file, crew-talk markers last; nothing when no marker was set.
  void emit(std::vector<MarkerFile>& files, std::string name, std::string_view title) {
    // Adds the crew-talk markers to the run's own entries, so a second call on the same run would
    // repeat them.
    std::vector<CrewTalkRecord> talk;
    for (const auto& note : crew) talk.push_back({note.text, note.start, note.duration});
    auto crew_entries = crew_talk_edl_markers(talk, fps());
    entries.insert(entries.end(), crew_entries.begin(), crew_entries.end());
    // Tested after the crew-talk markers went in: a run with crew talk but no marker of its own
    // still ships a file.
    if (entries.empty()) return;
    files.emplace_back(std::move(name), write_marker_edl(title, entries, fps()));
  }
};

// The first card with this id wins; null when there is none, which callers test before use.
const ExportCard* card_with_id(const MarkerCardInputs& cards, std::string_view id) {
  for (const ExportCard* card : cards.cards)
    if (card->id == id) return card;
  return nullptr;
}

// Needs in.scripts to be set, which the caller checks. The layouts already carry a start frame for
// each marker, so no running position is kept here.
void add_script_files(const MarkerFileInputs& in, std::vector<MarkerFile>& files, std::vector<std::string>& scratch) {
  const MarkerScriptInputs& s = *in.scripts;
  const double fps = in.state.default_rate;
  // Takes the results handed in when there are some, and otherwise matches the slates itself.
  // Either way the loop below works on its own copy, so the flag it sets does not reach the
  // caller's results.
  auto results = s.results ? *s.results
                          : match_slates_to_scripts(s.scripts, in.groups, in.state, s.tracks, s.aligner, scratch, s.pass);
  for (auto& result : results) {
    result.take_stringout = true;
    if (!is_doc_scripted_group(result)) continue;
    const std::string stem = edl_file_stem(result.label);
    // Makes one file of one layout. `always` only waives the test for clips: a layout without
    // markers gives no file in either case.
    const auto tier = [&](const PieceLayout& layout, std::string_view word, std::string_view fallback, bool always) {
      if (!always && layout.clips.empty()) return;
      std::vector<MarkerEdlEntry> entries;
      for (const auto& m : layout.markers) {
        std::string value = m.value;
        for (size_t at = value.find(" \u2605"); at != std::string::npos; at = value.find(" \u2605", at))
          value.replace(at, std::string_view(" \u2605").size(), " (C)");
        entries.push_back({std::move(value), format_frames_timecode(m.start_frames, fps), marker_color_name(m.kind, fallback), 1});
      }
      if (entries.empty()) return;
      files.emplace_back(fmt::format("{}_{}_markers.edl", word, stem),
                         write_marker_edl(fmt::format("{} \u2014 {}", result.label, word), entries, fps));
    };
    tier(result.takes, "Takes", "Cyan", true);
    tier(result.circled, "Circled", "Blue", false);
    tier(result.performance, "Performance", "Cyan", false);
    tier(result.lines, "Lines", "Blue", false);
  }
}

// One green marker per row, on its first piece; further pieces of the row only move the position.
// Crew talk is left out of this file, unlike the story, anchor, concept and subject files.
void add_selects_file(const MarkerFileInputs& in, const ExportCard& hero, std::vector<MarkerFile>& files,
                      std::vector<std::string>& scratch) {
  const MarkerCardInputs& c = *in.cards;
  // Kept in a named local because the ordered rows are pointers into it and must stay valid
  // through the loop.
  const ExportCard selects = collect_select_units(hero, in.groups);
  MarkerRun run{in, scratch};
  for (const CardEntry* row : order_card_rows(selects, c.excluded, c.subject_order)) {
    const RowUnit unit = classify_row_unit(*row, in.groups);
    const auto pieces = run.pieces(*row, c.hero_handle_frames, true, unit.window);
    // Must stay ahead of the label, which reads the first piece to find the subject.
    if (pieces.empty()) continue;
    run.mark(row_clip_label(*row, subject_of(in.groups, pieces.front().group_id)), "Green");
    for (const auto& piece : pieces) run.advance(piece, false);
  }
  logf(k_diag, "Selects EDL: {} markers", run.entries.size());
  run.emit(files, "Selects_markers.edl", "Selects - All Subjects");
}

// NaN and infinite bounds fail, and so does a window of no length: 5.0 to 5.0 is not valid.
bool window_valid(double a, double b) { return std::isfinite(a) && std::isfinite(b) && b > a; }

// The soundbite a row ships, as its timeline cuts it: no handles, trimmed to its covering file.
std::optional<std::pair<double, double>> soundbite_span(const MarkerFileInputs& in, const CardEntry& row,
                                                        std::vector<std::string>& scratch) {
  // Start and end both at exactly 0 count as no soundbite, even when the row has text.
  if (!row.soundbite_text || (row.soundbite_start == 0 && row.soundbite_end == 0) || row.bite_suppressed) return {};
  double a = 0, b = 0;
  // The bite window goes first; the soundbite's own times serve only when that window is not
  // valid. With neither valid the row ships no bite.
  if (window_valid(row.bite_start, row.bite_end)) std::tie(a, b) = std::pair(row.bite_start, row.bite_end);
  else if (window_valid(row.soundbite_start, row.soundbite_end)) std::tie(a, b) = std::pair(row.soundbite_start, row.soundbite_end);
  else return {};
  const ExportGroup* group = find_group_by_id(in.groups, row.group_id);
  if (group == nullptr) return {};
  // The window is refined before the covering file is looked up, so the file is chosen for the
  // window that is really cut.
  std::tie(a, b) = refine_bite_window(*group, in.state, scratch, a, b, in.state.default_rate,
                                     transcription_roll_finder(in.state));
  note_manual_offset_shift(*group, in.state, scratch, a, b);
  const auto path = covering_file_for_window(*group, in.state, a, b);
  const ExportAssetEntry* asset = path ? find_media_file(in.state, *path) : nullptr;
  if (asset == nullptr) return {};
  // Puts the file's start and end on the clock of the window, so the two can be compared directly.
  const double v = file_start_delta_secs(group->files, in.state, asset->start_secs, asset->media_origin_secs);
  const double from = v + asset->start_secs, to = from + asset->duration_secs;
  note_window_past_file(group->subject_name, "a soundbite", asset->display_name, scratch, std::max(from - a, 0.0),
                        std::max(b - to, 0.0));
  // Keeps only what the file holds. With a file from 100 s to 160 s and a window from 98 s to 104
  // s, the note above gets 2 s missing at the front and 0 at the back, and the span is 100 to 104.
  const double start = std::max(a, from), end = std::min(b, to);
  // A window that lies wholly before or after the file leaves nothing to cut.
  if (end <= start) return {};
  return std::pair(start, end);
}

// A bite is a single span, not a list of pieces, so this section moves the position itself instead
// of calling advance.
void add_soundbites_file(const MarkerFileInputs& in, const ExportCard& hero, std::vector<MarkerFile>& files,
                         std::vector<std::string>& scratch) {
  const MarkerCardInputs& c = *in.cards;
  MarkerRun run{in, scratch};
  const ExportCard bites = collect_soundbite_rows(hero);  // the rows below point into it
  for (const CardEntry* row : order_card_rows(bites, c.excluded, c.subject_order)) {
    const auto span = soundbite_span(in, *row, scratch);
    if (!span) continue;
    // The group lookup cannot come back null here: soundbite_span returns a span only after
    // finding the same group.
    run.mark(clip_label(find_group_by_id(in.groups, row->group_id)->subject_name,
                        clean_transcript_text(row_display_text(*row))),
             "Green");
    run.position += std::llround(run.fps() * (span->second - span->first));
  }
  logf(k_diag, "Soundbites EDL: {} markers", run.entries.size());
  run.emit(files, "Soundbites_markers.edl", "Soundbites - All Subjects");
}

// Plays the story cards one after another on a single timeline, with a blue marker carrying the
// card's title where each card's first piece begins.
void add_full_story_file(const MarkerFileInputs& in, std::vector<MarkerFile>& files, std::vector<std::string>& scratch) {
  const MarkerCardInputs& c = *in.cards;
  MarkerRun run{in, scratch};
  std::set<std::tuple<std::string, uint64_t, uint64_t>> shipped;
  for (const ExportCard* card : full_story_cards(c.cards)) {
    bool first = true;
    for (const CardEntry* row : order_card_rows(*card, c.excluded, c.subject_order)) {
      if (!shipped.emplace(row->group_id, row->lines[0], row->lines[1]).second) continue;
      for (const auto& piece : run.pieces(*row, c.handle_frames, false)) {
        // The flag falls only when a piece really exists. A card whose first row gives no pieces
        // is still marked at its first real one, and a card that adds nothing gets no marker.
        if (first) run.mark(card->title, "Blue");
        first = false;
        run.advance(piece, true);
      }
    }
  }
  run.emit(files, "FullStory_markers.edl", "Full Story - All Concepts");
}

// Lays all anchor cards on one timeline in the order they are given. The title marker and the
// subject tracking start afresh with each card.
void add_anchors_file(const MarkerFileInputs& in, std::vector<MarkerFile>& files, std::vector<std::string>& scratch) {
  const MarkerCardInputs& c = *in.cards;
  MarkerRun run{in, scratch};
  for (const ExportCard* card : c.cards) {
    if (!card->id.starts_with(k_anchor_card_prefix)) continue;
    bool first = true;
    std::string last_group;
    for (const CardEntry* row : order_card_rows(*card, c.excluded, c.subject_order)) {
      for (const auto& piece : run.pieces(*row, c.handle_frames, false)) {
        // The first piece of a card gets the title alone, not its subject as well. After that a
        // yellow marker is set only where the group changes.
        if (first) run.mark(card->title, "Blue");
        else if (piece.group_id != last_group) run.mark(subject_of(in.groups, piece.group_id), "Yellow");
        first = false;
        last_group = piece.group_id;
        run.advance(piece, true);
      }
    }
  }
  // Counts the run's own markers only; the crew-talk markers join them in emit, after this line.
  logf(k_diag, "Anchors EDL: {} markers", run.entries.size());
  run.emit(files, "Anchors_markers.edl", "Anchors - All Themes");
}

void add_outside_file(const MarkerFileInputs& in, const ExportCard& card, std::vector<MarkerFile>& files,
                      std::vector<std::string>& scratch) {
  const MarkerCardInputs& c = *in.cards;
  MarkerRun run{in, scratch};
  for (const CardEntry* row : order_card_rows(card, c.excluded, c.subject_order)) {
    const auto pieces = run.pieces(*row, c.handle_frames, false);
    if (pieces.empty()) continue;
    // One marker per row, whatever the number of pieces. A row without a summary is labelled with
    // an empty text in its place.
    run.mark(clip_label(subject_of(in.groups, pieces.front().group_id), row->summary.value_or(std::string())), "Red");
    for (const auto& piece : pieces) run.advance(piece, true);
  }
  logf(k_diag, "OTB EDL: {} markers", run.entries.size());
  run.emit(files, "OutsideBrief_markers.edl", "Outside the Brief");
}

void add_concept_files(const MarkerFileInputs& in, std::vector<MarkerFile>& files, std::vector<std::string>& scratch) {
  const MarkerCardInputs& c = *in.cards;
  for (const ExportCard* card : c.cards) {
    // These two cards are covered by the selects, soundbites and outside files.
    if (card->id == k_hero_card_id || card->id == k_outside_card_id) continue;
    if (card_yields_no_clips(*card, c.excluded, c.subject_order)) continue;
    MarkerRun run{in, scratch};
    std::optional<std::string> last_group;
    for (const CardEntry* row : order_card_rows(*card, c.excluded, c.subject_order)) {
      for (const auto& piece : run.pieces(*row, c.handle_frames, false)) {
        // An unset optional differs from every string, so the first piece is always marked. Pieces
        // of groups A, A, B, A get markers at the first, third and fourth.
        if (piece.group_id != last_group) run.mark(subject_of(in.groups, piece.group_id), "Yellow");
        last_group = piece.group_id;
        run.advance(piece, true);
      }
    }
    logf(k_diag, "Per-concept EDL '{}': {} markers", card->title, run.entries.size());
    run.emit(files, fmt::format("Concept_{}_markers.edl", edl_file_stem(card->title)),
             fmt::format("{} - All Subjects", card->title));
  }
}

// A segment of a subject's interview that some card other than the hero card carries.
struct SubjectSegment {
  uint64_t first = 0;
  uint64_t last = 0;
  std::string card_title;
  std::optional<double> content_start;
};

// Collects the distinct line ranges of one group across the cards, then sorts them into interview
// order. Each keeps the title of the first card that lists it.
std::vector<SubjectSegment> subject_segments(const MarkerCardInputs& c, const ExportGroup& group) {
  // Asks about the line range, not about one row: a range demoted on one card still counts when
  // another card carries it undemoted. A row with no demotion flag counts as undemoted.
  const auto carried = [&](uint64_t first, uint64_t last) {
    for (const ExportCard* card : c.cards) {
      if (card->id == k_hero_card_id) continue;
      for (const auto& row : card->entries)
        if (row.group_id == group.id && row.lines.size() >= 2 && row.lines[0] == first && row.lines[1] == last &&
            !row.off_interview_demoted.value_or(false))
          return true;
    }
    return false;
  };
  std::vector<SubjectSegment> out;
  std::set<std::pair<uint64_t, uint64_t>> seen;
  for (const ExportCard* card : c.cards) {
    if (card->id == k_hero_card_id) continue;
    for (const auto& row : card->entries) {
      if (row.group_id != group.id || row.lines.size() < 2) continue;
      if (!carried(row.lines[0], row.lines[1]) || !seen.emplace(row.lines[0], row.lines[1]).second) continue;
      out.push_back({row.lines[0], row.lines[1], card->title, row.content_start_secs});
    }
  }
  // The stable sort keeps ranges that begin on the same line in the order of their cards.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Runs for each group without a flag of its own. A group that no card carries ends with an empty
// run, for which emit adds no file.
void add_subject_files(const MarkerFileInputs& in, std::vector<MarkerFile>& files, std::vector<std::string>& scratch) {
  const MarkerCardInputs& c = *in.cards;
  for (const auto& group : in.groups) {
    MarkerRun run{in, scratch};
    std::optional<std::string> last_title;
    for (const auto& segment : subject_segments(c, group)) {
      // A new row is built from the range and the content start alone, so nothing else set on the
      // card's row affects the cut.
      const CardEntry row = make_line_range_row(group.id, segment.first, segment.last, segment.content_start);
      for (const auto& piece : run.pieces(row, c.handle_frames, false)) {
        // Compares titles, not cards, so neighbouring segments with the same title share one
        // marker.
        if (segment.card_title != last_title) run.mark(segment.card_title, "Blue");
        last_title = segment.card_title;
        run.advance(piece, true);
      }
    }
    const std::string subject = name_or_unnamed(group.subject_name);
    logf(k_diag, "Per-subject EDL '{}': {} markers", subject, run.entries.size());
    run.emit(files, fmt::format("Subject_{}_markers.edl", edl_file_stem(subject)),
             fmt::format("{} - Full Interview", subject));
  }
}

void add_transcript_files(const MarkerFileInputs& in, std::vector<MarkerFile>& files, std::vector<std::string>& notes) {
  const double fps = in.state.default_rate;
  for (const auto& group : in.groups) {
    if (!group.transcript || group.transcript->lines.empty()) continue;
    const auto& lines = group.transcript->lines;
    const std::string subject = name_or_unnamed(group.subject_name);
    // Exactly 1000 lines still get a file; 1001 lines get the note instead.
    if (lines.size() > k_transcript_marker_limit) {
      const std::string note = fmt::format(
          "Transcript marker EDL skipped for '{}' \u2014 {} lines exceeds the {}-marker limit (by design; the full "
          "transcript is in the report)",
          subject, lines.size(), k_transcript_marker_limit);
      notes.push_back("INFO \u2014 " + note);
      logf(k_diag, "Transcript EDL: {}", note);
      continue;
    }
    // The clock of the subject's Full Transcript timeline. The timeline starts (tcStart) at the
    // group's first frame, or at 0 when that frame is before the clock's zero.
    const int64_t first = earliest_placement_frame(group.files, {in.state, &group, false});
    // The origin takes the first frame as it is, negative or not, and only the start frame passed
    // below is held at 0. At 24 fps a first frame of -48 gives -2.0 s here and 0 there.
    const auto origin = transcript_origin(group, in.state, static_cast<double>(first) / fps);
    const auto entries = transcript_edl_markers(lines, origin, fps, std::max<int64_t>(first, 0));
    if (entries.empty()) continue;
    logf(k_diag, "Transcript EDL '{}': {} markers", subject, entries.size());
    files.emplace_back(fmt::format("Transcript_{}_markers.edl", edl_file_stem(subject)),
                       write_marker_edl(subject + " - Full Transcript", entries, fps));
  }
}

void add_broll_files(const BrollTree& tree, std::vector<MarkerFile>& files) {
  std::vector<BrollEdlBin> bins;
  // Empty string-outs are kept, so that bins and string-outs share one index in the loop below.
  for (const auto& s : tree.stringouts) bins.push_back({s.name, s.clips});
  for (size_t i = 0; i < tree.stringouts.size(); ++i) {
    // Skipping does not renumber: if the first bin is empty, the files begin at BRoll_02.
    if (bins[i].clips.empty()) continue;
    // The stem from the bin's own name; the title is the timeline's, unique across the export.
    files.emplace_back(fmt::format("BRoll_{:02}_{}_markers.edl", i + 1, edl_file_stem(tree.stringouts[i].base_name)),
                       write_broll_edl(tree.clips, bins[i].name, {bins[i]}, false));
  }
  if (!tree.clips.empty() && !bins.empty())
    files.emplace_back("BRoll_All_markers.edl", write_broll_edl(tree.clips, tree.all_clips_name, bins, true));
  // Suggestions count from 01 again; their own prefix keeps the names apart from the bins' files.
  for (size_t i = 0; i < tree.suggestions.size(); ++i) {
    const auto& group = tree.suggestions[i];
    if (group.clips.empty()) continue;
    files.emplace_back(fmt::format("BRollSuggested_{:02}_{}_markers.edl", i + 1, edl_file_stem(group.name)),
                       write_broll_edl(tree.clips, group.name, {{group.name, group.clips}}, false));
  }
}

}  // namespace

std::vector<MarkerFile> generate_resolve_marker_files(const MarkerFileInputs& in, std::vector<std::string>& notes) {
  std::vector<MarkerFile> files;
  // Every note of the string-out rules was told when the timelines were made: these stay here.
  std::vector<std::string> scratch;
  // Script files and card files exclude each other. Transcripts and B-roll go with either kind of
  // export.
  const bool scripted = export_is_scripted(in.groups);
  if (scripted && in.flags.include_scripts && in.scripts != nullptr) add_script_files(in, files, scratch);
  if (!scripted && in.cards != nullptr) {
    const ExportCard* hero = card_with_id(*in.cards, k_hero_card_id);
    if (in.flags.include_hero && hero != nullptr && !hero->entries.empty()) {
      add_selects_file(in, *hero, files, scratch);
      add_soundbites_file(in, *hero, files, scratch);
    }
    if (in.flags.include_full_story) add_full_story_file(in, files, scratch);
    if (in.flags.include_anchors) add_anchors_file(in, files, scratch);
    const ExportCard* outside = card_with_id(*in.cards, k_outside_card_id);
    if (in.flags.include_otb && outside != nullptr && !outside->entries.empty())
      add_outside_file(in, *outside, files, scratch);
    if (in.flags.include_tobrels) add_concept_files(in, files, scratch);
    add_subject_files(in, files, scratch);
  }
  // The one step that gets the caller's notes instead of the scratch list.
  if (in.flags.include_transcripts) add_transcript_files(in, files, notes);
  if (in.broll != nullptr) add_broll_files(*in.broll, files);

  logf(k_diag, "generate_resolve_marker_files SUMMARY: {} EDL file(s)", files.size());
  for (const auto& [name, text] : files) logf(k_diag, "  - {} ({} bytes)", name, text.size());
  return files;
}

}  // namespace tobrel::export_
