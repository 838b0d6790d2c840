/*
 * Runs an export from the request to the installed folder. run_export checks the destination,
 * opens the staging folder and calls build_export, which corrects the groups, extracts the tracks
 * and returns the documents, markers, notes and manifest as values in memory. run_export then
 * writes those into staging and installs them once the last file is written. The order is binding:
 * later passes read groups that earlier ones changed, and one registry serves the documents, the
 * audit and the markers. The installed set of passes is process-wide state behind a mutex.
 */
#include "export/run/export_run.hpp"

#include "export/stringouts/curated_stringouts.hpp"
#include "export/fcpxml/resources.hpp"
#include "export/reports/parity_audit.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

#include "align/model.hpp"
#include "diagnostics/diagnostics.hpp"
#include "common/file_names.hpp"
#include "common/files.hpp"
#include "export/passes/asset_placement.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/reports/broll_summary.hpp"
#include "export/stringouts/card_order.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/stringouts/composition_rules.hpp"
#include "export/stringouts/coverage_split.hpp"
#include "export/run/export_folder.hpp"
#include "export/run/export_manifest.hpp"
#include "export/reports/export_notes.hpp"
#include "export/reports/export_report.hpp"
#include "export/reports/full_export_record.hpp"
#include "export/passes/loudness.hpp"
#include "export/resolve/marker_edl_export.hpp"
#include "export/passes/perf_verify.hpp"
#include "export/reports/report_blocks.hpp"
#include "export/reports/written_sections.hpp"
#include "export/run/routing_file.hpp"
#include "export/stringouts/row_resolution.hpp"
#include "export/stringouts/script_units.hpp"
#include "export/passes/tail_listening.hpp"
#include "transcription/sentence_rules.hpp"
#include "export/passes/timecode_passes.hpp"
#include "export/run/track_extraction.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;

// Guards the set held by installed_passes(); export_passes and set_export_passes both take it.
std::mutex g_passes_mutex;
// Made on first use and not deleted, so it outlives the destructors that run at exit. It hands out
// a reference, so the caller must hold g_passes_mutex for as long as it uses it.
ExportPasses& installed_passes() {
  static auto* p = new ExportPasses(default_export_passes());
  return *p;
}

// The result points into `cards`, so it holds only while that vector is unchanged. Null when there
// is no hero card; the first wins if two carry the id.
const ExportCard* hero_card(const std::vector<ExportCard>& cards) {
  auto it = std::find_if(cards.begin(), cards.end(), [](const ExportCard& c) { return c.id == k_hero_card_id; });
  return it == cards.end() ? nullptr : &*it;
}

std::vector<CardEntry> copies(const std::vector<const CardEntry*>& rows) {
  std::vector<CardEntry> out;
  out.reserve(rows.size());
  for (const CardEntry* r : rows) out.push_back(*r);
  return out;
}

