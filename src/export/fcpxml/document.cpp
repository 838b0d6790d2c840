/*
 * Composes the whole FCPXML text of an export in one string, once with a set of events for Final
 * Cut and once with a single event for Resolve. Both builders start from the same head, choose a
 * group order, and then let the sync, string-out, B-roll and transcript writers append their
 * elements in place, so the order of the calls is the order in the document. A scripted export
 * takes its string-outs from the script layouts and any other from the curated entries, never from
 * both. The inputs are only read; what the builders have to report is collected in the document's
 * notes.
 */
#include "export/fcpxml/document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "common/log.hpp"
#include "common/text.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/stringouts/card_order.hpp"
#include "export/stringouts/curated_stringouts.hpp"
#include "export/fcpxml/broll.hpp"
#include "export/fcpxml/card_clips.hpp"
#include "export/fcpxml/group_projects.hpp"
#include "export/fcpxml/notation.hpp"
#include "export/fcpxml/stringout.hpp"
#include "export/stringouts/script_units.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

// Used here only in the log line. The cross_clock verdict beside it comes from
// group_clocks_disagree, so a change to this number alone changes what is printed and not what is
// exported.
constexpr double k_cross_clock_tolerance_secs = 60.0;

void write_stringout(std::string& out, const ComposedStringout& s, const FcpDocumentInputs& in, StringoutLanes lanes) {
  write_fcp_stringout(out, s.name, s.clips, in.groups, in.state, in.tracks, lanes, s.markers);
}

void open_event(std::string& out, std::string_view name) {
  out += fmt::format("    <event name=\"{}\">\n", xml_escape(name));
}
void close_event(std::string& out) { out += "    </event>\n\n"; }

// Keeps a name visible in the event when there is nothing to cut: a sequence of zero length with
// an empty spine, in the timeline's default format and rate.
void write_empty_project(std::string& out, std::string_view name, const ExportTimelineState& state) {
  out += fmt::format("      <project name=\"{}\">\n", xml_escape(name));
  out += fmt::format("        <sequence format=\"{}\" duration=\"0s\" tcStart=\"0s\" tcFormat=\"{}\">\n",
                     xml_escape(state.default_format_id), fcp_tc_format(state.default_rate));
  out += "          <spine/>\n        </sequence>\n      </project>\n";
}

// The Sync and Full Transcript projects' group order: by subject when subjects have several
// groups, otherwise the groups as given.
std::vector<size_t> subject_group_order(const std::vector<ExportGroup>& groups) {
  std::vector<size_t> order;
  // Walking subject by subject brings the groups of one person together even when they lie apart
  // in the list: subjects A, B, A give the order 0, 2, 1. Without a shared subject the result is
  // simply 0, 1, 2 and so on.
  if (const auto subjects = group_subjects(groups)) {
    for (const auto& s : *subjects) order.insert(order.end(), s.groups.begin(), s.groups.end());
  } else {
    for (size_t i = 0; i < groups.size(); ++i) order.push_back(i);
  }
  return order;
}

// Resolve's order: a scripted export walks its script units, so each scene's groups sit together.
std::vector<size_t> resolve_group_order(const FcpDocumentInputs& in) {
  std::vector<size_t> order;
  if (export_is_scripted(in.groups)) {
    if (const auto units = build_script_timeline_units(in.scripts, in.groups)) {
      // This loop adds nothing to the set itself; next_sync_group is handed it on each pass, and
      // the walk ends when that call gives no further group. If no units can be built, control
      // falls through to the plain group order below.
      std::set<size_t> done;
      while (const auto next = next_sync_group(*units, in.groups, done)) order.push_back(*next);
      return order;
    }
  }
  for (size_t i = 0; i < in.groups.size(); ++i) order.push_back(i);
  return order;
}

