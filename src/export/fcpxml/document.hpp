#pragma once
// The Final Cut Pro document of an export and its copy for DaVinci Resolve: the resources, then
// every timeline of the export, in events for Final Cut (sync, scripted, keyword bins, curated,
// B-roll, transcripts) and all in one event for Resolve, whose string-outs pack their sound
// above the picture. Both are built whole in memory; writing them out is the export run's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/stringouts/broll_tree.hpp"
#include "export/records/bwf_tracks.hpp"
#include "export/records/export_records.hpp"
#include "export/records/export_request_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/fcpxml/resources.hpp"
#include "export/stringouts/scripted_stringouts.hpp"

namespace tobrel::export_ {

struct FcpDocument {
  std::string text;
  std::vector<std::string> notes;  // the string-out builders' and writers'
};

struct FcpDocumentInputs {
  const std::vector<ExportGroup>& groups;
  const std::vector<ExportCard>& cards;
  const std::optional<std::vector<std::string>>& card_order;
  const std::vector<SubjectOrderEntry>& subject_order;
  const std::vector<ExcludedSegment>& excluded;
  const std::vector<std::string>& brief_questions;
  const std::vector<std::string>& thematic_anchors;
  const std::vector<ScriptRecord>& scripts;
  // What `match_slates_to_scripts` gave for the scripts, one per script; the run matches once
  // and every document reads the same results.
  const std::vector<ScriptStringouts>& scripted;
  const ExportTimelineState& state;
  const ExtractedTrackMap& tracks;
  const BrollTree* broll = nullptr;
  const BrollResources* broll_resources = nullptr;
  SectionFlags flags;
  int64_t handle_frames = 24;
  int64_t hero_handle_frames = 24;
};

struct GroupSubject {
  std::string name;  // trimmed
  std::vector<size_t> groups;  // positions in the group list
  bool operator==(const GroupSubject&) const = default;
};

// The groups by subject, subjects in order of first appearance; none unless some subject has two
// or more groups, and then the writers keep group order.
std::optional<std::vector<GroupSubject>> group_subjects(const std::vector<ExportGroup>& groups);

// The first record whose `name` is byte for byte `name`.
template <class Record>
const Record* find_by_name(const std::vector<Record>& records, std::string_view name) {
  for (const auto& r : records)
    if (r.name == name) return &r;
  return nullptr;
}

FcpDocument build_fcp_timelines(const FcpDocumentInputs& in);

FcpDocument build_resolve_timelines(const FcpDocumentInputs& in);

}  // namespace tobrel::export_
