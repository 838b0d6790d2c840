/*
 * Builds the list of string-outs an export writes. compose_curated_stringouts reads the section
 * flags and calls a builder for each section; a builder typically orders a card's rows, resolves
 * each to a clip, splits it into pieces and lays them end to end in a Composer, whose frame
 * position times both clips and markers. For a piece the order is marker, crew talk, then place,
 * because placing advances the position. Builders report problems, such as a soundbite no file
 * covers, as text in the shared in.notes, so the order of calls also sets the order of the notes.
 */
#include "export/stringouts/curated_stringouts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>

#include "common/log.hpp"
#include "common/text.hpp"
#include "export/passes/asset_placement.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/stringouts/card_order.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/stringouts/coverage_split.hpp"
#include "export/passes/covering_files.hpp"
#include "export/records/frame_rate.hpp"
#include "export/stringouts/interior_removal.hpp"
#include "export/passes/pause_listening.hpp"
#include "export/stringouts/row_resolution.hpp"
#include "export/stringouts/script_units.hpp"
#include "export/stringouts/segment_window.hpp"
#include "export/text/stringout_text.hpp"
#include "export/text/time_spans.hpp"
#include "export/passes/tail_listening.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

// This and the floor below fill in the wording of the notes; the window itself comes from
// segment_window_capped, so a change here moves no cut and only alters the text.
constexpr double k_selects_cap_secs = 90.0;
constexpr double k_selects_floor_secs = 20.0;
constexpr size_t k_soundbite_log_chars = 80;

// Refuses NaN, infinite, reversed and zero-length windows, so a row with times of 0 and 0 has
// none.
bool valid_window(double start, double end) {
  return std::isfinite(start) && std::isfinite(end) && end > start;
}

// The string-out under construction: clips back to back from frame 0, markers as they are set,
// crew talk gathered apart and appended last.
struct Composer {
  const CurationInputs& in;
  ComposedStringout out;
  std::vector<CrewTalkNote> crew;
  int64_t position = 0;

  // Lands on the start of the next clip placed, so call it before place.
  void marker(std::string value) {
    out.markers.push_back(
        {.value = std::move(value), .note = {}, .start_frames = position, .duration_frames = 1, .kind = k_kind_plain});
  }
  // Needs the position the piece is about to take and reads the piece itself, so it must run
  // before place, which advances the one and takes over the other.
  void crew_talk(const StringoutClip& piece) { merge_crew_talk_notes(crew, piece, in.groups, in.state, position); }
  void place(StringoutClip piece) {
    // Counted from frame numbers, not by adding up seconds, so no rounding error builds up over a
    // long string-out. The length is read before the piece is moved away.
    position += timebase::frame_range(piece.in_secs, piece.out_secs, in.state.default_rate).length();
    out.clips.push_back(std::move(piece));
  }
  // A piece of a run that names its subject whenever the group changes; `last_group` is the run's.
  void place_under_subject(StringoutClip piece, std::optional<std::string>& last_group) {
    if (last_group != piece.group_id) {
      marker(subject_of(in.groups, piece.group_id));
      last_group = piece.group_id;
    }
    crew_talk(piece);
    place(std::move(piece));
  }
  // Call it last and once: it moves the result out. Crew talk markers follow the others instead of
  // being sorted in by time, because a note may still grow until the last piece has been added.
  ComposedStringout finish(std::string_view name) {
    out.name = std::string(name);
    for (const auto& note : crew) out.markers.push_back(crew_talk_marker(note, in.state.default_rate));
    return std::move(out);
  }
};

// Empty when the row resolves to no clip or the split leaves nothing to ship; callers then set no
// marker for it. Without a unit the window is left to resolve_transcript_lines.
std::vector<StringoutClip> row_pieces(const CardEntry& row, const CurationInputs& in, int64_t handle_frames,
                                      std::optional<std::pair<double, double>> unit, bool hero) {
  const auto clip = resolve_transcript_lines(row, in.groups, in.state, handle_frames, in.notes, unit);
  if (!clip) return {};
  return split_by_coverage(*clip, in.groups, in.state, handle_frames, hero);
}

}  // namespace

