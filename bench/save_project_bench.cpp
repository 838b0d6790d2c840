// save_project on a synthetic 30 MB project, side by side with its floor: a plain `cp` of the same
// file plus the document writer measured alone. The whole command (decode the argument, write,
// flush, rename) should cost at most twice that floor.
//   build/bench/save_project_bench        (env STP_BENCH_FILE to reuse a generated file)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "lib/ipc.hpp"
#include "project/stp_project.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "save-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

const std::string& project_file() {
  static const std::string path = [] {
    if (const char* env = std::getenv("STP_BENCH_FILE")) return std::string(env);
    const std::string out = (work_dir() / "source.stp").string();
    const std::string cmd = "/usr/bin/python3 " TOBREL_BENCH_DIR "/make_project.py " + out + " 53";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return out;
  }();
  return path;
}

const nlohmann::json& project_argument() {
  static const nlohmann::json arg = [] {
    std::ifstream in(project_file(), std::ios::binary);
    return nlohmann::json::parse(in);
  }();
  return arg;
}

void BM_SaveProjectCommand(benchmark::State& state) {
  nlohmann::json args = {{"path", (work_dir() / "Film.stp").string()}, {"project", project_argument()}};
  for (auto _ : state) {
    state.PauseTiming();  // the transport hands over the parsed arguments; copying them is ours
    nlohmann::json message_args = args;
    state.ResumeTiming();
    std::promise<bool> done;
    tobrel::ipc::dispatch_ipc_command({"save_project", std::move(message_args), false, [&](tobrel::Result<nlohmann::json> r) {
                                         done.set_value(static_cast<bool>(r));
                                       }});
    if (!done.get_future().get()) state.SkipWithError("save_project failed");
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(project_file())) / 1e6;
}
BENCHMARK(BM_SaveProjectCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_WriterAlone(benchmark::State& state) {
  auto project = tobrel::project::deserialize_stp_project(project_argument());
  if (!project) {
    state.SkipWithError(project.error().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tobrel::project::write_stp_project_pretty(*project));
}
BENCHMARK(BM_WriterAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ArgumentReaderAlone(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tobrel::project::deserialize_stp_project(project_argument()));
}
BENCHMARK(BM_ArgumentReaderAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Freeing the parsed argument: the dispatcher does it on the blocking pool once answered.
void BM_ArgumentFree(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto* copy = new nlohmann::json(project_argument());
    state.ResumeTiming();
    delete copy;
  }
}
BENCHMARK(BM_ArgumentFree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PlainCp(benchmark::State& state) {
  const std::string cmd = "cp '" + project_file() + "' '" + (work_dir() / "copy.stp").string() + "'";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
}
BENCHMARK(BM_PlainCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  (void)project_argument();  // generate and parse before timing
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
  return 0;
}
