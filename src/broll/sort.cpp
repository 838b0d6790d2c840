/*
 * Sorts clips into bins by the likeness of their picture vectors. sort_broll_clips takes one of
 * three routes: carry the bins over when there are no vectors, rebuild them by clustering, or fit
 * waiting clips into the bins that exist. The rebuild goes from centred vectors to a distance
 * matrix, a sequence of merges, a cut chosen by silhouette and names taken from the vocabulary.
 * The mean used for centring is returned in the plan, and an incremental sort that gets it back
 * measures from the same origin. Near-equal scores and distances count as ties and are settled by
 * order, so rounding in the vectors does not decide the result.
 */
#include "broll/sort.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <limits>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "common/build_settings.hpp"
#include "common/score_ties.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"

namespace tobrel::broll {
namespace {

// broll_bin_id puts eight characters after the dash, so a derived id cannot equal this one.
constexpr std::string_view k_other_id = "bin-other";
constexpr double k_unbounded = std::numeric_limits<double>::infinity();

using Wide = std::vector<double>;

// Sums in 64 bits and narrows at the end: (3, 4) has length 5 and becomes (0.6, 0.8). A zero
// vector has no direction and comes back as zeros instead of being divided by 0.
BrollVector unit_vector(const Wide& v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  BrollVector out(v.size());
  if (sum > 0) {
    const double length = std::sqrt(sum);
    for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i] / length);
  } else {
    for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i]);
  }
  return out;
}

// The sum keeps its length: surplus values of v are ignored, and places v lacks gain nothing.
void add_into(Wide& sum, const BrollVector& v) {
  const size_t n = std::min(sum.size(), v.size());
  for (size_t i = 0; i < n; ++i) sum[i] += static_cast<double>(v[i]);
}

void divide(Wide& v, double by) {
  for (double& x : v) x /= by;
}

// Without frames the result is all zeros, of length dims.
Wide mean_frame_vector(const std::vector<BrollVector>& frames, size_t dims) {
  Wide sum(dims, 0.0);
  for (const auto& f : frames) add_into(sum, f);
  if (!frames.empty()) divide(sum, static_cast<double>(frames.size()));
  return sum;
}

BrollVector plain_clip_vector(const ClipVectors& clip, size_t dims) { return unit_vector(mean_frame_vector(clip.frames, dims)); }

// Subtracting the mean over the whole set takes out what the clips have in common, so the
// distances used for grouping reflect how they differ. A mean of another length cuts the result to
// the shorter of the two.
BrollVector centred_clip_vector(const ClipVectors& clip, size_t dims, const BrollVector& mean) {
  Wide v = mean_frame_vector(clip.frames, dims);
  v.resize(std::min(v.size(), mean.size()));
  for (size_t i = 0; i < v.size(); ++i) v[i] -= static_cast<double>(mean[i]);
  return unit_vector(v);
}

// The first clip that has frames sets the length for the whole sort; the constant serves when none
// has.
size_t dimension(const std::vector<ClipVectors>& clips) {
  for (const auto& c : clips)
    if (!c.frames.empty()) return c.frames.front().size();
  return k_broll_vector_values;
}

// Averages over frames, not clips: a clip with ten frames weighs ten times as much as a clip with
// one.
BrollVector global_mean_vector(const std::vector<ClipVectors>& clips, size_t dims) {
  Wide sum(dims, 0.0);
  uint64_t frames = 0;
  for (const auto& c : clips) {
    for (const auto& f : c.frames) add_into(sum, f);
    frames += c.frames.size();
  }
  if (frames > 0) divide(sum, static_cast<double>(frames));
  BrollVector out(dims);
  for (size_t i = 0; i < dims; ++i) out[i] = static_cast<float>(sum[i]);
  return out;
}

// unit_vector of the 64-bit mean of several vectors, over the first vector's length.
BrollVector unit_mean(const std::vector<const BrollVector*>& vectors) {
  if (vectors.empty()) return {};
  Wide sum(vectors.front()->size(), 0.0);
  for (const auto* v : vectors) add_into(sum, *v);
  divide(sum, static_cast<double>(vectors.size()));
  return unit_vector(sum);
}

std::string sentence_case(const std::string& label) {
  if (label.empty()) return label;
  const auto lead = static_cast<unsigned char>(label[0]);
  // The lead byte gives the length of the first UTF-8 character, so a two-byte letter such as é is
  // raised whole; 0xC3 gives 2. The min below guards a label that ends inside a character.
  size_t first = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  first = std::min(first, label.size());
  return text::upper_unicode(std::string_view(label).substr(0, first)) + label.substr(first);
}

bool has_bin(const std::vector<BinIn>& bins, std::string_view id) {
  return std::any_of(bins.begin(), bins.end(), [&](const BinIn& b) { return b.id == id; });
}

SortPlan plan_with(SortMode mode) {
  SortPlan plan;
  plan.mode = mode;
  plan.model_sha = std::string(build::picture_model_sha256());
  return plan;
}

// --- full sort ---------------------------------------------------------------------------------