// A plain text scan, not an XML parse: it finds an event only when `name` is the first attribute,
// one space after the tag name, in double quotes. Names come out as written, with entities still
// escaped and repeats kept. A name without its closing quote ends the scan.
std::vector<std::string> event_names(std::string_view text) {
  constexpr std::string_view open = "<event name=\"";
  std::vector<std::string> out;
  for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at)) {
    at += open.size();
    const size_t end = text.find('"', at);
    if (end == std::string_view::npos) break;
    out.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// A path's final component as text; "fallback" when it has none or it is not UTF-8.
std::string component_or(const fs::path& p, std::string_view fallback) {
  const std::string s = p.string();
  if (s.empty()) return std::string(fallback);
  // U8_NEXT moves `i` past one character and gives a negative `c` for ill-formed bytes. One such
  // byte gives up the whole name for the fallback; nothing is repaired.
  int32_t i = 0, c = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  while (i < n) {
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return std::string(fallback);
  }
  return s;
}

// The listening pass over the hero card's tails: every export clears the span registry first,
// so no tail note carries over from an earlier one.
void listen_past_cuts(const std::vector<ExportGroup>& groups, const std::vector<ExportCard>& cards,
                      const std::vector<ExcludedSegment>& excluded, const std::vector<SubjectOrderEntry>& subject_order,
                      double rate, const ProgressSink& progress) {
  clear_tail_registry();
  const ExportCard* hero = hero_card(cards);
  if (!hero) return;
  // This registry serves the listening alone. The tracks are not routed here; the documents get
  // theirs later from route_audio_channels.
  const ExportTimelineState registry = register_group_assets(groups, rate);
  std::vector<std::pair<const ExportGroup*, double>> tails;
  // Collects a tail instead of listening at once, so that the total is known before the first
  // progress message. A row whose group is not in the export adds nothing.
  auto listen = [&](std::string_view group_id, double end) {
    const ExportGroup* g = find_group_by_id(groups, group_id);
    if (g && tail_listen_verdict(*g, end) != 3) tails.emplace_back(g, end);
  };
  // The row's bite is used when it has a length, otherwise the soundbite's end: a bite from 10.0
  // to 14.5 listens at 14.5, while a bite of 0 to 0 with soundbite_end 20.0 listens at 20.0.
  const ExportCard soundbites = collect_soundbite_rows(*hero);
  for (const CardEntry* row : order_card_rows(soundbites, excluded, subject_order))
    listen(row->group_id, row->bite_start < row->bite_end ? row->bite_end : row->soundbite_end);
  const ExportCard selects = collect_select_units(*hero, groups);
  // A select's end is taken from its classified unit, not from the row's own fields; a unit
  // without a window has no tail to listen past.
  for (const CardEntry* row : order_card_rows(selects, excluded, subject_order)) {
    const RowUnit unit = classify_row_unit(*row, groups);
    if (unit.window) listen(row->group_id, unit.window->second);
  }
  for (size_t i = 0; i < tails.size(); ++i) {
    emit_export_progress(progress, "audio_tails", "Listening past the cuts", tails[i].first->subject_name, i + 1,
                         tails.size());
    extend_tail_by_listening(*tails[i].first, registry, tails[i].second, std::numeric_limits<double>::infinity());
  }
}

void add_covered_regions(const CardEntry& row, const std::vector<ExportGroup>& groups,
                         const ExportTimelineState& registry, int64_t handles, CoverageSet& covered) {
  // Resolving a row can produce notes, but only the region keys are wanted here, so they go into a
  // scratch list that is dropped.
  std::vector<std::string> scratch;
  auto clip = resolve_transcript_lines(row, groups, registry, handles, scratch);
  if (!clip) return;
  // The clip is split first and the crew talk looked up piece by piece, so talk that the split cut
  // away is not counted as kept. `covered` is a set, so a region met through two rows is held
  // once.
  for (const auto& piece : split_by_coverage(*clip, groups, registry, handles, false))
    for (const auto& note : crew_talk_notes(piece, groups, registry, 0)) covered.insert(note.key);
}

bool segment_is_demoted(const std::vector<ExportCard>& cards, const std::string& group_id, uint64_t a, uint64_t b) {
  for (const auto& card : cards) {
    if (card.id == k_hero_card_id) continue;
    for (const auto& e : card.entries)
      if (e.group_id == group_id && e.lines.size() >= 2 && e.lines[0] == a && e.lines[1] == b &&
          e.off_interview_demoted != true)
        return false;
  }
  return true;
}

// One card is enough: a segment excluded from a single card is treated as excluded for the
// coverage, even if another card still has it.
bool segment_excluded_anywhere(const std::vector<ExportCard>& cards, const std::vector<ExcludedSegment>& excluded,
                               const std::string& group_id, uint64_t a, uint64_t b) {
  return std::any_of(cards.begin(), cards.end(),
                     [&](const ExportCard& c) { return is_segment_excluded(group_id, a, b, c.id, excluded); });
}

// Crew talk that stays inside a shipped clip, as (group id, start ms).
CoverageSet production_talk_coverage(const std::vector<ExportGroup>& groups, const std::vector<ExportCard>& cards,
                                     const std::vector<const ExportCard*>& ordered_cards,
                                     const std::vector<ExcludedSegment>& excluded,
                                     const std::vector<SubjectOrderEntry>& subject_order,
                                     const ExportTimelineState& registry, int64_t handles) {
  CoverageSet covered;
  // With no surviving production_talk region there is nothing to cover, and the costly resolving
  // of each row is spared.
  const bool any = std::any_of(groups.begin(), groups.end(), [](const ExportGroup& g) {
    return std::any_of(g.regions.begin(), g.regions.end(),
                       [&](const AnnotatedRegion& r) { return r.kind == "production_talk" && region_survives(g, r); });
  });
  if (!any) return covered;
  // Two sources feed the set: first the rows of the cards, the hero card aside, then the analysis
  // segments of each group.
  for (const ExportCard* card : ordered_cards) {
    if (card->id == k_hero_card_id) continue;
    for (const CardEntry* row : order_card_rows(*card, excluded, subject_order))
      add_covered_regions(*row, groups, registry, handles, covered);
  }
  for (const auto& g : groups) {
    if (!g.transcript || !g.analysis || !g.analysis->raw) continue;
    const auto& lines = g.transcript->lines;
    for (const auto& seg : g.analysis->raw->segments) {
      // A segment gives its first and last line, both inclusive. Fewer than two values, a reversed
      // range or an end past the transcript skips the segment; with 40 lines the highest usable
      // end is 39. This must stay ahead of the loop below, which indexes `lines` unchecked.
      if (seg.lines.size() < 2) continue;
      const uint64_t a = seg.lines.front(), b = seg.lines.back();
      if (a > b || b >= lines.size()) continue;
      // One line not spoken by the interviewer is enough to keep the segment; a range of
      // interviewer lines alone is passed over.
      bool subject_line = false;
      for (uint64_t i = a; i <= b; ++i) subject_line = subject_line || !lines[i].is_interviewer;
      if (!subject_line) continue;
      // An off-interview segment is skipped only when the cards demoted it too; one that a card
      // still holds unmarked goes on to the exclusion test.
      if (seg.off_interview == true && segment_is_demoted(cards, g.id, a, b)) continue;
      if (segment_excluded_anywhere(cards, excluded, g.id, a, b)) continue;
      // The segment is dressed as a card row so that it is resolved and split exactly as the rows
      // above are.
      add_covered_regions(make_line_range_row(g.id, a, b, seg.content_start_secs), groups, registry, handles, covered);
    }
  }
  return covered;
}

// `dir` made in the staging folder; the error names the folder as it will stand, `shown`.
Result<void> make_folder(const fs::path& dir, const fs::path& shown, std::string_view name) {
  std::error_code ec;
  // A folder that exists already is no error here, so the second test decides whether what stands
  // at the path really is a folder.
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return fail(fmt::format("Failed to create {} directory: {}: {}", name, shown.string(), ec.message()));
  return {};
}

// The sealed copy of the report body; the note when it cannot be kept.
std::string keep_diagnostics(const std::string& base, const std::string& body, std::vector<std::string>& warnings) {
  // Each step can leave the lambda with its own cause, and they all end in the one note below: a
  // failure here costs the kept copy, not the export.
  auto kept = [&]() -> Result<std::string> {
    const fs::path dir = commands::diagnostics_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("could not create {}: {}", dir.string(), ec.message()));
    auto sealed = commands::seal_diagnostics(body);
    if (!sealed) return fail(sealed.error());
    // The ending is 16 bytes, within the 19 that export_base_name leaves free, so the name needs
    // no further fitting. The file goes to the diagnostics folder, not to staging, and so stays
    // there even if the export fails later on.
    const fs::path file = dir / (base + "_diagnostics.age");
    if (auto w = files::write_file_atomically(file, *sealed); !w)
      return fail(fmt::format("could not write {}: {}", file.string(), w.error()));
    return file.string();
  }();
  if (kept) return *kept;
  warnings.push_back(
      fmt::format("{}the diagnostics could not be kept on this computer ({}). The export itself is "
                  "complete.",
                  k_note_prefix, kept.error()));
  // run_export reads the empty path as "not kept" and tells the report so.
  return {};
}

}  // namespace

