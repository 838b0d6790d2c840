#pragma once
// Listening at a soundbite's edges: whether the transcript's word times cut a word, with every
// verdict cached per bite and logged for the string-out's reports.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "align/edge_callers.hpp"
#include "align/align.hpp"
#include "export/records/export_records.hpp"

namespace tobrel::align {

// A bite by its group and its edges in whole milliseconds.
struct EdgeKey {
  std::string group_id;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  auto operator<=>(const EdgeKey&) const = default;
};
EdgeKey edge_key(std::string_view group_id, double start, double end);

struct TimedScore {
  double start = 0;
  double end = 0;
  double score = 0;
};

// Roll time, seconds.
struct EdgeEvidence {
  std::optional<double> vad_onset;
  std::optional<TimedScore> start_word;
  std::optional<TimedScore> end_word;
  std::optional<double> inside_score;
  std::optional<std::pair<double, double>> after;  // (median score, where the first word starts)
};

enum class EdgeKind : int {
  confirmed = 0,
  start_later = 1,
  start_earlier = 2,
  end_later = 3,
  disagreement = 4,
  words_after_end = 5,
  not_measured = 6,
};

struct EdgeVerdict {
  EdgeKind kind = EdgeKind::not_measured;
  double time = 0;
  double extra = 0;
  bool operator==(const EdgeVerdict&) const = default;
};

struct EdgeLogRecord {
  EdgeKind kind = EdgeKind::confirmed;
  double time = 0;
  double extra = 0;
  std::string subject_name;  // "Unnamed" for an empty name
  std::string group_id;
  double requested_start = 0;
  double requested_end = 0;
  double result_start = 0;
  double result_end = 0;
  int caller_tag = 0;
};

// The listening caches of the export, one record behind one lock.
struct EdgeCheckState {
  std::map<EdgeKey, EdgeVerdict> verdicts;
  std::map<EdgeKey, std::pair<EdgeEvidence, double>> evidence;  // with the roll's offset
  std::vector<EdgeLogRecord> log;
  uint64_t measured = 0;
  uint64_t not_measured_no_models = 0;
  std::optional<bool> models_ready_seen;
};
std::mutex& edge_check_mutex();
EdgeCheckState& edge_check_state();  // with edge_check_mutex held

// An export run starts afresh: every cache, the log and the counts, with the readiness it saw.
void clear_edge_checks_for_export(bool models_ready);
// A hero audition forgets the verdicts only when the models' readiness changed since last seen.
void note_edge_readiness_for_audition(bool models_ready);

// While alive, measurements on this thread move edges but log and count nothing.
class AuditionDepth {
 public:
  AuditionDepth();
  ~AuditionDepth();
  AuditionDepth(const AuditionDepth&) = delete;
  AuditionDepth& operator=(const AuditionDepth&) = delete;
  static int current();
};

// The roll a group's transcript was made from, around a span of the group timeline.
struct TranscribedRoll {
  std::string path;
  ChannelMode mode = ChannelMode::stream;
  unsigned channel = 0;
  double start = 0;  // where the roll starts on the group timeline
  int media_kind = 0;  // media::MediaClass of the file
};
using RollFinder = std::function<std::optional<TranscribedRoll>(const export_::ExportGroup& group, double from,
                                                                double to)>;

// Not blank, not an annotation, and not ASCII punctuation alone.
bool has_speakable_text(std::string_view text);

// The verdict the evidence gives for edges a and b (roll time).
EdgeVerdict decide_edge_verdict(const EdgeEvidence& evidence, double a, double b);

double median_of(std::vector<double> values);

// (start, end) on the group timeline, moved where the listening says the words are.
std::pair<double, double> measure_edge_evidence(const export_::ExportGroup& group, const RollFinder& find_roll,
                                                int caller_tag, double start, double end);

}  // namespace tobrel::align
