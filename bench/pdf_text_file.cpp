// Reads one PDF's text lines the way the folder import does, for timing beside pdftotext:
// pdf_text_file FILE [REPEATS] prints the page and line counts and the time per read.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/files.hpp"
#include "script_docs/paperwork.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 1;
  size_t pages = 0, lines = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) {
    auto bytes = tobrel::files::read_file(argv[1]);
    if (!bytes) return 1;
    const auto got = tobrel::script_docs::read_pdf_text(*bytes);
    if (!got) {
      std::fprintf(stderr, "%s\n", got.error().c_str());
      return 1;
    }
    pages = got->size();
    lines = 0;
    for (const auto& p : *got) lines += p.size();
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / repeats;
  std::printf("%zu pages, %zu lines, %.2f ms per read\n", pages, lines, ms);
}
