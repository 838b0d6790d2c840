#pragma once
// The state one run_unified_sync call shares between its stages: lanes, lane verdicts, the
// call's whole-file audio, placements, refusals and the reports. Lives for one call only.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sync/engine_lookups.hpp"
#include "sync/gcc_phat.hpp"
#include "sync/long_pair.hpp"
#include "sync/mst_audio.hpp"
#include "sync/unified_sync.hpp"
#include "sync/unread_audio.hpp"
#include "sync/window_measure.hpp"

namespace tobrel::sync {

inline constexpr double k_floor_weak = 0.05;    // an edge or a Rule 2 fire at all
inline constexpr double k_floor_sync = 0.15;    // evidence that places a file on its own
inline constexpr size_t k_prefetch_threads = 4;  // ffmpeg children decoding at once
inline constexpr size_t k_window_jobs = 2;        // window measurements at once (two children each)

struct LanePairMeasurement {
  double lane_offset_secs = 0.0;
  SyncVerification verification;
};

struct MstComponent {
  std::string root;
  std::vector<std::string> members;  // sorted
  std::map<std::string, double> positions;
  double min_ncc = 0.0;
  bool sequential = false;
};

struct SyncEngineState {
  std::vector<FileMetadata> files;  // the caller's records, copied
  SyncOptions options;
  std::string debug_log;
  std::vector<SyncLane> lanes;
  std::string reference_lane_id;
  LaneOffsets lane_offsets;
  LaneVerdicts lane_verdicts;
  MstAudioCache mst_audio;
  UnreadAudio unread_audio;  // files the call could not hear, and why
  PhatSpectra spectra;  // forward transforms of the whole-file audio, reused across pairs
  // The rate the group's labels count at where a file has no rate of its own (media::group_label_rate).
  timebase::Rate label_rate = timebase::k_default_rate;
  std::optional<double> group_tc_anchor;
  double rule_2_half_window = 300.0;
  Placements placements;
  std::vector<std::string> mst_candidates;  // Pass 1's files for the spanning forest, in order
  std::vector<SyncRefusal> refusals;
  std::set<std::string> refused;
  std::map<std::string, RollRefinement> roll_refinements;
  std::set<std::string> sequential_files;
  std::map<std::string, double> drift;
  std::map<std::string, DriftReport> drift_reports;
  std::map<std::string, VerificationReport> verification_reports;
  // Segment evidence of the long pairs measured so far, by pair and lag window; head names the
  // file whose first sample the lag refers to.
  struct LongPair {
    std::string a, b, head;
    LongPairMeasurement m;
  };
  std::map<std::string, LongPair> long_pairs;

  // Appends one line (and its line feed) to the run's debug log.
  void note(const std::string& line);
  const SyncLane* lane(const std::string& id) const;
  const SyncLane* reference_lane() const { return lane(reference_lane_id); }
  // The first file of the reference lane; null when that lane is empty.
  const FileMetadata* reference_file() const;
  const FileMetadata* file(const std::string& path) const { return find_file_by_path(path, files); }
  // The file's whole-file audio (false when none could be had, or audio is not to be read).
  bool audio(const FileMetadata& f);
  // Extracts the whole-file audio of the files not yet in the cache, a few at a time; the passes
  // that follow read it from the cache in their own order, so results do not change.
  void prefetch_audio(const std::vector<const FileMetadata*>& wanted);
  // Probes every file's audio streams a few at a time, so the window extractions that follow
  // find them in the process's probe cache.
  void warm_stream_probes();
  std::span<const double> samples(const std::string& path) const;
  // GCC-PHAT of two cached whole-file runs at 1 kHz: one correlation for two short runs, the
  // segment evidence of measure_long_pair otherwise, its lag at the head of the file that is not
  // the clock (the reference lane's file, else the longer one).
  PhatPeak measure_whole(const std::string& a, const std::string& b, std::optional<LagWindow> window);
  bool is_placed(const std::string& path) const { return placements.count(path) > 0; }
  bool is_refused(const std::string& path) const { return refused.count(path) > 0; }
  // Timecode-derived offset of a file: tc - group anchor + its lane's offset.
  std::optional<double> tc_derived_offset(const FileMetadata& f) const;
  // A picture file whose timecode span overlaps no sound file's: its timecode alone does not
  // make it part of the interview, only its sound can. False without timecode or sound files.
  bool outside_sound_span(const FileMetadata& f) const;
};

// job(i) for every i below count, on up to `threads` threads (the caller's among them).
void few_at_a_time(size_t count, size_t threads, const std::function<void(size_t)>& job);

// Stages, in the order run_unified_sync calls them.
void measure_lane_pairs(SyncEngineState& s);
void run_pass1(SyncEngineState& s);
std::vector<MstComponent> run_pass2(SyncEngineState& s);
void run_component_passes(SyncEngineState& s, std::vector<MstComponent>& components);
void check_same_recorder_drift(SyncEngineState& s);
// Drift reports (head, middle, tail) for placed files whose long-pair evidence shows their clock
// moving a frame or more over their length against the file they were measured with.
void report_measured_drift(SyncEngineState& s);
void run_tcx(SyncEngineState& s);
void run_cor(SyncEngineState& s);
SyncResult assemble_result(SyncEngineState& s);

LanePairMeasurement measure_tc_verified(SyncEngineState& s, const SyncLane& reference, const SyncLane& lane);
LanePairMeasurement measure_phat_unbounded(SyncEngineState& s, const SyncLane& reference, const SyncLane& lane);

// A below-floor placement that contradicts the file's trusted timecode by more than 60 s while
// another audio placement proves the group's timecode: the refusal to record.
std::optional<SyncRefusal> refuse_below_floor(const SyncEngineState& s, const FileMetadata& f,
                                              const std::string& stage, double ncc, double offset_secs);
void record_refusal(SyncEngineState& s, SyncRefusal refusal);

// Variant names of the log lines.
const char* origin_name(OffsetOrigin o);
const char* verdict_name(VerificationStatus v);

}  // namespace tobrel::sync
