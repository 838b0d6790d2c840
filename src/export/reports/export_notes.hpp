#pragma once
// The notes an export adds for the editor once its documents are built: what happened to the
// segments tagged off-interview, the crew talk and the pauses inside answers, the soundbites a
// re-transcription retired, the clip ends that listening moved or left a breath long, and the
// hero-clip edge checks. Each composer appends to the run's warnings in the order it is called.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/stringouts/coverage_split.hpp"
#include "export/records/export_records.hpp"
#include "export/records/export_request_records.hpp"

namespace tobrel::export_ {

// (group id, region start in whole milliseconds): crew talk that stays inside a shipped clip.
using CoverageSet = std::set<TimedKey>;

// Warnings that a warning about a media file the documents point at begins with.
inline constexpr std::string_view k_media_missing = "MEDIA MISSING";

// One warning per media file of the groups that is no longer where sync found it (moved,
// removed, or something other than a file in its place), named with its subject and path.
std::vector<std::string> missing_media_warnings(const std::vector<ExportGroup>& groups);

void add_transcript_health_notes(const std::vector<ExportGroup>& groups, std::vector<std::string>& notes);
void add_off_interview_notes(const std::vector<ExportGroup>& groups, const std::vector<ExportCard>& cards,
                             const std::vector<ExcludedSegment>& excluded, std::vector<std::string>& notes);
void add_crew_talk_notes(const std::vector<ExportGroup>& groups, const PausePolicy& policy, const CoverageSet& covered,
                         std::vector<std::string>& notes);
void add_pause_notes(const std::vector<ExportGroup>& groups, const PausePolicy& policy,
                     std::vector<std::string>& notes);
void add_retired_soundbite_notes(const std::vector<ExportGroup>& groups, const std::vector<ExportCard>& cards,
                                 std::vector<std::string>& notes);
// Every note equal to an earlier one goes; the first keeps its place.
void remove_duplicate_notes(std::vector<std::string>& notes);
// The per-clip "tail left as a breath" notes folded into one note per subject.
void fold_breath_tail_notes(std::vector<std::string>& notes);
// From the span registry of the process's tail state.
void add_audio_tail_notes(const std::vector<ExportGroup>& groups, std::vector<std::string>& notes);
// From the process's edge-check state.
void add_edge_check_notes(std::vector<std::string>& notes);

}  // namespace tobrel::export_