struct Cluster {
  std::vector<size_t> members;  // indices into the free clips
  // Averaged from the plain vectors, not the centred ones that formed the cluster, because it is
  // compared with the label vectors.
  BrollVector mean_picture;
  // Index into the vocabulary.
  std::optional<size_t> label;
  double label_score = 0;
  // Whether the best raw score reached NAME_FLOOR. A cluster that fails keeps an empty name, and
  // full_sort then sends its clips to Other.
  bool passes = false;
  std::string name;
};

// The first label in vocabulary order whose score is within the tolerance of the highest.
size_t best_label(const std::vector<double>& values) {
  const auto it = scores::first_near_highest(values.begin(), values.end(), [](double x) { return x; },
                                             scores::k_similarity_tolerance);
  return it == values.end() ? 0 : static_cast<size_t>(it - values.begin());
}

// Labels, contrast relabelling of shared labels, and the numbered names.
void name_clusters(std::vector<Cluster>& clusters, const std::vector<VocabularyLabel>& vocabulary) {
  // Without labels the names stay empty, so full_sort puts the free clips in Other.
  if (vocabulary.empty()) return;
  const double floor = static_cast<double>(NAME_FLOOR);
  std::vector<std::vector<double>> label_scores(clusters.size());
  for (size_t c = 0; c < clusters.size(); ++c) {
    for (const auto& l : vocabulary) label_scores[c].push_back(dot64(clusters[c].mean_picture, l.vector));
    clusters[c].label = best_label(label_scores[c]);
    clusters[c].passes = label_scores[c][*clusters[c].label] >= floor;
  }

  struct Snapshot {
    bool passes;
    size_t label;
  };
  // Relabelling reads the first round of labels from this copy. If clusters 0 and 1 share a label
  // and 0 moves to another, 1 must still see 0 as a rival; reading the live labels would make the
  // outcome depend on cluster order.
  std::vector<Snapshot> snapshot;
  for (const auto& c : clusters) snapshot.push_back({c.passes, *c.label});
  for (size_t c = 0; c < clusters.size(); ++c) {
    if (!snapshot[c].passes) continue;
    std::vector<const BrollVector*> others;
    for (size_t o = 0; o < clusters.size(); ++o)
      if (o != c && snapshot[o].passes && snapshot[o].label == snapshot[c].label)
        others.push_back(&clusters[o].mean_picture);
    if (others.empty()) continue;
    const BrollVector others_mean = unit_mean(others);
    // Contrast is how much better a label fits this cluster than it fits the mean of its rivals. A
    // shared label scoring 0.30 here and 0.29 there gives 0.01, while one scoring 0.27 and 0.20
    // gives 0.07 and is chosen, though its own score is lower.
    std::vector<double> contrast;
    for (size_t l = 0; l < vocabulary.size(); ++l)
      contrast.push_back(label_scores[c][l] - dot64(others_mean, vocabulary[l].vector));
    const size_t chosen = best_label(contrast);
    // The contrast winner must still reach the floor by its raw score, or a label that fits nobody
    // well could win by fitting the rivals worse. Otherwise the shared label stays and numbering
    // tells the clusters apart.
    if (label_scores[c][chosen] >= floor) clusters[c].label = chosen;
  }

  std::vector<size_t> passing;
  for (size_t c = 0; c < clusters.size(); ++c) {
    if (!clusters[c].passes) continue;
    // Read after relabelling, so the numbering goes by the score of the final label.
    clusters[c].label_score = label_scores[c][*clusters[c].label];
    passing.push_back(c);
  }
  // Label scores within the tolerance of their band's highest are one score: cluster order.
  scores::sort_by_score_bands(passing.begin(), passing.end(), [&](size_t c) { return clusters[c].label_score; },
                              scores::k_similarity_tolerance, std::less<size_t>());
  // The best-scoring cluster of a label takes the bare name and the next ones count from 2:
  // "Beach", "Beach 2", "Beach 3".
  std::map<size_t, uint64_t> seen;
  for (size_t c : passing) {
    const size_t label = *clusters[c].label;
    const uint64_t count = ++seen[label];
    const std::string name = sentence_case(vocabulary[label].text);
    clusters[c].name = count == 1 ? name : fmt::format("{} {}", name, count);
  }
}

// Groups hold indices into centred, in rising order. Under six clips everything forms one group,
// since the limit of n / 3 clusters in choose_broll_partition would not reach two.
std::vector<std::vector<size_t>> free_clusters(const std::vector<BrollVector>& centred) {
  const size_t n = centred.size();
  if (n == 0) return {};
  std::vector<std::vector<size_t>> groups;
  if (n < 6) {
    groups.emplace_back(n);
    std::iota(groups.back().begin(), groups.back().end(), size_t{0});
    return groups;
  }
  const auto chosen = choose_broll_partition(broll_distance_matrix(centred), n);
  groups.resize(chosen.k);
  for (size_t i = 0; i < n; ++i) groups[chosen.cluster_of[i]].push_back(i);
  return groups;
}