ExportPasses default_export_passes() {
  ExportPasses p;
  p.build_fcp_timelines = build_fcp_timelines;
  p.build_resolve_timelines = build_resolve_timelines;
  p.build_premiere_timelines = build_premiere_timelines;
  // Carries the audit's result over into the pass's own type. The counts are filled by position,
  // so this list must keep the order of the ParityCounts members; two swapped counts would show up
  // only as wrong figures.
  p.audit_export_parity = [](const std::vector<ExportGroup>& groups, const ReportCards& cards,
                             const ExportTimelineState& registry, const ProgressSink& progress) {
    const ParityAuditResult r = audit_export_parity(groups, cards, registry, progress);
    return ParityAudit{{r.clips, r.containment_checked, r.containment_missing, r.containment_unverifiable,
                        r.window_unverifiable, r.tail_flow, r.tail_ends_on_next_word, r.interviewer_overlap,
                        r.audio_tail_speech, r.audio_interior_silence, r.audio_clean, r.audio_unheard,
                        r.audio_probe_regions, r.suppressed_windows, r.stamp_contradictions},
                       r.lines};
  };
  return p;
}

// Returns a copy made under the lock, so a later set_export_passes does not change the passes a
// running export was given.
ExportPasses export_passes() {
  std::lock_guard lock(g_passes_mutex);
  return installed_passes();
}

void set_export_passes(ExportPasses passes) {
  std::lock_guard lock(g_passes_mutex);
  installed_passes() = std::move(passes);
}

