#pragma once
// SipHash written out plainly from its definition, independent of the one the program uses:
// the message padded to whole 8-byte words with its length in the top byte of the last word.
#include <cstdint>
#include <vector>

namespace tobrel::test {

inline uint64_t reference_siphash(std::vector<uint8_t> m, uint64_t k0, uint64_t k1, int c, int d) {
  const uint64_t len = m.size();
  while (m.size() % 8 != 7) m.push_back(0);
  m.push_back(static_cast<uint8_t>(len & 0xff));
  uint64_t v[4] = {k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
                   k1 ^ 0x7465646279746573ull};
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  auto sipround = [&] {
    v[0] += v[1];
    v[1] = rotl(v[1], 13) ^ v[0];
    v[0] = rotl(v[0], 32);
    v[2] += v[3];
    v[3] = rotl(v[3], 16) ^ v[2];
    v[0] += v[3];
    v[3] = rotl(v[3], 21) ^ v[0];
    v[2] += v[1];
    v[1] = rotl(v[1], 17) ^ v[2];
    v[2] = rotl(v[2], 32);
  };
  for (size_t w = 0; w < m.size(); w += 8) {
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | m[w + i];
    v[3] ^= word;
    for (int r = 0; r < c; ++r) sipround();
    v[0] ^= word;
  }
  v[2] ^= 0xff;
  for (int r = 0; r < d; ++r) sipround();
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

// The form of every cache key: SipHash-1-3 with the zero key.
inline uint64_t reference_siphash13(const std::vector<uint8_t>& m) { return reference_siphash(m, 0, 0, 1, 3); }

}  // namespace tobrel::test