// Keeps clips that the user put in a named bin and clusters the rest from scratch. The mean covers
// the pinned clips too, so pinning a clip does not shift the origin for the others.
SortPlan full_sort(const std::vector<ClipVectors>& clips, const std::vector<AssignIn>& request_clips,
                   const std::vector<BinIn>& request_bins, const std::vector<VocabularyLabel>& vocabulary) {
  SortPlan plan = plan_with(SortMode::full);
  const size_t dims = dimension(clips);
  const BrollVector mean = global_mean_vector(clips, dims);

  std::unordered_map<std::string, std::string> pinned;
  for (const auto& c : request_clips) {
    // A user's choice of Other, or of a bin that is not in the request, does not pin: that clip is
    // clustered again. If a path occurs twice, the last valid choice wins.
    if (c.decided_by != "user" || !c.bin_id) continue;
    const bool named_bin = std::any_of(request_bins.begin(), request_bins.end(),
                                       [&](const BinIn& b) { return b.id == *c.bin_id && !b.other; });
    if (named_bin) pinned.insert_or_assign(c.path, *c.bin_id);
  }

  // Cluster members index free, centred and plain alike, so the three must be filled in the same
  // order.
  std::vector<const ClipVectors*> free;
  for (const auto& c : clips)
    if (!pinned.contains(c.path)) free.push_back(&c);
  std::vector<BrollVector> centred, plain;
  for (const auto* c : free) {
    centred.push_back(centred_clip_vector(*c, dims, mean));
    plain.push_back(plain_clip_vector(*c, dims));
  }

  std::vector<Cluster> clusters;
  for (auto& members : free_clusters(centred)) {
    Cluster cluster;
    cluster.members = std::move(members);
    std::vector<const BrollVector*> pictures;
    for (size_t m : cluster.members) pictures.push_back(&plain[m]);
    cluster.mean_picture = unit_mean(pictures);
    clusters.push_back(std::move(cluster));
  }
  name_clusters(clusters, vocabulary);

  std::unordered_set<std::string> pinned_paths;
  // Pins come from the request, so a pinned clip keeps its bin even if it has no vectors.
  for (const auto& c : request_clips) {
    auto it = pinned.find(c.path);
    if (it == pinned.end()) continue;
    plan.assignments.push_back({c.path, it->second});
    pinned_paths.insert(c.path);
  }
  // Carried bins go in before the clusters so that has_bin can find one with the same id; those
  // left without clips are removed by keep_used_bins at the end.
  for (const auto& b : request_bins)
    if (!b.other) plan.bins.push_back(b);

  bool any_other = false;
  for (const auto& cluster : clusters) {
    // A cluster becomes a bin only with at least three clips and a name. The clips of the others
    // are pooled in Other.
    if (cluster.members.size() >= 3 && !cluster.name.empty()) {
      std::vector<std::string> paths;
      for (size_t m : cluster.members) paths.push_back(free[m]->path);
      // The id depends on the member paths alone, so the same group gets the same id on a later
      // run, whatever its name.
      const std::string id = broll_bin_id(paths);
      // The same members as a carried bin: they go back to it, which keeps its name.
      if (!has_bin(plan.bins, id)) plan.bins.push_back({id, cluster.name, "tobrel", false});
      for (size_t m : cluster.members) plan.assignments.push_back({free[m]->path, id});
    } else {
      for (size_t m : cluster.members) plan.assignments.push_back({free[m]->path, std::string(k_other_id)});
      any_other = any_other || !cluster.members.empty();
    }
  }
  if (any_other) plan.bins.push_back(other_bin());

  plan.bins = keep_used_bins(plan.bins, plan.assignments);
  plan.mean.values = mean;
  plan.placed = plan.assignments.size() - pinned_paths.size();
  plan.k = clusters.size();
  return plan;
}

// --- incremental sort --------------------------------------------------------------------------

struct Reach {
  // Points into request_bins, which outlives the reaches.
  const BinIn* bin;
  BrollVector centre;
  // Distance from the centre to the farthest member.
  double radius = 0;
  size_t size = 0;
  // Greatest distance at which a waiting clip is still accepted. It stays unbounded when no bin
  // has two members to measure a spread from, and then the nearest bin takes the clip at any
  // distance.
  double limit = k_unbounded;
};

