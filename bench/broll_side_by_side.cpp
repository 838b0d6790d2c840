// The B-roll sort, pairing and frame sampling, timed for bench/broll_vs_scipy.sh, which runs the
// peers (scipy and numpy on the same vectors, one ffmpeg run with a select filter) beside them.
//   bench_broll_side_by_side sort VECTORS N         full sort of N clips (one 768-value frame each)
//   bench_broll_side_by_side pair FRAMES CONCEPTS   1,000 clips of 24 frames against 50 concepts
//   bench_broll_side_by_side sample CLIP            the frames of a clip, one ffmpeg run per time
// Prints "seconds peak_kib" (peak: this process's maximum resident size).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "broll/frame_sampling.hpp"
#include "broll/pair.hpp"
#include "broll/sort.hpp"

namespace {

using namespace tobrel::broll;
using Clock = std::chrono::steady_clock;

std::vector<BrollVector> read_vectors(const char* file, size_t count) {
  std::ifstream in(file, std::ios::binary);
  std::vector<BrollVector> out(count, BrollVector(k_broll_vector_values));
  for (auto& v : out) in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
  if (!in) {
    std::fprintf(stderr, "%s holds fewer than %zu vectors\n", file, count);
    std::exit(1);
  }
  return out;
}

void report(Clock::time_point start) {
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%.4f %ld\n", secs, usage.ru_maxrss);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sort" && argc == 4) {
    const size_t n = std::stoul(argv[3]);
    std::vector<ClipVectors> clips;
    std::vector<AssignIn> request;
    auto vectors = read_vectors(argv[2], n);
    for (size_t i = 0; i < n; ++i) {
      clips.push_back({"/clips/" + std::to_string(i) + ".mov", {std::move(vectors[i])}});
      request.push_back({clips.back().path, std::nullopt, "tobrel"});
    }
    const auto start = Clock::now();
    const SortPlan plan = sort_broll_clips(clips, request, {}, {}, {}, true);
    report(start);
    std::fprintf(stderr, "k=%llu\n", static_cast<unsigned long long>(plan.k));
    return 0;
  }
  if (mode == "pair" && argc == 4) {
    auto frames = read_vectors(argv[2], 1000 * 24);
    auto concepts = read_vectors(argv[3], 50);
    std::vector<ClipVectors> clips(1000);
    for (size_t k = 0; k < clips.size(); ++k) {
      clips[k].path = "/clips/" + std::to_string(k) + ".mov";
      for (size_t f = 0; f < 24; ++f) clips[k].frames.push_back(std::move(frames[k * 24 + f]));
    }
    std::vector<std::string> titles;
    for (size_t c = 0; c < concepts.size(); ++c) titles.push_back("concept " + std::to_string(c));
    const auto start = Clock::now();
    const auto picks = pick_broll_for_concepts(clips, titles, concepts);
    report(start);
    std::fprintf(stderr, "concepts with picks=%zu\n", picks.size());
    return 0;
  }
  if (mode == "sample" && argc == 3) {
    const std::string clip = argv[2];
    const auto start = Clock::now();
    size_t frames = 0;
    for (double t : broll_sample_times(300.0, broll_sample_step(BrollClipKind::other)))
      if (grab_broll_frame(clip, BrollClipKind::other, k_broll_frame_long_side, t)) ++frames;
    report(start);
    std::fprintf(stderr, "frames=%zu\n", frames);
    return 0;
  }
  std::fprintf(stderr, "usage: %s sort VECTORS N | pair FRAMES CONCEPTS | sample CLIP\n", argv[0]);
  return 2;
}
