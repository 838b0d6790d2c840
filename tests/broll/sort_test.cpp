/*
 * Tests the sorting of clips into bins and the clustering steps beneath it. cases() builds rows of
 * input and expected plan, and one test feeds each row to sort_broll_clips. A full sort groups the
 * free clips by similarity and names a group after its best label or sends it to Other; an
 * incremental sort places clips in the bins that exist, or in Other. The remaining tests take the
 * parts one at a time: the mean, bin ids, bin order, the numbers of clusters tried, the distance
 * matrix and the order of merges when distances tie.
 */
#include "broll/sort.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>

#include "common/last_bits.hpp"
#include "common/score_ties.hpp"

namespace tobrel::broll {
namespace {

constexpr size_t k_dims = 8;

// A unit vector from a few (axis, weight) terms in eight dimensions.
BrollVector v(std::initializer_list<std::pair<size_t, double>> terms) {
  std::vector<double> w(k_dims, 0.0);
  // Weights on the same axis add up. Axes must stay below k_dims and at least one weight must
  // remain, since an all-zero sum would divide by 0. {{0, 0.6}, {4, 0.8}} already has length 1, so
  // it scores 0.6 against a label on axis 0.
  for (auto [axis, weight] : terms) w[axis] += weight;
  double sum = 0;
  for (double x : w) sum += x * x;
  BrollVector out;
  for (double x : w) out.push_back(static_cast<float>(x / std::sqrt(sum)));
  return out;
}

// The labels lie on axes 0 to 3, so a weight on axes 4 to 7 scores nothing on any label. The cases
// use those axes to weaken a match or to set clips apart.
const std::vector<VocabularyLabel> k_vocabulary = {
    {"aerial of a city", v({{0, 1}})},
    {"dog", v({{1, 1}})},
    {"3D printer", v({{2, 1}})},
    {"cat", v({{3, 1}})},
};

// One call of sort_broll_clips and the plan it must return. Bins and assignments are compared as
// ordered lists, so their order is part of the expectation.
struct SortCase {
  const char* name;
  std::vector<ClipVectors> clips;
  std::vector<AssignIn> request;
  std::vector<BinIn> bins;
  // The stored mean handed to the sort. Rows that fill it expect the same values back in the plan.
  std::vector<float> mean;
  bool full;
  std::vector<VocabularyLabel> vocabulary;
  SortMode mode;
  std::vector<BinIn> expected_bins;
  std::vector<SortAssignment> expected_assignments;
  // Counts the clips this sort found a place for. A clip that keeps its bin, or one without
  // vectors, isn't counted.
  uint64_t placed;
  // The number of clusters a full sort chose; 0 when nothing was clustered.
  uint64_t k;
};

ClipVectors clip(const std::string& path, BrollVector frame) { return {path, {std::move(frame)}}; }
AssignIn waiting(const std::string& path) { return {path, std::nullopt, "tobrel"}; }
AssignIn in_bin(const std::string& path, const std::string& bin, const char* by = "tobrel") { return {path, bin, by}; }
// The id comes from the member paths, so the expected bin needs no literal id.
BinIn made(std::vector<std::string> paths, const std::string& name) { return {broll_bin_id(std::move(paths)), name, "tobrel", false}; }
BinIn user_bin(const std::string& id, const std::string& name) { return {id, name, "user", false}; }

std::vector<SortAssignment> all_to(const std::vector<std::string>& paths, const std::string& bin) {
  std::vector<SortAssignment> out;
  for (const auto& p : paths) out.push_back({p, bin});
  return out;
}
// Appends the lists in argument order. Assignments come back in the order of the request, so the
// lists must be joined in that order too.
template <class... More>
std::vector<SortAssignment> join(std::vector<SortAssignment> a, const More&... more) {
  (a.insert(a.end(), more.begin(), more.end()), ...);
  return a;
}

// The small part on an unlabelled axis lowers the score against the label only to about 0.9988,
// far above the naming floor.
const BrollVector near_city = v({{0, 1}, {5, 0.05}});
const BrollVector near_dog = v({{1, 1}, {6, 0.05}});
const std::vector<std::string> five = {"/m/1.mov", "/m/2.mov", "/m/3.mov", "/m/4.mov", "/m/5.mov"};
const std::vector<std::string> dog_a = {"/d/a1.mov", "/d/a2.mov", "/d/a3.mov"};
const std::vector<std::string> dog_b = {"/d/b1.mov", "/d/b2.mov", "/d/b3.mov"};

// All these clips share one frame, so the distances among them are practically 0 and they belong
// to one cluster.
std::vector<ClipVectors> clips_at(const std::vector<std::string>& paths, const BrollVector& frame) {
  std::vector<ClipVectors> out;
  for (const auto& p : paths) out.push_back(clip(p, frame));
  return out;
}
template <class... More>
std::vector<ClipVectors> both(std::vector<ClipVectors> a, const More&... more) {
  (a.insert(a.end(), more.begin(), more.end()), ...);
  return a;
}
std::vector<AssignIn> all_waiting(const std::vector<ClipVectors>& clips) {
  std::vector<AssignIn> out;
  for (const auto& c : clips) out.push_back(waiting(c.path));
  return out;
}

std::vector<SortCase> cases() {
  std::vector<SortCase> out;
  const auto five_city = clips_at(five, near_city);
  // The bin's name is the label with its first letter in upper case, and its id is computed from
  // all five paths.
  out.push_back({"five free clips form one named bin", five_city, all_waiting(five_city), {}, {}, true, k_vocabulary,
                 SortMode::full, {made(five, "Aerial of a city")}, all_to(five, broll_bin_id(five)), 5, 1});
  // The label scores 0.6, under the floor of 0.7. The five still count as one cluster, but all of
  // them go to Other.
  const auto five_weak = clips_at(five, v({{0, 0.6}, {4, 0.8}}));
  out.push_back({"five free clips whose label scores under the floor", five_weak, all_waiting(five_weak), {}, {}, true,
                 k_vocabulary, SortMode::full, {other_bin()}, all_to(five, "bin-other"), 5, 1});
  out.push_back({"an empty vocabulary names nothing", five_city, all_waiting(five_city), {}, {}, true, {}, SortMode::full,
                 {other_bin()}, all_to(five, "bin-other"), 5, 1});
  // The floor is the 32-bit 0.7 (0.699999988...), compared with the 64-bit score.
  const auto five_axis = clips_at(five, v({{0, 1}}));
  // These labels hold a single value and the clips are exactly 1 on that axis, so the score is the
  // label's value without rounding. That puts one case on the floor and the other one float below
  // it.
  BrollVector at_floor(k_dims, 0.0f), under_floor(k_dims, 0.0f);
  at_floor[0] = NAME_FLOOR;
  under_floor[0] = std::nextafter(NAME_FLOOR, 0.0f);
  out.push_back({"a label scoring exactly the floor names the cluster", five_axis, all_waiting(five_axis), {}, {}, true,
                 {{"dog", at_floor}}, SortMode::full, {made(five, "Dog")}, all_to(five, broll_bin_id(five)), 5, 1});
  out.push_back({"a label just under the floor does not", five_axis, all_waiting(five_axis), {}, {}, true,
                 {{"dog", under_floor}}, SortMode::full, {other_bin()}, all_to(five, "bin-other"), 5, 1});
  const auto two_city = clips_at({"/m/1.mov", "/m/2.mov"}, near_city);
  // The label scores about 0.9988 here too, so it is the size of the cluster that sends it to
  // Other. Three clips are enough, as a case further down shows.
  out.push_back({"two free clips always go to Other", two_city, all_waiting(two_city), {}, {}, true, k_vocabulary,
                 SortMode::full, {other_bin()}, all_to({"/m/1.mov", "/m/2.mov"}, "bin-other"), 2, 1});

  const std::vector<std::string> four = {"/c/1.mov", "/c/2.mov", "/c/3.mov", "/c/4.mov"};
  const std::vector<std::string> pair = {"/p/1.mov", "/p/2.mov"};
  std::vector<ClipVectors> four_two;
  // The growing weight on axis 5 makes the four clips differ a little while they stay far closer
  // to each other than to the pair on axis 1.
  for (size_t i = 0; i < 4; ++i) four_two.push_back(clip(four[i], v({{0, 1}, {5, 0.01 * double(i + 1)}})));
  for (size_t i = 0; i < 2; ++i) four_two.push_back(clip(pair[i], v({{1, 1}, {6, 0.01 * double(i + 1)}})));
  out.push_back({"a named cluster of two goes to Other", four_two, all_waiting(four_two), {}, {}, true, k_vocabulary,
                 SortMode::full, {made(four, "Aerial of a city"), other_bin()},
                 join(all_to(four, broll_bin_id(four)), all_to(pair, "bin-other")), 6, 2});

  // B's clips come first, so B is cluster 0; A scores higher and takes the plain name.
  const auto dogs = both(clips_at(dog_b, v({{1, 0.8}, {3, 0.6}})), clips_at(dog_a, v({{1, 0.9}, {2, std::sqrt(0.19)}})));
  // Cluster A scores 0.9 on "dog" and B 0.8. B's next label, "cat", scores 0.6 and misses the
  // floor, so B has no other name to take and becomes "Dog 2". The sqrt(0.19) only fills A up to
  // length 1, as 0.81 + 0.19 = 1.
  out.push_back({"two clusters named Dog keep their label and are numbered by score", dogs, all_waiting(dogs), {}, {}, true,
                 k_vocabulary, SortMode::full, {made(dog_a, "Dog"), made(dog_b, "Dog 2")},
                 join(all_to(dog_b, broll_bin_id(dog_b)), all_to(dog_a, broll_bin_id(dog_a))), 6, 2});
  // B's second label passes too and sets it apart from A: B is renamed after it.
  const auto relabel = both(clips_at(dog_b, v({{1, 0.712}, {3, 0.702}})), clips_at(dog_a, v({{1, 0.9}, {2, std::sqrt(0.19)}})));
  // B now scores about 0.712 on "dog" and 0.702 on "cat", both over the floor, so it can give up
  // the shared name. The bins come back sorted by name, which puts "Cat" before "Dog" although A
  // scores higher.
  out.push_back({"a shared label moves to the label that tells the cluster apart", relabel, all_waiting(relabel), {}, {},
                 true, k_vocabulary, SortMode::full, {made(dog_b, "Cat"), made(dog_a, "Dog")},
                 join(all_to(dog_b, broll_bin_id(dog_b)), all_to(dog_a, broll_bin_id(dog_a))), 6, 2});

  const std::vector<std::string> free3 = {"/f/q.mov", "/f/c1.mov", "/f/c2.mov"};
  // /f/p.mov stays where the user put it and isn't counted, so 3 clips are placed and not 4. A
  // user's choice of Other doesn't hold a clip back in the same way: /f/q.mov is clustered with
  // the rest. "Old" loses its only member and is dropped.
  out.push_back({"a full sort drops unused bins and clusters a clip the user put in Other",
                 both(clips_at({"/f/p.mov"}, near_dog), clips_at(free3, near_city)),
                 {in_bin("/f/p.mov", "bin-harbour", "user"), in_bin("/f/q.mov", "bin-other", "user"), waiting("/f/c1.mov"),
                  in_bin("/f/c2.mov", "bin-old")},
                 {user_bin("bin-harbour", "Harbour"), {"bin-old", "Old", "tobrel", false}, other_bin()}, {}, true, k_vocabulary,
                 SortMode::full, {made(free3, "Aerial of a city"), user_bin("bin-harbour", "Harbour")},
                 join(all_to({"/f/p.mov"}, "bin-harbour"), all_to(free3, broll_bin_id(free3))), 3, 1});
  const std::vector<std::string> three = {"/r/1.mov", "/r/2.mov", "/r/3.mov"};
  const auto rooftops = clips_at(three, near_city);
  // The id computed for the new cluster is already that of the user's bin. The result is one bin
  // that keeps the user's name and origin, not two bins with one id.
  out.push_back({"a new bin with a carried bin's id merges into it", rooftops, all_waiting(rooftops),
                 {user_bin(broll_bin_id(three), "Rooftops")}, {}, true, k_vocabulary, SortMode::full,
                 {user_bin(broll_bin_id(three), "Rooftops")}, all_to(three, broll_bin_id(three)), 3, 1});

  // Not empty, so the incremental rows also check that the stored mean comes back unchanged.
  const std::vector<float> zero_mean(k_dims, 0.0f);
  // The mixed case matters: sorted by plain bytes, "Banana" would come before "apple", but the
  // plans expect apple, Banana, cherry.
  const BinIn apple = user_bin("bin-x", "apple"), banana = user_bin("bin-y", "Banana"), cherry = user_bin("bin-z", "cherry");
  // /i/w2.mov scores only about 0.45 on axis 1, yet it joins "Banana". Bins of one member have no
  // spread to take a limit from, so distance alone doesn't send a clip to Other.
  out.push_back({"incremental with one member a bin: every waiting clip joins its nearest bin",
                 {clip("/i/x1.mov", v({{0, 1}})), clip("/i/y1.mov", v({{1, 1}})), clip("/i/w1.mov", v({{0, 0.6}, {4, 0.8}})),
                  clip("/i/w2.mov", v({{1, 1}, {7, 2}}))},
                 {in_bin("/i/x1.mov", "bin-x"), in_bin("/i/y1.mov", "bin-y"), waiting("/i/w1.mov"), waiting("/i/w2.mov")},
                 {banana, apple}, zero_mean, false, {}, SortMode::incremental, {apple, banana},
                 {{"/i/x1.mov", "bin-x"}, {"/i/y1.mov", "bin-y"}, {"/i/w1.mov", "bin-x"}, {"/i/w2.mov", "bin-y"}}, 2, 0});
  // /j/wz.mov is about 0.011 from cherry's axis and joins it; /j/wfar.mov is about 0.29 from both
  // apple's and Banana's and goes to Other. /j/t1.mov names a bin that isn't listed, so it is
  // placed afresh. /j/u1.mov does too, but has no vector: it goes to Other and isn't counted among
  // the 3. /j/novec.mov was waiting without a vector and gets no assignment.
  out.push_back({"incremental with the median limit",
                 {clip("/j/x1.mov", v({{0, 1}, {5, 0.1}})), clip("/j/x2.mov", v({{0, 1}, {5, -0.1}})),
                  clip("/j/y1.mov", v({{1, 1}, {6, 0.2}})), clip("/j/y2.mov", v({{1, 1}, {6, -0.2}})), clip("/j/y3.mov", v({{1, 1}})),
                  clip("/j/z1.mov", v({{2, 1}})), clip("/j/t1.mov", v({{0, 1}})), clip("/j/wz.mov", v({{2, 1}, {7, 0.15}})),
                  clip("/j/wfar.mov", v({{0, 1}, {1, 1}}))},
                 {in_bin("/j/x1.mov", "bin-x"), in_bin("/j/x2.mov", "bin-x"), in_bin("/j/y1.mov", "bin-y"),
                  in_bin("/j/y2.mov", "bin-y"), in_bin("/j/y3.mov", "bin-y"), in_bin("/j/z1.mov", "bin-z"),
                  in_bin("/j/u1.mov", "bin-gone", "user"), in_bin("/j/t1.mov", "bin-gone"), waiting("/j/wz.mov"),
                  waiting("/j/wfar.mov"), waiting("/j/novec.mov")},
                 {cherry, apple, banana}, zero_mean, false, {}, SortMode::incremental, {apple, banana, cherry, other_bin()},
                 {{"/j/x1.mov", "bin-x"}, {"/j/x2.mov", "bin-x"}, {"/j/y1.mov", "bin-y"}, {"/j/y2.mov", "bin-y"},
                  {"/j/y3.mov", "bin-y"}, {"/j/z1.mov", "bin-z"}, {"/j/u1.mov", "bin-other"}, {"/j/t1.mov", "bin-x"},
                  {"/j/wz.mov", "bin-z"}, {"/j/wfar.mov", "bin-other"}},
                 3, 0});
  // The only member of "apple" has no vector, so there is nothing to compare with. The waiting
  // clip goes to Other, and the member keeps its bin.
  out.push_back({"incremental without a bin member that has vectors", {clip("/k/w.mov", v({{0, 1}}))},
                 {in_bin("/k/x.mov", "bin-x"), waiting("/k/w.mov")}, {apple, other_bin()}, zero_mean, false, {},
                 SortMode::incremental, {apple, other_bin()}, {{"/k/x.mov", "bin-x"}, {"/k/w.mov", "bin-other"}}, 1, 0});
  // The mode is none even though a full sort was asked for. Only the clip whose bin is listed
  // keeps an assignment; the waiting clip and the one in an unknown bin are left out, and "Banana"
  // is dropped as unused.
  out.push_back({"no clip with vectors passes the decisions through", {},
                 {in_bin("/n/a.mov", "bin-x"), in_bin("/n/b.mov", "bin-gone", "user"), waiting("/n/c.mov")}, {apple, banana},
                 {0.5f, 0.25f}, true, k_vocabulary, SortMode::none, {apple}, {{"/n/a.mov", "bin-x"}}, 0, 0});
  return out;
}

TEST(SortBrollClips, CasesThatMatter) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const SortPlan plan = sort_broll_clips(c.clips, c.request, c.bins, c.mean, c.vocabulary, c.full);
    EXPECT_EQ(plan.mode, c.mode);
    EXPECT_EQ(plan.bins, c.expected_bins);
    EXPECT_EQ(plan.assignments, c.expected_assignments);
    EXPECT_EQ(plan.placed, c.placed);
    EXPECT_EQ(plan.k, c.k);
    EXPECT_EQ(plan.model_sha.size(), 64u);
    EXPECT_EQ(plan.recipe, 1u);
    // Rows without a mean are full sorts, which compute their own; the next test checks that
    // value.
    if (!c.mean.empty()) { EXPECT_EQ(plan.mean.values, c.mean); }
  }
}