// Leaves placed clips where they are and fits only the waiting ones into existing bins. No bin is
// created here except Other.
SortPlan incremental_sort(const std::vector<ClipVectors>& clips, const std::vector<AssignIn>& request_clips,
                          const std::vector<BinIn>& request_bins, const std::vector<float>& previous_mean) {
  SortPlan plan = plan_with(SortMode::incremental);
  const size_t dims = dimension(clips);
  // The previous mean is reused if its length fits, so that new clips are centred on the origin of
  // the earlier sort.
  const BrollVector mean = previous_mean.size() == dims ? previous_mean : global_mean_vector(clips, dims);

  std::vector<SortAssignment> kept;
  std::vector<const std::string*> waiting;
  bool kept_names_other = false;
  for (const auto& c : request_clips) {
    // A clip whose bin still exists stays, whoever decided it. If the bin is gone, a user's clip
    // goes to Other and is not guessed anew, while the remaining clips wait for placement.
    if (c.bin_id && has_bin(request_bins, *c.bin_id)) {
      kept.push_back({c.path, *c.bin_id});
    } else if (c.decided_by == "user" && c.bin_id) {
      kept.push_back({c.path, std::string(k_other_id)});
    } else {
      waiting.push_back(&c.path);
      // Nothing was added to kept on this branch, so kept.back() below must not be read for this
      // clip.
      continue;
    }
    kept_names_other = kept_names_other || kept.back().bin_id == k_other_id;
  }

  std::unordered_map<std::string, BrollVector> centred;
  for (const auto& c : clips) centred.insert_or_assign(c.path, centred_clip_vector(c, dims, mean));

  std::vector<Reach> reaches;
  for (const auto& bin : request_bins) {
    // Other gets no centre. A waiting clip lands there when its nearest bin is too far away or
    // when no bin has a centre.
    if (bin.other) continue;
    std::vector<const BrollVector*> members;
    for (const auto& a : kept)
      if (a.bin_id == bin.id)
        if (auto it = centred.find(a.path); it != centred.end()) members.push_back(&it->second);
    if (members.empty()) continue;
    Reach reach{&bin, unit_mean(members)};
    // Both vectors have unit length, so 1 minus the dot product is the cosine distance; a bin with
    // one member gets a radius of about 0.
    for (const auto* m : members) reach.radius = std::max(reach.radius, 1.0 - dot64(*m, reach.centre));
    reach.size = members.size();
    reaches.push_back(std::move(reach));
  }
  std::vector<double> radii;
  for (const auto& r : reaches)
    if (r.size >= 2) radii.push_back(r.radius);
  if (!radii.empty()) {
    std::sort(radii.begin(), radii.end());
    // The median radius, taking the upper one for an even count, is a minimum limit for each bin,
    // so tight and single-clip bins can still grow. Radii of 0.10, 0.20, 0.30 and 0.40 give 0.30
    // as the common value and limits of 0.30, 0.30, 0.30 and 0.40.
    const double common = radii[radii.size() / 2];
    for (auto& r : reaches) r.limit = std::max(r.radius, common);
  }

  plan.assignments = std::move(kept);
  bool append_other = false;
  // Centres and limits stay fixed during this loop, so where a clip goes does not depend on the
  // order of the waiting clips.
  for (const std::string* path : waiting) {
    auto vector = centred.find(*path);
    // A waiting clip without vectors gets no assignment and is not counted as placed.
    if (vector == centred.end()) continue;
    const Reach* nearest = nullptr;
    double nearest_distance = 0;
    for (const auto& r : reaches) {
      const double d = 1.0 - dot64(vector->second, r.centre);
      // A later record is nearer only by more than the vectors' rounding.
      if (!nearest || scores::clearly_below(d, nearest_distance, scores::k_similarity_tolerance)) {
        nearest = &r;
        nearest_distance = d;
      }
    }
    if (nearest && nearest_distance <= nearest->limit) {
      plan.assignments.push_back({*path, nearest->bin->id});
    } else {
      plan.assignments.push_back({*path, std::string(k_other_id)});
      append_other = append_other || !has_bin(request_bins, k_other_id);
    }
    ++plan.placed;
  }

  plan.bins = request_bins;
  // Other is needed for newly rejected clips or for user clips whose bin has gone, but must not be
  // added twice.
  if (append_other || (kept_names_other && !has_bin(request_bins, k_other_id))) plan.bins.push_back(other_bin());
  plan.bins = keep_used_bins(plan.bins, plan.assignments);
  plan.mean.values = mean;
  return plan;
}

// Without vectors nothing can be compared, so only assignments to bins that still exist carry
// over. The old mean is handed on unchanged for the next sort.
SortPlan pass_through(const std::vector<AssignIn>& request_clips, const std::vector<BinIn>& request_bins,
                      const std::vector<float>& previous_mean) {
  SortPlan plan = plan_with(SortMode::none);
  for (const auto& c : request_clips)
    if (c.bin_id && has_bin(request_bins, *c.bin_id)) plan.assignments.push_back({c.path, *c.bin_id});
  plan.bins = keep_used_bins(request_bins, plan.assignments);
  plan.mean.values = previous_mean;
  return plan;
}

