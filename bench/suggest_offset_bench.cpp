// Offset suggestion of a 120 s clip against its reference (centre 40 s, half window 30 s): the
// whole command (ffmpeg decoding both excerpts, then the correlation), and the correlation alone
// on the decoded samples. The samples are left in $TOBREL_SUGGEST_BENCH_DIR (clip.raw, ref.raw,
// window.txt) for numpy's run of the same correlation in suggest_offset_vs_numpy.sh.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_support.hpp"
#include "sync/listening.hpp"
#include "sync/sync_audio.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tobrel;

constexpr double k_center = 40, k_half = 30;

// A private folder for a run without $TOBREL_SUGGEST_BENCH_DIR, removed at exit.
struct BenchDir {
  fs::path path;
  BenchDir() {
    std::string tmpl = (fs::temp_directory_path() / "tobrel-suggest-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~BenchDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

struct Fixture {
  fs::path dir, clip, reference;
  std::vector<double> clip_samples, ref_samples;
  sync::SuggestionWindow window;
  bool ok = false;
};

const Fixture& fixture() {
  static Fixture f = [] {
    Fixture f;
    const char* env = std::getenv("TOBREL_SUGGEST_BENCH_DIR");
    if (env && *env) {
      f.dir = env;
      fs::create_directories(f.dir);
    } else {
      static BenchDir own;
      f.dir = own.path;
    }
    f.reference = f.dir / "reference.wav";
    f.clip = f.dir / "clip.wav";
    // The clip is the reference's sound from 52.25 s, with noise of its own added.
    if (!fs::exists(f.clip) &&
        bench::sh(fmt::format("sox -n -r 48000 -c 1 -b 16 '{0}/pink.wav' synth 240 pinknoise vol 0.4 tremolo 3 60 && "
                              "sox '{0}/pink.wav' '{1}' trim 0 200 && sox '{0}/pink.wav' '{0}/part.wav' trim 52.25 120 && "
                              "sox -n -r 48000 -c 1 -b 16 '{0}/hiss.wav' synth 120 whitenoise vol 0.05 && "
                              "sox -m '{0}/part.wav' '{0}/hiss.wav' '{2}' && rm '{0}/pink.wav' '{0}/part.wav' '{0}/hiss.wav'",
                              f.dir.string(), f.reference.string(), f.clip.string())) != 0)
      return f;
    // The same samples the command decodes.
    if (!sync::extract_suggestion_pcm(f.clip.string(), f.dir / "clip.raw", 0, 120)) return f;
    f.clip_samples = *sync::read_pcm_file((f.dir / "clip.raw").string());
    f.window = sync::suggestion_window(k_center, k_half, static_cast<double>(f.clip_samples.size()) / 8000);
    if (!sync::extract_suggestion_pcm(f.reference.string(), f.dir / "ref.raw", f.window.ws, f.window.ref_secs)) return f;
    f.ref_samples = *sync::read_pcm_file((f.dir / "ref.raw").string());
    std::ofstream(f.dir / "window.txt") << fmt::format("{} {} {} {}\n", f.window.ws, f.window.lo, f.window.hi,
                                                       f.window.ref_secs);
    f.ok = !f.clip_samples.empty() && !f.ref_samples.empty();
    return f;
  }();
  return f;
}

void BM_suggest_offset_command(benchmark::State& state) {
  const auto& f = fixture();
  if (!f.ok) return state.SkipWithError("fixture could not be made");
  for (auto _ : state) {
    auto r = sync::suggest_offset(f.clip.string(), f.reference.string(), k_center, k_half);
    if (!r) return state.SkipWithError(r.error().c_str());
    state.counters["offset_secs"] = r->offset_secs;
  }
}

void BM_suggest_offset_correlation(benchmark::State& state) {
  const auto& f = fixture();
  if (!f.ok) return state.SkipWithError("fixture could not be made");
  sync::measure_suggestion(f.clip_samples, f.ref_samples, f.window);  // plans are made once per size
  for (auto _ : state) {
    auto m = sync::measure_suggestion(f.clip_samples, f.ref_samples, f.window);
    state.counters["offset_secs"] = m.answer.offset_secs;
    state.counters["prominence"] = m.answer.prominence;
  }
}

}  // namespace

BENCHMARK(BM_suggest_offset_correlation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_suggest_offset_command)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