void write_scripted_projects(std::string& out, const FcpDocumentInputs& in, StringoutLanes lanes) {
  for (const auto& s : in.scripted) {
    if (!is_doc_scripted_group(s)) continue;
    auto tier = [&](std::string_view what, const PieceLayout& layout) {
      // An empty layout returns before anything is written, so a tier without clips leaves no
      // project behind.
      if (layout.clips.empty()) return;
      write_fcp_stringout(out, fmt::format("{} — {}", s.label, what), layout.clips, in.groups, in.state, in.tracks,
                          lanes, layout.markers);
    };
    tier("Takes", s.takes);
    tier("Circled", s.circled);
    // Performance and Lines are written only for a group that has a take string-out, even if their
    // layouts hold clips; Takes and Circled depend on their clips alone.
    if (s.take_stringout) {
      tier("Performance", s.performance);
      tier("Lines", s.lines);
    }
  }
}

// The first suggestion with this card id wins. The pointer leads into the tree, so it is good only
// as long as the tree's list of suggestions is left unchanged.
const BrollConceptSuggestion* suggestion_for(const BrollTree* broll, std::string_view card_id) {
  if (broll == nullptr) return nullptr;
  for (const auto& s : broll->suggestions)
    if (s.card_id == card_id) return &s;
  return nullptr;
}

// Does nothing unless the entry belongs to a concept card, the resources are there and a
// suggestion names that card. Finding a suggestion also proves that the tree is not null, which is
// why it can be dereferenced in the call without a test of its own.
void write_suggested_broll(std::string& out, const FcpDocumentInputs& in, const CuratedEntry& entry) {
  if (!entry.concept_card_id || in.broll_resources == nullptr) return;
  if (const auto* s = suggestion_for(in.broll, *entry.concept_card_id))
    write_fcp_broll_project(out, *in.broll, *in.broll_resources, s->name, s->clips, false);
}

// Needs both the B-roll tree and its resources; the callers make sure of that with has_broll. Clip
// positions are gathered bin by bin and not made unique, so a clip that sits in two bins comes
// twice in the project of all clips.
void write_broll_projects(std::string& out, const FcpDocumentInputs& in) {
  std::vector<size_t> all;
  for (const auto& s : in.broll->stringouts) {
    write_fcp_broll_project(out, *in.broll, *in.broll_resources, s.name, s.clips, false);
    all.insert(all.end(), s.clips.begin(), s.clips.end());
  }
  // A project with no clips is no string-out: every clip was refused or none was sent.
  if (!all.empty()) write_fcp_broll_project(out, *in.broll, *in.broll_resources, in.broll->all_clips_name, all, true);
}

std::vector<const ExportCard*> cards_in_order(const FcpDocumentInputs& in) {
  return order_export_cards(in.cards, in.card_order);
}

std::vector<CuratedEntry> curated_entries(const FcpDocumentInputs& in,
                                          const std::vector<const ExportCard*>& ordered,
                                          std::vector<std::string>& notes) {
  const CurationInputs inputs{in.groups, in.excluded, in.subject_order, in.state, notes};
  const CurationRequest request{.cards = in.cards,
                                .cards_in_order = ordered,
                                .brief_questions = in.brief_questions,
                                .thematic_anchors = in.thematic_anchors,
                                .handle_frames = in.handle_frames,
                                .hero_handle_frames = in.hero_handle_frames,
                                .flags = in.flags};
  return compose_curated_stringouts(request, inputs);
}

// Gives the first card with the id, or null. The result points into the vector and must not
// outlive it.
const ExportCard* first_card(const std::vector<ExportCard>& cards, std::string_view id) {
  for (const auto& c : cards)
    if (c.id == id) return &c;
  return nullptr;
}

