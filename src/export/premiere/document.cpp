/*
 * Builds the Premiere project as one xmeml string, bin by bin. The entry point routes the audio
 * channels, composes the curated string-outs unless the export is scripted, sorts them into bins
 * and hands everything to the document writer. There a shared context carries id counters, the
 * audio track count and notes through the sequence writers, so the track count has to be settled
 * before the first sequence is written. Suggested B-roll goes in as placeholders next to its
 * concept and is filled in as the last step, with the same counters.
 */
#include "export/premiere/document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "export/passes/asset_registry.hpp"
#include "export/stringouts/card_order.hpp"
#include "export/fcpxml/document.hpp"
#include "export/fcpxml/group_projects.hpp"
#include "export/fcpxml/notation.hpp"
#include "export/fcpxml/resources.hpp"
#include "export/premiere/broll.hpp"
#include "export/premiere/sequences.hpp"
#include "export/stringouts/script_units.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

constexpr size_t k_initial_capacity = 64 * 1024;

// Lives for one write_premiere_document call: it holds references to the inputs and the routed
// state, so both must outlive it. The writers change ids as they go, which makes the order in
// which sequences are written decide their numbers.
struct DocumentContext {
  const PremiereTimelineInputs& in;
  const ExportTimelineState& state;
  PremiereIds ids;
  uint32_t audio_tracks = 0;  // every string-out has this many; group sequences at least this many
  std::vector<std::string> notes;
};

std::string subject_or_unnamed(std::string_view name) { return name.empty() ? "Unnamed" : std::string(name); }

// Has the same signature as transcript_sequence, so write_group_bin can take either one as its
// function pointer.
std::string sync_sequence(DocumentContext& d, const ExportGroup& g) {
  return write_sync_sequence(g, d.state, d.in.tracks, d.ids, d.audio_tracks, d.in.include_non_primary_audio);
}

std::string transcript_sequence(DocumentContext& d, const ExportGroup& g) {
  return write_transcript_sequence(g, d.state, d.in.tracks, d.ids, d.audio_tracks, d.in.include_non_primary_audio);
}

// The Sync or transcript bin: per subject when the groups share subjects, else flat, and only
// when some group has a sequence.
void write_group_bin(std::string& out, DocumentContext& d, std::string_view bin_name,
                     std::string (*sequence)(DocumentContext&, const ExportGroup&)) {
  const auto& groups = d.in.groups;
  if (const auto subjects = group_subjects(groups)) {
    std::vector<std::pair<std::string, std::string>> children;
    for (const auto& s : *subjects) {
      std::string text;
      // A subject holds indices into groups, so the groups must keep their order between
      // group_subjects and this loop.
      for (const size_t i : s.groups) text += sequence(d, groups[i]);
      children.emplace_back(subject_or_unnamed(s.name), std::move(text));
    }
    write_bin_tree(out, bin_name, children);
    return;
  }
  std::string text;
  for (const auto& g : groups) text += sequence(d, g);
  if (text.empty()) return;
  write_bin_open(out, 6, bin_name);
  out += text;
  write_bin_close(out, 6);
}

// Opens an empty bin for each group without merging subjects: two groups of the same subject give
// two bins with the same name.
void write_media_bin(std::string& out, const std::vector<ExportGroup>& groups) {
  write_bin_open(out, 6, "_MEDIA");
  for (const auto& g : groups) {
    write_bin_open(out, 10, subject_or_unnamed(g.subject_name));
    write_bin_close(out, 10);
  }
  write_bin_close(out, 6);
}

// Turns the clips one for one, in order, into the segments the sequence writer takes. What the
// writer has to report is collected in the context's notes.
std::string stringout_sequence(DocumentContext& d, std::string_view name, const std::vector<StringoutClip>& clips,
                               const std::vector<StringoutMarker>& markers) {
  std::vector<ResolvedSegment> segments;
  segments.reserve(clips.size());
  for (const auto& c : clips) segments.push_back(stringout_segment(c));
  return write_stringout_sequence(name, segments, d.in.groups, d.state, d.in.tracks, markers, d.ids, d.audio_tracks,
                                  d.in.include_non_primary_audio, d.notes);
}