std::string subject_of(const std::vector<ExportGroup>& groups, std::string_view group_id) {
  const ExportGroup* g = find_group_by_id(groups, group_id);
  return g == nullptr ? "Unknown" : g->subject_name;
}

// Frames, not seconds: 24 frames last 1 s at 24 fps but 0.96 s at 25 fps. No mode, or an unlisted
// one, gives 24.
int64_t hero_handles_frames(std::optional<std::string_view> project_mode) {
  if (project_mode == "corporate") return 12;
  if (project_mode == "intimate") return 36;
  return 24;
}

void note_selects_segment_cap(const CardEntry& row, const std::vector<ExportGroup>& groups,
                              std::vector<std::string>& notes) {
  // A valid select window is what ships, so the segment cap does not matter for this row.
  if (valid_window(row.select_start, row.select_end)) return;
  const auto window = segment_window_capped(row, groups);
  if (!window) return;
  const std::string who = subject_of(groups, row.group_id);
  // cap_cut tells how the window was shortened: at a sentence end, at a transcript line end, or on
  // the cap itself. Other values leave nothing to report.
  switch (window->cap_cut) {
    case 0:
      notes.push_back(fmt::format(
          "INFO — {} — ★ Selects segment runs past the {:.0f}s cap; the window ends on a sentence {:.3f}s before "
          "it (EI-8b)",
          who, k_selects_cap_secs, window->short_of_cap));
      break;
    case 1:
      notes.push_back(fmt::format(
          "INFO — {} — ★ Selects segment runs past the {:.0f}s cap and NO sentence ends inside it above the {:.0f}s "
          "floor; the window ends on a whisper line end {:.3f}s before the cap, WHICH MAY SIT MID-SENTENCE (EI-8b "
          "fallback)",
          who, k_selects_cap_secs, k_selects_floor_secs, window->short_of_cap));
      break;
    case 2:
      notes.push_back(fmt::format(
          "INFO — {} — ★ Selects segment runs past the {:.0f}s cap and offers no boundary at all; the window ends "
          "ON the cap, MID-SENTENCE (EI-8b fallback)",
          who, k_selects_cap_secs));
      break;
    default:
      break;
  }
}

// The card's id picks one of three layouts. Hero rows get a marker each, their unit window and no
// crew talk notes; outside-the-brief rows get a marker each and crew talk notes; for other cards a
// marker names the subject when it changes, with crew talk notes. A row shipped as three pieces
// has one marker in the first two layouts.
ComposedStringout build_stringout(std::string_view name, const ExportCard& card, const CurationInputs& in,
                                  int64_t handle_frames) {
  const bool hero = card.id == k_hero_card_id;
  const bool otb = card.id == k_outside_card_id;
  Composer c{.in = in};
  std::optional<std::string> last_subject_group;
  for (const CardEntry* row : order_card_rows(card, in.excluded, in.subject_order)) {
    std::optional<std::pair<double, double>> unit;
    if (hero) {
      unit = classify_row_unit(*row, in.groups).window;
      note_selects_segment_cap(*row, in.groups, in.notes);
    }
    auto pieces = row_pieces(*row, in, handle_frames, unit, hero);
    // Skipped before the marker is set, or it would sit on the next row's clip.
    if (pieces.empty()) continue;
    if (hero || otb) {
      const std::string who = subject_of(in.groups, pieces.front().group_id);
      c.marker(hero ? row_clip_label(*row, who) : clip_label(who, row->summary.value_or("")));
      for (auto& piece : pieces) {
        if (otb) c.crew_talk(piece);
        c.place(std::move(piece));
      }
      continue;
    }
    for (auto& piece : pieces) c.place_under_subject(std::move(piece), last_subject_group);
  }
  return c.finish(name);
}