// Writes the hero card first, then the other cards in the export's order, and the outside card
// last. The event is opened and closed even if no card yields a clip.
void write_bins_event(std::string& out, const FcpDocumentInputs& in, const std::vector<const ExportCard*>& ordered,
                      std::vector<std::string>& notes) {
  const CardRowsInput rows{in.excluded, in.subject_order};
  // The clamp has to come before the cast: a handle of -1 turned straight into an unsigned number
  // would become 4294967295 frames.
  const auto handles = static_cast<uint32_t>(std::max<int64_t>(in.handle_frames, 0));
  open_event(out, "_BINS");
  if (in.flags.include_hero) {
    const ExportCard* hero = first_card(in.cards, k_hero_card_id);
    if (hero != nullptr && !hero->entries.empty())
      write_fcp_stringout_clips(out, collect_select_units(*hero, in.groups), in.groups, rows, in.state, in.tracks,
                                notes, handles);
  }
  for (const ExportCard* card : ordered) {
    // These two cards have their own places before and after the loop and their own flags. Without
    // this test they would be written a second time, or written although their flag is off.
    if (card->id == k_hero_card_id || card->id == k_outside_card_id) continue;
    write_fcp_stringout_clips(out, *card, in.groups, rows, in.state, in.tracks, notes, handles);
  }
  if (in.flags.include_otb) {
    const ExportCard* otb = first_card(in.cards, k_outside_card_id);
    if (otb != nullptr && !card_yields_no_clips(*otb, in.excluded, in.subject_order))
      write_fcp_stringout_clips(out, clone_rows(*otb, std::string(k_outside_stringout_name)), in.groups, rows,
                                in.state, in.tracks, notes, handles);
  }
  close_event(out);
}

// Collects the event's content in this order: the keyword collections, the clips that carry those
// keywords, then the B-roll projects. Both pointers must be set, as they are dereferenced at once.
void write_broll_event(std::string& out, const FcpDocumentInputs& in) {
  const BrollTree& tree = *in.broll;
  const BrollResources& res = *in.broll_resources;
  std::string body;
  // The collection's name and the keyword's value go through the same keyword_safe_text, so that
  // the two strings match. Changing one side only would leave the collection without its clips.
  for (const auto& s : tree.stringouts)
    body += fmt::format("      <keyword-collection name=\"{}\"/>\n", xml_escape(keyword_safe_text(s.base_name)));
  if (!tree.suggestions.empty()) {
    body += "      <collection-folder name=\"Suggested for concepts\">\n";
    for (const auto& s : tree.suggestions)
      body += fmt::format("        <keyword-collection name=\"{}\"/>\n", xml_escape(keyword_safe_text(s.name)));
    body += "      </collection-folder>\n";
  }
  for (const auto& bin : tree.stringouts) {
    // The outer loop runs over bins, so a clip in two bins is written as two asset-clips, each
    // with the keyword of its own bin and both with the keywords of all suggestions that list the
    // clip.
    for (const size_t i : bin.clips) {
      if (i >= tree.clips.size() || i >= res.asset_ids.size()) continue;
      const auto& clip = tree.clips[i];
      const double rate = broll_clip_rate(clip);
      // Both times are counted in frames at the clip's own rate, not the timeline's. The keywords
      // below reuse the same two strings and therefore cover exactly the range of the clip.
      const std::string start = fcp_time(timebase::frames_at(clip.start_secs, rate), rate);
      const std::string duration = fcp_time(timebase::frames_at(clip.duration_secs, rate), rate);
      body += fmt::format(
          "      <asset-clip ref=\"{}\" name=\"{}\" start=\"{}\" duration=\"{}\" format=\"{}\" tcFormat=\"{}\">\n",
          xml_escape(res.asset_ids[i]), xml_escape(clip.display_name), start, duration,
          xml_escape(res.asset_format_ids[i]), fcp_tc_format(rate));
      auto keyword = [&](std::string_view value) {
        body += fmt::format("        <keyword start=\"{}\" duration=\"{}\" value=\"{}\"/>\n", start, duration,
                            xml_escape(keyword_safe_text(value)));
      };
      keyword(bin.base_name);
      for (const auto& s : tree.suggestions)
        if (std::find(s.clips.begin(), s.clips.end(), i) != s.clips.end()) keyword(s.name);
      body += "      </asset-clip>\n";
    }
  }
  write_broll_projects(body, in);
  open_event(out, "_BROLL");
  out += body;
  close_event(out);
}