// Union-find root, halving the path on the way.
uint32_t root_of(std::vector<uint32_t>& parent, uint32_t x) {
  while (parent[x] != x) {
    // Points x at its grandparent, which keeps the root and shortens later walks.
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

}  // namespace

// The last field is the flag that keep_used_bins sorts by and that keeps this bin out of pinning
// and centres.
BinIn other_bin() { return {std::string(k_other_id), "Other B-roll", "tobrel", true}; }

// Works over the shorter length, so an empty vector gives 0. The order of the additions is part of
// the contract: dot64_two_by_four repeats it to get identical bits, so the two must change
// together.
double dot64(const BrollVector& a, const BrollVector& b) {
  const size_t n = std::min(a.size(), b.size());
  // Four running sums let the compiler pair the products; the total is still a 64-bit sum.
  double s[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (size_t k = 0; k < 4; ++k) s[k] += static_cast<double>(a[i + k]) * static_cast<double>(b[i + k]);
  // The one to three values left over go to the first sum; for ten values these are indices 8 and
  // 9.
  for (; i < n; ++i) s[0] += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// Takes the paths by value because it sorts them, which makes the id independent of member order.
std::string broll_bin_id(std::vector<std::string> member_paths) {
  std::sort(member_paths.begin(), member_paths.end());
  Sha256 digest;
  for (const auto& p : member_paths) {
    digest.update(p);
    // The zero byte marks where a path ends; without it {"ab", "c"} and {"a", "bc"} would give the
    // same id.
    digest.update(std::string_view("\0", 1));
  }
  return "bin-" + digest.final_hex().substr(0, 8);
}

// Drops bins without assignments and orders the rest by lower-cased name, with Other last. The
// result is a new list, so a caller may assign it over the one it passed in.
std::vector<BinIn> keep_used_bins(const std::vector<BinIn>& bins, const std::vector<SortAssignment>& assignments) {
  std::unordered_set<std::string_view> used;
  for (const auto& a : assignments) used.insert(a.bin_id);
  struct Keyed {
    bool other;
    std::string key;
    const BinIn* bin;
  };
  std::vector<Keyed> kept;
  for (const auto& b : bins)
    if (used.contains(b.id)) kept.push_back({b.other, text::lower_unicode(b.name), &b});
  // Being stable, the sort leaves bins with equal names in the order they came in.
  std::stable_sort(kept.begin(), kept.end(), [](const Keyed& x, const Keyed& y) {
    if (x.other != y.other) return !x.other;
    return x.key < y.key;
  });
  std::vector<BinIn> out;
  out.reserve(kept.size());
  for (const auto& k : kept) out.push_back(*k.bin);
  return out;
}

namespace {

// Columns handled by one call of dot64_two_by_four.
constexpr size_t k_lanes = 4;

#if defined(__x86_64__)
// Asked at run time, because the AVX2 function is built into the program whether or not the
// processor can run it.
bool wide_dots() { return __builtin_cpu_supports("avx2"); }

// Two rows against four others in four-value steps: register k of each sum is dot64's running
// sum s[k], so each result is dot64's bit for bit (the same products added in the same order;
// the avx2 target has no fused multiply-add). Each load of a row serves four sums, each load of
// the others serves both rows.
__attribute__((target("avx2"))) void dot64_two_by_four(const float* const* a, const float* const* b, size_t len,
                                                        double* out) {
  __m256d s00 = _mm256_setzero_pd(), s01 = s00, s02 = s00, s03 = s00;
  __m256d s10 = s00, s11 = s00, s12 = s00, s13 = s00;
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    const __m256d y0 = _mm256_cvtps_pd(_mm_loadu_ps(b[0] + i)), y1 = _mm256_cvtps_pd(_mm_loadu_ps(b[1] + i));
    const __m256d y2 = _mm256_cvtps_pd(_mm_loadu_ps(b[2] + i)), y3 = _mm256_cvtps_pd(_mm_loadu_ps(b[3] + i));
    const __m256d x0 = _mm256_cvtps_pd(_mm_loadu_ps(a[0] + i)), x1 = _mm256_cvtps_pd(_mm_loadu_ps(a[1] + i));
    s00 = _mm256_add_pd(s00, _mm256_mul_pd(x0, y0));
    s01 = _mm256_add_pd(s01, _mm256_mul_pd(x0, y1));
    s02 = _mm256_add_pd(s02, _mm256_mul_pd(x0, y2));
    s03 = _mm256_add_pd(s03, _mm256_mul_pd(x0, y3));
    s10 = _mm256_add_pd(s10, _mm256_mul_pd(x1, y0));
    s11 = _mm256_add_pd(s11, _mm256_mul_pd(x1, y1));
    s12 = _mm256_add_pd(s12, _mm256_mul_pd(x1, y2));
    s13 = _mm256_add_pd(s13, _mm256_mul_pd(x1, y3));
  }
  // Row a[0] against the four columns comes first, then a[1], so out[r * 4 + k] is row r with
  // column k, as two_by_four reads it.
  const __m256d sums[8] = {s00, s01, s02, s03, s10, s11, s12, s13};
  for (size_t k = 0; k < 8; ++k) {
    alignas(32) double s[4];
    _mm256_store_pd(s, sums[k]);
    const float* x = a[k / 4];
    const float* y = b[k % 4];
    // The leftover values join the first sum, as in dot64, and the same grouping of the total
    // follows; another order could change the last bits.
    for (size_t t = i; t < len; ++t) s[0] += static_cast<double>(x[t]) * static_cast<double>(y[t]);
    out[k] = (s[0] + s[1]) + (s[2] + s[3]);
  }
}
#else
bool wide_dots() { return false; }
// Not reached: with wide_dots false the matrix is filled through dot64.
void dot64_two_by_four(const float* const*, const float* const*, size_t, double*) {}
#endif

}  // namespace

// Returns the whole symmetric matrix row by row, both halves filled, because average_linkage and
// mean_silhouettes read complete rows. The tiled path and the simple one give the same values and
// differ only in speed.
std::vector<double> broll_distance_matrix(const std::vector<BrollVector>& centred) {
  const size_t n = centred.size();
  std::vector<double> d(n * n, 0.0);
  // Rounding can push the dot product of two unit vectors slightly above 1; the max keeps such a
  // distance at 0.
  auto put = [&](size_t i, size_t j, double dot) { d[i * n + j] = d[j * n + i] = std::max(1.0 - dot, 0.0); };
  // The AVX2 function takes one length for its six rows, so a mixed set has to go through dot64,
  // which checks each pair.
  const bool same_length = std::all_of(centred.begin(), centred.end(),
                                       [&](const BrollVector& v) { return v.size() == centred.front().size(); });
  if (!same_length || !wide_dots()) {
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i; j < n; ++j) put(i, j, dot64(centred[i], centred[j]));
    return d;
  }
  // Tiles of rows that stay in the cache while every row before them passes over them.
  constexpr size_t k_tile = 64;
  const size_t len = n > 0 ? centred.front().size() : 0;
  // Needs rows i and i + 1 and columns j to j + 3 to exist; the loops below see to that.
  auto two_by_four = [&](size_t i, size_t j) {
    const float* a[2] = {centred[i].data(), centred[i + 1].data()};
    const float* b[k_lanes] = {centred[j].data(), centred[j + 1].data(), centred[j + 2].data(), centred[j + 3].data()};
    double dots[2 * k_lanes];
    dot64_two_by_four(a, b, len, dots);
    for (size_t r = 0; r < 2; ++r)
      for (size_t k = 0; k < k_lanes; ++k) put(i + r, j + k, dots[r * k_lanes + k]);
  };
  for (size_t j0 = 0; j0 < n; j0 += k_tile) {
    const size_t j1 = std::min(n, j0 + k_tile);
    // The tile size is even, so a pair of rows never straddles the start of a tile. For the tile
    // at 64 and i = 64, the diagonal of 64 goes first, then rows 64 and 65 both take the columns
    // from 65 on, which includes the diagonal of 65.
    for (size_t i = 0; i < j1; i += 2) {
      // Rows i and i + 1 share the tile's columns from i + 1 on; row i's own diagonal goes first.
      // A last single row (i + 1 == j1) has only its diagonal left in the tile.
      if (i >= j0) put(i, i, dot64(centred[i], centred[i]));
      if (i + 1 >= j1) continue;
      size_t j = std::max(i + 1, j0);
      for (; j + k_lanes <= j1; j += k_lanes) two_by_four(i, j);
      for (; j < j1; ++j)
        for (size_t r = 0; r < 2; ++r) put(i + r, j, dot64(centred[i + r], centred[j]));
    }
  }
  return d;
}

// Takes the matrix by value because merging overwrites it. In each merge the lower index i
// survives and j is retired, so a cluster is known by its lowest member.
std::vector<ClusterMerge> average_linkage(std::vector<double> d, size_t n) {
  // Each active row keeps a bound no larger than its distances to later active columns and,
  // unless stale, the first column at it, so a merge costs one pass over the rows instead of one
  // over every pair; the winner is the pair a full row-major scan would pick (the first within
  // the tolerance of the smallest distance). A row whose
  // nearest column moved away is marked stale and rescanned only when its bound is the smallest.
  std::vector<size_t> size(n, 1);
  std::vector<char> active(n, 1), stale(n, 0);
  std::vector<double> row_min(n, k_unbounded);
  // The value n means that the row has no later active column.
  std::vector<size_t> row_arg(n, n);
  // Makes the row's bound exact again. The strict comparison keeps the first of several equal
  // columns.
  auto rescan = [&](size_t r) {
    row_min[r] = k_unbounded;
    row_arg[r] = n;
    stale[r] = 0;
    const double* row = &d[r * n];
    for (size_t c = r + 1; c < n; ++c)
      if (active[c] && (row_arg[r] == n || row[c] < row_min[r])) {
        row_min[r] = row[c];
        row_arg[r] = c;
      }
  };
  for (size_t r = 0; r < n; ++r) rescan(r);

  std::vector<ClusterMerge> merges;
  merges.reserve(n > 0 ? n - 1 : 0);
  for (size_t step = 0; step + 1 < n; ++step) {
    size_t i = n;
    // Stops when the row with the smallest bound is not stale. That bound is then a real distance,
    // and since no bound lies above its row's true minimum, it is the smallest of the matrix. Each
    // rescan clears one stale mark, so the loop ends.
    for (;;) {
      i = n;
      for (size_t r = 0; r < n; ++r)
        if (active[r] && (stale[r] || row_arg[r] != n) && (i == n || row_min[r] < row_min[i])) i = r;
      if (i == n || !stale[i]) break;
      rescan(i);
    }
    if (i == n) break;
    // Distances within the tolerance of the smallest are one distance (the vectors' last bits
    // tell them apart): the first such pair in row-major order merges. Rows before i hold
    // bounds above the smallest, but perhaps within the tolerance of it.
    const double reach = row_min[i] + scores::k_similarity_tolerance;
    // An earlier row within reach beats row i although its distance is slightly larger. A stale
    // bound is too weak to decide that, so the row is rescanned and tested again.
    for (size_t r = 0; r < i; ++r) {
      if (!active[r] || (!stale[r] && row_arg[r] == n) || row_min[r] > reach) continue;
      if (stale[r]) rescan(r);
      if (row_arg[r] != n && row_min[r] <= reach) {
        i = r;
        break;
      }
    }
    size_t j = row_arg[i];
    // Columns before the nearest one are farther away but may be within reach, and then the first
    // of them is taken.
    for (size_t c = i + 1; c < row_arg[i]; ++c)
      if (active[c] && d[i * n + c] <= reach) {
        j = c;
        break;
      }
    merges.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j), d[i * n + j]});

    // Weighting by size makes the new distance the mean over all pairs of members: for sizes 2 and
    // 1 with distances 0.3 and 0.6 it is (0.6 + 0.6) / 3 = 0.4.
    const double si = static_cast<double>(size[i]), sj = static_cast<double>(size[j]);
    // Row and column j keep their old values from here on, so every scan has to test active first.
    active[j] = 0;
    double* row_i = &d[i * n];
    const double* row_j = &d[j * n];
    for (size_t x = 0; x < n; ++x) {
      if (!active[x] || x == i) continue;
      const double v = (row_i[x] * si + row_j[x] * sj) / (si + sj);
      row_i[x] = d[x * n + i] = v;
    }
    size[i] += size[j];

    // Nearly every value of row i has changed, so it is rebuilt at once. Rows before i hold column
    // i among their later columns and are adjusted below; rows after i do not.
    rescan(i);
    for (size_t x = 0; x < i; ++x) {
      if (!active[x]) continue;
      const double v = row_i[x];
      if (v < row_min[x]) {
        // Below the bound: column i is now the row's one nearest.
        row_min[x] = v;
        row_arg[x] = i;
        // The new value is below a bound that no other column undercuts, so the row is exact again
        // even if it was stale.
        stale[x] = 0;
      } else if (stale[x]) {
        continue;
      } else if (row_arg[x] == j || (row_arg[x] == i && !(v <= row_min[x]))) {
        // The nearest column was retired or moved away. The old bound is still not too large, so
        // the rescan can wait until the row matters.
        stale[x] = 1;
      } else if (v == row_min[x] && i < row_arg[x]) {
        // On an equal distance the earlier column becomes the nearest, as a full scan would have
        // it.
        row_arg[x] = i;
      }
    }
    // Rows between i and j lose column j but do not hold column i. Rows after j hold neither, so
    // they need no change.
    for (size_t x = i + 1; x < j; ++x)
      if (active[x] && !stale[x] && row_arg[x] == j) stale[x] = 1;
  }
  return merges;
}

