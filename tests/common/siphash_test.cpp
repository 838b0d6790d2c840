#include "common/siphash.hpp"

#include <gtest/gtest.h>

namespace tobrel {
namespace {

// The reference vectors of SipHash-2-4 (key 00..0f, messages 00..len-1) check the rounds
// and the length block; 1-3 differs only in the number of rounds.
TEST(SipHash, ReferenceVectorsOfTwoFour) {
  const uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  std::string msg;
  for (int i = 0; i < 15; ++i) msg.push_back(static_cast<char>(i));
  EXPECT_EQ(siphash("", k0, k1, 2, 4), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(siphash(msg.substr(0, 1), k0, k1, 2, 4), 0x74f839c593dc67fdull);
  EXPECT_EQ(siphash(msg.substr(0, 8), k0, k1, 2, 4), 0x93f5f5799a932462ull);
  EXPECT_EQ(siphash(msg, k0, k1, 2, 4), 0xa129ca6149be45e5ull);
  EXPECT_EQ(hex16(0xabcull), "0000000000000abc");
}

}  // namespace
}  // namespace tobrel