void write_scripts_bin(std::string& out, DocumentContext& d) {
  std::vector<std::pair<std::string, std::string>> children;
  for (const auto& s : d.in.scripts) {
    if (!is_doc_scripted_group(s)) continue;
    std::string text;
    // Appends to the script's text only when the layout has clips, so a tier without clips leaves
    // no empty sequence behind.
    auto tier = [&](const PieceLayout& layout, std::string_view what) {
      if (!layout.clips.empty())
        text += stringout_sequence(d, fmt::format("{} \u2014 {}", s.label, what), layout.clips, layout.markers);
    };
    tier(s.takes, "Takes");
    tier(s.circled, "Circled");
    // Performance and Lines depend on take_stringout as well as on having clips; Takes and Circled
    // depend on their clips alone.
    if (s.take_stringout) {
      tier(s.performance, "Performance");
      tier(s.lines, "Lines");
    }
    // The script is listed even when no tier produced a sequence; its text is then empty.
    children.emplace_back(s.label, std::move(text));
  }
  write_bin_tree(out, "_SCRIPTS", children);
}

// An entry can give its own sequence, a B-roll placeholder right after it, both or neither. A
// broll_only entry skips the first, so its concept can still show suggested shots without any
// string-out clips.
std::string curated_list(DocumentContext& d, const std::vector<CuratedSequence>& list) {
  std::string text;
  for (const auto& c : list) {
    const auto& s = c.stringout;
    if (!c.broll_only) text += stringout_sequence(d, premiere_stringout_name(s.name), s.clips, s.markers);
    if (c.broll_card_id && d.in.broll != nullptr) {
      const auto& suggestions = d.in.broll->suggestions;
      // The placeholder is written only for a card that has a suggestion, because
      // fill_broll_placeholders would remove any other and log it.
      if (std::any_of(suggestions.begin(), suggestions.end(),
                      [&](const BrollConceptSuggestion& x) { return x.card_id == *c.broll_card_id; }))
        text += broll_placeholder(*c.broll_card_id);
    }
  }
  return text;
}

void write_tobrel_bin(std::string& out, DocumentContext& d, const CuratedBins& curated) {
  // The order of this table is the order of the bins. The pointers refer to the caller's lists, so
  // nothing is copied.
  const std::pair<const char*, const std::vector<CuratedSequence>*> lists[] = {
      {"\u2605 Hero", &curated.hero},          {"Anchors", &curated.anchors},
      {"Questions", &curated.questions},       {"Discovered", &curated.discovered},
      {"Outside the Brief", &curated.outside}, {"Full Story", &curated.full_story},
  };
  std::vector<std::pair<std::string, std::string>> children;
  for (const auto& [name, list] : lists) children.emplace_back(name, curated_list(d, *list));
  write_bin_tree(out, "_TOBREL", children);
}

// A B-roll shot as a master clip: one clip item of the whole file at its own rate.
void write_master_clip(std::string& out, DocumentContext& d, const BrollTree& tree, size_t index,
                       uint64_t number) {
  const BrollTreeClip& clip = tree.clips[index];
  const double rate = broll_clip_rate(clip);
  // At least one frame, so a shot whose duration is zero or rounds to zero still gets an out point
  // after its in point.
  const int64_t length = std::max<int64_t>(1, timebase::frames_at(clip.duration_secs, rate));
  const std::string name = fmt::format("<name>{}</name>", xml_escape(clip.display_name));
  const std::string duration = fmt::format("<duration>{}</duration>", length);
  const std::string out_frame = fmt::format("<out>{}</out>", length);
  // The clip and the clip item inside it both cover the whole shot, so they share these elements
  // and differ only in indent.
  auto whole_shot = [&](int indent) {
    write_line(out, indent, name);
    write_line(out, indent, duration);
    write_rate(out, indent, rate);
    write_line(out, indent, "<in>0</in>");
    write_line(out, indent, out_frame);
  };
  write_line(out, 14, fmt::format("<clip id=\"broll-masterclip-{}\">", number));
  whole_shot(16);
  write_line(out, 16, "<media>");
  write_line(out, 18, "<video>");
  write_line(out, 20, "<track>");
  // Master clips draw on the same clip item counter as the sequences, so their item ids do not
  // collide. The number in the master clip's own id is counted separately by write_broll_bin.
  write_line(out, 22, fmt::format("<clipitem id=\"clipitem-{}\">", ++d.ids.clipitem_count));
  whole_shot(24);
  write_line(out, 24, "<start>0</start>");
  write_line(out, 24, fmt::format("<end>{}</end>", length));
  // Must be formed exactly as in write_broll_sequence: the shared id is what lets a later sequence
  // recognise this shot as already written.
  const std::string file_id = fmt::format("broll-file-{}", index);
  write_broll_file(out, 24, clip, file_id, d.ids.written_files.insert(file_id).second);
  write_line(out, 22, "</clipitem>");
  write_line(out, 20, "</track>");
  write_line(out, 18, "</video>");
  write_line(out, 16, "</media>");
  write_line(out, 14, "</clip>");
}