// Replays the first n - k merges, since each joins two clusters into one: 10 clips and k = 3 take
// 7 merges. With k at or above n every clip stays alone.
std::vector<uint32_t> partition_after_merges(size_t n, const std::vector<ClusterMerge>& merges, size_t k) {
  std::vector<uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  const size_t apply = n > k ? std::min(n - k, merges.size()) : 0;
  for (size_t m = 0; m < apply; ++m) {
    const uint32_t ri = root_of(parent, merges[m].into), rj = root_of(parent, merges[m].from);
    if (ri != rj) parent[rj] = ri;
  }
  // Clusters are numbered by first appearance, so the numbers run from 0 without gaps: roots 0, 1,
  // 0, 3 become 0, 1, 0, 2.
  std::vector<uint32_t> number(n, UINT32_MAX), cluster_of(n);
  uint32_t next = 0;
  for (size_t x = 0; x < n; ++x) {
    const uint32_t r = root_of(parent, static_cast<uint32_t>(x));
    if (number[r] == UINT32_MAX) number[r] = next++;
    cluster_of[x] = number[r];
  }
  return cluster_of;
}

namespace {

// The mean silhouette of several partitions in one pass over the distances: every row is read
// once and its values added into each partition's cluster sums, in the same order as for one.
std::vector<double> mean_silhouettes(const std::vector<double>& d, size_t n,
                                     const std::vector<std::vector<uint32_t>>& partitions) {
  const size_t p_count = partitions.size();
  std::vector<double> totals(p_count, 0.0);
  if (n == 0 || p_count == 0) return totals;
  // Each partition's clusters own a run of one shared array of sums.
  std::vector<size_t> first(p_count + 1, 0), sizes;
  // Partitions with 2 and 3 clusters give first = {0, 2, 5}: sums 0 and 1 belong to the one, 2 to
  // 4 to the other.
  for (size_t p = 0; p < p_count; ++p) {
    const size_t clusters = *std::max_element(partitions[p].begin(), partitions[p].end()) + 1;
    first[p + 1] = first[p] + clusters;
  }
  sizes.assign(first.back(), 0);
  std::vector<uint32_t> slot(n * p_count);  // slot[x * p_count + p]: x's sum in partition p
  for (size_t x = 0; x < n; ++x)
    for (size_t p = 0; p < p_count; ++p) {
      slot[x * p_count + p] = static_cast<uint32_t>(first[p] + partitions[p][x]);
      ++sizes[slot[x * p_count + p]];
    }
  std::vector<double> sums(first.back());
  for (size_t i = 0; i < n; ++i) {
    std::fill(sums.begin(), sums.end(), 0.0);
    const double* row = &d[i * n];
    for (size_t x = 0; x < n; ++x) {
      // A clip's distance to itself is left out, which is why its own cluster is divided by size -
      // 1 below.
      if (x == i) continue;
      const uint32_t* to = &slot[x * p_count];
      for (size_t p = 0; p < p_count; ++p) sums[to[p]] += row[x];
    }
    for (size_t p = 0; p < p_count; ++p) {
      // With a single cluster there is no other to compare with, so the partition's total stays 0.
      if (first[p + 1] - first[p] < 2) continue;
      const size_t own = slot[i * p_count + p];
      // A clip alone in its cluster adds 0 but still counts in the division by n, which lowers the
      // mean of partitions with many single clips.
      if (sizes[own] < 2) continue;
      // Here a is the mean distance to the clip's own cluster and b the smallest mean distance to
      // another one. With a = 0.2 and b = 0.5 the clip adds 0.3 / 0.5 = 0.6; a negative value
      // means another cluster is nearer.
      const double a = sums[own] / static_cast<double>(sizes[own] - 1);
      double b = k_unbounded;
      for (size_t c = first[p]; c < first[p + 1]; ++c)
        if (c != own && sizes[c] > 0) b = std::min(b, sums[c] / static_cast<double>(sizes[c]));
      const double larger = std::max(a, b);
      // If both means are 0 the clips coincide, and the test avoids dividing 0 by 0.
      if (larger > 0 && std::isfinite(b)) totals[p] += (b - a) / larger;
    }
  }
  for (double& t : totals) t /= static_cast<double>(n);
  return totals;
}

}  // namespace