// Reports, per group, how well the files' own clocks agree with their places in the group. It only
// logs and changes nothing in the document. One file with a non-empty timecode is enough for a
// group to be measured.
void log_cross_clock(const FcpDocumentInputs& in) {
  for (const auto& group : in.groups) {
    const std::string label =
        group.subject_name.empty() ? group.id : fmt::format("{} ({})", group.subject_name, group.id);
    const bool timecoded = std::any_of(group.files.begin(), group.files.end(), [](const ExportFile& f) {
      return f.timecode_start && !f.timecode_start->empty();
    });
    if (!timecoded) {
      logf("[cross-clock]", "group '{}': TC-less → EXCLUDED (group_uses_source_tc_for_coverage=false)", label);
      continue;
    }
    struct Entry {
      std::string name;
      double origin, start, end, delta;
    };
    std::vector<Entry> entries;
    for (const auto& f : group.files) {
      const ExportAssetEntry* a = find_media_file(in.state, f.path);
      if (a == nullptr) continue;
      // The delta is the distance between a file's own clock and its place in the group, so files
      // on a common clock share it. Origins 36000 and 36010 placed at 0 and 10 both give 36000, a
      // difference of 0.
      entries.push_back({a->display_name, a->media_origin_secs, a->start_secs, a->start_secs + a->duration_secs,
                         a->media_origin_secs - a->start_secs});
    }
    double worst = 0.0;
    for (size_t i = 0; i < entries.size(); ++i)
      for (size_t j = i + 1; j < entries.size(); ++j)
        if (std::min(entries[i].end, entries[j].end) - std::max(entries[i].start, entries[j].start) > 0)
          worst = std::max(worst, std::abs(entries[i].delta - entries[j].delta));
    logf("[cross-clock]", "group '{}': cross_clock={} worst_overlap_|Δdelta|={:.1f}s tol={:.0f}s", label,
         group_clocks_disagree(group.files, in.state), worst, k_cross_clock_tolerance_secs);
    for (const auto& e : entries)
      logf("[cross-clock]", "  {}: media_origin={:.1f}s start={:.1f}s delta={:.1f}s", e.name, e.origin, e.start,
           e.delta);
  }
}

// Everything ahead of the library element, the same for both documents. The B-roll tree is handed
// on only together with its resources, the same condition under which the builders write B-roll
// later.
std::string document_head(const FcpDocumentInputs& in) {
  std::string out;
  out.reserve(64 * 1024);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.10\">\n\n";
  write_fcp_resource_section(out, in.state, in.broll_resources ? in.broll : nullptr, in.broll_resources);
  return out;
}

}  // namespace

// Compares names after trimming, so "A", "B" and "A " give A with groups 0 and 2 and B with group
// 1. Groups without a name count as one subject as well: two of them are enough to make the result
// non-empty.
std::optional<std::vector<GroupSubject>> group_subjects(const std::vector<ExportGroup>& groups) {
  std::vector<GroupSubject> subjects;
  bool shared = false;
  for (size_t i = 0; i < groups.size(); ++i) {
    const std::string name = text::trim_unicode(groups[i].subject_name);
    auto it = std::find_if(subjects.begin(), subjects.end(), [&](const GroupSubject& s) { return s.name == name; });
    if (it == subjects.end()) {
      subjects.push_back({name, {i}});
    } else {
      it->groups.push_back(i);
      shared = true;
    }
  }
  if (!shared) return std::nullopt;
  return subjects;
}

