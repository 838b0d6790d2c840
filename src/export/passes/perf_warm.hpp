#pragma once
// The background listening runs the page starts on an open project: the roll audition (which
// channel of each multi-channel roll hears the script best) and the performance warm-up (every
// roll's emission and line occurrences into the disk cache before an export asks for them).
// Each run owns its listening state; the two cancel generations are the only state the runs
// share with the rest of the process. A cancel takes effect at the next roll.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "export/records/export_records.hpp"
#include "export/passes/perf_verify.hpp"
#include "json/describe.hpp"

namespace tobrel::export_ {

// "script-report-progress": `chunk` and `chunks` only while listening.
struct GroupFileProgress {
  std::string group_id;
  std::string path;
  std::string filename;
  std::string status;  // "listening", then one of "cached", "built", "unreadable", "no_model"
  std::optional<uint64_t> chunk;
  std::optional<uint64_t> chunks;
  bool operator==(const GroupFileProgress&) const = default;
};

struct WarmResult {
  uint64_t cached = 0;
  uint64_t built = 0;
  uint64_t no_model = 0;
  uint64_t unreadable = 0;
  bool cancelled = false;
  bool operator==(const WarmResult&) const = default;
};

struct TrackAuditionRow {
  uint32_t ch = 0;
  std::optional<std::string> label;
  std::optional<uint64_t> found;  // none for a channel that was not scored
  std::optional<double> mean;
  bool screened = false;
  bool operator==(const TrackAuditionRow&) const = default;
};

// "track-audition-progress".
struct TrackAuditionProgress {
  std::string group_id;
  std::string path;
  std::string filename;
  std::string status;  // "ok" or "no_model"
  uint32_t track = 0;
  uint32_t incumbent = 0;
  uint32_t channels = 0;
  std::string model;  // "en" or "es"
  std::vector<TrackAuditionRow> table;
  bool operator==(const TrackAuditionProgress&) const = default;
};

struct AuditionResult {
  uint64_t completed = 0;
  bool cancelled = false;
  uint64_t no_model = 0;
  bool operator==(const AuditionResult&) const = default;
};

// Process-wide; only the cancel commands add to them (sequentially consistent).
std::atomic<uint64_t>& warm_cancel_generation();
std::atomic<uint64_t>& audition_cancel_generation();

// Which group and file name label a roll's "listening" events: the last group listing the path.
struct WarmEntry {
  std::string group_id;
  std::string filename;
};
using WarmEntries = std::map<std::string, WarmEntry>;
void record_warm_entries(WarmEntries& entries, std::span<const GroupAuditionRequest> groups);
// The warm-up's chunk hook for AlignerState::progress: the label is the roll's path.
std::function<void(const std::string&, size_t, size_t)> warm_progress_callback(const WarmEntries& entries);

// Emission failures are ignored.
void emit_script_report_progress(const GroupFileProgress& progress);
// Counts the report in `counts` (no_model or completed), then sends it; a lost event still counts.
void emit_track_audition_progress(AuditionResult& counts, const TrackAuditionProgress& progress);

// The two run bodies, for the blocking pool.
WarmResult run_performance_warm(std::span<const GroupAuditionRequest> groups);
AuditionResult run_roll_audition(std::span<const GroupAuditionRequest> groups);

}  // namespace tobrel::export_

namespace tobrel::json {

template <> struct Describe<export_::GroupFileProgress> {
  using T = export_::GroupFileProgress;
  static constexpr auto fields = std::make_tuple(
      required("group_id", &T::group_id), required("path", &T::path), required("filename", &T::filename),
      required("status", &T::status), optional("chunk", &T::chunk).omit_when_empty(),
      optional("chunks", &T::chunks).omit_when_empty());
};

template <> struct Describe<export_::WarmResult> {
  using T = export_::WarmResult;
  static constexpr auto fields =
      std::make_tuple(required("cached", &T::cached), required("built", &T::built), required("no_model", &T::no_model),
                      required("unreadable", &T::unreadable), required("cancelled", &T::cancelled));
};

template <> struct Describe<export_::TrackAuditionRow> {
  using T = export_::TrackAuditionRow;
  static constexpr auto fields =
      std::make_tuple(required("ch", &T::ch), optional("label", &T::label), optional("found", &T::found),
                      optional("mean", &T::mean), required("screened", &T::screened));
};

template <> struct Describe<export_::TrackAuditionProgress> {
  using T = export_::TrackAuditionProgress;
  static constexpr auto fields = std::make_tuple(
      required("group_id", &T::group_id), required("path", &T::path), required("filename", &T::filename),
      required("status", &T::status), required("track", &T::track), required("incumbent", &T::incumbent),
      required("channels", &T::channels), required("model", &T::model), required("table", &T::table));
};

template <> struct Describe<export_::AuditionResult> {
  using T = export_::AuditionResult;
  static constexpr auto fields = std::make_tuple(required("completed", &T::completed),
                                                 required("cancelled", &T::cancelled), required("no_model", &T::no_model));
};

}  // namespace tobrel::json
