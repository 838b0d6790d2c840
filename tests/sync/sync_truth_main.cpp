// sync_truth: the truth kit through the real engine, one tab-separated row per file, for
// bench/sync_truth.sh (which sets TOBREL_SYNC_CACHE so the shoots are made once).
//
//   build/sync_truth [short|long] [case ...]
// Columns: case, file, path, lane, fps, matchable, truth_secs, reference_path, placed (0/1),
// placed_secs, seconds the engine took.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "common/log.hpp"
#include "sync/sync_truth_kit.hpp"
#include "sync/unified_sync.hpp"

using namespace tobrel;

int main(int argc, char** argv) {
  const bool long_takes = argc < 2 || std::string(argv[1]) != "short";
  std::set<std::string> only(argv + std::min(argc, 2), argv + argc);
  for (const auto& c : test::truth_kit(long_takes ? test::TruthScale::long_takes : test::TruthScale::short_takes)) {
    if (!only.empty() && !only.count(c.name)) continue;
    const auto& g = test::sync_group("truth_" + c.name, c.clips);
    const auto started = std::chrono::steady_clock::now();
    auto r = sync::run_unified_sync(g.files, std::nullopt);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", c.name.c_str(), r.error().c_str());
      return 1;
    }
    const auto rows = test::judge(c, g, *r);
    for (size_t i = 0; i < rows.size(); ++i)
      std::printf("%s", fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{:.6f}\t{}\t{}\t{:.6f}\t{:.2f}\n", c.name, rows[i].file,
                                    g.files[i].path, c.clips[i].lane, c.clips[i].fps, rows[i].matchable ? 1 : 0,
                                    rows[i].truth, r->reference_file, rows[i].placed ? 1 : 0, rows[i].placed_at, secs)
                            .c_str());
    std::fflush(stdout);
  }
  return 0;
}