TEST(SortBrollClips, FullSortMeanIsTheMeanOfEveryFrame) {
  // Three frames count equally, giving 1/3 on each axis; averaging by clip first would give 0.25,
  // 0.25 and 0.5. The fourth value of the last frame is ignored, and so is the old mean of sevens.
  const std::vector<ClipVectors> clips = {{"/a.mov", {{1, 0, 0}, {0, 1, 0}}}, {"/b.mov", {{0, 0, 1, 9}}}};
  const SortPlan plan = sort_broll_clips(clips, {waiting("/a.mov"), waiting("/b.mov")}, {}, {7, 7, 7}, {}, true);
  EXPECT_EQ(plan.mean.values, (std::vector<float>{1.0f / 3, 1.0f / 3, 1.0f / 3}));
}

TEST(BrollBinId, SameMembersInAnyOrderMatchHashlib) {
  // python3: "bin-" + hashlib.sha256(b"".join(p.encode() + b"\0" for p in sorted(paths))).hexdigest()[:8]
  EXPECT_EQ(broll_bin_id({"/m/c.mov", "/m/a.mov", "/m/b.mov"}), "bin-1991a190");
  EXPECT_EQ(broll_bin_id({"/m/b.mov", "/m/c.mov", "/m/a.mov"}), "bin-1991a190");
  // The paths sort by their bytes: "Z" is 0x5A, "a" is 0x61 and the accented letter starts with
  // 0xC3. A comparison by letter, or one that took 0xC3 as negative, would change the hash.
  EXPECT_EQ(broll_bin_id({"/m/\xC3\xA9.mov", "/m/a.mov", "/m/Z.mov"}), "bin-f849291e");

  const std::vector<std::string> paths = {"/m/c.mov", "/m/a.mov", "/m/b.mov"};
  const auto forward = clips_at(paths, near_city);
  // Reversing the clips changes the order of the members inside the cluster but must not change
  // the bin's id.
  const std::vector<ClipVectors> backward(forward.rbegin(), forward.rend());
  for (const auto& order : {forward, backward}) {
    const SortPlan plan = sort_broll_clips(order, all_waiting(order), {}, {}, k_vocabulary, true);
    ASSERT_EQ(plan.bins.size(), 1u);
    EXPECT_EQ(plan.bins[0].id, "bin-1991a190");
  }
}

