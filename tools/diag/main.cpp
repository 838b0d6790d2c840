// tobrel-diag: support staff's tool for the sealed diagnostics records.
#include <cstdio>

int main() {
  std::fputs("usage: tobrel-diag keygen | open <file.age>\n", stderr);
  return 2;
}
