// spot_words_in_emission over an emission file, for spot_words_vs_numpy.sh.
//   bench_spot_words_file EMISSION.f64 FRAMES VOCABULARY FRAME_SECS WORD...
// prints each run found ("run START END MEDIAN") and "ms N" for the spotting alone (best of 3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "export/passes/perf_findall.hpp"

int main(int argc, char** argv) {
  using namespace tobrel;
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s EMISSION.f64 FRAMES VOCABULARY FRAME_SECS WORD...\n", argv[0]);
    return 2;
  }
  auto bytes = files::read_file(argv[1]);
  if (!bytes) return 1;
  export_::CtcEmission e;
  e.frames = std::strtoull(argv[2], nullptr, 10);
  e.vocabulary = std::strtoull(argv[3], nullptr, 10);
  e.frame_secs = std::strtod(argv[4], nullptr);
  e.values.resize(bytes->size() / 8);
  std::copy_n(bytes->data(), e.values.size() * 8, reinterpret_cast<char*>(e.values.data()));
  if (e.values.size() != e.frames * e.vocabulary) return 1;
  std::vector<std::string> words(argv + 5, argv + argc);
  double best_ms = 1e300;
  std::vector<export_::SpottedRun> runs;
  for (int round = 0; round < 3; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    runs = export_::spot_words_in_emission(e, false, words);
    best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  for (const auto& r : runs) std::printf("run %.2f %.2f %.4f\n", r.start_secs, r.end_secs, r.median_score);
  std::printf("ms %.1f\n", best_ms);
  return 0;
}
