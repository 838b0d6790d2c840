// The full sort's clustering against scipy's average linkage, fcluster(maxclust) and a numpy
// silhouette on the same distance matrix (tests/fixtures/broll/sort_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "broll/sort.hpp"
#include "common/test_support.hpp"

namespace tobrel::broll {
namespace {

// Lengths are summed in 64 bits over the values already narrowed to 32, so each vector has length
// 1 up to float rounding.
std::vector<BrollVector> gaussian_unit_vectors(size_t n, size_t dims, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss;
  std::vector<BrollVector> out(n, BrollVector(dims));
  for (auto& x : out) {
    double sum = 0;
    for (auto& e : x) {
      e = static_cast<float>(gauss(rng));
      sum += double(e) * e;
    }
    for (auto& e : x) e = static_cast<float>(e / std::sqrt(sum));
  }
  return out;
}

TEST(SortReference, ClusteringMatchesScipyAndNumpy) {
  test::TempDir dir;
  for (size_t n : {6, 30, 75, 300}) {
    SCOPED_TRACE(n);
    const auto d = broll_distance_matrix(gaussian_unit_vectors(n, k_broll_vector_values, static_cast<uint32_t>(n)));
    const auto merges = average_linkage(d, n);
    // Each merge joins two clusters into one, so n vectors need n - 1 merges to end in a single
    // cluster.
    ASSERT_EQ(merges.size(), n - 1);
    const auto chosen = choose_broll_partition(d, n);

    const auto matrix = dir / ("d" + std::to_string(n) + ".f64");
    // The stream is a temporary and closes at the end of this statement, so the matrix is complete
    // on disk before the script opens it. Each value takes 8 bytes.
    std::ofstream(matrix, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size() * 8));
    nlohmann::json c = {{"n", n}, {"matrix", matrix.string()}, {"chosen_k", chosen.k}};
    // "merges" starts as null, and the first push_back turns it into an array.
    for (const auto& m : merges) c["merges"].push_back({m.into, m.from, m.distance});
    for (const auto& t : chosen.tried)
      c["tried"].push_back({{"k", t.k}, {"score", t.score}, {"clusters", partition_after_merges(n, merges, t.k)}});
    const auto case_file = dir / ("case" + std::to_string(n) + ".json");
    test::write_text(case_file, c.dump());
    const auto out = dir / "out.txt";
    // Errors go into the same file as the output, so a failing case prints the script's own
    // explanation.
    const int status = test::sh("/usr/bin/python3 " + (test::source_dir() / "tests/fixtures/broll/sort_reference.py").string() +
                                " " + case_file.string() + " > " + out.string() + " 2>&1");
    EXPECT_EQ(status, 0) << test::read_text(out);
  }
}

}  // namespace
}  // namespace tobrel::broll