std::string sanitised_project_name(std::string_view name) {
  std::string out;
  int32_t i = 0, c = 0;
  const int32_t n = static_cast<int32_t>(name.size());
  while (i < n) {
    const int32_t from = i;
    // `from` marks where the character began, so a multi-byte letter is copied whole. Ill-formed
    // bytes give a negative `c` and fail the second test, which keeps them out of u_isalnum and
    // out of the file name.
    U8_NEXT(name.data(), i, n, c);
    if (c == ' ')
      out += '_';
    else if (c >= 0 && (u_isalnum(c) || c == '-' || c == '_'))
      out.append(name.substr(from, i - from));
    else
      out += '_';
  }
  return out.empty() ? std::string("Tobrel") : out;
}

std::string export_base_name(std::string_view export_dir, std::string_view project_name, std::string_view date) {
  // The longest ending a file named from the base adds: "_failure_153012.age".
  constexpr size_t k_longest_ending_bytes = 19;
  // A folder path that has an extension or contains "Tobrel_" lends its last component as the
  // base, so "Cut v1.2" stays "Cut v1.2". Otherwise a project "Day 1" gets "Tobrel_Day_1_" and the
  // date. A path ending in a separator has an empty last component, which component_or turns into
  // "Tobrel".
  const fs::path dir{std::string(export_dir)};
  const std::string base = dir.has_extension() || export_dir.find("Tobrel_") != std::string_view::npos
                               ? component_or(dir.filename(), "Tobrel")
                               : fmt::format("Tobrel_{}_{}", sanitised_project_name(project_name), date);
  return files::fit_file_name(base, "", files::k_name_max_bytes - k_longest_ending_bytes);
}

