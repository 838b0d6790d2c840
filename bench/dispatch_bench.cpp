// Command lookup: no allocation, well under a microsecond per call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The counting allocator pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/ipc.hpp"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

static void BM_FindCommand(benchmark::State& state) {
  const std::string_view names[] = {"save_project", "read_file_metadata", "native_group_audible_dump",
                                    "Save_project", "check_ffp", "proxy_register_sources"};
  (void)tobrel::ipc::find_command("save_project");  // the table is built once, before timing
  long before = g_allocations.load();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tobrel::ipc::find_command(names[i++ % std::size(names)]));
  }
  state.counters["allocations_per_lookup"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindCommand);

BENCHMARK_MAIN();
