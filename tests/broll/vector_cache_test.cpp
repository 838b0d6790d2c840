/*
 * Checks the disk cache that keeps frame vectors for clips and text vectors for vocabularies. A
 * clip's stamp (path, size, modification time) and the digests of two model files form a key line,
 * whose SHA-256 names the file. The line is also stored inside, so a reader can tell a foreign
 * file from its own. A file that does not match exactly reads as absent, and a failed write leaves
 * nothing behind. The tests point the cache variable at a temporary folder before they read or
 * write entries.
 */
#include "broll/vector_cache.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "common/build_settings.hpp"
#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::broll {
namespace {

// Times are 0.5, 1.75, 3.0 and so on, exact in binary. Value k of frame i is (i + 1) / (k + 1), so
// frames differ from one another and a swapped or shifted vector shows up.
BrollFrameVectors frames_of(size_t n) {
  BrollFrameVectors f;
  for (size_t i = 0; i < n; ++i) {
    f.times_secs.push_back(0.5 + 1.25 * static_cast<double>(i));
    BrollVector v(k_broll_vector_values);
    for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<float>(i + 1) / static_cast<float>(k + 1);
    f.vectors.push_back(std::move(v));
  }
  return f;
}

struct CacheFixture : ::testing::Test {
  test::TempDir dir;
  // Declared after dir, because its initialiser uses dir and members are built in order of
  // declaration.
  test::ScopedEnv cache{"TOBREL_BROLL_CACHE_DIR", (dir / "cache").string()};
  fs::path clip = dir / "clip.mov";
  // These are 13 bytes, the size that the key line test expects.
  void SetUp() override { test::write_text(clip, "picture bytes"); }
  // Reads the file's status anew on each call, so a change to the clip shows in the next stamp.
  ClipStamp stamp() const { return *clip_stamp(clip.string()); }
};

TEST_F(CacheFixture, VectorFileRoundTripsAndRejectsAnyOtherFile) {
  const auto frames = frames_of(3);
  write_broll_vector_file(stamp(), frames);
  auto path = *broll_vector_file_path(stamp());
  EXPECT_EQ(path.parent_path(), dir / "cache");
  EXPECT_EQ(path.filename(), broll_vector_key(stamp()) + ".vec");
  const std::string bytes = test::read_text(path);
  // The 16 fixed bytes are 8 of signature, 4 for the key length and 4 for the frame count. Each
  // frame adds 8 bytes of time and 768 * 4 of floats, 3080 together.
  EXPECT_EQ(bytes.size(), 16 + broll_vector_key_line(stamp()).size() + 3080 * 3);

  auto back = read_broll_vector_file(stamp());
  ASSERT_TRUE(back);
  // Exact comparison is right here: the numbers are stored as raw binary, so no digits are lost.
  EXPECT_EQ(back->times_secs, frames.times_secs);
  EXPECT_EQ(back->vectors, frames.vectors);

  // One byte more or less reads as absent.
  test::write_text(path, bytes + "x");
  EXPECT_FALSE(read_broll_vector_file(stamp()));
  test::write_text(path, bytes.substr(0, bytes.size() - 1));
  EXPECT_FALSE(read_broll_vector_file(stamp()));

  // Another clip's file under this clip's key: its key line differs.
  fs::path other = dir / "other.mov";
  // Also 13 bytes, so the size alone cannot tell the two clips apart.
  test::write_text(other, "other bytes!!");
  auto other_stamp = *clip_stamp(other.string());
  write_broll_vector_file(other_stamp, frames);
  fs::copy_file(*broll_vector_file_path(other_stamp), path, fs::copy_options::overwrite_existing);
  EXPECT_FALSE(read_broll_vector_file(stamp()));

  // Touching the clip gives a new key, so the old entry is no longer found.
  test::write_text(path, bytes);
  ASSERT_TRUE(read_broll_vector_file(stamp()));
  const auto old_key = broll_vector_key(stamp());
  // UTIME_OMIT leaves the access time alone and only the modification time is set. The 5 ns show
  // that the stamp keeps more than whole seconds.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), times, 0), 0);
  EXPECT_NE(broll_vector_key(stamp()), old_key);
  EXPECT_EQ(stamp().mtime_ns, static_cast<unsigned __int128>(1700000000) * 1000000000 + 5);
  // The old file is still on disk, intact under its old name; it is the changed key that makes the
  // lookup miss.
  EXPECT_FALSE(read_broll_vector_file(stamp()));

  // Vectors of the wrong length are never written.
  auto odd = frames_of(1);
  // Leaves 767 values. Nothing has yet been stored under the key the clip got when it was touched,
  // so a file found there could only come from this write.
  odd.vectors[0].pop_back();
  write_broll_vector_file(stamp(), odd);
  EXPECT_FALSE(fs::exists(*broll_vector_file_path(stamp())));
}

// A second reader, written from the layout alone, guards against writer and reader changing
// together unnoticed.
TEST_F(CacheFixture, LayoutParsesWithPythonStruct) {
  write_broll_vector_file(stamp(), frames_of(2));
  // The '<' in each format means little-endian without padding, so the offsets are plain sums: the
  // key at 12, the frame count after it, then all the times, then all the vectors.
  const std::string script = R"(
import struct, sys
b = open(sys.argv[1], 'rb').read()
assert b[:8] == b'TOBRBRV\x01'
(L,) = struct.unpack_from('<I', b, 8)
key = b[12:12 + L].decode()
(n,) = struct.unpack_from('<I', b, 12 + L)
times = struct.unpack_from('<%dd' % n, b, 16 + L)
vecs = struct.unpack_from('<%df' % (768 * n), b, 16 + L + 8 * n)
assert len(b) == 16 + L + 3080 * n
print(key.split('\t')[0], n, times[1], vecs[0], vecs[768 + 1])
)";
  test::write_text(dir / "parse.py", script);
  auto out = process::run({.program = "/usr/bin/python3", .args = {(dir / "parse.py").string(), broll_vector_file_path(stamp())->string()}});
  ASSERT_TRUE(out.ok()) << out.err_text();
  // With two frames the second time is 0.5 + 1.25 = 1.75. The first value is 1/1, and value 1 of
  // the second vector, at index 769, is 2/2.
  EXPECT_EQ(out.out_text(), "v1 2 1.75 1.0 1.0\n");
}

