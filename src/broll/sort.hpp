#pragma once
// Bins for a project's B-roll from picture vectors. A first (full) sort clusters the clips that
// the user has not pinned and names each cluster of three or more after the production label
// nearest its mean picture; later (incremental) sorts keep every decision and put each new clip
// in the nearest bin within that bin's reach. Pure computation: no file, no process, no failure.
//
// Arithmetic: every 32-bit value is widened to 64 bits; dot products run over the shorter of
// the two lengths; stored vectors are narrowed back to 32 bits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "broll/vector_cache.hpp"
#include "common/result.hpp"

namespace tobrel::broll {

// A cluster's label names it only when its score reaches this 32-bit value.
inline constexpr float NAME_FLOOR = 0.70f;
// Most clusters a full sort tries.
inline constexpr size_t k_max_clusters = 24;
inline constexpr size_t k_min_clusters = 4;
inline constexpr uint32_t k_sort_recipe = 1;

// A bin of the project, as the request carries it and the plan answers it.
struct BinIn {
  std::string id;
  std::string name;
  std::string named_by;  // "tobrel" or "user"
  bool other = false;    // the catch-all bin
  bool operator==(const BinIn&) const = default;
};

// One clip of the request and the decision the project holds for it.
struct AssignIn {
  std::string path;
  std::optional<std::string> bin_id;
  std::string decided_by;  // "tobrel" or "user"
};

struct SortAssignment {
  std::string path;
  std::string bin_id;
  bool operator==(const SortAssignment&) const = default;
};

struct VocabularyLabel {
  std::string text;
  BrollVector vector;
};

// A clip whose vector file holds at least one frame vector.
struct ClipVectors {
  std::string path;
  std::vector<BrollVector> frames;
};

enum class SortMode { full, incremental, none };

// 32-bit values written as the shortest text that reads back to them, a value that is not finite
// as null.
struct F32Values {
  std::vector<float> values;
};

struct SortPlan {
  std::vector<BinIn> bins;
  std::vector<SortAssignment> assignments;
  F32Values mean;
  SortMode mode = SortMode::none;
  uint64_t placed = 0;
  std::vector<std::string> missing;  // filled by the command
  std::string model_sha;
  uint32_t recipe = k_sort_recipe;
  uint64_t k = 0;
};

// What the page sends: the clips to sort with their decisions, the project's bins, the mean
// picture of the last full sort, and when that sort ran ("" before the first).
struct SortRequest {
  std::vector<AssignIn> clips;
  std::vector<BinIn> bins;
  std::vector<float> mean;
  std::string sorted_at;
};

BinIn other_bin();

SortPlan sort_broll_clips(const std::vector<ClipVectors>& clips, const std::vector<AssignIn>& request_clips,
                          const std::vector<BinIn>& request_bins, const std::vector<float>& previous_mean,
                          const std::vector<VocabularyLabel>& vocabulary, bool full);

// The command's work: each clip's vectors from the cache (a clip without them is listed as
// missing), the vocabulary vectors for a full sort, then the sort. Fails only with the sorter's
// sentence, when the vocabulary had to be embedded.
Result<SortPlan> sort_broll(const SortRequest& request);

// The bins some assignment uses, named bins before the catch-all, each group by the lower-case
// form of the name (stable).
std::vector<BinIn> keep_used_bins(const std::vector<BinIn>& bins, const std::vector<SortAssignment>& assignments);

// "bin-" and the first four bytes of the SHA-256 of the paths sorted bytewise, each followed by
// a zero byte: the same members give the same id in any order.
std::string broll_bin_id(std::vector<std::string> member_paths);

// The 64-bit dot product of two 32-bit vectors over their common length.
double dot64(const BrollVector& a, const BrollVector& b);

// The clustering of a full sort, step by step (the sort and its reference checks use them).
// Distances are an n by n row-major matrix.
struct ClusterMerge {
  uint32_t into = 0;  // i: keeps its index
  uint32_t from = 0;  // j > i: becomes inactive
  double distance = 0;
};
std::vector<double> broll_distance_matrix(const std::vector<BrollVector>& centred);
// Average linkage; each merge joins the first pair, in row-major order, at the smallest distance.
std::vector<ClusterMerge> average_linkage(std::vector<double> working, size_t n);
// Cluster numbers after the first n - k merges, numbered in the order of their lowest member.
std::vector<uint32_t> partition_after_merges(size_t n, const std::vector<ClusterMerge>& merges, size_t k);
// Mean silhouette over the free clips; 0 with fewer than two clusters.
double mean_silhouette(const std::vector<double>& distances, size_t n, const std::vector<uint32_t>& cluster_of);

struct TriedPartition {
  size_t k = 0;
  double score = 0;
};
struct ChosenPartition {
  std::vector<uint32_t> cluster_of;
  size_t k = 0;
  std::vector<TriedPartition> tried;
};
// For n of 6 or more: k from min(n/3, n-1, 4) to min(n/3, n-1, 24), the first best score kept.
ChosenPartition choose_broll_partition(const std::vector<double>& distances, size_t n);

}  // namespace tobrel::broll