// Builds the whole export without writing the documents: they come back as text for run_export to
// put on disk. Only the track extraction is given the staging folder. The steps are numbered in
// the order they must run. An absent field of the request becomes an empty list or the default
// shown.
BuiltExport build_export(const ExportRequest& request, const ProgressSink& progress, const ExportPasses& passes,
                         const BuildPlace& place) {
  // The tails this export registers are its own, from its listening pass to its notes.
  const TailRun tail_run;
  // 1. The request with the run's defaults; one pause policy for every pass.
  std::vector<ExportGroup> groups = request.groups.value_or(std::vector<ExportGroup>{});
  // Groups and cards are copies, since the timecode passes below change them; the request stays as
  // it came.
  std::vector<ExportCard> cards = request.cards.value_or(std::vector<ExportCard>{});
  const auto& card_order = request.card_order;
  const auto subject_order = request.subject_order.value_or(std::vector<SubjectOrderEntry>{});
  const auto excluded = request.excluded_segments.value_or(std::vector<ExcludedSegment>{});
  const auto brief = request.brief_questions.value_or(std::vector<std::string>{});
  const auto anchors = request.thematic_anchors.value_or(std::vector<std::string>{});
  const auto scripts = request.scripts.value_or(std::vector<ScriptRecord>{});
  const SectionFlags flags = request.section_flags.value_or(SectionFlags{});
  const bool non_primary = request.include_non_primary_audio.value_or(true);
  const PausePolicy policy = request.pause_policy.value_or(PausePolicy{});
  const int64_t handles = request.handles_frames.value_or(24);
  // The hero card has handles of its own, set by the project mode; `handles` comes from the
  // request and is 24 frames when that gives none.
  const int64_t hero_handles = hero_handles_frames(request.project_mode);
  // Overwrites whatever policy a group came with, so that no two passes cut pauses by different
  // rules.
  for (auto& g : groups) g.pause_policy = policy;
  // The media's own time references and bit depths, which no record carries.
  read_media_facts(groups);
  const double rate = group_video_rate(groups);
  const bool scripted = export_is_scripted(groups);
  const fs::path export_dir{request.export_dir};

  // 2. Timecodes; everything after sees the corrected groups.
  correct_group_timecodes(groups, cards);
  map_timecodeless_clips(groups, cards);
  // The groups are final from here: each transcript's spoken words are judged once.
  const SpokenWordIndex spoken_words(groups);

  // 3. B-roll.
  std::optional<BrollTree> broll_tree = prepare_broll_tree(request.broll ? &*request.broll : nullptr, groups,
                                                                 cards, card_order, brief, anchors, flags, scripted);
  // Points into `broll_tree`, and is null when there is none. The tree is moved into the result at
  // the end, so nothing may read through this pointer after that.
  const BrollTree* broll = broll_tree ? &*broll_tree : nullptr;

  // 4-5. The tracks; the previous export's stay until the new export is whole.
  std::vector<std::string> cleanup_notes;
  // The cleanup notes wait in their own list and enter the warnings only after the marker notes.
  const ExtractedTrackMap tracks = extract_bwf_tracks(groups, export_dir, progress, cleanup_notes, place.staging);

  // 6. Tails.
  listen_past_cuts(groups, cards, excluded, subject_order, rate, progress);

  // 7. The edge checks start afresh, with the models loaded again if they failed before.
  align::edge_model_generation().fetch_add(1, std::memory_order_seq_cst);
  // The generation has to move before edge_models_ready() is asked, because its answer decides how
  // the checks are cleared.
  align::clear_edge_checks_for_export(align::edge_models_ready());

  // 8. The aligner, for the scripted string-outs only.
  std::optional<AlignerState> aligner_state;
  // Without it `aligner` stays null, and both the slate matching and the markers are handed that
  // null.
  if (scripted && flags.include_scripts) aligner_state.emplace(init_aligner_state());
  AlignerState* aligner = aligner_state ? &*aligner_state : nullptr;

  // 9-11. The documents, over one registry and one pass of the scripts that every document reads.
  std::vector<std::string> warnings;
  // Moves the notes out and empties the list. The emptying matters for `notes`, which the hero
  // lists fill first and the marker step fills again: what was left in it would be entered twice.
  auto append = [&](std::vector<std::string>& notes) {
    for (auto& n : notes) warnings.push_back(std::move(n));
    notes.clear();
  };
  std::vector<std::string> route_notes;
  const ExportTimelineState registry = route_audio_channels(groups, tracks, route_notes);
  note_labels_past_rate(groups, route_notes);
  std::vector<std::string> script_notes;
  std::vector<ScriptStringouts> script_records;
  // The slates are matched even when the script string-outs are switched off, because the
  // manifest, the markers and the report still read the records; take_stringout carries the switch
  // to them.
  if (scripted) {
    script_records = match_slates_to_scripts(scripts, groups, registry, tracks, aligner, script_notes);
    for (auto& r : script_records) r.take_stringout = flags.include_scripts;
  }
  // `shipped_scripts` is a reference to one of two named vectors, so neither is copied. The empty
  // one must outlive the document passes, which is why it is a local and not a temporary.
  const std::vector<ScriptStringouts> no_scripts;
  const auto& shipped_scripts = flags.include_scripts ? script_records : no_scripts;
  std::optional<BrollResources> broll_resources;
  if (broll) broll_resources = build_format_table(*broll, registry.resource_count);
  // One set of inputs serves the Final Cut and the Resolve document, so the two are built from the
  // same groups, tracks and registry. The Premiere pass below takes its own list, without the
  // registry: an input added here has to be added there as well if Premiere needs it.
  const FcpDocumentInputs documents{.groups = groups,
                                    .cards = cards,
                                    .card_order = card_order,
                                    .subject_order = subject_order,
                                    .excluded = excluded,
                                    .brief_questions = brief,
                                    .thematic_anchors = anchors,
                                    .scripts = scripts,
                                    .scripted = shipped_scripts,
                                    .state = registry,
                                    .tracks = tracks,
                                    .broll = broll,
                                    .broll_resources = broll_resources ? &*broll_resources : nullptr,
                                    .flags = flags,
                                    .handle_frames = handles,
                                    .hero_handle_frames = hero_handles};
  emit_export_progress(progress, "build", "Building Final Cut Pro timelines", "", 1, 4);
  FcpDocument fcp = passes.build_fcp_timelines(documents);
  append(fcp.notes);
  emit_export_progress(progress, "build", "Building DaVinci Resolve timelines", "", 2, 4);
  // Copied, not passed to append, because the marker step enters the same notes once more and
  // append would have emptied them.
  warnings.insert(warnings.end(), route_notes.begin(), route_notes.end());
  FcpDocument resolve = passes.build_resolve_timelines(documents);
  append(resolve.notes);
  emit_export_progress(progress, "build", "Building Premiere Pro timelines", "", 3, 4);
  PremiereDocument premiere = passes.build_premiere_timelines({.groups = groups,
                                                               .cards = cards,
                                                               .card_order = card_order,
                                                               .excluded = excluded,
                                                               .subject_order = subject_order,
                                                               .brief_questions = brief,
                                                               .thematic_anchors = anchors,
                                                               .tracks = tracks,
                                                               .scripts = shipped_scripts,
                                                               .broll = broll,
                                                               .flags = flags,
                                                               .handle_frames = handles,
                                                               .hero_handle_frames = hero_handles,
                                                               .project_name = request.project_name,
                                                               .include_non_primary_audio = non_primary});
  append(premiere.notes);

  // 12. Markers and manifest.
  emit_export_progress(progress, "build", "Building markers and manifest", "", 4, 4);
  // Routing the same groups and tracks again would probe every track again for the same registry
  // and the same notes: the markers take the registry already made, and its notes enter again.
  warnings.insert(warnings.end(), route_notes.begin(), route_notes.end());
  std::vector<std::string> notes;
  HeroManifestLists hero_lists;
  // Without a hero card both lists stay empty, and the manifest shows a count of 0 for each.
  if (const ExportCard* hero = hero_card(cards)) {
    const auto selects = copies(order_card_rows(collect_select_units(*hero, groups), excluded, subject_order));
    const auto bites = copies(order_card_rows(collect_soundbite_rows(*hero), excluded, subject_order));
    // Selects are resolved with the hero handles, soundbites with the request's. Both go through
    // the same exclusions and subject order as the rows the listening pass used.
    hero_lists.selects = resolve_analysis_items(selects, groups, registry, hero_handles, "selects", notes);
    hero_lists.soundbites = resolve_analysis_items(bites, groups, registry, handles, "soundbites", notes);
    append(notes);
  }
  const HeroExcludedRows hero_excluded = hero_excluded_rows(cards, excluded, subject_order);
  ReportCards report_cards{cards, card_order, subject_order, excluded, brief, anchors};

  // 13-14. The audit, or the scripts.
  ParityCounts parity;
  // A scripted export is not audited: `parity` keeps its first values, and the notes from matching
  // the slates take the place of the audit's.
  if (!scripted) {
    ParityAudit audit = passes.audit_export_parity(groups, report_cards, registry, progress);
    parity = audit.counts;
    append(audit.notes);
  } else {
    append(script_notes);
  }

  // 15. Crew talk kept inside shipped clips.
  const std::vector<const ExportCard*> ordered_cards = order_export_cards(cards, card_order);
  const CoverageSet covered =
      production_talk_coverage(groups, cards, ordered_cards, excluded, subject_order, registry, handles);

  // 16. Marker EDLs, then what cleanup and extraction noted.
  const MarkerCardInputs marker_cards{cards, ordered_cards, excluded, subject_order, handles, hero_handles};
  const MarkerScriptInputs marker_scripts{scripts, tracks, aligner, run_scripted_performance_notes, &script_records};
  // The markers get `script_records` itself, not `shipped_scripts`, so they see the records
  // whether or not the string-outs ship.
  const std::vector<MarkerFile> marker_files =
      generate_resolve_marker_files({groups, flags, registry, broll, &marker_cards, &marker_scripts}, notes);
  append(notes);
  append(cleanup_notes);

  // 17. The export's own notes.
  add_transcript_health_notes(groups, warnings);
  add_off_interview_notes(groups, cards, excluded, warnings);
  add_crew_talk_notes(groups, policy, covered, warnings);
  add_pause_notes(groups, policy, warnings);
  add_retired_soundbite_notes(groups, cards, warnings);
  // By now the routing notes stand in the list twice. The audio tail and edge check notes are
  // added after this call, so they are not compared with the rest.
  remove_duplicate_notes(warnings);
  fold_breath_tail_notes(warnings);
  add_audio_tail_notes(groups, warnings);
  add_edge_check_notes(warnings);

  // 18. The manifest.
  const std::string date = place.date.empty() ? export_date() : place.date;
  // The inputs refer to locals of this function and are used up on the next line. A null script
  // pointer is what tells the manifest that the export is not scripted.
  ManifestInputs manifest_in{
      date,   request.project_mode.value_or("observational"), hero_handles, groups, hero_excluded, hero_lists,
      parity, scripted ? &script_records : nullptr,           broll};
  const nlohmann::json manifest = build_export_manifest(manifest_in);

  // 19. What the record and the report are written from.
  BuiltExport out;
  // A copy, because `script_records` itself is moved into the result further down.
  const std::optional<std::vector<ScriptStringouts>> report_scripts =
      scripted ? std::optional(script_records) : std::nullopt;
  // Counts distinct files, since the same path can stand under several keys: two keys that both
  // list a/1.wav and a/2.wav make 2 tracks in 1 folder.
  std::set<std::string> track_paths, track_folders;
  for (const auto& [key, list] : tracks)
    for (const auto& t : list)
      if (track_paths.insert(t.path).second) track_folders.insert(fs::path(t.path).parent_path().string());
  out.audio_folder_count = track_folders.size();
  // The handles are clamped before they are narrowed, so -5 is recorded as 0 instead of wrapping
  // to a huge number. The messages are the notes so far; run_export adds its own to the record.
  out.record = ExportRecordInputs{.groups = groups,
                                  .cards = report_cards,
                                  .sections = flags,
                                  .messages = warnings,
                                  .scripts = report_scripts,
                                  .extracted_track_count = track_paths.size(),
                                  .handles_frames = static_cast<uint32_t>(std::clamp<int64_t>(handles, 0, UINT32_MAX)),
                                  .date = date};
  // The report counts what the Final Cut document holds, B-roll projects aside.
  std::set<std::string> broll_names;
  // B-roll projects are told apart by name alone, so all three sources of names have to be listed
  // here.
  if (broll) {
    for (const auto& s : broll->stringouts) broll_names.insert(s.name);
    for (const auto& s : broll->suggestions) broll_names.insert(s.name);
    broll_names.insert(broll->all_clips_name);
  }
  // Read back from the finished text, so the figures are those of the document itself. This has to
  // come before `fcp` is moved into the result.
  out.timelines = written_timelines(fcp.text);
  std::erase_if(out.timelines, [&](const WrittenTimeline& t) { return broll_names.contains(t.name); });
  // Matched against the timelines left after the B-roll ones are taken out, so the order of these
  // two statements counts.
  out.record.written_sections =
      sections_as_written(list_report_sections(groups, report_cards, flags, report_scripts), out.timelines, {});
  // Counted on the timelines the report names, so its figure is the document's.
  out.marker_count = 0;
  for (const auto& t : out.timelines) out.marker_count += t.markers;
  // The moves come last, since the manifest, the record and the counts above read these values. A
  // new step that needs them belongs before this line.
  out.script_records = std::move(script_records);
  out.broll = std::move(broll_tree);
  out.fcp = std::move(fcp);
  out.resolve = std::move(resolve);
  out.premiere = std::move(premiere);
  out.marker_files = marker_files;
  out.manifest = manifest;
  return out;
}