void write_broll_bin(std::string& out, DocumentContext& d, const BrollTree& tree) {
  write_bin_open(out, 6, "_BROLL");
  uint64_t masters = 0;
  std::vector<size_t> all;
  for (const auto& bin : tree.stringouts) {
    write_bin_open(out, 10, bin.base_name);
    // The master clips come before the bin's sequence, so the sequence finds its files already
    // entered in written_files.
    for (const size_t i : bin.clips) write_master_clip(out, d, tree, i, ++masters);
    write_broll_sequence(out, tree, bin.name, bin.clips, false, d.ids, 14);
    write_bin_close(out, 10);
    // Collected bin by bin, in the order of the string-outs, which is what the bin markers of the
    // sequence of all clips are counted by.
    all.insert(all.end(), bin.clips.begin(), bin.clips.end());
  }
  // A sequence with no clips is no string-out: every clip was refused or none was sent.
  if (!all.empty()) write_broll_sequence(out, tree, tree.all_clips_name, all, true, d.ids, 10);
  write_bin_close(out, 6);
}

}  // namespace

// Drops one leading star mark and turns only the last spaced em dash into a hyphen: "★ A — B — C"
// becomes "A — B - C". A name with neither comes back unchanged.
std::string premiere_stringout_name(std::string_view name) {
  for (const std::string_view mark : {std::string_view("\u2605 "), std::string_view("\u2726 ")}) {
    if (name.starts_with(mark)) {
      name.remove_prefix(mark.size());
      // Only one mark is taken off; a second one behind it stays in the name.
      break;
    }
  }
  std::string out(name);
  constexpr std::string_view dash = " \u2014 ";
  // The size is in bytes, five for the two spaces and the three-byte UTF-8 dash, and rfind counts
  // in bytes as well.
  if (const size_t at = out.rfind(dash); at != std::string::npos) out.replace(at, dash.size(), " - ");
  return out;
}

// Besides the fields the segment takes over one by one, it keeps a copy of the whole clip. The
// clip's kind serves as the label colour.
ResolvedSegment stringout_segment(const StringoutClip& clip) {
  return {.group_id = clip.group_id,
          .source_name = clip.subject_name,
          .primary_asset_id = clip.asset_id,
          .clip_name_override = clip.display_name,
          .start_secs = clip.in_secs,
          .end_secs = clip.out_secs,
          .lead_gap_secs = clip.lead_secs,
          .label_colour = clip.kind,
          .source_frame_rate = clip.frame_rate,
          .clip = clip};
}

// Sorts each entry into exactly one list or drops it, keeping the entries' order within a list.
// The tests run from the most specific to the least: the fixed names first, then the event, then
// the concept card, with Full Story taking what is left. A selects string-out therefore lands in
// Hero whatever its event.
CuratedBins premiere_curated_bins(std::vector<CuratedEntry> entries) {
  CuratedBins bins;
  for (auto& e : entries) {
    // An entry without rows survives only through its concept card, since that card may still have
    // suggested B-roll.
    if (e.no_rows && !e.concept_card_id) continue;
    const std::string_view name = e.stringout.name;
    std::vector<CuratedSequence>* list = &bins.full_story;
    if (name == k_selects_stringout_name || name == k_soundbites_stringout_name) {
      // This test on the clips applies to the Hero names only; an entry bound for another list
      // stays even when its clips are empty.
      if (e.stringout.clips.empty()) continue;
      list = &bins.hero;
    } else if (name == k_outside_stringout_name) {
      list = &bins.outside;
    } else if (e.event == CuratedEvent::anchors) {
      list = &bins.anchors;
    } else if (e.event == CuratedEvent::questions) {
      list = &bins.questions;
    } else if (e.concept_card_id) {
      list = &bins.discovered;
    }
    // The entry is moved from here, and name views its string, so neither may be read afterwards.
    // no_rows travels along and later makes curated_list leave out the string-out itself.
    list->push_back({std::move(e.stringout), std::move(e.concept_card_id), e.no_rows});
  }
  return bins;
}

