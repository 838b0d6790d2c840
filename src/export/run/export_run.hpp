#pragma once
// One export, start to finish: the request normalised, the timecode passes, B-roll, the previous
// export's files cleared, tracks extracted, tails listened to, the three timeline documents, the
// markers, the notes and the manifest, then every file written in a fixed order. Only writing
// stops an export; everything before it ends as a note. Runs on the calling thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "export/stringouts/broll_tree.hpp"
#include "export/records/bwf_tracks.hpp"
#include "export/records/export_progress.hpp"
#include "export/reports/export_record_inputs.hpp"
#include "export/reports/written_sections.hpp"
#include "export/records/export_records.hpp"
#include "export/records/export_request_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/fcpxml/document.hpp"
#include "export/resolve/marker_edl_export.hpp"
#include "export/premiere/document.hpp"

namespace tobrel::export_ {

struct AlignerState;

// What the page sends; absent members take the run's defaults.
struct ExportRequest {
  std::optional<std::vector<ExportGroup>> groups;
  std::optional<std::vector<ExportCard>> cards;
  std::optional<std::vector<std::string>> card_order;
  std::optional<std::vector<SubjectOrderEntry>> subject_order;
  std::optional<std::vector<ExcludedSegment>> excluded_segments;
  std::optional<std::vector<std::string>> brief_questions;
  std::optional<std::vector<std::string>> thematic_anchors;
  std::string export_dir;
  std::string project_name;
  std::optional<int64_t> handles_frames;
  std::optional<SectionFlags> section_flags;
  std::optional<bool> include_non_primary_audio;
  std::optional<std::string> project_mode;
  std::optional<PausePolicy> pause_policy;
  std::optional<std::vector<ScriptRecord>> scripts;
  std::optional<BrollExportWire> broll;
};

struct ExportBrollCounts {
  uint64_t clips = 0;
  uint64_t bins = 0;
  uint64_t stringouts = 0;
  uint64_t concepts_with_suggestions = 0;
  uint64_t needs_input = 0;
};

struct ExportResult {
  std::string fcpxml_path;
  std::string resolve_path;
  std::string premiere_path;
  std::string report_path;
  std::vector<std::string> warnings;
  std::string diagnostics_path;  // empty when the record could not be kept
  uint64_t marker_edl_count = 0;
  uint64_t audio_track_count = 0;
  uint64_t audio_folder_count = 0;
  uint64_t timeline_count = 0;
  std::vector<std::string> events;
  std::vector<nlohmann::json> shipped_rows;  // [timelines, section name]
  std::optional<ExportBrollCounts> broll;
};

// The fifteen counters of the parity audit, as the manifest lists them.
struct ParityCounts {
  uint64_t clips = 0;
  uint64_t containment_checked = 0;
  uint64_t containment_missing = 0;
  uint64_t containment_unverifiable = 0;
  uint64_t window_unverifiable = 0;
  uint64_t tail_flow = 0;
  uint64_t tail_ends_on_next_word = 0;
  uint64_t interviewer_overlap = 0;
  uint64_t audio_tail_speech = 0;
  uint64_t audio_interior_silence = 0;
  uint64_t audio_clean = 0;
  uint64_t audio_unheard = 0;
  uint64_t audio_probe_regions = 0;
  uint64_t suppressed_windows = 0;
  uint64_t stamp_contradictions = 0;
};

struct ParityAudit {
  ParityCounts counts;
  std::vector<std::string> notes;
};

// The two Final Cut documents (its own and the copy for Resolve) and the Premiere one.
using FcpTimelinesBuilder = std::function<FcpDocument(const FcpDocumentInputs& in)>;
using PremiereTimelinesBuilder = std::function<PremiereDocument(const PremiereTimelineInputs& in)>;

using ParityAuditRunner = std::function<ParityAudit(const std::vector<ExportGroup>& groups, const ReportCards& cards,
                                                    const ExportTimelineState& registry, const ProgressSink& progress)>;

// The passes the run calls through a seam, so a test can count or replace them: the timeline
// documents and the parity audit. The defaults are the real ones.
struct ExportPasses {
  FcpTimelinesBuilder build_fcp_timelines;
  FcpTimelinesBuilder build_resolve_timelines;
  PremiereTimelinesBuilder build_premiere_timelines;
  ParityAuditRunner audit_export_parity;
};
ExportPasses default_export_passes();

// The passes generate_and_export runs with; a test program may replace them.
ExportPasses export_passes();
void set_export_passes(ExportPasses passes);

// The project name with every character but letters, digits, spaces, '-' and '_' made '_',
// then spaces made '_'; "Tobrel" when nothing is left.
std::string sanitised_project_name(std::string_view name);

// The common part of an export's file names: the export folder's own name when it has an
// extension or contains "Tobrel_" (so a second export into it replaces the first's files),
// else "Tobrel_{project}_{date}"; shortened, when it is too long, so that every file named from
// it fits in a folder entry.
std::string export_base_name(std::string_view export_dir, std::string_view project_name, std::string_view date);

// Everything an export makes before it writes a file. The full record is written from `record`
// as it stands; the report adds `marker_count` and whether the diagnostics were kept.
struct BuiltExport {
  std::vector<ScriptStringouts> script_records;
  std::optional<BrollTree> broll;
  FcpDocument fcp;
  FcpDocument resolve;
  PremiereDocument premiere;
  std::vector<MarkerFile> marker_files;
  nlohmann::json manifest;
  ExportRecordInputs record;
  uint64_t marker_count = 0;        // on the Final Cut timelines, the B-roll's own left out
  uint64_t audio_folder_count = 0;  // folders the extracted tracks went into
  std::vector<WrittenTimeline> timelines;  // the Final Cut document's, B-roll projects aside
};

// Where and when an export is built.
struct BuildPlace {
  // The run's staging folder: the tracks are written there and named in the export folder.
  // Empty: they go straight into the export folder.
  std::filesystem::path staging;
  std::string date;  // the date every file is named with; empty: today's
};

// Every step of an export up to writing, which alone can stop one.
BuiltExport build_export(const ExportRequest& request, const ProgressSink& progress,
                         const ExportPasses& passes = default_export_passes(), const BuildPlace& place = {});

// The report file's text: the report of `record`, with the B-roll summary in its place.
std::string export_report_text(const ExportRecordInputs& record, const BrollTree* broll);

Result<ExportResult> run_export(const ExportRequest& request, const ProgressSink& progress,
                                const ExportPasses& passes = default_export_passes());

}  // namespace tobrel::export_