// Other goes last although it is listed first, and the unused bin is gone. "apple" and "APPLE" are
// equal in lower case; "a" comes before "a2", which is both their order in the input and the order
// of their ids.
TEST(KeepUsedBins, NamedBinsByLowerCaseNameThenOther) {
  const std::vector<BinIn> bins = {other_bin(), {"c", "cherry", "tobrel", false}, {"u", "unused", "tobrel", false},
                                   {"b", "Banana", "user", false}, {"a", "apple", "tobrel", false}, {"a2", "APPLE", "user", false}};
  const auto kept = keep_used_bins(bins, {{"/1", "b"}, {"/2", "bin-other"}, {"/3", "c"}, {"/4", "a2"}, {"/5", "a"}});
  std::vector<std::string> ids;
  for (const auto& b : kept) ids.push_back(b.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "a2", "b", "c", "bin-other"}));
}

// Each vector has length 1 up to float rounding, because the sum is taken over the values already
// narrowed to 32 bits. The fixed seeds make a failure repeatable.
std::vector<BrollVector> random_unit_vectors(size_t n, size_t dims, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss;
  std::vector<BrollVector> out;
  for (size_t i = 0; i < n; ++i) {
    std::vector<std::pair<size_t, double>> terms;
    BrollVector x(dims);
    double sum = 0;
    for (auto& e : x) {
      e = static_cast<float>(gauss(rng));
      sum += double(e) * e;
    }
    for (auto& e : x) e = static_cast<float>(e / std::sqrt(sum));
    out.push_back(std::move(x));
  }
  return out;
}