// Gives nullopt without a hero card, but an empty string-out when the card has no usable
// soundbite. Each bite is one clip from one file: it is not split for coverage, and no handles are
// added here.
std::optional<ComposedStringout> build_soundbites_stringout(const std::vector<ExportCard>& cards,
                                                            const CurationInputs& in) {
  const auto hero = std::find_if(cards.begin(), cards.end(), [](const ExportCard& c) { return c.id == k_hero_card_id; });
  if (hero == cards.end()) return std::nullopt;
  const ExportCard bites = collect_soundbite_rows(*hero);
  const double rate = in.state.default_rate;
  Composer c{.in = in};
  for (const CardEntry* row : order_card_rows(bites, in.excluded, in.subject_order)) {
    // 0 and 0 stands for no soundbite. This test runs before the bite window is looked at, so a
    // row without soundbite times is dropped even if its bite window is valid.
    if (!row->soundbite_text || (row->soundbite_start == 0.0 && row->soundbite_end == 0.0) || row->bite_suppressed)
      continue;
    double a = 0.0;
    double b = 0.0;
    if (valid_window(row->bite_start, row->bite_end)) {
      std::tie(a, b) = std::pair{row->bite_start, row->bite_end};
    } else if (valid_window(row->soundbite_start, row->soundbite_end)) {
      std::tie(a, b) = std::pair{row->soundbite_start, row->soundbite_end};
    } else {
      continue;
    }
    const ExportGroup* group = find_group_by_id(in.groups, row->group_id);
    if (group == nullptr) continue;
    const std::string& who = group->subject_name;
    // The steps below, from the log to the file lookup, use the refined ends, so this has to come
    // first.
    std::tie(a, b) = refine_bite_window(*group, in.state, in.notes, a, b, rate, transcription_roll_finder(in.state));
    const std::string text = clean_transcript_text(row_display_text(*row));
    const std::string line_label =
        row->lines.size() >= 2 ? fmt::format("L{}-{}", row->lines[0], row->lines[1]) : std::string("L?");
    logf("[SOUNDBITE]", "{} {} — {:.2f}s–{:.2f}s — \"{}\"", who, line_label, a, b,
         text::code_point_prefix(text, k_soundbite_log_chars));
    note_manual_offset_shift(*group, in.state, in.notes, a, b);
    const auto path = covering_file_for_window(*group, in.state, a, b);
    if (!path) {
      in.notes.push_back(fmt::format("Hero Soundbite: no file covers {:.1f}s–{:.1f}s for {}", a, b, who));
      continue;
    }
    const ExportAssetEntry* asset = find_media_file(in.state, *path);
    if (asset == nullptr) continue;
    const double v = file_start_delta_secs(*group, in.state, *asset);
    const double file_start = v + asset->start_secs;
    const double file_end = file_start + asset->duration_secs;
    // With a file covering 12 to 40 s on the group's clock, a bite of 10 to 15 s is reported as 2
    // s short at its start and ships as 12 to 15 s.
    note_window_past_file(who, "a soundbite", asset->display_name, in.notes, std::max(file_start - a, 0.0),
                          std::max(b - file_end, 0.0));
    const double clip_in = std::max(a, file_start);
    const double clip_out = std::min(b, file_end);
    if (clip_out <= clip_in) continue;
    // in_secs and out_secs are on the file's clock, hence minus v; the window keeps the unclamped
    // ends on the group's clock.
    StringoutClip clip{.group_id = group->id,
                       .subject_name = who,
                       .asset_id = asset->id,
                       .asset_format_id = asset->format_id,
                       .in_secs = clip_in - v,
                       .out_secs = clip_out - v,
                       .frame_rate = asset->frame_rate,
                       .window_start_secs = a,
                       .window_end_secs = b,
                       .first_line = row->lines.size() > 0 ? row->lines[0] : 0,
                       .last_line = row->lines.size() > 1 ? row->lines[1] : 0,
                       .kind = k_kind_plain};
    // Done before place, which counts the clip's frames; the other builders get snapped pieces
    // from split_by_coverage, but this clip skips that.
    snap_clip_to_frames(clip, in.state);
    c.marker(clip_label(who, text));
    c.place(std::move(clip));
  }
  return c.finish(k_soundbites_stringout_name);
}

