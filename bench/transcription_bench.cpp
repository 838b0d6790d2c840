// The interview transcription's ffmpeg work against the same ffmpeg commands run bare, in one run:
//   - concatenate_audio over 40 recorder rolls (20 s, 48 kHz stereo 24-bit, 5 s apart on the
//     clock), through the dispatcher; its ffmpeg command lines are recorded on a first pass and
//     replayed bare;
//   - crosscheck_diarization over a one-hour 8-channel 48 kHz recording (FLAC) and 1,200 lines,
//     against its one profile command run bare.
// Reports each command's wall time, the wall time of its children (process::child_wall_time) and
// the program's own time beyond them. Target: own time under 10 % of the command's.
//
//   build/bench/transcription_bench
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "records/file_metadata_json.hpp"
#include "common/files.hpp"
#include "json/record.hpp"
#include "lib/ipc.hpp"
#include "process/process.hpp"

namespace fs = std::filesystem;
using namespace tobrel;
using bench::Clock;
using bench::secs_since;
using bench::sh;

namespace {

constexpr int k_rolls = 40;
constexpr double k_roll_secs = 20.0;
constexpr double k_roll_spacing_secs = 25.0;
constexpr int k_hour_lines = 1200;

struct Figures {
  double wall = 0.0, children = 0.0;
  bool ok = false;
};

Figures run_command(const std::string& name, const ipc::Json& args) {
  Figures f;
  int failures = 0;
  const auto child0 = process::child_wall_time();
  bench::MutedStderr quiet;
  f.wall = bench::dispatch_each(name, {args}, 1, failures, [](const Result<ipc::Json>& r) {
    if (!r) std::fprintf(stdout, "failed: %s\n", r.error().c_str());
    return r.has_value();
  });
  f.children = std::chrono::duration<double>(process::child_wall_time() - child0).count();
  f.ok = failures == 0;
  return f;
}

// Runs each recorded command line with the real ffmpeg, one after another. The program deleted
// its concat list after the join, so the list of the segments replayed so far is written again
// before a join (outside the timing).
double replay(const std::vector<std::vector<std::string>>& commands) {
  double secs = 0.0;
  std::string list;
  for (const auto& args : commands) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-i" && args[i + 1].ends_with("concat_list.txt")) {
        files::write_file_atomically(args[i + 1].substr(5), list);
        list.clear();
      }
    }
    const auto t0 = Clock::now();
    auto out = process::run({.program = "/usr/bin/ffmpeg", .args = args});
    secs += secs_since(t0);
    if (!out.ok()) std::fprintf(stdout, "bare ffmpeg: %s %s\n", out.describe().c_str(), out.err_tail(300).c_str());
    if (!args.empty() && args.back().ends_with(".wav") && args.back().find("interview_audio") == std::string::npos)
      list += (list.empty() ? "" : "\n") + fmt::format("file '{}'", args.back().substr(5));
  }
  return secs;
}

// An ffmpeg first on PATH that writes each command line (one argument a line, then a lone
// "\x1e") before running the real one.
std::vector<std::vector<std::string>> recorded(const fs::path& log) {
  std::vector<std::vector<std::string>> out(1);
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line == "\x1e") out.emplace_back();
    else out.back().push_back(line);
  }
  out.pop_back();
  return out;
}

bool report(const char* what, const Figures& f, double bare) {
  const double own = f.wall - f.children;
  const bool pass = f.ok && own < 0.10 * f.wall;
  std::printf("%s\n", what);
  std::printf("  command, whole            %8.3f s\n", f.wall);
  std::printf("  in child processes        %8.3f s\n", f.children);
  std::printf("  the program's own time    %8.3f s  (%.1f %% of the whole, limit 10 %%): %s\n", own,
              100.0 * own / f.wall, pass ? "PASS" : "FAIL");
  std::printf("  the same ffmpeg, bare     %8.3f s  (command / bare %.2f)\n", bare, f.wall / bare);
  return pass;
}

}  // namespace

