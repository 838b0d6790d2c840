// X-OCN sound extraction from synthetic hour-long clips (24 fps, 86,400 frames, two sound
// elements of two 24-bit channels at 48 kHz) against `cat` of the same file to /dev/null, both
// from a warm page cache, and against `cat` of the file into a fresh file in /dev/shm (where the
// WAV is written too, so the disk's speed stays out of the figure). Two clips: one whose pictures
// are 4,000 bytes, so that sound is nearly the whole file and the WAV's writing dominates, and
// one with 1 MB pictures (192 Mbit/s, below what a camera original carries), written as holes so
// the hour fits on any disk. Reports throughput and the process's peak resident memory; the
// reader streams its frames in batches, so its own buffers stay at twice the batch size
// (2 × 4 MiB) whatever the clip's length. TOBREL_BENCH_XOCN_FRAMES sets another length.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "../tests/xocn/xocn_mxf_writer.hpp"
#include "commands/metadata/xocn_audio.hpp"
#include "common/files.hpp"
#include "process/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tobrel;

struct Clip {
  fs::path path;
  uint64_t bytes = 0;
  xocn::XocnLayout layout;
};

void replace_u64(test::xocn_mxf::Bytes& b, uint64_t from, uint64_t to) {
  for (size_t i = 0; i + 8 <= b.size(); ++i) {
    bool match = true;
    for (int k = 0; k < 8 && match; ++k) match = b[i + k] == static_cast<uint8_t>(from >> (8 * (7 - k)));
    if (!match) continue;
    for (int k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(to >> (8 * (7 - k)));
  }
}

enum ClipKind : int { k_sound_heavy = 0, k_camera_pictures = 1 };

// A two-frame clip from the test writer, its package repeated: only the footer's offset (in
// the header partition, the footer partition and the random index pack) and the index
// duration change with the length. Large pictures are left as holes: the reader never reads them.
Clip make_clip(ClipKind kind) {
  {
    const char* env = std::getenv("TOBREL_BENCH_XOCN_FRAMES");
    const uint64_t frames = env ? std::strtoull(env, nullptr, 10) : 86400;
    test::xocn_mxf::ClipShape shape;
    shape.frames = 2;
    shape.sound_elements = 2;
    shape.channels = 2;
    shape.bits = 24;
    shape.picture_bytes = kind == k_camera_pictures ? 1'000'000 : 4000;
    auto w = test::xocn_mxf::write(shape);
    const uint64_t footer = w.essence_offset + w.package_bytes * frames;
    test::xocn_mxf::Bytes head(w.bytes.begin(), w.bytes.begin() + static_cast<long>(w.essence_offset));
    test::xocn_mxf::Bytes package(w.bytes.begin() + static_cast<long>(w.essence_offset),
                                  w.bytes.begin() + static_cast<long>(w.essence_offset + w.package_bytes));
    test::xocn_mxf::Bytes tail(w.bytes.begin() + static_cast<long>(w.footer_offset), w.bytes.end());
    replace_u64(head, w.footer_offset, footer);
    replace_u64(head, 2, frames);
    replace_u64(tail, w.footer_offset, footer);
    Clip out;
    out.path = files::process_temp_dir().value() / (kind == k_camera_pictures ? "hour-pictures.mxf" : "hour.mxf");
    std::ofstream f(out.path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    const uint64_t hole_end = w.sound_offsets.empty() ? 0 : w.sound_offsets.front();
    const uint64_t hole_begin = kind == k_camera_pictures ? hole_end - shape.picture_bytes : hole_end;
    const char* p = reinterpret_cast<const char*>(package.data());
    for (uint64_t i = 0; i < frames; ++i) {
      f.write(p, static_cast<std::streamsize>(hole_begin));
      f.seekp(static_cast<std::streamoff>(hole_end - hole_begin), std::ios::cur);
      f.write(p + hole_end, static_cast<std::streamsize>(package.size() - hole_end));
    }
    f.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    f.close();
    out.bytes = fs::file_size(out.path);
    auto layout = xocn::parse_xocn_layout(out.path.string());
    if (!layout) {
      std::fprintf(stderr, "synthetic clip does not parse: %s\n", layout.error().c_str());
      std::exit(1);
    }
    out.layout = *layout;
    return out;
  }
}

const Clip& clip(int64_t kind) {
  static Clip sound_heavy = make_clip(k_sound_heavy);
  if (kind == k_sound_heavy) return sound_heavy;
  static Clip camera = make_clip(k_camera_pictures);
  return camera;
}

void cat_to_null(const fs::path& p) {
  auto out = process::run({.program = "/bin/sh", .args = {"-c", "cat -- \"$1\" > /dev/null", "sh", p.string()}});
  if (!out.ok()) std::exit(1);
}

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_CatFileToDevNull(benchmark::State& state) {
  const Clip& c = clip(state.range(0));
  cat_to_null(c.path);  // warm the page cache
  for (auto _ : state) cat_to_null(c.path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

// The peer for the writing half: the same bytes copied into a fresh file of the same storage.
void BM_CatFileToShmFile(benchmark::State& state) {
  const Clip& c = clip(state.range(0));
  cat_to_null(c.path);
  const std::string out = "/dev/shm/tobrel-bench-cat-" + std::to_string(::getpid());
  for (auto _ : state) {
    auto r = process::run({.program = "/bin/sh", .args = {"-c", "cat -- \"$1\" > \"$2\"", "sh", c.path.string(), out}});
    if (!r.ok()) state.SkipWithError("cat failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  std::error_code ec;
  fs::remove(out, ec);
}

void BM_XocnAudioToWav(benchmark::State& state) {
  const Clip& c = clip(state.range(0));
  cat_to_null(c.path);
  // The WAV goes to memory-backed storage when there is some, so the figure is the reader's
  // rather than the disk's write speed.
  const fs::path shm = "/dev/shm";
  const fs::path out = (fs::is_directory(shm) ? shm : files::process_temp_dir().value()) /
                       ("tobrel-bench-" + std::to_string(::getpid()) + ".wav");
  media::XocnAudioOptions options;
  options.max_threads = static_cast<unsigned>(state.range(1));
  for (auto _ : state) {
    auto r = media::write_xocn_audio(c.path.string(), c.layout, out.string(), options);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["sound_MiB"] = static_cast<double>(c.layout.sound_span_len * c.layout.frame_count) / (1 << 20);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  std::error_code ec;
  fs::remove(out, ec);
}

// First argument: the clip (0 sound-heavy, 1 camera pictures); second: reader threads.
BENCHMARK(BM_CatFileToDevNull)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CatFileToShmFile)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_XocnAudioToWav)
    ->Args({0, 16})
    ->Args({0, 1})
    ->Args({1, 16})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
