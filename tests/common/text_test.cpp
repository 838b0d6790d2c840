#include "common/text.hpp"

#include <gtest/gtest.h>

namespace tobrel::text {
namespace {

TEST(Text, CountsAndCutsByCharacter) {
  struct Case {
    std::string_view s;
    size_t count;
    size_t take;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"", 0, 3, ""},
      {"abc", 3, 2, "ab"},
      {"\xC3\xA9t\xC3\xA9", 3, 1, "\xC3\xA9"},
      {"\xF0\x9F\x8E\xAC!", 2, 1, "\xF0\x9F\x8E\xAC"},
      {"a\xFF" "b", 3, 2, "a\xFF"},  // an invalid byte is one character
      {"a\xE2\x80", 2, 9, "a\xE2\x80"},  // a truncated sequence at the end too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_point_count(c.s), c.count) << c.s;
    EXPECT_EQ(code_point_prefix(c.s, c.take), c.prefix) << c.s;
  }
}

}  // namespace
}  // namespace tobrel::text