// The anchor cards share one string-out, each opened by its title. The subject is tracked per
// card, so a card that goes on with the previous card's subject still names it again.
std::optional<ComposedStringout> build_anchors_stringout(const std::vector<const ExportCard*>& cards_in_order,
                                                         const CurationInputs& in, int64_t handle_frames) {
  std::vector<const ExportCard*> anchors;
  for (const ExportCard* card : cards_in_order) {
    if (card->id.starts_with(k_anchor_card_prefix)) anchors.push_back(card);
  }
  if (anchors.empty()) return std::nullopt;
  Composer c{.in = in};
  for (const ExportCard* card : anchors) {
    std::optional<std::string> last_subject_group;
    bool first_piece = true;
    for (const CardEntry* row : order_card_rows(*card, in.excluded, in.subject_order)) {
      for (auto& piece : row_pieces(*row, in, handle_frames, std::nullopt, false)) {
        // Set only once something ships, so a card without usable rows leaves no title. The title
        // and the first subject marker share a frame.
        if (first_piece) {
          c.marker(card->title);
          first_piece = false;
        }
        c.place_under_subject(std::move(piece), last_subject_group);
      }
    }
  }
  return c.finish(k_anchors_stringout_name);
}

ComposedStringout build_full_story_stringout(const std::vector<const ExportCard*>& cards_in_order,
                                             const CurationInputs& in, int64_t handle_frames) {
  Composer c{.in = in};
  std::set<std::tuple<std::string, uint64_t, uint64_t>> used;
  for (const ExportCard* card : full_story_cards(cards_in_order)) {
    bool first_piece = true;
    for (const CardEntry* row : order_card_rows(*card, in.excluded, in.subject_order)) {
      // The same lines on two cards play once, under the card that comes first. The key is taken
      // before the row is resolved, so a row that ships nothing still blocks its repeats. Indexing
      // lines relies on order_card_rows returning only rows with both line ends.
      if (!used.emplace(row->group_id, row->lines[0], row->lines[1]).second) continue;
      for (auto& piece : row_pieces(*row, in, handle_frames, std::nullopt, false)) {
        if (first_piece) {
          c.marker(card->title);
          first_piece = false;
        }
        c.crew_talk(piece);
        c.place(std::move(piece));
      }
    }
  }
  return c.finish(k_full_story_stringout_name);
}

