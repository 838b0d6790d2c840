/*
 * Checks the program's SHA-256 against the sha256sum tool, over whole inputs and over one fed in
 * pieces.
 */
#include "common/sha256.hpp"

#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel {
namespace {

std::string sha256sum_of(const std::filesystem::path& file) {
  auto out = process::run({.program = "sha256sum", .args = {file.string()}});
  EXPECT_TRUE(out.ok()) << out.describe();
  // The tool prints 64 hex digits and then the file name; only the digits are kept.
  return out.out.substr(0, 64);
}

TEST(Sha256, MatchesSha256sum) {
  test::TempDir dir;
  std::string big(3u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The explicit length 4 keeps the zero byte, which would otherwise end the string after "a".
  for (const std::string& bytes : {std::string(), std::string("abc"), std::string("a\0b\n", 4), big}) {
    test::write_text(dir / "input", bytes);
    EXPECT_EQ(sha256_hex(bytes), sha256sum_of(dir / "input")) << bytes.size() << " bytes";
  }
  // Fed in uneven pieces, and reused after a digest.
  Sha256 digest;
  // 100003 is 35 more than a multiple of 64, so pieces end inside a hash block.
  for (size_t at = 0; at < big.size(); at += 100003) digest.update(std::string_view(big).substr(at, 100003));
  EXPECT_EQ(digest.final_hex(), sha256_hex(big));
  digest.update("abc");
  EXPECT_EQ(digest.final_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tobrel