double mean_silhouette(const std::vector<double>& d, size_t n, const std::vector<uint32_t>& cluster_of) {
  return mean_silhouettes(d, n, {cluster_of}).front();
}

ChosenPartition choose_broll_partition(const std::vector<double>& d, size_t n) {
  const auto merges = average_linkage(d, n);
  // Allows at most one cluster per three clips: 20 clips permit up to 6. Both configured limits
  // are capped by this number.
  const size_t m = n >= 1 ? std::min(n / 3, n - 1) : 0;
  const size_t kmax = std::min(m, k_max_clusters), kmin = std::min(m, k_min_clusters);
  std::vector<std::vector<uint32_t>> partitions;
  // The linkage runs once, and each k cuts the same merge sequence at another point, so a
  // partition with more clusters is a refinement of one with fewer.
  for (size_t k = kmin; k <= kmax; ++k) partitions.push_back(partition_after_merges(n, merges, k));
  const auto silhouettes = mean_silhouettes(d, n, partitions);
  ChosenPartition chosen;
  // The scores of the rejected counts are returned as well, next to the k they belong to.
  for (size_t p = 0; p < partitions.size(); ++p) chosen.tried.push_back({kmin + p, silhouettes[p]});
  // Silhouettes within the tolerance of the best are one score: the smaller k.
  const auto best = scores::first_near_highest(silhouettes.begin(), silhouettes.end(), [](double x) { return x; },
                                               scores::k_similarity_tolerance);
  if (best != silhouettes.end())
    chosen.cluster_of = std::move(partitions[static_cast<size_t>(best - silhouettes.begin())]);
  // Counts the clusters from the numbering itself, so free_clusters can use k as the size of its
  // list of groups.
  if (!chosen.cluster_of.empty())
    chosen.k = *std::max_element(chosen.cluster_of.begin(), chosen.cluster_of.end()) + 1;
  return chosen;
}

SortPlan sort_broll_clips(const std::vector<ClipVectors>& clips, const std::vector<AssignIn>& request_clips,
                          const std::vector<BinIn>& request_bins, const std::vector<float>& previous_mean,
                          const std::vector<VocabularyLabel>& vocabulary, bool full) {
  // This test comes first, so without vectors even a full sort leaves the bins as they were
  // instead of rebuilding them from nothing.
  if (clips.empty()) return pass_through(request_clips, request_bins, previous_mean);
  // The previous mean is not passed on: a full sort computes its own, and that becomes the origin
  // for later incremental sorts.
  if (full) return full_sort(clips, request_clips, request_bins, vocabulary);
  return incremental_sort(clips, request_clips, request_bins, previous_mean);
}

}  // namespace tobrel::broll
