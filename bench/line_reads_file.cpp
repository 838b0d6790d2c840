// find_line_reads for every line of a file over a transcript file, for line_reads_vs_difflib.sh.
//   bench_line_reads_file LINES.txt TRANSCRIPT.txt
// LINES.txt holds one line of words per row, TRANSCRIPT.txt the transcript's words. Prints every
// read ("read LINE FIRST LAST SCORE") and "ms N" for the search alone (best of 3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "export/passes/perf_align.hpp"

namespace {

std::vector<std::string> split(const std::string& row) {
  std::vector<std::string> out;
  std::istringstream in(row);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tobrel;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LINES.txt TRANSCRIPT.txt\n", argv[0]);
    return 2;
  }
  std::vector<std::vector<std::string>> lines;
  std::ifstream in(argv[1]);
  for (std::string row; std::getline(in, row);) lines.push_back(split(row));
  std::ifstream tin(argv[2]);
  std::stringstream all;
  all << tin.rdbuf();
  const auto transcript = split(all.str());
  if (lines.empty() || transcript.empty()) return 1;
  double best_ms = 1e300;
  std::vector<std::vector<export_::LineReadSpan>> reads(lines.size());
  for (int round = 0; round < 3; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < lines.size(); ++i) reads[i] = export_::find_line_reads(lines[i], transcript);
    best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  for (size_t i = 0; i < lines.size(); ++i)
    for (const auto& r : reads[i])
      std::printf("read %zu %llu %llu %.6f\n", i, static_cast<unsigned long long>(r.first),
                  static_cast<unsigned long long>(r.last), r.score);
  std::printf("ms %.1f\n", best_ms);
  return 0;
}
