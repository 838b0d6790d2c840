#pragma once
// The curated string-outs: the editor's cards walked in the editor's order, every row resolved
// to the pieces it ships as, laid back to back with markers where the subject or the card
// changes. Each is composed once as a value; the Final Cut and Premiere documents write the same
// value, so both carry the same cuts and markers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/records/export_records.hpp"
#include "export/records/export_request_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/records/stringout.hpp"

namespace tobrel::export_ {

inline constexpr std::string_view k_soundbites_stringout_name = "\u2605 Soundbites \u2014 All Subjects";
inline constexpr std::string_view k_anchors_stringout_name = "Anchors \u2014 All Themes";
inline constexpr std::string_view k_full_story_stringout_name = "Full Story \u2014 All Concepts";

// The Selects' handles for the project mode: 12 for "corporate", 36 for "intimate", else 24.
int64_t hero_handles_frames(std::optional<std::string_view> project_mode);

// The subject name of the group a clip or row belongs to, "Unknown" when no export group has it.
std::string subject_of(const std::vector<ExportGroup>& groups, std::string_view group_id);

// What every builder reads. `handle_frames` is the request's handles; the document builders pass
// the hero handles to the Selects string-out instead.
struct CurationInputs {
  const std::vector<ExportGroup>& groups;
  const std::vector<ExcludedSegment>& excluded;
  const std::vector<SubjectOrderEntry>& subject_order;
  const ExportTimelineState& state;
  std::vector<std::string>& notes;
};

// One card's rows: a marker per row on the hero and outside-the-brief cards, else one where the
// subject changes; crew talk marked everywhere but on the hero card.
ComposedStringout build_stringout(std::string_view name, const ExportCard& card, const CurationInputs& in,
                                  int64_t handle_frames);

// "★ Soundbites — All Subjects" from the hero card's soundbites, without handles; none without a
// hero card. Logs a "[SOUNDBITE]" line per placed row.
std::optional<ComposedStringout> build_soundbites_stringout(const std::vector<ExportCard>& cards,
                                                            const CurationInputs& in);

// "Anchors — All Themes": the anchor cards in card order, a marker per card; none without one.
std::optional<ComposedStringout> build_anchors_stringout(const std::vector<const ExportCard*>& cards_in_order,
                                                         const CurationInputs& in, int64_t handle_frames);

// "Full Story — All Concepts": every theme card, then outside the brief, each segment once.
ComposedStringout build_full_story_stringout(const std::vector<const ExportCard*>& cards_in_order,
                                             const CurationInputs& in, int64_t handle_frames);

// The note of a hero row without a select window whose segment the 90 s cap had to cut.
void note_selects_segment_cap(const CardEntry& row, const std::vector<ExportGroup>& groups,
                              std::vector<std::string>& notes);

// "{subject} — Full Interview" (or "— Sync" for a scripted group): the group's analysed segments
// in spoken order, those the editor struck left out; none without a transcript or segments.
// `cards` are the request's cards, `cards_in_order` the same in the editor's order.
std::optional<ComposedStringout> build_full_interview_stringout(const ExportGroup& group,
                                                                const std::vector<ExportCard>& cards,
                                                                const std::vector<const ExportCard*>& cards_in_order,
                                                                const CurationInputs& in, int64_t handle_frames);

inline constexpr std::string_view k_selects_stringout_name = "\u2605 Selects \u2014 All Subjects";
inline constexpr std::string_view k_outside_stringout_name = "\u2726 Outside the Brief";

// The Final Cut Pro events the curated string-outs go to; the Resolve copy and the Premiere
// bins keep the same order in one place.
enum class CuratedEvent { tobrel, anchors, questions };

struct CuratedEntry {
  CuratedEvent event = CuratedEvent::tobrel;
  ComposedStringout stringout;
  // A per-card string-out: the card, whose B-roll suggestion may follow it.
  std::optional<std::string> concept_card_id;
  // The hero card exists without rows (Final Cut writes an empty Selects project), or a concept
  // card ships no row (only the Resolve copy writes its project).
  bool no_rows = false;
};

struct CurationRequest {
  const std::vector<ExportCard>& cards;
  const std::vector<const ExportCard*>& cards_in_order;
  const std::vector<std::string>& brief_questions;
  const std::vector<std::string>& thematic_anchors;
  int64_t handle_frames = 24;
  int64_t hero_handle_frames = 24;
  SectionFlags flags;
};

// Every curated string-out of an export that is not scripted, in document order: Selects,
// Soundbites, Anchors, one per card (with the cards that ship nothing, marked), Outside the
// Brief, Full Story, then one Full Interview per group. None for a scripted export.
std::vector<CuratedEntry> compose_curated_stringouts(const CurationRequest& request, const CurationInputs& in);

// A copy of the card under another title: how the outside-the-brief card reaches the writers
// under its display name.
ExportCard clone_rows(const ExportCard& card, std::string title);

}  // namespace tobrel::export_