TEST(ChooseBrollPartition, TriesTheRangeOfK) {
  // The rows fit an upper end of n / 3, at most 24, and a lower end of 4 that drops when the upper
  // end is smaller. 6 gives 2 to 2, 14 gives 4 to 4, and 75, whose third is 25, gives 4 to 24.
  struct Case {
    size_t n;
    size_t first, last;
  } rows[] = {{6, 2, 2}, {9, 3, 3}, {14, 4, 4}, {75, 4, 24}, {90, 4, 24}};
  for (const auto& r : rows) {
    const auto d = broll_distance_matrix(random_unit_vectors(r.n, 16, 7));
    const auto chosen = choose_broll_partition(d, r.n);
    ASSERT_FALSE(chosen.tried.empty()) << r.n;
    EXPECT_EQ(chosen.tried.front().k, r.first) << r.n;
    EXPECT_EQ(chosen.tried.back().k, r.last) << r.n;
    EXPECT_EQ(chosen.tried.size(), r.last - r.first + 1) << r.n;
    EXPECT_GE(chosen.k, r.first) << r.n;
    EXPECT_LE(chosen.k, r.last) << r.n;
  }
}

TEST(AverageLinkage, FirstPairInScanOrderWinsTies) {
  // Every distance equal: row-major order picks (0, 1), then (0, 2) and so on.
  const size_t n = 4;
  std::vector<double> d(n * n, 0.5);
  const auto merges = average_linkage(d, n);
  ASSERT_EQ(merges.size(), 3u);
  for (uint32_t m = 0; m < 3; ++m) {
    EXPECT_EQ(merges[m].into, 0u);
    EXPECT_EQ(merges[m].from, m + 1);
  }
  // Two clusters are left after n - 2 = 2 merges, which joined items 1 and 2 into 0. Item 3 is
  // still alone and gets the next number.
  EXPECT_EQ(partition_after_merges(n, merges, 2), (std::vector<uint32_t>{0, 0, 0, 1}));
}

