#pragma once
// SyncResult: the sync engine's answer for one interview group, with every nested record.
// The project keeps it whole as the group's `sync_result` value; the export reads it back.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <nlohmann/json_fwd.hpp>

namespace tobrel::sync {

enum class PlacementMethod { unknown, mst_root, audio_match, bridged_by_ordering, bridged_by_ordering_shifted, manual_sync_required };
enum class OffsetOrigin { unknown, tc_derived, phat_placed, manual, reference, legacy_migrated };
enum class ConfidenceStatus { unknown, confirmed, approximate, review_recommended, manual_sync_needed };
enum class VerificationStatus { verified, tc_disagrees, phat_placed, ambiguous, manual_sync };
enum class DriftPosition { head, middle, tail };

struct SyncFileOffset {
  std::string file_path;
  int64_t offset_frames = 0;  // offset_ms in whole frames at the file's rate
  double offset_ms = 0.0;     // where the file starts on the group's sync clock
  double confidence = 0.0;
  bool excluded = false;
  PlacementMethod placement_method = PlacementMethod::unknown;
  double lane_relative_offset_secs = 0.0;
  OffsetOrigin offset_origin = OffsetOrigin::unknown;
  std::optional<double> start_secs;
  std::optional<double> placement_drift_secs;
  bool manual_sync_required = false;
  bool operator==(const SyncFileOffset&) const = default;
};

struct SyncVerification {
  bool tc_present = false;
  double tc_phat_disagreement_frames = 0.0;
  double ncc = 0.0;
  VerificationStatus status = VerificationStatus::verified;
  double measured_correction_secs = 0.0;
  bool operator==(const SyncVerification&) const = default;
};

struct DriftSegment {
  DriftPosition position = DriftPosition::head;
  double offset_frames = 0.0;
  double ncc = 0.0;
  bool operator==(const DriftSegment&) const = default;
};

struct DriftReport {
  std::vector<DriftSegment> segments;
  double max_disagreement_frames = 0.0;
  bool detected = false;
  std::optional<double> measured_delta_secs;
  std::optional<std::string> measured_against;
  bool operator==(const DriftReport&) const = default;
};

struct VerificationReport {
  std::string counterpart;
  double measured_delta_secs = 0.0;
  double ncc = 0.0;
  double window_secs = 0.0;
  bool operator==(const VerificationReport&) const = default;
};

struct RollRefinement {
  std::string counterpart;
  double delta_secs = 0.0;
  double ncc = 0.0;
  double window_secs = 0.0;
  uint8_t phase = 1;
  std::optional<std::string> corroborated_by;
  bool operator==(const RollRefinement&) const = default;
};

struct SyncRefusal {
  std::string file_path;
  std::string filename;
  std::string file_type;
  std::string label_tc;
  double fps = 0.0;
  double ncc = 0.0;
  double floor = 0.0;
  double tc_delta_secs = 0.0;
  double would_be_offset_secs = 0.0;
  std::string stage;
  bool operator==(const SyncRefusal&) const = default;
};

// A file whose sound the sync could not read (ffmpeg could not start, ran out of its time,
// failed): nothing in the result was heard from it.
struct SyncUnreadAudio {
  std::string file_path;
  std::string filename;
  std::string reason;
  bool operator==(const SyncUnreadAudio&) const = default;
};

struct SyncResult {
  std::string status;
  double confidence = 0.0;
  std::string reference_file;
  std::vector<SyncFileOffset> file_offsets;
  int64_t manual_offset_frames = 0;
  std::string debug_log;
  uint32_t unmatched_count = 0;
  std::map<std::string, std::string> matched_against;
  ConfidenceStatus confidence_status = ConfidenceStatus::unknown;
  std::string reference_lane_id;
  std::map<std::string, double> lane_offsets;
  std::map<std::string, SyncVerification> verification;
  std::map<std::string, double> lane_offsets_manual;
  std::map<std::string, DriftReport> drift_reports;
  std::map<std::string, VerificationReport> verification_reports;
  std::map<std::string, RollRefinement> roll_refinements;
  std::vector<SyncRefusal> refusals;
  std::vector<SyncUnreadAudio> unread_audio;  // in input order; absent from older results
  bool operator==(const SyncResult&) const = default;
};

// The streamed form (command answers) and the value form (for callers that edit it first).
std::string write_sync_result(const SyncResult& r);
nlohmann::json sync_result_value(const SyncResult& r);

}  // namespace tobrel::sync