int main() {
  process::ignore_sigpipe();
  const fs::path dir = bench::make_temp_dir("tobrel-transcription-bench");
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path log = dir / "ffmpeg.log";
  {
    std::ofstream w(bin / "ffmpeg");
    w << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << log.string()
      << "'\nprintf '\\036\\n' >> '" << log.string() << "'\nexec /usr/bin/ffmpeg \"$@\"\n";
  }
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  const std::string plain_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  bool ok = true;

  // --- concatenate_audio over 40 rolls ---------------------------------------------------
  if (sh(fmt::format("ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000:d={0} -f lavfi -i sine=f=880:r=48000:d={0} "
                     "-filter_complex amerge=inputs=2 -c:a pcm_s24le '{1}/roll.wav'",
                     k_roll_secs, dir.string())) != 0)
    return 1;
  ipc::Json files = ipc::Json::array();
  for (int i = 0; i < k_rolls; ++i) {
    const fs::path p = dir / fmt::format("R{:03}.wav", i);
    fs::copy_file(dir / "roll.wav", p);
    media::FileMetadata f;
    f.path = p.string();
    f.filename = p.filename().string();
    const int start = static_cast<int>(i * k_roll_spacing_secs);
    f.timecode_start = fmt::format("10:{:02}:{:02}:00", start / 60, start % 60);
    f.timecode_status = "ok";
    f.frame_rate = 25.0;
    f.duration_secs = k_roll_secs;
    files.push_back(json::encode(f));
  }
  const ipc::Json concat_args = {{"audioFiles", files}, {"trackNumber", 1}, {"groupId", "bench"}};
  ::setenv("PATH", (bin.string() + ":" + plain_path).c_str(), 1);
  run_command("concatenate_audio", concat_args);  // records the command lines; warms the cache
  ::setenv("PATH", plain_path.c_str(), 1);
  const auto concat_commands = recorded(log);
  const Figures concat = run_command("concatenate_audio", concat_args);
  const double concat_bare = replay(concat_commands);
  std::printf("%zu ffmpeg runs per build\n", concat_commands.size());
  ok &= report("concatenate_audio, 40 rolls of 20 s", concat, concat_bare);

  // --- crosscheck_diarization over an hour of 8 channels ---------------------------------
  // One minute of 3 s turns (channel 1 loud on even turns, channel 2 on odd ones, six quiet
  // channels), repeated sixty times without re-encoding.
  std::string exprs;
  for (int c = 0; c < 8; ++c) {
    if (c) exprs += "|";
    if (c == 0) exprs += "0.5*sin(2*PI*300*t)*if(lt(mod(t,6),3),1,0.2)";
    else if (c == 1) exprs += "0.5*sin(2*PI*500*t)*if(lt(mod(t,6),3),0.2,1)";
    else exprs += fmt::format("0.03*sin(2*PI*{}*t)", 100 * (c + 5));
  }
  if (sh(fmt::format("ffmpeg -v error -y -f lavfi -i \"aevalsrc=exprs='{}':s=48000:d=60\" -c:a flac '{}/minute.flac'",
                     exprs, dir.string())) != 0)
    return 1;
  {
    std::ofstream list(dir / "minutes.txt");
    for (int i = 0; i < 60; ++i) list << "file '" << (dir / "minute.flac").string() << "'\n";
  }
  if (sh(fmt::format("ffmpeg -v error -y -f concat -safe 0 -i '{0}/minutes.txt' -c copy '{0}/hour.flac'",
                     dir.string())) != 0)
    return 1;
  media::FileMetadata hour;
  hour.path = (dir / "hour.flac").string();
  hour.filename = "hour.flac";
  hour.timecode_start = "00:00:00:00";
  hour.timecode_status = "ok";
  hour.frame_rate = 25.0;
  hour.duration_secs = 3600;
  ipc::Json lines = ipc::Json::array();
  for (int k = 0; k < k_hour_lines; ++k)
    lines.push_back({{"index", k}, {"start_secs", 3.0 * k + 0.1}, {"end_secs", 3.0 * k + 2.9},
                     {"is_interviewer", k % 2 == 1}, {"text", fmt::format("line {}", k)}});
  const ipc::Json check_args = {
      {"subject", "bench"}, {"files", ipc::Json::array({json::encode(hour)})}, {"lines", lines}, {"relabel", false}};
  fs::remove(log);
  ::setenv("PATH", (bin.string() + ":" + plain_path).c_str(), 1);
  const Figures check = run_command("crosscheck_diarization", check_args);  // the profile is measured once
  ::setenv("PATH", plain_path.c_str(), 1);
  const double check_bare = replay(recorded(log));
  ok &= report("crosscheck_diarization, one hour of 8 channels, 1,200 lines", check, check_bare);

  fs::remove_all(dir);
  return ok ? 0 : 1;
}
