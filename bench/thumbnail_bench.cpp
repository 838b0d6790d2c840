// extract_frame_grab for 100 generated clips through the dispatcher, side by side with bare
// `ffmpeg -ss … -i … -frames:v 1` runs on the same files at the same parallelism (started by
// the same process runner from as many threads). The program's wall time should stay within
// 1.3 times the bare runs'.
//
//   build/bench/thumbnail_bench [parallel=4] [rounds=3]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "lib/ipc.hpp"
#include "process/process.hpp"

namespace fs = std::filesystem;
using namespace tobrel;
using bench::Clock;
using bench::median;
using bench::secs_since;
using bench::sh;

namespace {

// Ten-second clips of two containers, copied to 100 names in 50 card folders (two per card,
// names repeating across cards as they do on real cards).
std::vector<std::string> make_clips(const fs::path& dir) {
  const char* ff = "ffmpeg -nostdin -v error -y ";
  std::string mov = (dir / "src.mov").string(), mp4 = (dir / "src.mp4").string();
  if (sh(std::string(ff) + "-f lavfi -i testsrc=size=1280x720:rate=25 -f lavfi -i sine -t 10 -c:v mpeg4 -g 25 -c:a aac '" + mov + "'") ||
      sh(std::string(ff) + "-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine -t 10 -c:v mpeg4 -g 25 -c:a aac '" + mp4 + "'"))
    std::exit(1);
  std::vector<std::string> clips;
  for (int card = 0; card < 50; ++card) {
    fs::path folder = dir / fmt::format("card{:02}", card);
    fs::create_directories(folder);
    for (int i = 0; i < 2; ++i) {
      fs::path p = folder / (i == 0 ? "C0001.MOV" : "C0002.MP4");
      fs::copy_file(i == 0 ? mov : mp4, p);
      clips.push_back(p.string());
    }
  }
  return clips;
}

double run_program(const std::vector<std::string>& clips, const std::string& cache, int parallel, int& failures) {
  std::vector<ipc::Json> calls;
  for (const auto& c : clips) calls.push_back(ipc::Json{{"path", c}, {"cacheDir", cache}});
  static bool told = false;
  return bench::dispatch_each("extract_frame_grab", calls, parallel, failures, [](const Result<ipc::Json>& r) {
    // A path answers as a JSON string; null means no thumbnail was made.
    bool good = r && ipc::answer_text(*r).rfind('"', 0) == 0;
    if (!good && !told) {
      told = true;
      std::fprintf(stdout, "first failed thumbnail: %s\n", r ? r->dump().c_str() : r.error().c_str());
    }
    return good;
  });
}

double run_bare(const std::vector<std::string>& clips, const fs::path& out_dir, int parallel) {
  std::atomic<size_t> next{0};
  auto t0 = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; ++w)
    workers.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < clips.size();) {
        std::string jpeg = (out_dir / fmt::format("{:03}.jpg", i)).string();
        auto out = process::run({.program = "ffmpeg",
                                 .args = {"-nostdin", "-v", "quiet", "-y", "-ss", "5.00", "-i", clips[i], "-frames:v", "1",
                                          "-q:v", "5", "-vf", "scale=240:-1", jpeg}});
        if (!out.ok()) std::fprintf(stderr, "bare ffmpeg failed on %s\n", clips[i].c_str());
      }
    });
  for (auto& t : workers) t.join();
  return secs_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int parallel = argc > 1 ? std::atoi(argv[1]) : 4;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  process::ignore_sigpipe();
  fs::path dir = bench::make_temp_dir("tobrel-thumb-bench");
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  auto clips = make_clips(dir);

  std::vector<double> prog, bare;
  int failures = 0;
  for (int r = 0; r < rounds; ++r) {
    // A fresh cache each round: every thumbnail is made, none looked up.
    fs::path cache = dir / "cache" / "com.velmora.tobrel" / fmt::format("round{}", r);
    {
      bench::MutedStderr quiet;
      prog.push_back(run_program(clips, cache.string(), parallel, failures));
    }
    fs::path bare_out = dir / fmt::format("bare{}", r);
    fs::create_directories(bare_out);
    bare.push_back(run_bare(clips, bare_out, parallel));
  }
  fs::remove_all(dir);

  double p = median(prog), b = median(bare), ratio = p / b;
  std::printf("clips: %zu  parallel: %d  rounds: %d  failed thumbnails: %d\n", clips.size(), parallel, rounds, failures);
  std::printf("extract_frame_grab          %7.3f s  %7.1f clips/s\n", p, clips.size() / p);
  std::printf("bare ffmpeg -ss -frames:v 1 %7.3f s  %7.1f clips/s\n", b, clips.size() / b);
  std::printf("ratio %.2f (limit 1.30): %s\n", ratio, ratio <= 1.3 ? "PASS" : "FAIL");
  return ratio <= 1.3 && failures == 0 ? 0 : 1;
}
