/*
 * Checks how a camera file finds its prepared proxy again. A recipe is chosen from extension and
 * codec, and source_stamp reads the path, size and modification time that proxy_file_name turns
 * into a name. The cache paths are built on that name, so a changed source looks for another file
 * and an old proxy is simply not found. Beside the proxies lies a JSON index with one entry per
 * source, which is read as a whole or not at all. Tests that touch the disk point
 * TOBREL_PROXY_CACHE_DIR at a folder of their own before the first cache call.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "common/files.hpp"
#include "common/siphash_reference.hpp"
#include "common/test_support.hpp"
#include "playback/proxy/proxy_cache.hpp"

namespace tobrel::playback::proxy {
namespace {

using test::TempDir;
using V = ProxyRecipe::Verdict;

TEST(ProxyRecipe, FollowsExtensionThenCodec) {
  struct Case {
    const char* path;
    std::optional<std::string_view> codec;
    V verdict;
    RawKind kind;
    std::string_view reason;
  };
  const std::string_view container = "no proxy recipe for this container yet";
  const std::string_view codec = "no proxy recipe for this codec yet";
  // A raw extension settles the matter whatever the codec says. Otherwise the codec is compared
  // without regard to case or outer blanks, and in a .mov or .m4v a missing or blank one counts as
  // playable. A dot that starts the file name, or stands in a folder name, makes no extension.
  const Case cases[] = {
      {"/m/CLIP.BRAW", std::nullopt, V::raw_decode, RawKind::braw, ""},
      {"/m/clip.braw", "prores", V::raw_decode, RawKind::braw, ""},
      {"/m/clip.R3D", std::nullopt, V::raw_decode, RawKind::r3d, ""},
      {"/m/a.mov", "ProRes ", V::plays_natively, RawKind::braw, ""},
      {"/m/a.MP4", "hvc1", V::plays_natively, RawKind::braw, ""},
      {"/m/a.m4v", "  ", V::plays_natively, RawKind::braw, ""},
      {"/m/a.mov", std::nullopt, V::plays_natively, RawKind::braw, ""},
      {"/m/a.mov", "dnxhd", V::none, RawKind::braw, codec},
      {"/m/a.mxf", " XOCN ", V::plays_natively, RawKind::braw, ""},
      {"/m/a.mxf", "mpeg2video", V::none, RawKind::braw, container},
      {"/m/a.mxf", std::nullopt, V::none, RawKind::braw, container},
      {"/m/a.avi", "h264", V::none, RawKind::braw, container},
      {"/m/noextension", "h264", V::none, RawKind::braw, container},
      {"/m/.braw", std::nullopt, V::none, RawKind::braw, container},
      {"/m.d/clip", std::nullopt, V::none, RawKind::braw, container},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ProxyRecipe r = choose_proxy_recipe(c.path, c.codec);
    EXPECT_EQ(r.verdict, c.verdict);
    // The kind means something only for a raw decode. The braw in the other rows is filler and is
    // not compared.
    if (c.verdict == V::raw_decode) {
      EXPECT_EQ(r.kind, c.kind);
    }
    EXPECT_EQ(r.reason, c.reason);
  }
  EXPECT_EQ(raw_kind_name(RawKind::braw), "BRAW");
  EXPECT_EQ(raw_kind_name(RawKind::r3d), "R3D");
}

std::string stem_of(const std::string& path) {
  const std::string name = proxy_file_name({path, 10, 20});
  EXPECT_TRUE(std::regex_match(name, std::regex(".*-[0-9a-f]{16}-v1"))) << name;
  // The tail is 20 characters long: a dash, 16 hex digits and "-v1".
  return name.substr(0, name.size() - 20);
}

TEST(ProxyName, StemKeepsLettersDigitsAndDashes) {
  struct Case {
    std::string path;
    std::string stem;
  };
  // Each character that is not kept becomes one underscore, counted by character and not by byte:
  // the blank, dash and blank after "Interview" give three. The stem is cut at 48 characters, and
  // a name that is not valid UTF-8 falls back to "clip".
  const Case cases[] = {
      {"/m/Interview \xE2\x80\x93 take 1.braw", "Interview___take_1"},
      {"/m/A001 C002.braw", "A001_C002"},
      {"/m/" + std::string(60, 'a') + ".braw", std::string(48, 'a')},
      {"/m/\xC3\xA9t\xC3\xA9-2.r3d", "_t_-2"},
      {"/m/\xC3\xA9\xC3\xA9\xC3\xA9.r3d", "___"},
      {"/m/.braw", "_braw"},
      {"/m/bad\xFF.braw", "clip"},
      {"/m/x.y.braw", "x_y"},
  };
  for (const auto& c : cases) EXPECT_EQ(stem_of(c.path), c.stem) << c.path;
}

TEST(ProxyName, HashesPathSizeTimeAndSettings) {
  // A time above 2^100 and a size whose eight bytes all differ make the hash come out wrong if a
  // byte is lost or out of order.
  const unsigned __int128 mtime = (static_cast<unsigned __int128>(1) << 100) + 12345;
  const SourceStamp stamp{"/m/A.braw", 0x0102030405060708ull, mtime};
  // Builds by hand the bytes that the name must hash: path, size in 8 bytes, time in 16, the
  // numbers 1 and 720 in 4 each, then "3000k", with numbers least significant byte first. FF ends
  // each text, as that byte can't occur in UTF-8. Any change here renames every proxy, so those
  // already in a cache would no longer be found.
  std::vector<uint8_t> m(stamp.path.begin(), stamp.path.end());
  m.push_back(0xFF);
  for (int i = 0; i < 8; ++i) m.push_back(static_cast<uint8_t>(stamp.size >> (8 * i)));
  for (int i = 0; i < 16; ++i) m.push_back(static_cast<uint8_t>(mtime >> (8 * i)));
  for (uint32_t v : {1u, 720u})
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(v >> (8 * i)));
  for (char c : std::string("3000k")) m.push_back(static_cast<uint8_t>(c));
  m.push_back(0xFF);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(test::reference_siphash(m, 0, 0, 1, 3)));
  EXPECT_EQ(proxy_file_name(stamp), std::string("A-") + hex + "-v1");

  // One nanosecond, or another folder with the same file name, is enough for a new name.
  EXPECT_NE(proxy_file_name({"/m/A.braw", stamp.size, mtime + 1}), proxy_file_name(stamp));
  EXPECT_NE(proxy_file_name({"/n/A.braw", stamp.size, mtime}), proxy_file_name(stamp));
}

TEST(ProxyName, TouchedOrMovedSourceGetsNewNameAndPaths) {
  TempDir dir;
  test::ScopedEnv cache("TOBREL_PROXY_CACHE_DIR", (dir / "cache").string());
  const std::string src = (dir / "A001.braw").string();
  test::write_text(src, "raw");
  const SourceStamp before = source_stamp(src).value();
  EXPECT_EQ(before.size, 3u);
  EXPECT_GT(before.mtime_ns, 0u);
  EXPECT_EQ(proxy_path_for(before), dir / "cache" / (proxy_file_name(before) + ".mp4"));
  EXPECT_EQ(proxy_temp_path_for(before), dir / "cache" / (proxy_file_name(before) + ".mp4.tmp"));

  // The cache folder does not exist yet. That means no proxy, not an error.
  EXPECT_EQ(find_existing_proxy(src).value(), std::nullopt);
  fs::create_directories(dir / "cache");
  test::write_text(proxy_path_for(before), "mp4");
  EXPECT_EQ(find_existing_proxy(src).value(), proxy_path_for(before).string());

  // Leaves the access time alone and sets the modification time to 1700000000 s and 5 ns, which
  // must be read back to the last nanosecond.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  const SourceStamp touched = source_stamp(src).value();
  EXPECT_EQ(touched.mtime_ns, static_cast<unsigned __int128>(1700000000) * 1000000000u + 5);
  EXPECT_FALSE(same_state(before, touched));
  EXPECT_NE(proxy_file_name(touched), proxy_file_name(before));
  // The old proxy is still on disk, but the touched source now asks for another name.
  EXPECT_EQ(find_existing_proxy(src).value(), std::nullopt);

  fs::rename(src, dir / "B.braw");
  auto gone = find_existing_proxy(src);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().rfind("Source unavailable: ", 0), 0u) << gone.error();
}

TEST(ProxyCacheFiles, OnlyProxiesTemporariesAndTheIndexBelong) {
  for (const char* yes : {"a-0123-v1.mp4", "a.mp4.tmp", "index.json", "index.json.tmp", ".mp4", ".index.json.a1B2c3.tmp"})
    EXPECT_TRUE(is_proxy_cache_file(yes)) << yes;
  // Endings are matched exactly and by case. The index's temporary needs a part between
  // "index.json" and ".tmp", and the same pattern for another file is not accepted.
  for (const char* no : {"notes.txt", "clip.mov", "a.MP4", "index.json.bak", "x.mp4.tmp2", "index",
                         ".index.json.a1B2c3.tmp2", ".index.json.tmp", ".notes.json.a1B2c3.tmp"})
    EXPECT_FALSE(is_proxy_cache_file(no)) << no;
  // The temporary the index is really written through is one of them.
  test::TempDir dir;
  auto temp = files::create_temp_beside(dir / "index.json");
  ASSERT_TRUE(temp);
  ::close(temp->fd);
  EXPECT_TRUE(is_proxy_cache_file(temp->path.filename().string())) << temp->path;
}

TEST(ProxyOutputSize, NeverUpscalesAndStaysEven) {
  struct Case {
    uint32_t w, h, out_w, out_h;
  };
  // Height is capped at 720 and width follows, both rounded down to even and never below 2: 2048 x
  // 720 / 1080 = 1365.3 gives 1364. The last row needs a product wider than 32 bits.
  const Case cases[] = {
      {2048, 1080, 1364, 720}, {1920, 1080, 1280, 720}, {1280, 720, 1280, 720}, {1280, 1080, 852, 720},
      {1280, 675, 1280, 674},  {3, 3, 2, 2},            {1, 1, 2, 2},           {0, 0, 2, 2},
      {1, 100000, 2, 720},     {4294967295u, 721, 4289010336u, 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const auto [w, h] = proxy_output_size(c.w, c.h);
    EXPECT_EQ(w, c.out_w);
    EXPECT_EQ(h, c.out_h);
  }
}

// Entries differ only in source and modification time. The numbers are chosen so that the text ":
// 5," occurs just once when the time is 5, which the reader test relies on.
IndexEntry entry_for(const std::string& source, unsigned __int128 mtime) {
  IndexEntry e;
  e.key = "A-0011223344556677-v1";
  e.source_path = source;
  e.source_size = 1234;
  e.source_mtime_ns = mtime;
  e.proxy_file = "/cache/A-0011223344556677-v1.mp4";
  e.proxy_bytes = 99;
  e.decoded_width = 1536;
  e.decoded_height = 864;
  e.out_width = 1280;
  e.out_height = 720;
  e.frames = 48;
  e.fps = 23.976;
  e.encode_secs = 1.5;
  e.generated_unix = 1700000000;
  return e;
}

TEST(ProxyIndex, RoundTripsAllDigitsOfTheModificationTime) {
  // Neither a 64-bit integer nor a double can hold this value, so the digits must pass through
  // writing and reading without either.
  const unsigned __int128 big = ~static_cast<unsigned __int128>(0);  // 2^128 - 1
  const std::string text = encode_proxy_index({{entry_for("/m/a.braw", big)}});
  EXPECT_NE(text.find("\"source_mtime_ns\": 340282366920938463463374607431768211455,"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("{\n  \"entries\": [\n    {\n      \"key\": ", 0), 0u) << text;
  const auto back = decode_proxy_index(text);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0].source_mtime_ns == big);
  EXPECT_EQ(back[0].fps, 23.976);
  EXPECT_EQ(back[0].frames, 48u);
}

TEST(ProxyIndex, ReaderAcceptsOnlyWholeIndexes) {
  const std::string good = encode_proxy_index({{entry_for("/m/a.braw", 5)}});
  std::string extra = good;
  extra.insert(extra.find("\"key\""), "\"later\": [1, {\"x\": 2}], ");
  // Cuts from the key "frames" up to the key "fps", so what is left is still valid JSON and only
  // the member is missing.
  std::string no_frames = good;
  no_frames.erase(no_frames.find("\"frames\""), no_frames.find("\"fps\"") - no_frames.find("\"frames\""));
  std::string duplicated = good;
  duplicated.insert(duplicated.find("\"key\""), "\"frames\": 1, ");
  std::string too_big = good;
  // This number is 2^128, one more than the largest time that fits.
  too_big.replace(too_big.find(": 5,"), 4, ": 340282366920938463463374607431768211456,");

  struct Case {
    const char* name;
    std::string text;
    size_t entries;
  };
  // One bad member costs the whole index, not just its entry. Unknown members and blanks at the
  // end are tolerated.
  const Case cases[] = {
      {"good", good, 1},
      {"extra member", extra, 1},
      {"no entries member", "{}", 0},
      {"no frames", no_frames, 0},
      {"duplicated member", duplicated, 0},
      {"trailing text", good + " x", 0},
      {"trailing blanks", good + " \n", 1},
      {"mtime beyond 128 bits", too_big, 0},
      {"negative mtime", std::regex_replace(good, std::regex(": 5,"), ": -5,"), 0},
      {"fractional mtime", std::regex_replace(good, std::regex(": 5,"), ": 5.5,"), 0},
      {"not json", "{\"entries\": [", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_proxy_index(c.text).size(), c.entries) << c.name;
}

TEST(ProxyIndex, UpdateReplacesTheSourcesEarlierEntryAndDropsABrokenIndex) {
  TempDir dir;
  test::ScopedEnv cache("TOBREL_PROXY_CACHE_DIR", (dir / "a" / "cache").string());
  EXPECT_TRUE(read_proxy_index().empty());

  write_proxy_index(entry_for("/m/a.braw", 1));
  write_proxy_index(entry_for("/m/b.braw", 2));
  // The second write for a.braw removes its earlier entry and adds the new one at the end, so
  // b.braw comes first below.
  write_proxy_index(entry_for("/m/a.braw", 3));
  auto entries = read_proxy_index();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].source_path, "/m/b.braw");
  EXPECT_EQ(entries[1].source_path, "/m/a.braw");
  EXPECT_TRUE(entries[1].source_mtime_ns == 3);

  std::string text = test::read_text(dir / "a" / "cache" / "index.json");
  text.erase(text.find("\"frames\""), text.find("\"fps\"") - text.find("\"frames\""));
  test::write_text(dir / "a" / "cache" / "index.json", text);
  EXPECT_TRUE(read_proxy_index().empty());
  // The damaged index reads as empty, so this write starts a new one and the entries for a and b
  // are gone.
  write_proxy_index(entry_for("/m/c.braw", 4));
  entries = read_proxy_index();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source_path, "/m/c.braw");
  // The index is written through a temporary beside it, which must not stay behind.
  for (const auto& f : fs::directory_iterator(dir / "a" / "cache"))
    EXPECT_EQ(f.path().filename(), "index.json") << "left behind: " << f.path();
}

TEST(ProxyIndex, UnwritableCacheFolderIsSwallowed) {
  TempDir dir;
  test::write_text(dir / "file", "x");
  // The cache folder would lie below a regular file, so it can't be created. Writing the index
  // gives up silently, reading finds nothing, and only ensure_proxy_cache_dir reports the failure.
  test::ScopedEnv cache("TOBREL_PROXY_CACHE_DIR", (dir / "file" / "cache").string());
  write_proxy_index(entry_for("/m/a.braw", 1));
  EXPECT_TRUE(read_proxy_index().empty());
  EXPECT_FALSE(ensure_proxy_cache_dir());
}

}  // namespace
}  // namespace tobrel::playback::proxy