TEST_F(CacheFixture, KeyLineAndDigest) {
  auto s = stamp();
  // The time is a 128-bit integer, which std::to_string does not take, so its digits are built by
  // hand. They come out lowest first and are therefore inserted at the front.
  EXPECT_EQ(broll_vector_key_line(s), "v1\t" + clip.string() + "\t13\t" + [&] {
    std::string d;
    for (auto v = s.mtime_ns; v > 0; v /= 10) d.insert(d.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    return d;
  }() + "\t" + std::string(build::picture_model_sha256()) + "\t" + std::string(build::picture_projector_sha256()));
  test::write_text(dir / "line", broll_vector_key_line(s));
  auto out = process::run({.program = "sha256sum", .args = {(dir / "line").string()}});
  ASSERT_TRUE(out.ok());
  // sha256sum prints the digest first, and its 64 hex digits must equal the key.
  EXPECT_EQ(broll_vector_key(s), out.out.substr(0, 64));
  EXPECT_EQ(frame_cache_path(s, 3), dir / "cache" / (broll_vector_key(s) + "-3.jpg"));
  EXPECT_FALSE(clip_stamp((dir / "missing.mov").string()));
}

// The variable wins when it is not empty. Otherwise the folder is "broll" next to the proxy
// folder, with a trailing slash ignored. The root has no place beside it, so there is no cache
// folder then.
TEST(BrollCacheDir, FollowsItsVariableElseBesideTheProxies) {
  struct Case {
    std::optional<std::string> broll, proxies;
    std::optional<std::string> expected;
  } cases[] = {
      {"/c/broll-here", "/x/proxies", "/c/broll-here"},
      {"", "/x/proxies", "/x/broll"},  // empty counts as unset
      {std::nullopt, "/x/proxies/", "/x/broll"},
      {std::nullopt, "/", std::nullopt},
      {std::nullopt, "proxies", "broll"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv broll("TOBREL_BROLL_CACHE_DIR", c.broll);
    test::ScopedEnv proxies("TOBREL_PROXY_CACHE_DIR", c.proxies);
    auto dir = broll_vector_cache_dir();
    EXPECT_EQ(dir ? std::optional<std::string>(dir->string()) : std::nullopt, c.expected) << *c.proxies;
  }
  test::ScopedEnv broll("TOBREL_BROLL_CACHE_DIR", std::nullopt);
  test::ScopedEnv proxies("TOBREL_PROXY_CACHE_DIR", "/");
  // A made-up stamp is enough, as no clip has to exist for the paths to be worked out.
  ClipStamp s{"/m/clip.mov", 1, 2};
  EXPECT_FALSE(broll_vector_file_path(s));
  EXPECT_FALSE(frame_cache_path(s, 0));
  EXPECT_FALSE(read_broll_vector_file(s));
  write_broll_vector_file(s, frames_of(1));  // nowhere to write: nothing happens
}

// Writing creates the missing parent folders and reports no error to the caller, so the test can
// judge a failed write only by what is left on disk.
TEST(BrollCacheWriter, MakesFoldersAndLeavesNothingWhenItCannot) {
  test::TempDir dir;
  write_broll_cache_file(dir / "a" / "b" / "c.vec", "bytes");
  EXPECT_EQ(test::read_text(dir / "a" / "b" / "c.vec"), "bytes");

  // A regular file where the folder should be: even root cannot make it.
  test::write_text(dir / "blocked", "a file");
  write_broll_cache_file(dir / "blocked" / "b" / "c.vec", "bytes");
  EXPECT_FALSE(fs::exists(dir / "blocked" / "b"));
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) left.push_back(e.path().lexically_relative(dir.path()));
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a", "a/b", "a/b/c.vec", "blocked"}));  // no temporary left
}

// The contents differ in both letter and length, so a cut or mixed file would equal neither. Which
// writer finishes last is open, and both results are accepted.
TEST(BrollCacheWriter, TwoThreadsOnOneTargetLeaveOneWholeFile) {
  test::TempDir dir;
  const auto target = dir / "shared.vec";
  const std::string a(200000, 'a'), b(300000, 'b');
  auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < 50; ++i) write_broll_cache_file(target, bytes);
  };
  std::thread t1(writer, a), t2(writer, b);
  t1.join();
  t2.join();
  const auto text = test::read_text(target);
  EXPECT_TRUE(text == a || text == b) << text.size();
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    ++entries;
    // A temporary file left by either thread would show as a further entry or another extension.
    EXPECT_EQ(e.path().extension(), ".vec") << e.path();
  }
  EXPECT_EQ(entries, 1u);
}

