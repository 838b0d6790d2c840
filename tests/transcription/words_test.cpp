/*
 * Checks how text is cut at white space and each piece reduced to a lowercase ASCII key, with some
 * English and Spanish number words turned into digits. One test compares chosen texts with the
 * keys wanted. The other gives normalize_token each Unicode scalar value alone and compares the
 * answers with a table that a Python script writes.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <unicode/utf8.h>

#include "common/test_support.hpp"
#include "process/process.hpp"
#include "transcription/words.hpp"

namespace tobrel::transcription {
namespace {

using Keys = std::vector<std::string>;

// A piece that keeps no letter or digit gives no key, as with a lone dash. A hyphen is not a cut,
// so Twenty-One gives 21, while TWENTY ONE gives 20 and 1.
TEST(Words, Table) {
  struct Case {
    std::string text;
    Keys keys;
  } cases[] = {
      {"", {}},
      {" \t\n  ", {}},
      {"Twenty-One,", {"21"}},
      {"TWENTY ONE", {"20", "1"}},
      {"Dieciséis dieciseis", {"16", "16"}},
      {"veintitrés", {"23"}},
      {"ONCE", {"11"}},
      {"naïve", {"naive"}},
      {"Straße", {"strae"}},
      {"İstanbul", {"istanbul"}},
      {"1,000 100 cien", {"1000", "100", "cien"}},
      {"-", {}},
      {"a — b", {"a", "b"}},
      {"don't", {"dont"}},
      {"one\u00A0two\u202Fthree", {"1", "2", "3"}},
      {"twentyten", {"twentyten"}},
      {"treinta y dos", {"30", "y", "2"}},
      {"hundred thousand un veintiun ciento mil", {"hundred", "thousand", "un", "veintiun", "ciento", "mil"}},
      {"ninety-nine NINETYNINE veintiuna", {"99", "99", "21"}},
      {"æther ðe øre ý ÿ", {"ther", "e", "re"}},
      {"日本 🎬 hello", {"hello"}},
      {"  leading\u3000ideographic\u2029para\u0085nel  ", {"leading", "ideographic", "para", "nel"}},
      {"ÀÉÎÕÜÇÑ", {"aeiouc" "n"}},
      {"bad\xFF\xFEutf8", {"badutf8"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize_words(c.text), c.keys) << c.text;
  EXPECT_EQ(normalize_token("Twenty-One,"), "21");
  EXPECT_EQ(normalize_token("—"), "");
  EXPECT_EQ(normalize_token("a b"), "ab");  // one word: white space is not a cut here
}

std::string utf8_of(UChar32 cp) {
  char buf[4];
  int32_t n = 0;
  UBool bad = false;
  U8_APPEND(buf, n, 4, cp, bad);
  (void)bad;  // scalar values only
  return std::string(buf, static_cast<size_t>(n));
}

// Every scalar value alone keeps exactly what python3's lower()[:1], the fold and the ASCII
// filter keep.
TEST(Words, StageOneAgreesWithPythonOverAllScalarValues) {
  test::TempDir dir;
  const auto out = dir / "keys.txt";
  ASSERT_EQ(test::sh("/usr/bin/python3 " + (test::source_dir() / "tests/fixtures/transcription/stage1_keys.py").string() + " > " +
                     out.string()),
            0);
  std::map<UChar32, std::string> expected;
  std::istringstream in(test::read_text(out));
  std::string hex, key;
  while (in >> hex >> key) expected[static_cast<UChar32>(std::stoul(hex, nullptr, 16))] = key;
  ASSERT_GT(expected.size(), 100u);
  size_t mismatches = 0;
  for (UChar32 cp = 0; cp < 0x110000; ++cp) {
    // Surrogates are not scalar values and have no UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    auto it = expected.find(cp);
    // A value the script did not list is expected to leave nothing.
    const std::string want = it == expected.end() ? "" : it->second;
    const std::string got = normalize_token(utf8_of(cp));
    // Only the first ten differences are printed, but all are counted for the check after the
    // loop.
    if (got != want && ++mismatches <= 10) ADD_FAILURE() << std::hex << "U+" << cp << ": got '" << got << "' want '" << want << "'";
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace tobrel::transcription
