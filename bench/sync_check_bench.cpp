// run_sync_check on an 8-file interview group of 5-minute files (a recorder, two cameras with
// timecode, one camera without), side by side in one run with the floor: ffmpeg alone decoding
// the same audio once (each file's sound to mono 8 kHz, the format the sync measurements read).
// Reports the whole command time, the wall time spent in child processes and the program's own
// time outside them. Targets: whole run at most 3 times the floor; time outside children under
// a quarter of the whole. Then a 60-minute recorder take with a 60-minute camera and no
// timecode (placed by sound alone): at most 3 times its floor, and this process's peak memory
// under 1.5 GiB.
//
//   build/bench/sync_check_bench [rounds=3]     (SYNC_BENCH_LOG=1 keeps the engine's log lines)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commands/metadata/ffprobe_reader.hpp"
#include "records/file_metadata_json.hpp"
#include "commands/metadata/metadata_driver.hpp"
#include "json/record.hpp"
#include "lib/ipc.hpp"
#include "process/process.hpp"
#include "timebase/timebase.hpp"

namespace fs = std::filesystem;
using namespace tobrel;
using bench::Clock;
using bench::median;
using bench::secs_since;
using bench::sh;

namespace {

constexpr double k_tc_origin = 36000.0;  // 10:00:00:00 at construction time 0

struct Clip {
  const char* name;
  const char* lane;
  double start;
  bool video;
  bool timecode;
  int seed;
};

const std::vector<Clip> k_clips = {
    {"REC01.wav", "audio:rec", 0.0, false, true, 11},   {"REC02.wav", "audio:rec", 300.0, false, true, 12},
    {"A001.mov", "cam-a", 12.0, true, true, 21},        {"A002.mov", "cam-a", 318.0, true, true, 22},
    {"B001.mov", "cam-b", 24.4, true, true, 31},        {"B002.mov", "cam-b", 330.0, true, true, 32},
    {"C001.mov", "cam-c", 6.28, true, false, 41},       {"C002.mov", "cam-c", 309.6, true, false, 42},
};
constexpr double k_clip_secs = 300.0;

const std::vector<Clip> k_long_clips = {{"REC60.wav", "audio:rec", 0.0, false, false, 11},
                                        {"A060.mov", "cam-a", 12.34, true, false, 21}};
constexpr double k_long_clip_secs = 3600.0;

// A room of pink noise, cut into the clips with each clip's own microphone noise mixed in.
std::vector<media::FileMetadata> make_group(const fs::path& dir, const std::vector<Clip>& clips, double clip_secs) {
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  const fs::path room = dir / "room.wav";
  double room_secs = 0.0;
  for (const auto& c : clips) room_secs = std::max(room_secs, c.start + clip_secs + 1.0);
  if (sh(ff + fmt::format("-f lavfi -i anoisesrc=color=pink:seed=7:amplitude=0.3:sample_rate=48000:duration={} "
                          "-c:a pcm_s16le '{}'",
                          std::ceil(room_secs), room.string())))
    std::exit(1);
  std::vector<media::FileMetadata> files;
  for (const auto& c : clips) {
    const fs::path out = dir / c.name;
    const auto a = std::llround(c.start * 48000), d = std::llround(clip_secs * 48000);
    std::string inputs = fmt::format("-i '{}' -f lavfi -i anoisesrc=color=white:seed={}:amplitude=0.05:sample_rate=48000:duration={}",
                                     room.string(), c.seed, clip_secs);
    std::string graph = fmt::format("[0:a]atrim=start_sample={}:end_sample={},asetpts=N/SR/TB[r];[r][1:a]amix=inputs=2:duration=first:normalize=0[a]", a, a + d);
    std::string cmd;
    if (c.video) {
      cmd = ff + inputs + fmt::format(" -f lavfi -i color=c=gray:s=64x64:r=25:d={} -filter_complex '{}' -map 2:v -map '[a]' "
                                      "-c:v mpeg4 -q:v 31 -c:a pcm_s16le -t {}{} '{}'",
                                      clip_secs, graph, clip_secs, c.timecode ? " -timecode " + timebase::label_of_secs(k_tc_origin + c.start, {25, 1}) : "",
                                      out.string());
    } else if (c.timecode) {
      cmd = ff + inputs + fmt::format(" -filter_complex '{}' -map '[a]' -c:a pcm_s16le -write_bext 1 -metadata time_reference={} "
                                      "-metadata 'description=sSPEED=025.000-ND' '{}'",
                                      graph, std::llround((k_tc_origin + c.start) * 48000), out.string());
    } else {
      cmd = ff + inputs + fmt::format(" -filter_complex '{}' -map '[a]' -c:a pcm_s16le '{}'", graph, out.string());
    }
    if (sh(cmd)) std::exit(1);
    // A camera's clock leaves the file's time on its timecode's time of day; the timecode is
    // trusted only when the two agree.
    if (c.timecode) {
      const auto secs = static_cast<int64_t>(k_tc_origin + c.start);
      if (sh(fmt::format("touch -d '2026-01-05 {:02}:{:02}:{:02}' '{}'", secs / 3600, (secs / 60) % 60, secs % 60, out.string())))
        std::exit(1);
    }
    auto record = media::read_file_metadata(out.string());
    if (!record) {
      std::fprintf(stderr, "metadata of %s: %s\n", out.c_str(), record.error().c_str());
      std::exit(1);
    }
    record->lane_id = c.lane;
    files.push_back(std::move(*record));
  }
  return files;
}

// ffmpeg alone: each file's sound decoded once to mono 8 kHz, one file after another.
double run_floor(const std::vector<media::FileMetadata>& files) {
  auto t0 = Clock::now();
  for (const auto& f : files) {
    auto out = process::run({.program = "ffmpeg",
                             .args = {"-nostdin", "-v", "error", "-i", f.path, "-map", "0:a:0", "-ac", "1", "-ar", "8000",
                                      "-f", "s16le", "-y", "/dev/null"}});
    if (!out.ok()) std::fprintf(stderr, "floor decode of %s: %s\n", f.path.c_str(), out.describe().c_str());
  }
  return secs_since(t0);
}

double cpu_secs(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

struct ProgramRun {
  double total = 0.0, children = 0.0, own_cpu = 0.0;
  std::string status;
  double worst_error_ms = 0.0;
};

ProgramRun run_program(const std::vector<media::FileMetadata>& files, const std::vector<Clip>& clips) {
  ipc::Json list = ipc::Json::array();
  for (const auto& f : files) list.push_back(json::encode(f));
  ipc::Json args = {{"files", list}, {"referencePath", nullptr}};
  int failures = 0;
  ProgramRun run;
  ipc::Json answer;
  const auto child0 = process::child_wall_time();
  const double cpu0 = cpu_secs(RUSAGE_SELF);
  run.total = bench::dispatch_each("run_sync_check", {args}, 1, failures, [&](const Result<ipc::Json>& r) {
    if (r) answer = ipc::Json::parse(ipc::answer_text(*r));
    else std::fprintf(stdout, "run_sync_check failed: %s\n", r.error().c_str());
    return r.has_value();
  });
  run.children = std::chrono::duration<double>(process::child_wall_time() - child0).count();
  run.own_cpu = cpu_secs(RUSAGE_SELF) - cpu0;
  if (answer.is_object()) {
    run.status = answer["status"].get<std::string>();
    for (const auto& e : answer["file_offsets"]) {
      for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].path != e["file_path"]) continue;
        const double truth_ms = (clips[i].start - clips[0].start) * 1000.0;
        run.worst_error_ms = std::max(run.worst_error_ms, std::fabs(e["offset_ms"].get<double>() - truth_ms));
      }
    }
  }
  return run;
}