TEST(VocabularyFile, RoundTripKeyedByTextAndLabelCount) {
  test::TempDir dir;
  test::ScopedEnv cache("TOBREL_BROLL_CACHE_DIR", dir.path().string());
  const auto vectors = frames_of(4).vectors;
  const std::string key = "vocab\tv1\tabc\tdef\tbeach\tcity";
  write_broll_vocabulary_file(key, vectors);
  auto path = *broll_vocabulary_file_path(key);
  EXPECT_EQ(path.filename().string().substr(0, 6), "vocab-");
  // 12 bytes stand before and around the key, 8 of them the signature, and each label takes 768 *
  // 4 = 3072 bytes of floats.
  EXPECT_EQ(fs::file_size(path), 12 + key.size() + 3072 * 4);
  EXPECT_EQ(test::read_text(path).substr(0, 8), std::string("TOBRBRT\x01", 8));
  EXPECT_EQ(read_broll_vocabulary_file(key, 4), vectors);
  // The caller states how many labels it expects, and four stored vectors do not serve a request
  // for three.
  EXPECT_FALSE(read_broll_vocabulary_file(key, 3));
  const std::string bytes = test::read_text(path);
  EXPECT_FALSE(decode_broll_vocabulary_file(bytes, key + "\tforest", 4));
  EXPECT_FALSE(decode_broll_vocabulary_file(bytes.substr(0, bytes.size() - 1), key, 4));
  // The two kinds of file begin with different signatures, so one is not decoded as the other.
  EXPECT_FALSE(decode_broll_vector_file(bytes, ClipStamp{}));
}

}  // namespace
}  // namespace tobrel::broll
