#pragma once
// The sync engine's small exact operations: lane-pair keys, lane-relative offsets, the
// file_offsets builder, the orderings that make its passes deterministic, and lookups over the
// group's media-file records. None of them fails: lookups answer absent, 0 or false.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/score_ties.hpp"
#include "records/file_metadata.hpp"
#include "records/file_start.hpp"
#include "records/sync_result.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::sync {

using media::FileMetadata;

// Where the engine put one file.
struct SyncPlacement {
  std::optional<std::string> anchor;
  double offset_secs = 0.0;
  double ncc = 0.0;
  bool fallback = false;
  OffsetOrigin origin = OffsetOrigin::unknown;
};

using Placements = std::map<std::string, SyncPlacement>;
using LaneOffsets = std::map<std::string, double>;
using LaneVerdicts = std::map<std::string, SyncVerification>;

// The frame rate of a file, for measuring in frames; the default rate's when it has none.
inline double rate_of(const FileMetadata& f) { return f.frame_rate.value_or(timebase::k_default_rate_figure); }

// "{smaller}::{larger}" (byte order, then shorter first): the same for (a, b) and (b, a).
std::string lane_pair_key(const std::string& a, const std::string& b);

// What lane_relative_offset adds for a file placed by timecode on `lane`: the measured correction
// of the lane's pair with the reference lane less the lane's offset; none when the lane has no offset.
std::optional<double> lane_timecode_shift(const std::string& lane, const LaneOffsets& lane_offsets,
                                          const LaneVerdicts& lane_verdicts, const std::string& reference_lane_id);

// A file's offset corrected for the lane it hangs on.
double lane_relative_offset(const std::string& path, const Placements& placements, const LaneOffsets& lane_offsets,
                            const std::vector<FileMetadata>& files, const LaneVerdicts& lane_verdicts,
                            const std::string& reference_lane_id);

std::optional<double> start_tc_secs_if_usable(const FileMetadata& f, timebase::Rate label_rate);
// Stable: files with usable start timecode first, ascending; the rest keep their order.
void sort_files_by_start_tc(std::vector<FileMetadata>& files, timebase::Rate label_rate);
void extend_path_set(std::set<std::string>& set, const std::vector<std::string>& paths);

// One SyncFileOffset per file, in the order of files.
std::vector<SyncFileOffset> build_file_offsets(const std::vector<FileMetadata>& files,
                                               const std::vector<SyncRefusal>& refusals,
                                               const Placements& placements, const LaneOffsets& lane_offsets,
                                               const LaneVerdicts& lane_verdicts, const std::string& reference_lane_id,
                                               const std::map<std::string, double>& drift);
double placement_confidence(const std::string& path, const Placements& placements);

// Pass 5 items: positioned (an index into names and a number) before named (two texts).
struct LanePairItem {
  std::optional<std::pair<size_t, double>> positioned;
  std::string first, second;
};
bool lane_pair_item_order(const LanePairItem& a, const LanePairItem& b, const std::vector<std::string>& names);

// Pass 2 edges: higher score first, then by the unordered pair of endpoints.
struct MstEdge {
  std::string a, b;
  double score = 0.0;
};
bool mst_endpoint_order(const MstEdge& x, const MstEdge& y);
// Kruskal's order of the edges (each seen through `key`): scores within the correlation tolerance
// of the highest of their band are one score, so an edge's place does not hang on a transform's
// last bits; within a band, the endpoint order.
template <class It, class Key>
void order_mst_edges(It first, It last, Key&& key) {
  scores::sort_by_score_bands(
      first, last, [&](const auto& e) { return key(e).score; }, scores::k_correlation_tolerance,
      [&](const auto& x, const auto& y) { return mst_endpoint_order(key(x), key(y)); });
}

// Where a file starts on the day clock (timebase::media_start_of), a sound file's label counted
// at `label_rate`, the group's (media::group_label_rate). None without a label.
std::optional<double> timecode_start_secs(const FileMetadata& f, timebase::Rate label_rate);
bool any_file_has_timecode(const std::vector<FileMetadata>& files, timebase::Rate label_rate);
std::vector<std::tuple<const FileMetadata*, double, double>> timecode_spans(const std::vector<FileMetadata>& files,
                                                                           timebase::Rate label_rate);

const FileMetadata* find_file_by_path(const std::string& path, const std::vector<FileMetadata>& files);
double duration_of_path(const std::string& path, const std::vector<FileMetadata>& files);
std::optional<std::string> lane_id_of_path(const std::string& path, const std::vector<FileMetadata>& files);
// The file's lane_id, or "file:{path}".
std::string lane_key_of(const FileMetadata& f);
double lane_offset_of(const FileMetadata& f, const LaneOffsets& lane_offsets);
bool lane_pair_measured_by_timecode(const std::string& a, const std::string& b, const LaneVerdicts& verdicts);
// The pair's verdict places the lane: verified, tc_disagrees or phat_placed.
bool lane_pair_trusted(const std::string& a, const std::string& b, const LaneVerdicts& verdicts);

bool same_parent_folder(const std::string& a, const std::string& b);
size_t common_prefix_chars(std::string_view a, std::string_view b);
// Two files that look like one recorder's rolls: the same folder, or file names sharing at
// least 3 leading characters.
bool look_like_one_recorder(const FileMetadata& a, const FileMetadata& b);
// The list without the records (by identity, not equal copies) that other holds.
std::vector<const FileMetadata*> remove_listed(const std::vector<const FileMetadata*>& list,
                                               const std::vector<const FileMetadata*>& other);

}  // namespace tobrel::sync