// The B-roll summary is set into the finished report, so the report is written whole first;
// without B-roll it is returned unchanged.
std::string export_report_text(const ExportRecordInputs& record, const BrollTree* broll) {
  std::string report = write_export_report(record);
  if (broll) report = place_broll_summary(std::move(report), write_broll_summary(broll_summary_of(*broll)));
  return report;
}

// Each early return before the install leaves the staging folder to the destructor of `staging`,
// which removes it, so a failed run needs no cleanup of its own.
Result<ExportResult> run_export(const ExportRequest& request, const ProgressSink& progress,
                                const ExportPasses& passes) {
  // Before any work: the destination, and the media the documents will point at.
  const fs::path export_dir{request.export_dir};
  // Taken once and handed to build_export, so that a run passing midnight has the same date in its
  // file names and its manifest.
  const std::string date = export_date();
  const std::string base = export_base_name(request.export_dir, request.project_name, date);
  const ExportLayout layout = export_layout(base);
  if (auto ok = check_export_destination(export_dir, layout); !ok) return fail(ok.error());
  std::vector<std::string> missing = missing_media_warnings(request.groups.value_or(std::vector<ExportGroup>{}));
  // The media the documents point at may lie inside the export folder: none of it is moved.
  SourceFiles sources(request.groups.value_or(std::vector<ExportGroup>{}));
  // The clips are raw JSON, so each is tested before it is read: on a const object, operator[]
  // with a missing key is undefined behaviour. A clip without a text path is passed over.
  if (request.broll)
    for (const auto& clip : request.broll->clips)
      if (clip.is_object() && clip.contains("path") && clip["path"].is_string())
        sources.add(clip["path"].get<std::string>());
  std::vector<std::string> left_over_notes;
  // `sources` is moved away here and must not be used again. Opening can finish or remove what an
  // earlier run left behind; its notes wait until the build has made a list to hold them.
  auto staging = ExportStaging::open(export_dir, std::move(sources), left_over_notes);
  if (!staging) return fail(staging.error());
  const fs::path& stage = staging->dir();

  BuiltExport built = build_export(request, progress, passes, BuildPlace{stage, date});
  const BrollTree* broll = built.broll ? &*built.broll : nullptr;
  const auto& groups = built.record.groups;
  const auto& fcp = built.fcp;
  const auto& resolve = built.resolve;
  const auto& premiere = built.premiere;
  const auto& marker_files = built.marker_files;
  const auto& script_records = built.script_records;
  // A reference into the record, so a note added here before the report is written also appears in
  // the report.
  auto& warnings = built.record.messages;
  const auto& flags = built.record.sections;
  const auto& report_cards = built.record.cards;
  // The missing media goes to the front, so that it is read first; the notes on leftovers go to
  // the end.
  warnings.insert(warnings.begin(), std::make_move_iterator(missing.begin()), std::make_move_iterator(missing.end()));
  warnings.insert(warnings.end(), std::make_move_iterator(left_over_notes.begin()),
                  std::make_move_iterator(left_over_notes.end()));

  // 20. Writing: every file into the staging folder, named as it will stand in the export folder.
  emit_export_progress(progress, "writing", "Writing project files", "", 1, 1);
  // Written before the diagnostics are kept, so it holds neither a note about a failure to keep
  // them nor the install notes.
  const std::string body = write_full_export_record(built.record);
  // Writes below the staging folder, but an error names the place in the export folder, which is
  // the path the user knows.
  const auto write = [&](const fs::path& rel, std::string_view bytes, std::string_view what) -> Result<void> {
    auto w = files::write_file_atomically(stage / rel, bytes);
    if (!w) return fail(fmt::format("Failed to write {}: {}: {}", what, (export_dir / rel).string(), w.error()));
    return {};
  };
  // The three documents go into folders of their own, which have to exist in staging before the
  // writes below.
  for (const auto& [rel, name] : {std::pair{&layout.fcp, "FinalCutPro"}, {&layout.resolve, "DaVinciResolve"},
                                  {&layout.premiere, "Premiere"}})
    if (auto r = make_folder(stage / rel->parent_path(), export_dir / rel->parent_path(), name); !r)
      return fail(r.error());
  if (auto r = write(layout.fcp, fcp.text, "FCPXML file"); !r) return fail(r.error());
  if (auto r = write(layout.resolve, resolve.text, "Resolve FCPXML file"); !r) return fail(r.error());
  if (auto r = write(layout.premiere, premiere.text, "Premiere XML file"); !r) return fail(r.error());

  ExportResult result;
  // Has to run before the report is written: it may add a warning, and the report states whether
  // the diagnostics were kept.
  result.diagnostics_path = keep_diagnostics(base, body, warnings);
  built.record.diagnostics_kept = !result.diagnostics_path.empty();
  built.record.marker_count = built.marker_count;
  if (auto r = write(layout.report, export_report_text(built.record, broll), "export report"); !r)
    return fail(r.error());
  if (auto r = write(layout.manifest, routing_file_text(built.manifest), "export manifest"); !r) return fail(r.error());

  // The markers folder is made only when there is a file for it, so an export without markers
  // leaves no empty folder.
  if (!marker_files.empty()) {
    std::error_code ec;
    fs::create_directories(stage / layout.markers, ec);
    if (auto m = markers_dir_failure_message(ec)) return fail(*m);
    for (const auto& [name, text] : marker_files)
      if (auto r = write(layout.markers / files::fit_file_name(base, "_resolve_" + name), text, "marker file"); !r)
        return fail(r.error());
  }
  const nlohmann::json routing = build_broll_routing(
      build_routing_json(groups, request.scripts.value_or(std::vector<ScriptRecord>{}), script_records, flags,
                         report_cards.brief_questions, report_cards.thematic_anchors,
                         request.include_non_primary_audio.value_or(true)), broll);
  // The last file of the export. install() records the staging folder as whole, so a file added to
  // the export must be written before that call.
  if (auto m = routing_write_failure_message(files::write_file_atomically(stage / layout.routing, routing_file_text(routing))))
    return fail(*m);

  // The new export is whole: it replaces the old one.
  std::vector<std::string> install_notes;
  if (auto r = staging->install(install_notes); !r) return fail(r.error());
  // The report is already in place by now, so these notes reach the caller through the result but
  // are not in the report.
  warnings.insert(warnings.end(), install_notes.begin(), install_notes.end());

  // 21. What was written.
  result.fcpxml_path = (export_dir / layout.fcp).string();
  result.resolve_path = (export_dir / layout.resolve).string();
  result.premiere_path = (export_dir / layout.premiere).string();
  result.report_path = (export_dir / layout.report).string();
  // Copied after the last note has been added; a warning raised below this line would not be
  // returned.
  result.warnings = warnings;
  result.marker_edl_count = marker_files.size();
  result.audio_track_count = built.record.extracted_track_count;
  result.audio_folder_count = built.audio_folder_count;
  // Counts the Final Cut timelines without the B-roll projects, which have their own figures in
  // `result.broll`.
  result.timeline_count = built.timelines.size();
  result.events = event_names(fcp.text);
  // build_export sets written_sections on each run, so it can be read here without a test. A row
  // is the pair of timeline count and section name, in that order.
  for (const auto& s : *built.record.written_sections)
    result.shipped_rows.push_back(nlohmann::json::array({s.timelines, s.name}));
  // Left unset when there is no B-roll. The third figure is the string-outs plus one, the same sum
  // as in the manifest: 3 string-outs give 4.
  if (broll)
    result.broll = ExportBrollCounts{broll->clips.size(), broll->stringouts.size(), broll->stringouts.size() + 1,
                                     broll->suggestions.size(), broll->counters.needs_input};
  return result;
}

}  // namespace tobrel::export_
