#pragma once
// The records the export-area commands receive from the page: interview and scripted groups
// with everything nested in them, the pause policy, card entries and audition requests. They
// are inputs, decoded from a command's arguments and dropped with its answer; the page sends
// the same group records to every command that needs interview data. Times are seconds on the group's transcript clock. The request's own
// records (cards, orders, switches, the B-roll selection) are in export_request_records.hpp.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/script_records.hpp"
#include "records/sync_result.hpp"
#include "records/layout_secs.hpp"
#include "records/transcript_records.hpp"

namespace tobrel::export_ {

using transcription::TranscriptLine;
using transcription::TranscriptWord;
using script_docs::LineSpan;
using script_docs::ScriptLine;
using script_docs::ScriptNote;
using script_docs::ScriptRecord;
using script_docs::TakeRecord;
// Placements and refusals travel as the sync wrote them into the group's sync result.
using sync::PlacementMethod;
using ExportRefusal = sync::SyncRefusal;

// How exports treat pauses inside answers; each member takes its default when missing.
struct PausePolicy {
  bool cut_by_default = true;
  double review_over_secs = 5.0;
  double min_secs = 3.0;
  bool operator==(const PausePolicy&) const = default;
};

// One document script heard on a roll, as the document-script assignment reported it.
struct DocScriptRef {
  std::string script_id;
  uint32_t lines_found = 0;
  uint32_t anchor_tokens = 0;
  bool operator==(const DocScriptRef&) const = default;
};

struct ExportFile {
  std::string path;
  std::string filename;
  std::string file_type;  // "video" or "audio"
  double duration_secs = 0.0;
  std::optional<double> frame_rate;
  std::optional<std::string> resolution;      // "1920x1080"
  std::optional<std::string> timecode_start;  // "HH:MM:SS:FF", ';' before the frames for drop frame
  uint32_t audio_track_count = 0;
  bool is_bwf = false;
  std::string lane_id;
  std::optional<int32_t> rotation;
  std::optional<std::string> sample_aspect_ratio;  // "40:33"; none for square pixels
  std::optional<uint32_t> listening_track;  // from 0
  std::optional<std::string> listening_track_origin;  // "override" or "audition"
  std::optional<uint32_t> listening_track_channels;
  std::vector<DocScriptRef> doc_scripts;
  // A broadcast WAV's first sample and its rate, as its record came in with them; the export
  // asks the file only for a record of an older build, which has none (read_media_facts).
  std::optional<uint64_t> time_reference_samples;
  uint32_t sample_rate = 0;
  std::optional<uint32_t> audio_bit_depth;  // read from the media by the export itself
  bool operator==(const ExportFile&) const = default;
};

struct ExportTranscript {
  std::string status;  // "complete", "failed"
  std::vector<TranscriptLine> lines;
  bool operator==(const ExportTranscript&) const = default;
};

struct AnalysisSegment {
  std::vector<uint64_t> lines;  // [first, last] transcript line, both included
  std::vector<uint64_t> question_indices;  // brief questions, then thematic anchors
  std::optional<std::string> discovery_title;
  std::string summary;
  double confidence = 0.0;
  std::optional<double> content_start_secs;
  std::optional<bool> off_interview;
  bool operator==(const AnalysisSegment&) const = default;
};

struct AnalysisRaw {
  std::vector<AnalysisSegment> segments;
  bool operator==(const AnalysisRaw&) const = default;
};

struct ExportAnalysis {
  std::string status;
  std::optional<AnalysisRaw> raw;
  bool operator==(const ExportAnalysis&) const = default;
};

struct ExportSpeechMapEntry {
  double start_secs = 0.0;
  double end_secs = 0.0;
  std::string classification;  // "subject_speech", "likely_interviewer", "silence"
  bool operator==(const ExportSpeechMapEntry&) const = default;
};

// A detected pause ("silence") or stretch of crew talk ("production_talk") with its verdict.
struct AnnotatedRegion {
  std::string kind;
  double start_secs = 0.0;
  double end_secs = 0.0;
  std::string producer;
  std::optional<std::string> evidence;
  std::optional<std::string> verdict;  // "corroborated", "abstained"
  std::optional<double> cut_start_secs;
  std::optional<double> cut_end_secs;
  bool operator==(const AnnotatedRegion&) const = default;
};

// The editor's decision on the region of the same kind whose bounds agree within 1 ms.
struct RegionDecision {
  std::string kind;
  double start_secs = 0.0;
  double end_secs = 0.0;
  std::string decision = "leave";  // "cut" or "leave"
  std::optional<double> cut_end_secs;
  std::optional<double> cut_start_secs;
  bool operator==(const RegionDecision&) const = default;
};

struct ExportFileOffset {
  std::string file_path;
  double offset_ms = 0.0;  // where the file starts on the group's sync clock
  bool excluded = false;
  PlacementMethod placement_method = PlacementMethod::unknown;
  double confidence = 0.0;
  bool operator==(const ExportFileOffset&) const = default;
};

// Clocks: the transcript, speech map, regions, decisions and analysis times lie on the group's
// day clock, counted from `concat_start_secs` (the transcription's first roll's media start);
// `file_offsets` on its sync clock; `concat_layout_secs` are seconds into the joined audio.
struct ExportGroup {
  std::string id;
  std::string subject_name;
  std::string short_code;
  std::vector<ExportFile> files;
  std::optional<ExportTranscript> transcript;
  std::optional<ExportAnalysis> analysis;
  std::optional<uint32_t> transcription_track = 1;  // from 1; an explicit null is none
  std::vector<ExportSpeechMapEntry> speech_map_entries;
  std::vector<AnnotatedRegion> regions;
  std::vector<RegionDecision> region_kept;
  std::optional<std::string> script_id;
  std::vector<TakeRecord> takes;
  std::vector<LineSpan> line_coverage;
  double silence_threshold_secs = 0.0;
  PausePolicy pause_policy;
  std::vector<ExportFileOffset> file_offsets;
  std::vector<ExportRefusal> refusals;
  std::string sync_reference_file;
  std::map<std::string, double> lane_offsets_manual;  // "{lane id}\x1f{file name}" -> seconds
  std::vector<std::string> transcription_lane_ids;
  double concat_duration_secs = 0.0;
  transcription::LayoutSecs concat_layout_secs;  // each file's start in the joined audio
  double concat_start_secs = 0.0;                // the joined audio's first sample on the day clock
  // (media path, seconds) that placing the file on the day clock adds; never read from the
  // request. The export's timecode correction moves the group's times onto each file's media
  // start instead, so it leaves this empty.
  std::vector<std::pair<std::string, double>> tc_corrections;
  bool operator==(const ExportGroup&) const = default;
};

struct CardSubject {
  std::string id;    // the group's id
  std::string name;  // "Unnamed" when blank
  std::string code;  // "???" when none
  bool operator==(const CardSubject&) const = default;
};

// One soundbite entry of a card: an analysis segment of one group as the card editor placed it.
// Its times lie on the group's day clock, as its transcript's.
struct CardEntry {
  std::vector<uint64_t> lines;
  std::vector<uint64_t> question_indices;
  std::optional<std::string> discovery_title;
  std::optional<std::string> summary;
  double confidence = 0.0;
  std::optional<CardSubject> subject;
  std::string group_id;
  std::vector<uint64_t> multi_q;
  std::optional<std::string> soundbite_text;
  double soundbite_start = 0.0;
  double soundbite_end = 0.0;
  std::optional<std::string> bite_text;
  double bite_start = 0.0;
  double bite_end = 0.0;
  std::optional<std::string> select_text;
  double select_start = 0.0;
  double select_end = 0.0;
  std::optional<std::string> select_source;  // "user", "ai", "sentence"
  bool bite_suppressed = false;
  bool select_excluded = false;
  bool bite_excluded = false;
  std::optional<double> content_start_secs;
  std::optional<std::string> bite_suppress_reason;  // "window_stale", "interviewer_line"
  std::optional<bool> off_interview;
  std::optional<bool> off_interview_demoted;
  std::optional<bool> bite_unverifiable;
  std::optional<bool> bite_orphaned_retire;
  bool operator==(const CardEntry&) const = default;
};

// A script line to listen for: always two values on the wire, [number, text].
struct AuditionLine {
  uint32_t number = 0;
  std::string text;
  bool operator==(const AuditionLine&) const = default;
};

struct RollAuditionRequest {
  std::string path;
  std::string filename;
  uint32_t incumbent = 0;  // the transcript's channel, from 0
  uint32_t track = 0;      // the listening channel, from 0
  bool operator==(const RollAuditionRequest&) const = default;
};

struct GroupAuditionRequest {
  std::string group_id;
  std::optional<std::string> language;
  std::vector<AuditionLine> lines;
  std::vector<RollAuditionRequest> rolls;
  bool operator==(const GroupAuditionRequest&) const = default;
};

}  // namespace tobrel::export_
