// tobrel-manifest ROOT [FILE...]: writes ROOT/manifest.sha256, the SHA-256 of every file of an
// installed tree (or of the given files: what this install laid out). The install step runs it
// last, so the manifest covers everything `cmake --install` wrote.
#include <cstdio>
#include <vector>

#include "install/install.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tobrel-manifest ROOT [FILE...]\n");
    return 2;
  }
  std::vector<std::filesystem::path> only(argv + 2, argv + argc);
  if (auto written = tobrel::install::write_manifest(argv[1], only); !written) {
    std::fprintf(stderr, "tobrel-manifest: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
