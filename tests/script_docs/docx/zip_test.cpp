/*
 * Checks the zip reader against archives that a Python script writes once for the whole suite,
 * kept in one shared temporary directory. A test reads an archive into a string, parses its
 * central directory, then asks for an entry by name using that parsed list. The table and patch
 * tests flatten both steps into one string, so a refusal at either stage is compared by its exact
 * wording. The last test throws random damage at the same two calls and watches peak memory
 * instead.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <random>

#include "common/test_support.hpp"
#include "script_docs/docx/docx.hpp"

namespace tobrel::script_docs {
namespace {

// The directory is a static pointer because the suite-level hooks are static; tests work on string
// copies, so none changes what another reads.
class ZipArchives : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    ASSERT_EQ(test::sh("/usr/bin/python3 " + (test::source_dir() / "tests/fixtures/script_docs/make_zips.py").string() + " " +
                       dir_->path().string()),
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string bytes(const std::string& name) { return test::read_text(*dir_ / name); }
  static test::TempDir* dir_;
};

test::TempDir* ZipArchives::dir_ = nullptr;

// What one archive gives: the directory's reason, or the named entry's text or reason.
std::string outcome(const std::string& content, const std::string& entry) {
  // The order matters: the entry lookup needs the parsed list. A missing name is not an error but
  // an empty optional inside a successful result, hence the second check on text. Content over 100
  // bytes is reported by size alone, so a 64 MiB entry shows as "bytes 67108864".
  auto entries = parse_zip_directory(content);
  if (!entries) return "directory: " + entries.error();
  auto text = read_zip_entry(content, *entries, entry);
  if (!text) return "entry: " + text.error();
  if (!*text) return "absent";
  return text->value().size() > 100 ? "bytes " + std::to_string(text->value().size()) : "text " + text->value();
}

TEST_F(ZipArchives, Table) {
  struct Case {
    const char* file;
    const char* entry;
    std::string expected;
  } cases[] = {
      {"comment_65535.zip", "a.txt", "text kept"},
      {"comment_65536.zip", "a.txt", "directory: no end-of-central-directory record"},
      {"entries_65535.zip", "word/document.xml", "directory: a zip64 archive, which this reader does not open"},
      {"duplicates.zip", "a.txt", "text first"},
      {"wrong_crc.zip", "a.txt", "text checked by nobody"},
      {"stated_64mib.zip", "big.bin", "bytes 67108864"},
      {"stated_64mib_plus_1.zip", "big.bin", "entry: big.bin: larger than this reader will open"},
      {"inflates_past_limit.zip", "bomb.bin", "entry: bomb.bin: larger than this reader will open"},
      {"bzip2.zip", "a.txt", "entry: a.txt: compression method 12 is not one this reader opens"},
      {"method_99.zip", "a.txt", "entry: a.txt: compression method 99 is not one this reader opens"},
      {"invalid_utf8_name.zip", "bad_\xEF\xBF\xBD\xEF\xBF\xBD.txt", "text named badly"},
      {"invalid_utf8_name.zip", "bad_\xff\xfe.txt", "absent"},
      {"base.zip", "word/missing.xml", "absent"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(bytes(c.file), c.entry), c.expected) << c.file;
  // An end-of-central-directory record takes at least 22 bytes, so 21 can never hold one.
  EXPECT_EQ(outcome(bytes("base.zip").substr(0, 21), "x"), "directory: no end-of-central-directory record");
}

// Writes little-endian, as zip fields are stored: 0x7FFFFFFF becomes FF FF FF 7F. It overwrites in
// place, so offsets found beforehand stay valid; the caller must keep at + 3 inside the string.
void patch32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST_F(ZipArchives, DamagedDirectoryAndEntries) {
  const std::string base = bytes("base.zip");
  const size_t eocd = base.rfind("PK\x05\x06");
  const size_t central = base.find("PK\x01\x02");
  // Patches hit fixed fields: eocd + 12 and + 16 are the directory's size and offset; central +
  // 20, + 28 and + 42 are an entry's compressed size, name length and local header offset.
  // Compressed data starts at 30 + 17, after the fixed local header and the 17 characters of
  // "word/document.xml"; 0xFF there selects deflate's reserved block type.
  struct Case {
    const char* what;
    std::function<void(std::string&)> patch;
    std::string expected;
  } cases[] = {
      {"directory past the end", [&](std::string& s) { patch32(s, eocd + 16, static_cast<uint32_t>(s.size())); },
       "directory: the central directory runs past the end of the file"},
      {"zip64 offset", [&](std::string& s) { patch32(s, eocd + 16, 0xFFFFFFFF); },
       "directory: a zip64 archive, which this reader does not open"},
      {"entry without signature", [&](std::string& s) { s[central] = 'X'; },
       "directory: a central directory entry has no signature"},
      {"truncated entry", [&](std::string& s) { patch32(s, eocd + 16, static_cast<uint32_t>(eocd - 10)); patch32(s, eocd + 12, 0); },
       "directory: a central directory entry is truncated"},
      {"name past the end", [&](std::string& s) { s[central + 28] = '\xFF'; s[central + 29] = '\x7F'; },
       "directory: an entry name runs past the end of the file"},
      {"local header past the end", [&](std::string& s) { patch32(s, central + 42, static_cast<uint32_t>(s.size())); },
       "entry: word/document.xml: its local header is past the end of the file"},
      {"no local header", [&](std::string& s) { s[0] = 'X'; },
       "entry: word/document.xml: no local header where the directory says"},
      {"data past the end", [&](std::string& s) { patch32(s, central + 20, 0x7FFFFFFF); },
       "entry: word/document.xml: its data runs past the end of the file"},
      {"garbage deflate", [&](std::string& s) { s[30 + 17] = '\xFF'; s[30 + 18] = '\xFF'; },
       "entry: word/document.xml: could not be decompressed (invalid block type)"},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so patches do not add up.
    std::string s = base;
    c.patch(s);
    EXPECT_EQ(outcome(s, "word/document.xml"), c.expected) << c.what;
  }
  // A bare 22-byte end record with zero counts is a valid archive with no entries, not an error.
  auto empty = parse_zip_directory(std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// This is a high-water mark that never falls, in KiB on Linux.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Random damage over a real archive and a bomb: clean answers only, memory within the cap.
TEST_F(ZipArchives, RandomDamageNeverCrashesOrBalloons) {
  const std::string base = bytes("base.zip");
  const std::string bomb = bytes("inflates_past_limit.zip");
  // The fixed seed repeats the same damage on every run, so a failure can be reproduced.
  std::mt19937 rng(29);
  const long before = max_rss_kib();
  for (int round = 0; round < 3000; ++round) {
    // Rounds 0, 500 and so on to 2500 use the bomb, six in all; the rest use the ordinary archive.
    std::string s = round % 500 == 0 ? bomb : base;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int f = 0; f < flips; ++f) s[rng() % s.size()] = static_cast<char>(rng());
    // Cutting comes after the flips because the new length can be 0, and the modulo above needs a
    // non-empty string.
    if (rng() % 4 == 0) s.resize(rng() % s.size());
    auto entries = parse_zip_directory(s);
    if (!entries) continue;
    // Text and error are equally acceptable here, so the result is dropped.
    for (const auto& e : *entries) (void)read_zip_entry(s, *entries, e.name);
  }
  // The bound is 196608 KiB, three times the 64 MiB entry limit.
  EXPECT_LT(max_rss_kib() - before, 3 * 64 * 1024);
}

}  // namespace
}  // namespace tobrel::script_docs
