// GCC-PHAT prepare + peak at fft sizes 2^15, 2^20 and 2^21 (two runs of half that length each).
// Its peer, numpy's FFT on the same sizes, runs beside it in gcc_phat_vs_numpy.sh.
#include <benchmark/benchmark.h>

#include <random>

#include "sync/gcc_phat.hpp"

namespace {

std::vector<double> noise(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, 0.2);
  std::vector<double> x(n);
  for (auto& v : x) v = g(gen);
  return x;
}

void BM_gcc_phat(benchmark::State& state) {
  const auto fft_len = static_cast<size_t>(state.range(0));
  auto a = noise(fft_len / 2, 1);
  auto b = noise(fft_len / 2, 2);
  std::vector<std::string> debug;
  tobrel::sync::gcc_phat_prepare(a, b, 1000.0);  // plans are made once per size
  for (auto _ : state) {
    auto c = tobrel::sync::gcc_phat_prepare(a, b, 1000.0);
    benchmark::DoNotOptimize(tobrel::sync::gcc_phat_peak(c, std::nullopt, debug));
    debug.clear();
  }
}

// The engine's usual case: the reference run's spectrum is cached for the call.
void BM_gcc_phat_cached_reference(benchmark::State& state) {
  const auto fft_len = static_cast<size_t>(state.range(0));
  auto a = noise(fft_len / 2, 1);
  auto b = noise(fft_len / 2, 2);
  std::vector<std::string> debug;
  tobrel::sync::PhatSpectra spectra;
  int i = 0;
  for (auto _ : state) {
    auto c = tobrel::sync::gcc_phat_prepare(a, b, 1000.0, spectra, "clip" + std::to_string(i++), "reference");
    benchmark::DoNotOptimize(tobrel::sync::gcc_phat_peak(c, std::nullopt, debug));
    debug.clear();
  }
}

}  // namespace

BENCHMARK(BM_gcc_phat)->Arg(1 << 15)->Arg(1 << 20)->Arg(1 << 21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gcc_phat_cached_reference)->Arg(1 << 15)->Arg(1 << 20)->Arg(1 << 21)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
