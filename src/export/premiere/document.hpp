#pragma once
// The Premiere Pro document of an export: one xmeml project whose bins carry the same timelines
// as the Final Cut Pro document (Sync, scripted, curated, transcript and B-roll), each as a
// sequence. It registers the media afresh in the same order as the Final Cut Pro document, so
// both name every file by the same id. Nothing here fails: what cannot be placed is left out,
// with a note where the writers give one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/stringouts/broll_tree.hpp"
#include "export/records/bwf_tracks.hpp"
#include "export/stringouts/curated_stringouts.hpp"
#include "export/records/export_records.hpp"
#include "export/records/export_request_records.hpp"
#include "export/premiere/elements.hpp"
#include "export/records/resolved_segment.hpp"
#include "export/stringouts/scripted_stringouts.hpp"
#include "export/records/stringout.hpp"

namespace tobrel::export_ {

// A curated string-out and, for a concept card, the card whose suggested B-roll follows it.
struct CuratedSequence {
  ComposedStringout stringout;
  std::optional<std::string> broll_card_id;
  // A concept card that ships no row: no sequence of its own, only its suggested B-roll.
  bool broll_only = false;
  bool operator==(const CuratedSequence&) const = default;
};

// The curated string-outs of an interview export, as the Premiere document files them.
struct CuratedBins {
  std::vector<CuratedSequence> hero;
  std::vector<CuratedSequence> anchors;
  std::vector<CuratedSequence> questions;
  std::vector<CuratedSequence> discovered;
  std::vector<CuratedSequence> outside;
  std::vector<CuratedSequence> full_story;
  bool operator==(const CuratedBins&) const = default;
};

struct PremiereTimelineInputs {
  const std::vector<ExportGroup>& groups;
  const std::vector<ExportCard>& cards;
  const std::optional<std::vector<std::string>>& card_order;
  const std::vector<ExcludedSegment>& excluded;
  const std::vector<SubjectOrderEntry>& subject_order;
  const std::vector<std::string>& brief_questions;
  const std::vector<std::string>& thematic_anchors;
  const ExtractedTrackMap& tracks;
  // The script passes' results, in script order; read only in a scripted export.
  const std::vector<ScriptStringouts>& scripts;
  const BrollTree* broll = nullptr;
  SectionFlags flags;
  int64_t handle_frames = 24;
  int64_t hero_handle_frames = 24;  // the Selects'

  std::string project_name;
  bool include_non_primary_audio = false;
};

struct PremiereDocument {
  std::string text;
  std::vector<std::string> notes;
};

PremiereDocument build_premiere_timelines(const PremiereTimelineInputs& in);

// The document from already composed curated string-outs and a registered media state.
PremiereDocument write_premiere_document(const PremiereTimelineInputs& in, const ExportTimelineState& state,
                                         const CuratedBins& curated);

// A Final Cut Pro string-out name as Premiere shows it: no leading "★ " or "✦ ", and the last
// " — " (before "All Subjects", "Full Interview", …) written " - ".
std::string premiere_stringout_name(std::string_view name);

// A composed clip as the xmeml string-out writer places it: in and out stay on the clock of the
// files' registered starts, as the Final Cut Pro string-out reads them, so both documents cut the
// same frames; its kind gives its label.
ResolvedSegment stringout_segment(const StringoutClip& clip);

// The composed string-outs in the Premiere bins: hero rows' and soundbites' under the hero,
// concept cards by category, and no sequence for a card that ships no row.
CuratedBins premiere_curated_bins(std::vector<CuratedEntry> entries);

}  // namespace tobrel::export_
