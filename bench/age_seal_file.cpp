// Seals one file to one recipient with our age code, as the `age -r R -o OUT IN` it is timed
// against: bench/age_vs_age.sh runs both on the same data.
#include <cstdio>
#include <string>

#include "age/age.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: bench_age_seal_file RECIPIENT IN OUT\n", stderr);
    return 2;
  }
  auto recipient = tobrel::age::parse_recipient(argv[1]);
  if (!recipient) return std::fputs((recipient.error() + "\n").c_str(), stderr), 1;
  std::FILE* in = std::fopen(argv[2], "rb");
  if (!in) return std::perror(argv[2]), 1;
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) return std::perror(argv[3]), 1;
  // Streamed: 1 MiB reads in, each sealed chunk out through one reused buffer, as age does.
  auto enc = tobrel::age::Encryptor::create(std::span(&*recipient, 1), [out](std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  });
  if (!enc) return 1;
  std::string buf(1 << 20, '\0');
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), in);
    if (n == 0) break;
    if (!enc->write(std::string_view(buf.data(), n))) return 1;
  }
  std::fclose(in);
  if (!enc->finish() || std::fclose(out) != 0) return 1;
  return 0;
}
