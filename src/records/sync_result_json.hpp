/*
 * Describes SyncResult and the records inside it for JSON, in two parts. The EnumNames tables come
 * first and give each enumerator its text; the Describe tuples then pair key strings with members,
 * from the nested records up to SyncResult itself. Both functions in sync_result.cpp draw on these
 * descriptions, so one edit here changes the text and the value form together.
 */
#pragma once
// The JSON form of SyncResult and its nested records.
#include <array>
#include <string_view>
#include <tuple>

#include "json/describe.hpp"
#include "records/sync_result.hpp"

namespace tobrel::json {

// Only position links a name to its enumerator, so the order must match the enum: audio_match has
// value 2 and is names[2]. Insert a new enumerator at the same place in both and raise the array
// size.
template <> struct EnumNames<sync::PlacementMethod> {
  static constexpr std::array<std::string_view, 6> names{"unknown", "mst_root", "audio_match", "bridged_by_ordering",
                                                         "bridged_by_ordering_shifted", "manual_sync_required"};
};
// The names phat_placed and manual have near twins in other enums; each table serves its own enum
// alone.
template <> struct EnumNames<sync::OffsetOrigin> {
  static constexpr std::array<std::string_view, 6> names{"unknown", "tc_derived", "phat_placed", "manual", "reference",
                                                         "legacy_migrated"};
};
// The last name is manual_sync_needed, while PlacementMethod ends in manual_sync_required; the
// spellings differ and must be kept.
template <> struct EnumNames<sync::ConfidenceStatus> {
  static constexpr std::array<std::string_view, 5> names{"unknown", "confirmed", "approximate", "review_recommended",
                                                         "manual_sync_needed"};
};
// This enum has no unknown entry: value 0 is verified, which is also what a default
// SyncVerification holds.
template <> struct EnumNames<sync::VerificationStatus> {
  static constexpr std::array<std::string_view, 5> names{"verified", "tc_disagrees", "phat_placed", "ambiguous",
                                                         "manual_sync"};
};
// Value 0 is head, the default position of a DriftSegment.
template <> struct EnumNames<sync::DriftPosition> {
  static constexpr std::array<std::string_view, 3> names{"head", "middle", "tail"};
};

// Both offset_frames and offset_ms are stored, though the first is the second in whole frames at
// the file's rate: 2000 ms at 25 frames a second is 50. Code that edits one must update the other.
// The two optionals keep "not known" apart from 0.0.
template <> struct Describe<sync::SyncFileOffset> {
  using T = sync::SyncFileOffset;
  static constexpr std::string_view name = "SyncFileOffset";
  static constexpr auto fields = std::make_tuple(
      defaulted("file_path", &T::file_path), defaulted("offset_frames", &T::offset_frames),
      defaulted("offset_ms", &T::offset_ms), defaulted("confidence", &T::confidence),
      defaulted("excluded", &T::excluded), defaulted("placement_method", &T::placement_method),
      defaulted("lane_relative_offset_secs", &T::lane_relative_offset_secs),
      defaulted("offset_origin", &T::offset_origin), optional("start_secs", &T::start_secs),
      optional("placement_drift_secs", &T::placement_drift_secs),
      defaulted("manual_sync_required", &T::manual_sync_required));
};

// The disagreement is in frames but the correction is in seconds, so they cannot be compared
// without a rate.
template <> struct Describe<sync::SyncVerification> {
  using T = sync::SyncVerification;
  static constexpr std::string_view name = "SyncVerification";
  static constexpr auto fields = std::make_tuple(
      defaulted("tc_present", &T::tc_present), defaulted("tc_phat_disagreement_frames", &T::tc_phat_disagreement_frames),
      defaulted("ncc", &T::ncc), defaulted("status", &T::status),
      defaulted("measured_correction_secs", &T::measured_correction_secs));
};

// Here offset_frames is a double and can hold part of a frame, unlike the whole-number member of
// the same name in SyncFileOffset.
template <> struct Describe<sync::DriftSegment> {
  using T = sync::DriftSegment;
  static constexpr std::string_view name = "DriftSegment";
  static constexpr auto fields = std::make_tuple(defaulted("position", &T::position),
                                                 defaulted("offset_frames", &T::offset_frames), defaulted("ncc", &T::ncc));
};

// The measured pair is optional, so a report can carry segments with no measured delta; 0.0 there
// is a real measurement.
template <> struct Describe<sync::DriftReport> {
  using T = sync::DriftReport;
  static constexpr std::string_view name = "DriftReport";
  static constexpr auto fields = std::make_tuple(
      defaulted("segments", &T::segments), defaulted("max_disagreement_frames", &T::max_disagreement_frames),
      defaulted("detected", &T::detected), optional("measured_delta_secs", &T::measured_delta_secs),
      optional("measured_against", &T::measured_against));
};

// The seconds key is measured_delta_secs here but delta_secs in RollRefinement.
template <> struct Describe<sync::VerificationReport> {
  using T = sync::VerificationReport;
  static constexpr std::string_view name = "VerificationReport";
  static constexpr auto fields = std::make_tuple(
      defaulted("counterpart", &T::counterpart), defaulted("measured_delta_secs", &T::measured_delta_secs),
      defaulted("ncc", &T::ncc), defaulted("window_secs", &T::window_secs));
};

// The phase member is one byte wide, so it holds 0 to 255, and it starts at 1 in the struct, not
// 0.
template <> struct Describe<sync::RollRefinement> {
  using T = sync::RollRefinement;
  static constexpr std::string_view name = "RollRefinement";
  static constexpr auto fields = std::make_tuple(
      defaulted("counterpart", &T::counterpart), defaulted("delta_secs", &T::delta_secs), defaulted("ncc", &T::ncc),
      defaulted("window_secs", &T::window_secs), defaulted("phase", &T::phase),
      optional("corroborated_by", &T::corroborated_by));
};

// Both ncc and floor are saved, so the score can be read against its limit later.
template <> struct Describe<sync::SyncRefusal> {
  using T = sync::SyncRefusal;
  static constexpr std::string_view name = "SyncRefusal";
  static constexpr auto fields = std::make_tuple(
      defaulted("file_path", &T::file_path), defaulted("filename", &T::filename), defaulted("file_type", &T::file_type),
      defaulted("label_tc", &T::label_tc), defaulted("fps", &T::fps), defaulted("ncc", &T::ncc),
      defaulted("floor", &T::floor), defaulted("tc_delta_secs", &T::tc_delta_secs),
      defaulted("would_be_offset_secs", &T::would_be_offset_secs), defaulted("stage", &T::stage));
};

template <> struct Describe<sync::SyncUnreadAudio> {
  using T = sync::SyncUnreadAudio;
  static constexpr std::string_view name = "SyncUnreadAudio";
  static constexpr auto fields = std::make_tuple(defaulted("file_path", &T::file_path),
                                                 defaulted("filename", &T::filename), defaulted("reason", &T::reason));
};

// The maps are ordered by key, while file_offsets, refusals and unread_audio keep their list
// order. An empty unread_audio after reading can mean that every file was heard or that the result
// predates the key.
template <> struct Describe<sync::SyncResult> {
  using T = sync::SyncResult;
  static constexpr std::string_view name = "SyncResult";
  static constexpr auto fields = std::make_tuple(
      defaulted("status", &T::status), defaulted("confidence", &T::confidence),
      defaulted("reference_file", &T::reference_file), defaulted("file_offsets", &T::file_offsets),
      defaulted("manual_offset_frames", &T::manual_offset_frames), defaulted("debug_log", &T::debug_log),
      defaulted("unmatched_count", &T::unmatched_count), defaulted("matched_against", &T::matched_against),
      defaulted("confidence_status", &T::confidence_status), defaulted("reference_lane_id", &T::reference_lane_id),
      defaulted("lane_offsets", &T::lane_offsets), defaulted("verification", &T::verification),
      defaulted("lane_offsets_manual", &T::lane_offsets_manual), defaulted("drift_reports", &T::drift_reports),
      defaulted("verification_reports", &T::verification_reports),
      defaulted("roll_refinements", &T::roll_refinements), defaulted("refusals", &T::refusals),
      defaulted("unread_audio", &T::unread_audio));
};

}  // namespace tobrel::json
