// read_script_document on a 200-page .docx and tokenize_words over 1,000,000 words; the peers
// (python-docx, a python3 version of the word rule) run beside them in script_docs_vs_python.sh.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "bench_support.hpp"
#include "script_docs/docx/docx.hpp"
#include "transcription/words.hpp"

namespace {

using namespace tobrel;

// The inputs: from TOBREL_BENCH_INPUTS when the side-by-side script made them, else made here.
const std::filesystem::path& inputs() {
  static const std::filesystem::path dir = [] {
    if (const char* given = std::getenv("TOBREL_BENCH_INPUTS")) return std::filesystem::path(given);
    auto made = bench::make_temp_dir("tobrel-script-docs-bench");
    if (bench::sh("/usr/bin/python3 " TOBREL_BENCH_DIR "/script_docs_make.py " + made.string()) != 0) std::exit(1);
    return made;
  }();
  return dir;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BM_read_script_document_200_pages(benchmark::State& state) {
  const std::string content = slurp(inputs() / "script200.docx");
  size_t lines = 0;
  for (auto _ : state) {
    auto got = script_docs::read_script_document("/b/script200.docx", "script200.docx", "script200", "docx", content);
    if (!got) {
      state.SkipWithError(got.error().c_str());
      break;
    }
    lines = 0;
    for (const auto& s : got->scripts) lines += s.lines.size();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_read_script_document_200_pages)->Unit(benchmark::kMillisecond);

void BM_tokenize_words_1M(benchmark::State& state) {
  const std::string text = slurp(inputs() / "words.txt");
  size_t keys = 0;
  for (auto _ : state) {
    keys = transcription::tokenize_words(text).size();
    benchmark::DoNotOptimize(keys);
  }
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_tokenize_words_1M)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
