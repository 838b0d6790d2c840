// The project reader and writer on a synthetic 30 MB project beside python3's json on the same
// file, in process: the parts of a load and a save. The load as the page calls it, through the
// host, is timed against json.load by bench/project_load_vs_json.sh.
//   build/bench/stp_project_bench [--benchmark_filter=...]     (env STP_BENCH_FILE to reuse a file)
// The python peers run as child processes in the same run: json.load for reading and
// json.dumps(indent=2) for writing; peak memory is each process's maximum resident size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "project/stp_project.hpp"

namespace {

namespace fs = std::filesystem;

const std::string& project_file() {
  static const std::string path = [] {
    if (const char* env = std::getenv("STP_BENCH_FILE")) return std::string(env);
    const std::string out = (fs::temp_directory_path() / ("stp_bench_" + std::to_string(getpid()) + ".stp")).string();
    const std::string cmd = "/usr/bin/python3 " TOBREL_BENCH_DIR "/make_project.py " + out + " 53";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return out;
  }();
  return path;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<size_t>(fs::file_size(path)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

// Runs a child and answers (seconds, peak resident KiB). The child prints its own VmHWM: a
// spawned child's rusage would carry the address space it was spawned from.
std::pair<double, long> run_child(const std::string& cmd) {
  const auto start = std::chrono::steady_clock::now();
  FILE* out = popen(cmd.c_str(), "r");
  if (!out) return {0.0, 0};
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, out))
    if (std::sscanf(line, "VmHWM: %ld", &kib) == 1) break;
  pclose(out);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), kib};
}

long own_peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string l;
  while (std::getline(in, l))
    if (l.rfind("VmHWM:", 0) == 0) return std::stol(l.substr(6));
  return 0;
}

void BM_read_stp_project_text(benchmark::State& state) {
  const std::string text = slurp(project_file());
  for (auto _ : state) {
    auto p = tobrel::project::read_stp_project_text(text);
    if (!p) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_write_stp_project_pretty(benchmark::State& state) {
  const auto p = tobrel::project::read_stp_project_text(slurp(project_file())).value();
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = tobrel::project::write_stp_project_pretty(p);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// One child per iteration; its wall time and peak memory.
void time_children(benchmark::State& state, const std::string& cmd) {
  long kib = 0;
  for (auto _ : state) {
    auto [secs, peak] = run_child(cmd);
    state.SetIterationTime(secs);
    kib = peak;
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(kib) / 1024.0;
}

// python3 reading, or reading and writing, the same file.
void BM_python_peer(benchmark::State& state, const char* code) {
  time_children(state, std::string("exec /usr/bin/python3 -c '") + code + "' " + project_file());
}

// Our own load (and save) in a child process, so that its peak memory is measured the same way.
void BM_tobrel_peer(benchmark::State& state, const char* mode) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = 0;
  time_children(state, "exec " + std::string(self) + " --child=" + mode + " " + project_file());
}

int child_main(const std::string& mode, const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  // As load_project reads it: read whole, its memory handed back as the reader passes, its held
  // values kept as text for the answer; a save reads the document with parsed values.
  auto file = tobrel::files::FileText::open(path);
  if (!file) return 1;
  const auto t1 = std::chrono::steady_clock::now();
  auto p = mode == "load" ? tobrel::project::read_stp_project_to_answer(*file) : tobrel::project::read_stp_project_text(*file);
  if (!p) return 1;
  if (mode == "load" && tobrel::project::write_stp_project_compact(*p).empty()) return 1;
  if (mode == "save") {
    const std::string out = tobrel::project::write_stp_project_pretty(*p);
    if (out.empty()) return 1;
  }
  const auto t2 = std::chrono::steady_clock::now();
  if (std::getenv("STP_BENCH_TRACE"))
    std::fprintf(stderr, "slurp %.3f s, parse %.3f s\n", std::chrono::duration<double>(t1 - t0).count(),
                 std::chrono::duration<double>(t2 - t1).count());
  std::printf("VmHWM: %ld kB\n", own_peak_kib());
  return 0;
}

}  // namespace

BENCHMARK(BM_read_stp_project_text)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_write_stp_project_pretty)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_tobrel_peer, load, "load")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
#define PEAK "; print([l for l in open(\"/proc/self/status\") if l.startswith(\"VmHWM\")][0])"
BENCHMARK_CAPTURE(BM_python_peer, json_load, "import json,sys; d=json.load(open(sys.argv[1]))" PEAK)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_tobrel_peer, load_and_save, "save")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_python_peer, json_load_and_dumps,
                  "import json,sys; d=json.load(open(sys.argv[1])); s=json.dumps(d, indent=2, ensure_ascii=False)" PEAK)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--child=", 0) == 0) return child_main(a.substr(8), argv[i + 1]);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!std::getenv("STP_BENCH_FILE")) std::remove(project_file().c_str());
  return 0;
}