TEST(BrollDistanceMatrix, EveryPairIsOneMinusItsDot) {
  // Shapes around the blocked paths' edges: odd counts, lengths not a multiple of four, more
  // than one tile of rows.
  struct Case {
    size_t n, dims;
  } rows[] = {{1, 4}, {2, 3}, {5, 7}, {9, 16}, {67, 770}, {133, 13}};
  for (const auto& r : rows) {
    const auto x = random_unit_vectors(r.n, r.dims, static_cast<uint32_t>(r.n));
    const auto d = broll_distance_matrix(x);
    ASSERT_EQ(d.size(), r.n * r.n);
    // Compares every cell exactly, both triangles and the diagonal. A rounded unit vector's dot
    // with itself can exceed 1 slightly, and the max keeps such a distance at 0.
    for (size_t i = 0; i < r.n; ++i)
      for (size_t j = 0; j < r.n; ++j)
        ASSERT_EQ(d[i * r.n + j], std::max(1.0 - dot64(x[i], x[j]), 0.0)) << r.n << " " << i << "," << j;
  }
}

TEST(AverageLinkage, MatchesAFullScanWhenDistancesTie) {
  // Coarse vectors give many equal distances. The reference scans every pair at every merge and
  // takes the first in row-major order within the tolerance of the smallest distance, with the
  // same average update. Nudged by a relative 1e-7 (the rounding of the vectors' 32-bit values,
  // each way by a pseudo-random sign), the ties stay ties: the same pairs merge.
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 rng(seed);
    const size_t n = 60;
    std::vector<BrollVector> x(n, BrollVector(3));
    // Three values of 0 or 1 allow just 8 different vectors for 60 rows. They aren't unit vectors:
    // a dot of 0 gives the distance 1, and a dot of 1 or more is held at 0, so the matrix holds
    // only these two distances.
    for (auto& e : x)
      for (auto& value : e) value = static_cast<float>(rng() % 2);
    const auto plain = broll_distance_matrix(x);
    std::vector<std::pair<size_t, size_t>> plain_pairs;
    // Round 0 runs on the plain distances and records the pairs that rounds 1 to 3 must repeat, so
    // it has to come first.
    for (uint64_t nudge = 0; nudge <= 3; ++nudge) {
      auto d = plain;
      if (nudge > 0) {
        // Only one triangle is nudged and then copied to both, in the same loop order. Nudging the
        // whole matrix would give d[i][j] and d[j][i] different values.
        std::vector<double> upper;
        for (size_t i = 0; i < n; ++i)
          for (size_t j = i + 1; j < n; ++j) upper.push_back(d[i * n + j]);
        test::nudge_values(std::span<double>(upper), test::Nudge{0, nudge, 1e-7});
        size_t k = 0;
        for (size_t i = 0; i < n; ++i)
          for (size_t j = i + 1; j < n; ++j) d[i * n + j] = d[j * n + i] = upper[k++];
      }
      // The reference's own copy, updated after each merge, while average_linkage gets the
      // untouched `d`.
      std::vector<double> w = d;
      std::vector<double> size(n, 1);
      std::vector<char> active(n, 1);
      const auto merges = average_linkage(d, n);
      ASSERT_EQ(merges.size(), n - 1);
      for (size_t step = 0; step < merges.size(); ++step) {
        const auto& m = merges[step];
        // Needs two passes: the tolerance is measured from the smallest distance, which is known
        // only after all active pairs were seen. Taking the first pair within it during a single
        // scan could settle on a pair too early.
        double least = 0;
        bool any = false;
        for (size_t i = 0; i < n; ++i)
          for (size_t j = i + 1; j < n; ++j)
            if (active[i] && active[j] && (!any || w[i * n + j] < least)) least = w[i * n + j], any = true;
        // n stands for "not found yet" and also ends the outer loop after the first hit, since the
        // break leaves only the inner one.
        size_t bi = n, bj = n;
        for (size_t i = 0; i < n && bi == n; ++i)
          for (size_t j = i + 1; j < n; ++j)
            if (active[i] && active[j] && w[i * n + j] <= least + scores::k_similarity_tolerance) {
              bi = i;
              bj = j;
              break;
            }
        ASSERT_EQ(std::make_pair(size_t{m.into}, size_t{m.from}), std::make_pair(bi, bj)) << seed << " " << nudge;
        // The merge reports the distance of the pair it took, which can lie slightly above the
        // smallest. The equality is exact, so the averages must be computed with the same rounding
        // on both sides.
        EXPECT_EQ(m.distance, w[bi * n + bj]);
        if (nudge == 0) plain_pairs.emplace_back(bi, bj);
        else EXPECT_EQ(std::make_pair(bi, bj), plain_pairs[step]) << seed << " nudge " << nudge << " merge " << step;
        // Taken out before the averages so that the loop skips it; its row in `w` is still read
        // there.
        active[bj] = 0;
        for (size_t k = 0; k < n; ++k)
          if (active[k] && k != bi)
            w[bi * n + k] = w[k * n + bi] = (w[bi * n + k] * size[bi] + w[bj * n + k] * size[bj]) / (size[bi] + size[bj]);
        // Grows only after the loop, because the averages weigh the two clusters by their sizes
        // before the merge. With sizes 2 and 1 and distances 0 and 1, the new distance is (0 * 2 +
        // 1 * 1) / 3 = 1/3.
        size[bi] += size[bj];
      }
    }
  }
}

}  // namespace
}  // namespace tobrel::broll