FcpDocument build_fcp_timelines(const FcpDocumentInputs& in) {
  FcpDocument doc;
  log_cross_clock(in);
  std::string& out = doc.text;
  out = document_head(in);
  out += "\n  <library>\n\n";
  const auto order = subject_group_order(in.groups);
  const auto ordered = cards_in_order(in);
  const bool has_broll = in.broll != nullptr && in.broll_resources != nullptr;
  if (in.flags.include_sync) {
    open_event(out, "_SYNC TIMELINES");
    // The subject order applies here and to the transcripts at the end, so both events list the
    // groups in the same sequence.
    for (const size_t i : order) write_fcp_sync_project(out, in.groups[i], in.state, in.tracks);
    close_event(out);
  }
  if (export_is_scripted(in.groups)) {
    // Applies the same test as write_scripted_projects, so the scripts event is not opened when
    // every group would be skipped there.
    const bool any = std::any_of(in.scripted.begin(), in.scripted.end(), is_doc_scripted_group);
    if (in.flags.include_scripts && any) {
      open_event(out, "_SCRIPTS");
      write_scripted_projects(out, in, StringoutLanes::group_bands);
      close_event(out);
    }
  } else {
    if (in.flags.include_bins) write_bins_event(out, in, ordered, doc.notes);
    // Curated entries can arrive in any mixture of events. Three buffers sort them, so each event
    // is opened once, keeps its entries in their order of arrival and is left out when its buffer
    // stays empty.
    std::string tobrel, anchors, questions;
    for (const auto& entry : curated_entries(in, ordered, doc.notes)) {
      std::string& body = entry.event == CuratedEvent::anchors     ? anchors
                          : entry.event == CuratedEvent::questions ? questions
                                                                   : tobrel;
      if (entry.no_rows) {
        // The hero card without rows still shows its Selects, empty; a card that ships nothing
        // gets no project here, but the B-roll suggested for it ships as in every document.
        if (!entry.concept_card_id) write_empty_project(body, entry.stringout.name, in.state);
        if (has_broll) write_suggested_broll(body, in, entry);
        continue;
      }
      write_stringout(body, entry.stringout, in, StringoutLanes::group_bands);
      if (has_broll) write_suggested_broll(body, in, entry);
    }
    for (const auto& [name, body] : {std::pair{"_TOBREL", &tobrel}, {"_ANCHORS", &anchors}, {"_QUESTIONS", &questions}}) {
      if (body->empty()) continue;
      open_event(out, name);
      out += *body;
      close_event(out);
    }
  }
  // B-roll depends on its data alone, not on a section flag, and is written for scripted exports
  // too.
  if (has_broll) write_broll_event(out, in);
  if (in.flags.include_transcripts) {
    open_event(out, "_TRANSCRIPTS");
    for (const size_t i : order) write_fcp_transcript_project(out, in.groups[i], in.state, in.tracks);
    close_event(out);
  }
  out += "  </library>\n</fcpxml>\n";
  return doc;
}

// Everything goes into the one event opened here, so no buffers are needed and the order of the
// calls alone places the projects: sync, string-outs, transcripts, B-roll. The clock report is not
// repeated, since only the Final Cut builder logs it.
FcpDocument build_resolve_timelines(const FcpDocumentInputs& in) {
  FcpDocument doc;
  std::string& out = doc.text;
  out = document_head(in);
  out += "\n  <library>\n    <event name=\"Tobrel\">\n";
  const auto order = resolve_group_order(in);
  const bool has_broll = in.broll != nullptr && in.broll_resources != nullptr;
  if (in.flags.include_sync)
    for (const size_t i : order) write_fcp_sync_project(out, in.groups[i], in.state, in.tracks);
  if (export_is_scripted(in.groups)) {
    if (in.flags.include_scripts) write_scripted_projects(out, in, StringoutLanes::packed_audio);
  } else {
    const auto ordered = cards_in_order(in);
    for (const auto& entry : curated_entries(in, ordered, doc.notes)) {
      // No empty Selects here; a concept card that ships nothing keeps its empty project.
      if (entry.no_rows && !entry.concept_card_id) continue;
      write_stringout(out, entry.stringout, in, StringoutLanes::packed_audio);
      if (has_broll) write_suggested_broll(out, in, entry);
    }
  }
  if (in.flags.include_transcripts)
    for (const size_t i : order) write_fcp_transcript_project(out, in.groups[i], in.state, in.tracks);
  if (has_broll) write_broll_projects(out, in);
  out += "    </event>\n  </library>\n</fcpxml>\n";
  return doc;
}

}  // namespace tobrel::export_