struct Figures {
  double total = 0.0, children = 0.0, outside = 0.0, floor = 0.0, own_cpu = 0.0;
  ProgramRun last;
};

Figures measure(const std::vector<media::FileMetadata>& files, const std::vector<Clip>& clips, int rounds) {
  std::vector<double> totals, children, outside, floors, own_cpu;
  Figures f;
  run_floor(files);  // first reads from disk are nobody's cost
  for (int r = 0; r < rounds; ++r) {
    {
      std::optional<bench::MutedStderr> quiet;
      if (!std::getenv("SYNC_BENCH_LOG")) quiet.emplace();
      f.last = run_program(files, clips);
    }
    totals.push_back(f.last.total);
    children.push_back(f.last.children);
    outside.push_back(f.last.total - f.last.children);
    own_cpu.push_back(f.last.own_cpu);
    floors.push_back(run_floor(files));
  }
  f.total = median(totals);
  f.children = median(children);
  f.outside = median(outside);
  f.floor = median(floors);
  f.own_cpu = median(own_cpu);
  return f;
}

double peak_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  process::ignore_sigpipe();
  bool ok = true;

  // The long pair first: the process's peak memory is then its own.
  {
    fs::path dir = bench::make_temp_dir("tobrel-sync-bench-long");
    auto files = make_group(dir, k_long_clips, k_long_clip_secs);
    const auto f = measure(files, k_long_clips, rounds);
    fs::remove_all(dir);
    const double rss = peak_rss_mib();
    std::printf("files: 2 x %.0f s, no timecode  rounds: %d  status: %s  worst offset error: %.3f ms\n", k_long_clip_secs,
                rounds, f.last.status.c_str(), f.last.worst_error_ms);
    std::printf("run_sync_check, whole       %7.3f s  (%.2f x floor, limit 3): %s\n", f.total, f.total / f.floor,
                f.total <= 3 * f.floor ? "PASS" : "FAIL");
    std::printf("  in child processes        %7.3f s\n", f.children);
    std::printf("  the program's own CPU     %7.3f s  (all its threads)\n", f.own_cpu);
    std::printf("  peak memory (this process) %6.0f MiB (limit 1536): %s\n", rss, rss < 1536 ? "PASS" : "FAIL");
    std::printf("floor: ffmpeg decoding once %7.3f s\n\n", f.floor);
    ok = ok && f.total <= 3 * f.floor && rss < 1536 && f.last.worst_error_ms < 1.0;
  }

  fs::path dir = bench::make_temp_dir("tobrel-sync-bench");
  auto files = make_group(dir, k_clips, k_clip_secs);
  const auto f = measure(files, k_clips, rounds);
  fs::remove_all(dir);
  const double t = f.total, c = f.children, o = f.outside, fl = f.floor;
  std::printf("files: %zu x %.0f s  rounds: %d  status: %s  worst offset error: %.3f ms\n", files.size(), k_clip_secs, rounds,
              f.last.status.c_str(), f.last.worst_error_ms);
  std::printf("run_sync_check, whole       %7.3f s  (%.2f x floor, limit 3): %s\n", t, t / fl, t <= 3 * fl ? "PASS" : "FAIL");
  std::printf("  in child processes        %7.3f s\n", c);
  std::printf("  outside child processes   %7.3f s  (%.1f %% of the whole, limit 25 %%): %s\n", o, 100 * o / t,
              o < t / 4 ? "PASS" : "FAIL");
  std::printf("  the program's own CPU       %7.3f s  (all its threads)\n", f.own_cpu);
  std::printf("floor: ffmpeg decoding once %7.3f s\n", fl);
  return ok && t <= 3 * fl && o < t / 4 ? 0 : 1;
}