// Works in two passes. The first turns the analysis segments into clips in time order, with
// handles; the second finds the card title for each and splits it into pieces. A group without a
// transcript or raw analysis segments gives nullopt, but if the segments are merely all filtered
// out, the result is a string-out with no clips.
std::optional<ComposedStringout> build_full_interview_stringout(const ExportGroup& group,
                                                                const std::vector<ExportCard>& cards,
                                                                const std::vector<const ExportCard*>& cards_in_order,
                                                                const CurationInputs& in, int64_t handle_frames) {
  if (!group.transcript || !group.analysis || !group.analysis->raw || group.analysis->raw->segments.empty()) {
    return std::nullopt;
  }
  const auto& lines = group.transcript->lines;
  const std::string& who = group.subject_name;

  struct Candidate {
    const AnalysisSegment* segment;
    uint64_t first;
    uint64_t last;
  };
  std::vector<Candidate> candidates;
  for (const auto& segment : group.analysis->raw->segments) {
    if (segment.lines.size() < 2) continue;
    const uint64_t r = segment.lines[0];
    const uint64_t s = segment.lines[1];
    // s bounds r as well, so both can index lines from here on, including in the sort.
    if (r > s || s >= lines.size()) continue;
    if (subject_lines_in_range(lines, r, s).empty()) continue;
    candidates.push_back({&segment, r, s});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& x, const Candidate& y) {
    return lines[x.first].start_secs < lines[y.first].start_secs;
  });

  const double h = static_cast<double>(handle_frames) / in.state.default_rate;
  std::vector<StringoutClip> chronological;
  for (const Candidate& cand : candidates) {
    // A segment flagged as off the interview stays only if a card other than the hero card carries
    // it.
    if (uncarried_flagged_segment(group.id, cand.first, cand.last, cand.segment->off_interview.value_or(false),
                                  cards)) {
      continue;
    }
    // Being struck from one card is enough to drop a segment from the whole interview.
    const bool excluded = std::any_of(cards.begin(), cards.end(), [&](const ExportCard& card) {
      return is_segment_excluded(group.id, cand.first, cand.last, card.id, in.excluded);
    });
    if (excluded) continue;

    const auto settle = settle_segment_lines(group, subject_lines_in_range(lines, cand.first, cand.last));
    note_line_decisions(settle, who, in.notes);
    double f = settle.start;
    const double g = settle.end;
    const auto& content_start = cand.segment->content_start_secs;
    // Moves the start only to a point strictly inside the window: with 30 to 50 s and a content
    // start of 33.5 s, 3.5 s are noted and the clip starts at 33.5 s; a content start of 55 s is
    // ignored.
    if (content_start && std::isfinite(*content_start) && f < *content_start && *content_start < g) {
      note_content_start(true, who, in.notes, *content_start - f);
      f = *content_start;
    }
    const bool planned = cut_interior_pauses(group, in.state, cand.first, cand.last, std::nullopt, in.notes, f, g);
    note_manual_offset_shift(group, in.state, in.notes, f, g);
    const auto path = covering_file_for_window(group, in.state, f, g);
    if (!path) continue;
    const ExportAssetEntry* asset = find_media_file(in.state, *path);
    if (asset == nullptr) continue;
    const double v = file_start_delta_secs(group, in.state, *asset);
    const double file_start = v + asset->start_secs;
    const double file_end = file_start + asset->duration_secs;
    if (!planned) {
      const auto spans = plan_group_interior_cuts(group);
      note_window_past_file(who, "a chronological clip", asset->display_name, in.notes,
                            uncovered_secs(spans, f, file_start), uncovered_secs(spans, file_end, g));
    }
    // Handles come first and the clamp to the file second, so a handle cannot reach past the
    // media.
    const auto reach = handle_reach(group, f, g, h, 1.0 / in.state.default_rate);
    const double clip_out = std::min(file_end, reach.second);
    const double clip_in = std::max(reach.first, file_start);
    if (!(clip_out > clip_in)) continue;
    chronological.push_back({.group_id = group.id,
                             .subject_name = who,
                             .asset_id = asset->id,
                             .asset_format_id = asset->format_id,
                             .in_secs = clip_in - v,
                             .out_secs = clip_out - v,
                             .frame_rate = asset->frame_rate,
                             .window_start_secs = f,
                             .window_end_secs = g,
                             .first_line = cand.first,
                             .last_line = cand.last,
                             .kind = k_kind_plain});
  }

  Composer c{.in = in};
  std::optional<std::string> last_title;
  for (const StringoutClip& clip : chronological) {
    const ExportCard* carrier = nullptr;
    // The first card in order with a row over exactly these two line ends names the clip; a row
    // that merely overlaps does not count.
    for (const ExportCard* card : cards_in_order) {
      // The Selects card holds copies of other cards' segments: the segment's own card names it.
      if (card->id == k_hero_card_id) continue;
      const bool holds = std::any_of(card->entries.begin(), card->entries.end(), [&](const CardEntry& row) {
        return row.group_id == group.id && row.lines.size() >= 2 && row.lines[0] == clip.first_line &&
               row.lines[1] == clip.last_line;
      });
      if (holds) {
        carrier = card;
        break;
      }
    }
    // A clip without a card sets no marker and leaves last_title alone, so a card's run that is
    // broken by such a clip is not announced twice.
    if (carrier != nullptr && last_title != carrier->title) {
      c.marker(carrier->title);
      last_title = carrier->title;
    }
    // The handles are not added twice: a split works from the window, not from in_secs and
    // out_secs, and an unchanged clip comes back with the handles it has.
    for (auto& piece : split_by_coverage(clip, in.groups, in.state, handle_frames, false)) {
      c.crew_talk(piece);
      c.place(std::move(piece));
    }
  }
  const std::string subject = who.empty() ? std::string("Unnamed") : who;
  return c.finish(fmt::format("{} — {}", subject, group_is_scripted(group) ? "Sync" : "Full Interview"));
}

