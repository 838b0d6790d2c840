// derive_lane_ids on 2,000 files of one group: four cameras on their own cards (numbered clips
// in two folders each), a sound recorder's numbered roll and a few loose files.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "camera_identity/lane_ids.hpp"

namespace {

std::vector<tobrel::media::FileMetadata> group() {
  std::vector<tobrel::media::FileMetadata> files;
  for (int i = 0; i < 2000; ++i) {
    tobrel::media::FileMetadata f;
    int cam = i % 5;
    if (cam == 4) {
      f.path = fmt::format("/media/day1/SOUND/SC{}_{:02}.wav", i / 50, i % 50);
      f.file_type = "audio";
      f.timecode_start = fmt::format("{:02}:{:02}:00:00", 1 + i / 600, (i / 10) % 60);
      f.timecode_status = "ok";
      f.has_valid_tc = true;
      f.frame_rate = 25.0;
      f.duration_secs = 30;
    } else {
      f.path = fmt::format("/media/day1/CAM_{}/CARD{}/C{:04}.MP4", char('A' + cam), i % 2, i / 5);
      f.file_type = "video";
      if (i % 97 == 0) f.reel_name = fmt::format("A{:03}", i / 97);
      if (i % 13 == 0) f.lane_id = fmt::format("Cam {}", char('A' + cam));
    }
    f.filename = f.path.substr(f.path.rfind('/') + 1);
    files.push_back(std::move(f));
  }
  return files;
}

void BM_derive_lane_ids_2000(benchmark::State& state) {
  auto files = group();
  for (auto _ : state) benchmark::DoNotOptimize(tobrel::camera_identity::derive_lane_ids(files));
}

}  // namespace

BENCHMARK(BM_derive_lane_ids_2000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
