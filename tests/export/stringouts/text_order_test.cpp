/*
 * Checks the text orders and the naming rules used for string-outs. Generated strings go to a
 * Python script as JSON; it works out the expected sign for the same pairs that the C++ side then
 * compares, so both sides must pair the strings alike. Hand-written rows pin the cases worth
 * reading, and the remaining tests cover numbered names, repeated labels and the order of B-roll
 * clips. The Python comparison needs /usr/bin/python3.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "common/test_support.hpp"
#include "export/stringouts/broll_tree.hpp"
#include "export/stringouts/text_order.hpp"
#include "json/record.hpp"

namespace tobrel::export_ {
namespace {

// Gives the same -1, 0 and 1 as the script's `c`, so the results compare as plain integers.
int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

// Picks the byte count by range, then writes six bits to each trailing byte: U+00DF gives C3 9F
// and U+10000 gives F0 90 80 80. Surrogates are not refused, so the pool must hold none.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Short strings over the characters where the orders can go wrong: ASCII case pairs, U+D7FF,
// U+E000..U+FFFF, characters above U+FFFF, "İ", "ß", Greek sigma (final and not).
std::vector<std::string> generated_strings() {
  const char32_t pool[] = {U'a', U'A', U'b', U'B', U'z', U' ', U'\uD7FF', U'\uE000', U'\uFB01', U'\uFFFD',
                           U'\uFF21', U'\U0001F370', U'\U00010000', U'\U0010FFFF', U'\u0130', U'\u00DF',
                           U'\u03A3', U'\u03C3', U'\u03C2', U'\u00C9', U'\u00E9', U'1'};
  // The seed is fixed, but the distributions may draw differently under another standard library.
  // That does no harm, since Python works out its answers from the strings actually written.
  std::mt19937 rng(27);
  // Both bounds are inclusive, hence the size less one; a length of 0 lets empty strings in.
  std::uniform_int_distribution<size_t> pick(0, std::size(pool) - 1), len(0, 4);
  std::vector<std::string> out;
  for (int i = 0; i < 300; ++i) {
    std::string s;
    for (size_t n = len(rng); n; --n) s += utf8(pool[pick(rng)]);
    out.push_back(std::move(s));
  }
  return out;
}

// Python's orders over UTF-16 code units, as the page's and the peer's sort compare texts.
TEST(TextOrder, AgreesWithPythonOnGeneratedStrings) {
  const auto strings = generated_strings();
  tobrel::test::TempDir dir;
  tobrel::test::write_text(dir / "in.json", json::write_compact(strings));
  // Big-endian UTF-16 makes a comparison of bytes equal to one of code units. Names compare by
  // lower case first, and the original text breaks a tie.
  const std::string script =
      "import json,sys\n"
      "s=json.load(open(sys.argv[1],encoding='utf-8'))\n"
      "u=lambda x: x.encode('utf-16-be')\n"
      "c=lambda a,b: (a>b)-(a<b)\n"
      "out=[]\n"
      "for i in range(len(s)):\n"
      "  a,b=s[i],s[(i*7+1)%len(s)]\n"
      "  out.append([c(u(a),u(b)), c((u(a.lower()),u(a)),(u(b.lower()),u(b)))])\n"
      "json.dump(out,open(sys.argv[2],'w'))\n";
  tobrel::test::write_text(dir / "order.py", script);
  ASSERT_EQ(tobrel::test::sh("/usr/bin/python3 " + (dir / "order.py").string() + " " + (dir / "in.json").string() +
                             " " + (dir / "out.json").string()),
            0);
  auto expected = json::read_text<std::vector<std::vector<int>>>(tobrel::test::read_text(dir / "out.json"));
  ASSERT_TRUE(expected) << expected.error();
  for (size_t i = 0; i < strings.size(); ++i) {
    const auto& a = strings[i];
    // Must match the script's index formula. With 300 strings no index meets itself, and as 7
    // shares no factor with 300, each string is on the right exactly once.
    const auto& b = strings[(i * 7 + 1) % strings.size()];
    EXPECT_EQ(sign(compare_utf16(a, b)), (*expected)[i][0]) << a << " | " << b;
    EXPECT_EQ(sign(compare_names(a, b)), (*expected)[i][1]) << a << " | " << b;
  }
}

TEST(TextOrder, Rows) {
  struct Row {
    const char* a;
    const char* b;
    int utf16;
    int names;
  };
  // "Beach" and "beach" tie in lower case, so the original decides and 'B' comes first. U+1F370
  // begins with the unit D83C, which lies between D7FF and E000.
  const Row rows[] = {
      {"Beach", "beach", -1, -1},
      {"apple", "Banana", 1, -1},
      {"a", "ab", -1, -1},
      {"ab", "b", -1, -1},
      {"\U0001F370", "\uD7FF", 1, 1},   // a surrogate pair sorts after U+D7FF ...
      {"\U0001F370", "\uE000", -1, -1},  // ... and before U+E000, unlike UTF-8 bytes
      {"", "", 0, 0},
      {"Drone", "Drone", 0, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(sign(compare_utf16(r.a, r.b)), r.utf16) << r.a << " | " << r.b;
    EXPECT_EQ(sign(compare_names(r.a, r.b)), r.names) << r.a << " | " << r.b;
  }
}

TEST(TextOrder, UniqueNames) {
  std::set<std::string> used{"Beach", "Beach 2"};
  EXPECT_EQ(unique_name("Beach", used), "Beach 3");
  EXPECT_EQ(unique_name("Beach", used), "Beach 4");
  EXPECT_EQ(unique_name("beach", used), "beach");
  EXPECT_EQ(unique_name("Pier", used), "Pier");
  // Each call adds the name it returned, so two names have become six. That is also why the second
  // "Beach" gets 4, and "beach" stays bare because case counts.
  EXPECT_EQ(used.size(), 6u);

  const std::vector<std::string> labels{"Mix", "Boom", "Mix"};
  EXPECT_TRUE(occurs_more_than_once(labels, 0));
  EXPECT_FALSE(occurs_more_than_once(labels, 1));
  EXPECT_TRUE(occurs_more_than_once(labels, 2));
  EXPECT_FALSE(occurs_more_than_once({"Mix"}, 0));
}

TEST(TextOrder, BrollClipsByTimecodeThenCreationThenFileName) {
  auto clip = [](std::string path, std::string tc, std::string created) {
    BrollTreeClip c;
    c.path = std::move(path);
    c.timecode_text = std::move(tc);
    c.created_at = std::move(created);
    return c;
  };
  std::vector<BrollTreeClip> clips{
      clip("/x/b.mov", "10:00:00:00", ""),
      clip("/y/a.mov", "10:00:00:00", ""),           // same timecode: the file name decides
      clip("/z/late.mov", "", "2026-03-02"),          // no timecode sorts first
      clip("/z/early.mov", "", "2026-03-01"),
      clip("nofolder.mov", "09:00:00:00", ""),
      clip("/q/B.mov", "10:00:00:00", ""),           // 'B' before 'a' and 'b'
  };
  std::vector<size_t> order{0, 1, 2, 3, 4, 5};
  // Sorts positions rather than clips, so the expected list reads as indices into `clips`.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return compare_broll_clips(clips[a], clips[b]); });
  // Early, late, then 09:00, then the three at 10:00 by file name: B, a, b. Their folders would
  // have put /x/b.mov before /y/a.mov.
  EXPECT_EQ(order, (std::vector<size_t>{3, 2, 4, 5, 1, 0}));
}

}  // namespace
}  // namespace tobrel::export_
