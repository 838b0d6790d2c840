#pragma once
// SipHash with a 128-bit key, the 64-bit result. Request-keyed cache files are named by
// SipHash-1-3 with a zero key, written as 16 lower-case hexadecimal digits.
#include <cstdint>
#include <string>
#include <string_view>

namespace tobrel {

uint64_t siphash(std::string_view bytes, uint64_t k0, uint64_t k1, int c_rounds, int d_rounds);

inline uint64_t siphash13(std::string_view bytes) { return siphash(bytes, 0, 0, 1, 3); }

// "{:016x}" of a key.
std::string hex16(uint64_t key);

}  // namespace tobrel
