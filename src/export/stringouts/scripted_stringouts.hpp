#pragma once
// The four ready-cut timelines of every script (tiers): Takes (every roll of every slate with a
// marker per logged take), Circled (the circled reads, then those graded "BSF"), Performance
// (every read found, cut into pieces) and Lines (every read of each scripted line, line after
// line), with the notes that account for whatever could not be placed. Every writer of the
// export asks for them afresh from the same inputs, so all of them see the same tiers. Nothing
// here fails: a problem becomes a note or an absent clip.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/records/bwf_tracks.hpp"
#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/passes/perf_findall.hpp"
#include "export/passes/performance_document.hpp"
#include "export/passes/scripted_shared.hpp"

namespace tobrel::export_ {

inline constexpr const char* k_notes_prefix = "SCRIPTS — ";

// One slate group as the Takes tier saw it.
struct SlateTally {
  std::string slate;
  std::string pairing_text;
  size_t playable_rolls = 0;
  size_t refused_rolls = 0;
  size_t takes_placed = 0;  // rolls placed with their logged takes; 0 when the pairing disagreed
  size_t reads = 0;         // logged rows
  size_t circled_takes = 0;
  bool paired = false;
  bool operator==(const SlateTally&) const = default;
};

struct TakeTierCounts {
  size_t takes = 0;  // rolls placed with their logged takes
  size_t reads = 0;  // logged rows of the script's slates
  size_t circled = 0;
  size_t circled_placed = 0;
  size_t unpaired_slates = 0;
  size_t refused_rolls = 0;
  size_t circled_on_refused = 0;
  bool operator==(const TakeTierCounts&) const = default;
};

struct DocumentReadCounts {
  size_t reads = 0;
  size_t false_starts = 0;
  size_t lines_read = 0;  // distinct line numbers
  size_t rolls = 0;
  size_t rolls_unusable = 0;  // an entry without performances
  size_t rolls_heard = 0;     // by decoded audio
  size_t rolls_matched = 0;   // by the transcript matcher
  size_t confirmed_line_reads = 0;  // taken from the transcript where the decode missed them
  bool operator==(const DocumentReadCounts&) const = default;
};

struct ScriptStringouts {
  std::string script_id;
  std::string title;
  std::string scene_number;  // empty for a document script
  std::string label;

  PieceLayout takes;  // empty for a document script
  PieceLayout circled;
  PieceLayout performance;
  PieceLayout lines;
  size_t lines_clip_count = 0;
  size_t lines_with_clips = 0;
  std::vector<std::string> lines_notes;

  // Slate order for logged slates, group order for a document script.
  std::vector<FindAllResult> records;

  std::vector<SlateTally> tallies;
  std::vector<std::string> not_placed_notes;
  std::vector<std::string> refused_roll_notes;
  TakeTierCounts take_counts;

  std::string document_filename;
  std::vector<std::pair<std::string, uint64_t>> shared_line_notes;  // (other script's title, performances)
  DocumentReadCounts document_counts;

  // Always set here; the export overwrites it with whether scripts go out.
  bool take_stringout = false;
};

// Whether the script ships string-outs: it has a Takes tier, or it is a document script whose
// string-outs are on and which has a Performance or Lines tier.
inline bool is_doc_scripted_group(const ScriptStringouts& s) {
  if (!s.takes.clips.empty()) return true;
  return s.script_id.starts_with("doc:") && s.take_stringout && (!s.performance.clips.empty() || !s.lines.clips.empty());
}

// One tier a script ships as the timeline "{label} — {name}".
struct ShippedTier {
  std::string_view name;
  const PieceLayout* layout = nullptr;
};

// The tiers of a script's result the export writes, in the documents' order (Takes, Circled,
// Performance, Lines), each only when it has clips; none unless its string-outs are on and it
// ships at all. What the page is told will export and what the report counts come from here.
std::vector<ShippedTier> shipped_tiers(const ScriptStringouts& s);

using PerformanceDocumentBuilder = std::function<PerformanceDocument(
    const std::vector<ScriptRecord>& document_scripts, const std::vector<ScriptRecord>& all_scripts,
    const std::vector<ExportGroup>& groups, const ExportTimelineState& media, const ExtractedTrackMap& tracks,
    AlignerState* listening)>;

// Built once per export and shared by all its scripts.
struct ScriptPassContext {
  const std::vector<ScriptRecord>& document_scripts;
  const std::vector<ScriptRecord>& scripts;
  const std::vector<ExportGroup>& groups;
  const ExportTimelineState& media;  // its default_rate is the export frame rate
  const ExtractedTrackMap& tracks;
  AlignerState* listening = nullptr;
  std::vector<std::string>& notes;  // the export's; the pass appends
  // Built on the first document script and kept for the others.
  std::optional<PerformanceDocument> document = std::nullopt;
  PerformanceDocumentBuilder build_document = build_performance_document;
};

// The tiers and notes of one script; appends to the context's notes.
ScriptStringouts run_scripted_performance_notes(ScriptPassContext& context, const ScriptRecord& script);

// --- the roads, for the pass ----------------------------------------------------------------

// The Takes tier of a script's slate groups (already in slate order), with tallies, notes and
// counters; export notes go to `notes` at once, the not-placed ones after the last slate.
void build_take_stringout(ScriptStringouts& out, const std::vector<const ExportGroup*>& slates,
                          const ExportTimelineState& media, const ExtractedTrackMap& tracks,
                          std::vector<std::string>& notes);

// The Performance, Circled and Lines tiers and the lines notes from the per-slate results (in
// slate order), once the Takes tier's refused-roll notes are known.
void build_slate_tiers(ScriptStringouts& out, const ScriptRecord& script, std::vector<FindAllResult> results,
                       double fps);

// The Performance and Lines tiers of a document script from the performance document.
void build_document_stringouts(ScriptStringouts& out, const ScriptRecord& script,
                               const std::vector<ExportGroup>& groups, const PerformanceDocument& document,
                               const ExportTimelineState& media, const ExtractedTrackMap& tracks,
                               std::vector<std::string>& notes);

// Per-slate results: line placed earliest first (none last), then by slate label.
bool performance_record_order(const FindAllResult& a, const FindAllResult& b);

// The Lines tier and its counts: for each script line in order, the clips `collect` gives for
// it, in the order given, each cut into a piece (clips under a frame are skipped).
void build_lines_tier(ScriptStringouts& out, const ScriptRecord& script, double fps,
                      const std::function<std::vector<const LineClip*>(const ScriptLine&)>& collect);

}  // namespace tobrel::export_
