/*
 * Collects the marker EDL files that go with an export's timelines, as names and texts in memory.
 * generate_resolve_marker_files picks the sources: scripts or cards, depending on whether the
 * export is scripted, then transcripts and B-roll. Each source composes or takes its layout, turns
 * markers into entries with a colour, and appends a file only if there is something to put in it.
 * The files share one list, so their order follows the order of those steps, and the frame rate
 * for scripts, cards and transcripts is the state's default rate.
 */
#include "export/resolve/marker_edl_export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "common/log.hpp"
#include "export/passes/asset_placement.hpp"
#include "export/stringouts/card_order.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/stringouts/curated_stringouts.hpp"
#include "export/resolve/marker_edl.hpp"
#include "export/resolve/marker_edl_files.hpp"
#include "export/passes/scripted_shared.hpp"
#include "export/stringouts/scripted_stringouts.hpp"

namespace tobrel::export_ {

namespace {

constexpr std::string_view k_diag = "[diag]";

// Returns a borrowed pointer to the first card with this id, or null, which callers must test
// before use.
const ExportCard* card_with_id(const MarkerCardInputs& cards, std::string_view id) {
  for (const ExportCard* card : cards.cards)
    if (card->id == id) return card;
  return nullptr;
}

// Reads in.scripts without a test; the caller makes sure it is set.
void add_script_files(const MarkerFileInputs& in, std::vector<MarkerFile>& files, std::vector<std::string>& scratch) {
  const MarkerScriptInputs& s = *in.scripts;
  const double fps = in.state.default_rate;
  // Uses the results of an earlier match when they are supplied and runs the match itself
  // otherwise. Either way the vector belongs to this function, so setting the flag in the loop
  // does not reach the caller's results.
  auto results = s.results ? *s.results
                          : match_slates_to_scripts(s.scripts, in.groups, in.state, s.tracks, s.aligner, scratch, s.pass);
  for (auto& result : results) {
    result.take_stringout = true;
    if (!is_doc_scripted_group(result)) continue;
    const std::string stem = edl_file_stem(result.label);
    // Writes one tier of one script. `always` only waives the test for clips: a layout without
    // markers still produces no file. The fallback colour serves markers whose kind has no colour
    // of its own.
    const auto tier = [&](const PieceLayout& layout, std::string_view word, std::string_view fallback, bool always) {
      if (!always && layout.clips.empty()) return;
      std::vector<MarkerEdlEntry> entries;
      for (const auto& m : layout.markers) {
        std::string value = m.value;
        // Replaces each " ★" in the marker's name, so "12A ★" becomes "12A (C)". The search
        // resumes at the replaced spot and cannot loop, because the new text holds no star.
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

// A curated timeline's markers as its EDL carries them: each marker `colour` gives a colour (or
// none: left out), crew talk its Purple stretch after them. The timeline is composed by the very
// builder the documents call, so every marker sits where the timeline has it.
struct CardFile {
  std::vector<MarkerEdlEntry> entries;
  size_t marked = 0;  // entries before the crew talk
};

template <typename Colour>
CardFile card_file(const ComposedStringout& s, double fps, Colour colour) {
  CardFile out;
  // Crew talk is set aside during the loop and appended at the end. The entries are therefore not
  // in time order when crew talk falls between other markers.
  std::vector<CrewTalkRecord> talk;
  for (size_t i = 0; i < s.markers.size(); ++i) {
    const StringoutMarker& m = s.markers[i];
    if (m.kind == k_kind_to_do) {
      talk.push_back({m.note, m.start_frames, m.duration_frames});
      continue;
    }
    // The callback gets the index in s.markers, counted with the to-do markers, so it can look at
    // neighbours there. It is not called for to-do markers themselves.
    if (const std::optional<std::string_view> c = colour(i))
      out.entries.push_back({m.value, format_frames_timecode(m.start_frames, fps), std::string(*c), 1});
  }
  // Taken before the crew talk is added, so the log lines that print it report the timeline's own
  // markers, while emit looks at the full list.
  out.marked = out.entries.size();
  auto crew = crew_talk_edl_markers(talk, fps);
  out.entries.insert(out.entries.end(), crew.begin(), crew.end());
  return out;
}

CardFile one_colour(const ComposedStringout& s, double fps, std::string_view colour) {
  return card_file(s, fps, [&](size_t) { return std::optional(colour); });
}

// No file for a timeline without a marker. The title is the timeline's own name.
void emit(std::vector<MarkerFile>& files, std::string name, const ComposedStringout& s, const CardFile& f, double fps) {
  if (f.entries.empty()) return;
  files.emplace_back(std::move(name), write_marker_edl(s.name, f.entries, fps));
}

// The Anchors timeline sets a card's title and then the subject of its first piece on one frame.
// Resolve holds one marker per frame, so the title stands for both there.
CardFile anchors_file(const ComposedStringout& s, const MarkerCardInputs& c, double fps) {
  // Views into the cards' titles, valid because the cards outlive this function.
  std::set<std::string_view> titles;
  for (const ExportCard* card : c.cards)
    if (card->id.starts_with(k_anchor_card_prefix)) titles.insert(card->title);
  // Starts at an index no marker has, so nothing is suppressed at first. The callback changes it
  // while card_file runs, and this works only because card_file visits the markers in rising
  // order.
  size_t shadowed = s.markers.size();
  return card_file(s, fps, [&](size_t i) -> std::optional<std::string_view> {
    if (i == shadowed) return std::nullopt;
    const auto& m = s.markers;
    // With title "Hope" and subject "Ann" both on frame 0, index 0 matches: it turns Blue and
    // index 1 is marked as shadowed, so "Ann" is left out. A to-do marker is not shadowed, since
    // it becomes crew talk instead.
    if (i + 1 < m.size() && m[i + 1].kind != k_kind_to_do && m[i + 1].start_frames == m[i].start_frames &&
        titles.contains(m[i].value)) {
      shadowed = i + 1;
      return "Blue";
    }
    return "Yellow";
  });
}

// Rebuilds each curated timeline under the same switch that governs it and emits its markers.
// Reads in.cards without a test, so the caller has to check it first.
void add_card_files(const MarkerFileInputs& in, std::vector<MarkerFile>& files, std::vector<std::string>& scratch) {
  const MarkerCardInputs& c = *in.cards;
  const double fps = in.state.default_rate;
  const CurationInputs curation{in.groups, c.excluded, c.subject_order, in.state, scratch};
  const ExportCard* hero = card_with_id(c, k_hero_card_id);
  // The soundbites sit inside this block too: with the switch off, or the hero card missing or
  // empty, neither file is made.
  if (in.flags.include_hero && hero != nullptr && !hero->entries.empty()) {
    const auto selects = build_stringout(k_selects_stringout_name, collect_select_units(*hero, in.groups), curation,
                                         c.hero_handle_frames);
    const auto f = one_colour(selects, fps, "Green");
    logf(k_diag, "Selects EDL: {} markers", f.marked);
    emit(files, "Selects_markers.edl", selects, f, fps);
    if (const auto bites = build_soundbites_stringout(c.sent, curation)) {
      const auto b = one_colour(*bites, fps, "Green");
      logf(k_diag, "Soundbites EDL: {} markers", b.marked);
      emit(files, "Soundbites_markers.edl", *bites, b, fps);
    }
  }
  if (in.flags.include_full_story) {
    // This builder's result is used without a presence test, unlike the Anchors one; a story
    // without markers is dropped by emit.
    const auto story = build_full_story_stringout(c.cards, curation, c.handle_frames);
    emit(files, "FullStory_markers.edl", story, one_colour(story, fps, "Blue"), fps);
  }
  if (in.flags.include_anchors) {
    if (const auto anchors = build_anchors_stringout(c.cards, curation, c.handle_frames)) {
      const auto f = anchors_file(*anchors, c, fps);
      logf(k_diag, "Anchors EDL: {} markers", f.marked);
      emit(files, "Anchors_markers.edl", *anchors, f, fps);
    }
  }
  const ExportCard* outside = card_with_id(c, k_outside_card_id);
  if (in.flags.include_otb && outside != nullptr && !outside->entries.empty()) {
    const auto otb = build_stringout(k_outside_stringout_name, clone_rows(*outside, std::string(k_outside_stringout_name)),
                                     curation, c.handle_frames);
    const auto f = one_colour(otb, fps, "Red");
    logf(k_diag, "OTB EDL: {} markers", f.marked);
    emit(files, "OutsideBrief_markers.edl", otb, f, fps);
  }
  // The concept timelines and the Full Interviews are written under one switch; without it their
  // files would name timelines the export does not hold.
  if (!in.flags.include_tobrels) return;
  for (const ExportCard* card : c.cards) {
    // These two cards were dealt with above under their own switches and must not appear a second
    // time as concepts.
    if (card->id == k_hero_card_id || card->id == k_outside_card_id) continue;
    if (card_yields_no_clips(*card, c.excluded, c.subject_order)) continue;
    // This name becomes the EDL's title, which is how a file finds its timeline. The ending is
    // also the one sections_as_written looks for when it counts Discovery timelines.
    const auto s = build_stringout(fmt::format("{} \u2014 All Subjects", card->title), *card, curation, c.handle_frames);
    const auto f = one_colour(s, fps, "Yellow");
    logf(k_diag, "Per-concept EDL '{}': {} markers", card->title, f.marked);
    emit(files, fmt::format("Concept_{}_markers.edl", edl_file_stem(card->title)), s, f, fps);
  }
  for (const auto& group : in.groups) {
    const auto s = build_full_interview_stringout(group, c.sent, c.cards, curation, c.handle_frames);
    const std::string subject = name_or_unnamed(group.subject_name);
    // A subject without a timeline gets an empty record, so the log still shows it with 0 markers
    // although no file follows.
    const auto f = s ? one_colour(*s, fps, "Blue") : CardFile{};
    logf(k_diag, "Per-subject EDL '{}': {} markers", subject, f.marked);
    if (s) emit(files, fmt::format("Subject_{}_markers.edl", edl_file_stem(subject)), *s, f, fps);
  }
}

void add_transcript_files(const MarkerFileInputs& in, std::vector<MarkerFile>& files, std::vector<std::string>& notes) {
  const double fps = in.state.default_rate;
  for (const auto& group : in.groups) {
    if (!group.transcript || group.transcript->lines.empty()) continue;
    const auto& lines = group.transcript->lines;
    const std::string subject = name_or_unnamed(group.subject_name);
    // A transcript with exactly the limit is still written. Beyond it the whole file is skipped
    // rather than cut short, and the reason goes to the caller's notes as well as the log.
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
    const PlacementContext context{in.state, &group, false};
    const int64_t first = earliest_placement_frame(group.files, context);
    const auto origin = transcript_origin(context);
    // The start is held at 0 or later: a first frame of -48 is passed as 0, while one of 90000 is
    // passed unchanged.
    const auto entries = transcript_edl_markers(lines, origin, fps, std::max<int64_t>(first, 0));
    if (entries.empty()) continue;
    logf(k_diag, "Transcript EDL '{}': {} markers", subject, entries.size());
    files.emplace_back(fmt::format("Transcript_{}_markers.edl", edl_file_stem(subject)),
                       write_marker_edl(subject + " - Full Transcript", entries, fps));
  }
}

void add_broll_files(const BrollTree& tree, std::vector<MarkerFile>& files) {
  // A bin's clips under the bin's own name: the all-clips timeline heads each bin with it.
  std::vector<BrollEdlBin> bins;
  // Empty bins are kept in the list so that bins[i] and tree.stringouts[i] stay the same bin in
  // the loop below.
  for (const auto& s : tree.stringouts) bins.push_back({s.base_name, s.clips});
  for (size_t i = 0; i < tree.stringouts.size(); ++i) {
    // Skipping an empty bin does not renumber the rest: if the second of three is empty, the files
    // are numbered 01 and 03.
    if (bins[i].clips.empty()) continue;
    // The stem from the bin's own name; the title is the timeline's, unique across the export.
    files.emplace_back(fmt::format("BRoll_{:02}_{}_markers.edl", i + 1, edl_file_stem(tree.stringouts[i].base_name)),
                       write_broll_edl(tree.clips, tree.stringouts[i].name, {bins[i]}, false));
  }
  if (!tree.clips.empty() && !bins.empty())
    files.emplace_back("BRoll_All_markers.edl", write_broll_edl(tree.clips, tree.all_clips_name, bins, true));
  // Suggested groups have their own prefix and count from 01 again, so they cannot collide with
  // the bins' files.
  for (size_t i = 0; i < tree.suggestions.size(); ++i) {
    const auto& group = tree.suggestions[i];
    if (group.clips.empty()) continue;
    files.emplace_back(fmt::format("BRollSuggested_{:02}_{}_markers.edl", i + 1, edl_file_stem(group.name)),
                       write_broll_edl(tree.clips, group.name, {{group.name, group.clips}}, false));
  }
}

}  // namespace

// Files come back in a fixed order: scripts or cards, transcripts, then B-roll. Of all the steps
// only the transcripts write to the caller's notes.
std::vector<MarkerFile> generate_resolve_marker_files(const MarkerFileInputs& in, std::vector<std::string>& notes) {
  std::vector<MarkerFile> files;
  // Every note of the string-out rules was told when the timelines were made: these stay here.
  std::vector<std::string> scratch;
  // Decides between the two curated sources. A scripted export with its script switch off gets no
  // card files in exchange; transcripts and B-roll do not depend on this choice.
  const bool scripted = export_is_scripted(in.groups);
  if (scripted && in.flags.include_scripts && in.scripts != nullptr) add_script_files(in, files, scratch);
  if (!scripted && in.cards != nullptr) add_card_files(in, files, scratch);
  if (in.flags.include_transcripts) add_transcript_files(in, files, notes);
  if (in.broll != nullptr) add_broll_files(*in.broll, files);

  logf(k_diag, "generate_resolve_marker_files SUMMARY: {} EDL file(s)", files.size());
  for (const auto& [name, text] : files) logf(k_diag, "  - {} ({} bytes)", name, text.size());
  return files;
}

}  // namespace tobrel::export_