// The id is copied too, and build_stringout picks its layout by it, so only the title differs.
ExportCard clone_rows(const ExportCard& card, std::string title) {
  ExportCard copy = card;
  copy.title = std::move(title);
  return copy;
}

// The entries come in a fixed order: selects, soundbites, anchors, one per card, outside the
// brief, full story, then interviews by group. Scripted exports get none. Sections differ when
// they have no rows: an empty hero card and the per-card string-outs are still listed, marked
// no_rows, while outside the brief is left out.
std::vector<CuratedEntry> compose_curated_stringouts(const CurationRequest& request, const CurationInputs& in) {
  const SectionFlags& f = request.flags;
  std::vector<CuratedEntry> entries;
  if (export_is_scripted(in.groups)) return entries;
  auto add = [&](CuratedEvent event, ComposedStringout s) {
    entries.push_back({.event = event, .stringout = std::move(s)});
  };
  const auto first_card = [&](std::string_view id) -> const ExportCard* {
    for (const auto& c : request.cards)
      if (c.id == id) return &c;
    return nullptr;
  };
  if (f.include_hero) {
    if (const ExportCard* hero = first_card(k_hero_card_id)) {
      if (hero->entries.empty()) {
        entries.push_back({.stringout = {.name = std::string(k_selects_stringout_name)}, .no_rows = true});
      } else {
        add(CuratedEvent::tobrel, build_stringout(k_selects_stringout_name, collect_select_units(*hero, in.groups), in,
                                                  request.hero_handle_frames));
      }
    }
    if (auto bites = build_soundbites_stringout(request.cards, in)) add(CuratedEvent::tobrel, std::move(*bites));
  }
  if (f.include_anchors) {
    if (auto anchors = build_anchors_stringout(request.cards_in_order, in, request.handle_frames))
      add(CuratedEvent::anchors, std::move(*anchors));
  }
  if (f.include_tobrels) {
    for (const ExportCard* card : request.cards_in_order) {
      if (card->id == k_hero_card_id || card->id == k_outside_card_id) continue;
      const std::string_view category = card_category(*card, request.brief_questions, request.thematic_anchors);
      const CuratedEvent event = category == "question" ? CuratedEvent::questions
                                 : category == "anchor" ? CuratedEvent::anchors
                                                        : CuratedEvent::tobrel;
      CuratedEntry entry{.event = event,
                         .stringout = build_stringout(fmt::format("{} — All Subjects", card->title), *card, in,
                                                      request.handle_frames),
                         .concept_card_id = card->id,
                         .no_rows = card_yields_no_clips(*card, in.excluded, in.subject_order)};
      entries.push_back(std::move(entry));
    }
  }
  if (f.include_otb) {
    const ExportCard* otb = first_card(k_outside_card_id);
    if (otb != nullptr && !card_yields_no_clips(*otb, in.excluded, in.subject_order)) {
      add(CuratedEvent::tobrel, build_stringout(k_outside_stringout_name,
                                                clone_rows(*otb, std::string(k_outside_stringout_name)), in,
                                                request.handle_frames));
    }
  }
  // Without a card there is no story to tell: an empty export holds only its always-written events.
  if (f.include_full_story && !full_story_cards(request.cards_in_order).empty()) {
    add(CuratedEvent::tobrel, build_full_story_stringout(request.cards_in_order, in, request.handle_frames));
  }
  // The per-card flag also governs the interviews, which follow the order of in.groups.
  if (f.include_tobrels) {
    for (const auto& group : in.groups) {
      if (auto s = build_full_interview_stringout(group, request.cards, request.cards_in_order, in,
                                                  request.handle_frames))
        add(CuratedEvent::tobrel, std::move(*s));
    }
  }
  return entries;
}

}  // namespace tobrel::export_
