// read_file_metadata over a folder of 100 generated clips, side by side with the same ffprobe
// children run bare by a shell loop at the same parallelism, and with one plain
// `ffprobe -show_format -show_streams` per file. The program's own share of the time (its
// wall time beyond the bare loop's) should stay under 10 %.
//
//   build/bench/metadata_probe_bench [parallel=4] [rounds=3]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <string>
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

double cpu_secs(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Three kinds of clip, copied to 100 names. Their sound is mono, so the LTC stage (which scans
// files of two or more channels with children of its own) has nothing to do here: this measures
// the probe path against the same ffprobe children.
std::vector<std::string> make_folder(const fs::path& dir) {
  const char* ff = "ffmpeg -nostdin -v error -y ";
  std::string mov = (dir / "src.mov").string(), wav = (dir / "src.wav").string(), mp4 = (dir / "src.mp4").string();
  if (sh(std::string(ff) + "-f lavfi -i testsrc=size=320x180:rate=24000/1001 -f lavfi -i sine=sample_rate=48000 -t 2 "
                           "-c:v mpeg4 -c:a pcm_s24le -ac 1 -timecode 01:00:00:00 '" + mov + "'") ||
      sh(std::string(ff) + "-f lavfi -i sine=sample_rate=48000 -t 2 -c:a pcm_s24le -write_bext 1 "
                           "-metadata time_reference=172800000 -metadata comment=sSCENE=1 '" + wav + "'") ||
      sh(std::string(ff) + "-f lavfi -i testsrc=size=320x180:rate=25 -f lavfi -i sine -t 2 -c:v mpeg4 -c:a aac -ac 1 '" + mp4 + "'"))
    std::exit(1);
  std::vector<std::string> files;
  const std::string sources[] = {mov, wav, mp4};
  const char* ext[] = {"mov", "wav", "mp4"};
  for (int i = 0; i < 100; ++i) {
    fs::path p = dir / fmt::format("clip{:03}.{}", i, ext[i % 3]);
    fs::copy_file(sources[i % 3], p);
    files.push_back(p.string());
  }
  return files;
}

// Every file through the dispatcher, at most `parallel` in flight.
double run_program(const std::vector<std::string>& files, int parallel, int& failures) {
  std::vector<ipc::Json> calls;
  for (const auto& f : files) calls.push_back(ipc::Json{{"path", f}});
  return bench::dispatch_each("read_file_metadata", calls, parallel, failures, [](const auto& r) { return r.has_value(); });
}

double run_shell(const fs::path& dir, int parallel, const std::string& ffprobe_args, bool file_urls) {
  std::string line = fmt::format("cd '{}' && ls clip* | {} xargs -P {} -n 1 ffprobe {} > /dev/null", dir.string(),
                                 file_urls ? "sed 's/^/file:/' |" : "", parallel, ffprobe_args);
  auto t0 = Clock::now();
  if (sh(line)) std::exit(1);
  return secs_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int parallel = argc > 1 ? std::atoi(argv[1]) : 4;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  process::ignore_sigpipe();
  fs::path dir = bench::make_temp_dir("tobrel-probe-bench");
  auto files = make_folder(dir);
  const std::string same_args = "-v quiet -analyzeduration 100M -probesize 100M -print_format json -show_streams -show_format";

  std::vector<double> prog, bare, plain, self_cpu;
  int failures = 0;
  for (int r = 0; r < rounds; ++r) {
    double cpu0 = cpu_secs(RUSAGE_SELF);
    {
      bench::MutedStderr quiet;
      prog.push_back(run_program(files, parallel, failures));
    }
    self_cpu.push_back(cpu_secs(RUSAGE_SELF) - cpu0);
    bare.push_back(run_shell(dir, parallel, same_args, true));
    plain.push_back(run_shell(dir, parallel, "-v quiet -show_format -show_streams", false));
  }
  fs::remove_all(dir);

  double p = median(prog), b = median(bare), q = median(plain), c = median(self_cpu);
  double own = std::max(0.0, p - b) / p;
  std::printf("files: %zu  parallel: %d  rounds: %d  failed reads: %d\n", files.size(), parallel, rounds, failures);
  std::printf("read_file_metadata          %7.3f s  %7.1f files/s  (own CPU %.3f s)\n", p, files.size() / p, c);
  std::printf("same ffprobe, bare loop     %7.3f s  %7.1f files/s\n", b, files.size() / b);
  std::printf("plain ffprobe per file      %7.3f s  %7.1f files/s\n", q, files.size() / q);
  std::printf("program's own share: %.1f %% of its wall time (limit 10 %%): %s\n", own * 100, own < 0.10 ? "PASS" : "FAIL");
  return own < 0.10 && failures == 0 ? 0 : 1;
}