PremiereDocument write_premiere_document(const PremiereTimelineInputs& in, const ExportTimelineState& state,
                                         const CuratedBins& curated) {
  DocumentContext d{in, state, {}, 0, {}};
  // Takes the largest lane count of any group: with groups of 2, 4 and 1 lanes, every string-out
  // gets 4 audio tracks. It must run before any bin is written, as the writers read the value from
  // the context.
  for (const auto& g : in.groups) d.audio_tracks = std::max(d.audio_tracks, count_group_lanes(state, in.tracks, g));
  const SectionFlags& flags = in.flags;
  const bool scripted = export_is_scripted(in.groups);
  const BrollTree* broll = in.broll;

  std::string out;
  out.reserve(k_initial_capacity);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">\n";
  write_line(out, 2, "<project>");
  write_line(out, 4, fmt::format("<name>{}</name>", xml_escape(fmt::format("Tobrel \u2014 {}", in.project_name))));
  write_line(out, 4, "<children>");
  write_media_bin(out, in.groups);
  if (flags.include_sync) write_group_bin(out, d, "_SYNC TIMELINES", sync_sequence);
  if (scripted && flags.include_scripts) write_scripts_bin(out, d);
  // With suggestions the shots are defined here, before the concept timelines that reuse them.
  const bool broll_first = broll != nullptr && !broll->suggestions.empty();
  if (broll_first) write_broll_bin(out, d, *broll);
  if (!scripted) write_tobrel_bin(out, d, curated);
  // Without suggestions no placeholder is written, so nothing earlier depends on the shots and the
  // bin can follow the curated ones.
  if (broll != nullptr && !broll_first) write_broll_bin(out, d, *broll);
  if (flags.include_transcripts) write_group_bin(out, d, "_TRANSCRIPTS", transcript_sequence);
  write_line(out, 4, "</children>");
  write_line(out, 2, "</project>");
  out += "</xmeml>\n";
  // Stands in when there is no B-roll, so the pass below still runs and takes out any NUL byte
  // left in the text.
  static const BrollTree no_broll;
  // Runs on the complete text with the ids the bins have used, so the filled-in sequences continue
  // the numbering and know which files were already written.
  out = fill_broll_placeholders(std::move(out), broll != nullptr ? *broll : no_broll, d.ids);
  return {std::move(out), std::move(d.notes)};
}

PremiereDocument build_premiere_timelines(const PremiereTimelineInputs& in) {
  // The Final Cut Pro document registers the same media in the same order and reports what
  // the registration noticed; these notes would only repeat them.
  std::vector<std::string> routing_notes;
  const ExportTimelineState state = route_audio_channels(in.groups, in.tracks, routing_notes);
  std::vector<std::string> notes;
  CuratedBins curated;
  // The same test keeps write_premiere_document from writing the _TOBREL bin, so for a scripted
  // export curated stays empty and is not read.
  if (!export_is_scripted(in.groups)) {
    const auto cards_in_order = order_export_cards(in.cards, in.card_order);
    const CurationInputs curation{in.groups, in.excluded, in.subject_order, state, notes};
    curated = premiere_curated_bins(compose_curated_stringouts({.cards = in.cards,
                                                                .cards_in_order = cards_in_order,
                                                                .brief_questions = in.brief_questions,
                                                                .thematic_anchors = in.thematic_anchors,
                                                                .handle_frames = in.handle_frames,
                                                                .hero_handle_frames = in.hero_handle_frames,
                                                                .flags = in.flags},
                                                               curation));
  }
  auto document = write_premiere_document(in, state, curated);
  // Puts the notes from composing the string-outs ahead of those from writing the document, in the
  // order the steps ran.
  notes.insert(notes.end(), document.notes.begin(), document.notes.end());
  document.notes = std::move(notes);
  return document;
}

}  // namespace tobrel::export_
