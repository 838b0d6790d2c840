/*
 * Checks the on-disk cache that keeps emissions, line occurrences and edge decisions between runs.
 * Names, digests and bytes are compared with those produced independently by a Python script and
 * sha256sum, so a change of format on one side shows up. The fixture gives each test its own media
 * file and cache folder, and the key is taken again from the file as it stands, which lets a test
 * alter the file and watch entries stop matching. The remaining tests cover damaged entries,
 * refused writes, the choice of folder and simultaneous writers.
 */
#include "export/passes/emission_cache.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <bit>
#include <thread>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;

// Runs the helper script with the given arguments and returns what it prints, untrimmed, so
// comparisons are byte for byte. A failing script is reported with its error output but does not
// stop the test by itself.
std::string python(std::vector<std::string> args) {
  args.insert(args.begin(), (test::source_dir() / "tests/fixtures/export/cache_entry.py").string());
  auto out = process::run({"/usr/bin/python3", args});
  EXPECT_TRUE(out.ok()) << out.describe() << out.err_tail();
  return out.out;
}

// Hashes through the system tool, so the entry names are not checked against the code that makes
// them. The first 64 characters are the 256-bit digest in hex; the file name printed after it is
// dropped.
std::string sha256sum(const std::string& text, const fs::path& scratch) {
  test::write_text(scratch, text);
  auto out = process::run({"sha256sum", {scratch.string()}});
  EXPECT_TRUE(out.ok());
  return out.out.substr(0, 64);
}

// Lets keys with any bytes travel in the script's colon-separated arguments. The loop goes through
// unsigned char so that a byte above 0x7f still gives two digits: the "·" in "head·1" becomes
// c2b7.
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Writers refuse a language whose model is not verified, so the flags are set here without loading
// any model.
AlignerState verified_state() {
  AlignerState s;
  s.live = s.english_verified = s.spanish_verified = true;
  return s;
}

// Counts the regular files directly in the folder, so a temporary left by a writer would raise the
// number. The folder has to exist, since the iterator throws otherwise.
size_t files_in(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

class EmissionCache : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_text(media_, std::string(1234, 'm'));
    // A modification time with nanoseconds, to see them in the key.
    struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    // The time is set after the content, because writing the file would replace it with the
    // current time.
    ASSERT_EQ(::utimensat(AT_FDCWD, media_.c_str(), times, 0), 0);
  }
  // Takes the key from the file's present size and modification time on each call. Tests that
  // change the file keep an earlier result when they need the old key.
  EmissionCacheKey key(uint32_t channel = 0, bool spanish = false) {
    auto k = emission_cache_key(media_.string(), channel, spanish);
    EXPECT_TRUE(k);
    return *k;
  }
  // The order of these members matters: the paths are built from dir_, and env_ from cache_. The
  // cache folder is not created here, so tests that let Python write into it create it first.
  test::TempDir dir_;
  fs::path cache_ = dir_ / "cache";
  fs::path media_ = dir_ / "-roll one.wav";
  test::ScopedEnv env_{"TOBREL_EMISSION_CACHE_DIR", cache_.string()};
};

TEST_F(EmissionCache, KeyTextAndEntryNameAgreeWithPython) {
  auto k = key(1, true);
  // Seconds and nanoseconds join into 1700000000123456789, so two changes within one second still
  // give different keys.
  EXPECT_EQ(k.modified_ns, static_cast<unsigned __int128>(1700000000) * 1000000000u + 123456789u);
  EXPECT_EQ(emission_cache_key_text(k), python({"key", media_.string(), "1", "es", k.model_sha256}));
  auto path = emission_cache_path(k, EmissionCacheKind::emission);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, cache_ / (sha256sum(emission_cache_key_text(k), dir_ / "k.txt") + ".em"));
  // The digest of the lines is hashed together with the key text, after a tab, so that different
  // sets of lines for the same audio get separate files.
  auto occ = emission_cache_path(k, EmissionCacheKind::occurrences, "abc");
  EXPECT_EQ(*occ, cache_ / (sha256sum(emission_cache_key_text(k) + "\tabc", dir_ / "k.txt") + ".occ"));
  EXPECT_EQ(emission_cache_path(k, EmissionCacheKind::decisions)->extension(), ".vd");
  // The largest 128-bit value, 2^128 - 1, which has 39 digits and would expose any narrowing to 64
  // bits.
  EXPECT_EQ(u128_decimal(~static_cast<unsigned __int128>(0)), "340282366920938463463374607431768211455");
  EXPECT_EQ(emission_cache_key((dir_ / "missing.wav").string(), 0, false), std::nullopt);

  // A line without words still enters the digest as "12:", and an empty list has a digest of its
  // own.
  std::vector<LineEntry> lines = {{3, {"Hello", "world"}}, {10, {"Again"}}, {12, {}}};
  EXPECT_EQ(line_words_digest(lines), python({"digest", "3:Hello,world", "10:Again", "12:"}));
  EXPECT_EQ(line_words_digest({}), python({"digest"}));
}

// Entries written by python's struct read back, and ours are the same bytes.
TEST_F(EmissionCache, EachKindRoundTripsThroughPythonsBytes) {
  fs::create_directories(cache_);
  auto state = verified_state();
  const auto k = key();
  const std::string text = emission_cache_key_text(k);

  // Values such as -1e-7 and -1/3 have no exact 32-bit float form. The matrix is stored as floats,
  // so what comes back is each value rounded to float, while the frame length of 0.02 returns
  // unchanged.
  CtcEmission e{{-0.1, -2.5, -1e-7, -33.333333333, 0.0, -1.0 / 3}, 2, 3, 0.02};
  auto em = *emission_cache_path(k, EmissionCacheKind::emission);
  python({"entry", em.string(), "1", text, "2", "3", "0.02", "-0.1", "-2.5", "-1e-7", "-33.333333333", "0.0",
          fmt::format("{}", -1.0 / 3)});
  const std::string theirs_em = test::read_text(em);
  auto back = read_cached_emission(k);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->frames, 2u);
  EXPECT_EQ(back->vocabulary, 3u);
  EXPECT_EQ(back->frame_secs, 0.02);
  ASSERT_EQ(back->values.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(back->values[i], static_cast<double>(static_cast<float>(e.values[i]))) << i;
  // Removed before our own write, so the bytes compared next cannot be the ones Python left.
  fs::remove(em);
  write_cached_emission(state, key(), e);
  EXPECT_EQ(test::read_text(em), theirs_em);

  const std::string digest = line_words_digest(std::vector<LineEntry>{{1, {"a"}}});
  std::vector<LineOccurrence> occ = {{7, 1.5, 3.25, 1.2, -0.4}, {2, 10, 11, 0.5, -0.75}};
  auto occ_path = *emission_cache_path(k, EmissionCacheKind::occurrences, digest);
  python({"entry", occ_path.string(), "2", text + "\t" + digest, "7:1.5:3.25:1.2:-0.4", "2:10:11:0.5:-0.75"});
  const std::string theirs_occ = test::read_text(occ_path);
  EXPECT_EQ(read_cached_occurrences(k, digest), occ);
  write_cached_occurrences(state, key(), digest, occ);
  EXPECT_EQ(test::read_text(occ_path), theirs_occ);

  // One key holds a character outside ASCII and the other is empty; both must come back as they
  // were.
  std::vector<StoredEdgeDecision> vd = {{"head·1", 1.0, 2.0, {true, 1.25, -0.3, 0.8}},
                                        {"", 5.0, 6.5, {false, 0, 0, 0}}};
  auto vd_path = *emission_cache_path(k, EmissionCacheKind::decisions);
  python({"entry", vd_path.string(), "3", text, hex("head·1") + ":1:2:1:1.25:-0.3:0.8", ":5:6.5:0:0:0:0"});
  const std::string theirs_vd = test::read_text(vd_path);
  EXPECT_EQ(read_cached_decisions(k), vd);
  // The numbers of an unheard answer are written as 0 whatever they held.
  vd[1].decision = {false, 9, 9, 9};
  write_cached_decisions(state, key(), vd);
  EXPECT_EQ(test::read_text(vd_path), theirs_vd);
}

// Damaged or crafted entries are misses; none asks for memory the file does not back (a huge
// reservation would throw out of the reader).
TEST_F(EmissionCache, DamagedEntriesAreMissesWithoutLargeAllocations) {
  fs::create_directories(cache_);
  const auto k = key();
  const std::string text = emission_cache_key_text(k);
  auto em = *emission_cache_path(k, EmissionCacheKind::emission);
  python({"entry", em.string(), "1", text, "1", "2", "0.02", "-1", "-2"});
  const std::string good = test::read_text(em);
  // The undamaged entry is read first, so the misses that follow come from the damage and not from
  // a wrong key or path.
  ASSERT_TRUE(read_cached_emission(k));
  // The header length is taken from the code, which puts the second truncation three bytes short
  // of its end whatever the length of the media path.
  const size_t header = emission_cache_header(k, EmissionCacheKind::emission).size();
  std::string other_version = good;
  other_version[12] = 3;
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  std::string other_kind = good;
  other_kind[8] = 2;
  for (auto [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"truncated in the payload", good.substr(0, good.size() - 1)},
           {"truncated in the header", good.substr(0, header - 3)},
           {"empty", ""},
           {"wrong magic", wrong_magic},
           {"another version", other_version},
           {"another kind", other_kind},
           {"one extra byte", good + '\0'}}) {
    test::write_text(em, bytes);
    EXPECT_NO_THROW(EXPECT_FALSE(read_cached_emission(k)) << name) << name;
  }
  fs::remove(em);
  fs::create_directory(em);  // a folder where the entry belongs
  EXPECT_FALSE(read_cached_emission(k));
  fs::remove(em);
  ASSERT_EQ(::mkfifo(em.c_str(), 0600), 0);  // would hold a reader for ever
  EXPECT_FALSE(read_cached_emission(k));
  fs::remove(em);

  auto vd = *emission_cache_path(k, EmissionCacheKind::decisions);
  for (auto [name, item] : std::vector<std::pair<std::string, std::string>>{
           {"decision key not UTF-8", "ff61:1:2:1:1:1:1"}, {"heard flag 2", "61:1:2:2:1:1:1"}}) {
    python({"entry", vd.string(), "3", text, item});
    EXPECT_FALSE(read_cached_decisions(k)) << name;
  }
  // The same item as in the two cases above, with a valid key and flag, to show that nothing else
  // in it caused the miss.
  python({"entry", vd.string(), "3", text, "61:1:2:1:1:1:1"});
  EXPECT_TRUE(read_cached_decisions(k));
  auto occ = *emission_cache_path(k, EmissionCacheKind::occurrences, "d");
  // The pad gives the total size: the header, 2 bytes for the tab and "d", 8 for the count, 36 for
  // one occurrence, and 1 byte too many.
  python({"entry", occ.string(), "2", text + "\td", "1:1:2:1:-1", "pad=" + std::to_string(header + 2 + 8 + 36 + 1)});
  EXPECT_FALSE(read_cached_occurrences(k, "d")) << "trailing byte";

  // Counts of 2^40 in 100-byte payloads.
  const std::string huge = std::to_string(uint64_t{1} << 40);
  auto payload = dir_ / "payload";
  python({"payload", payload.string(), "1", huge, "1", "0.02", "pad=100"});
  EXPECT_NO_THROW(EXPECT_FALSE(decode_cached_emission(test::read_text(payload))));
  // With both dimensions at 2^40 the product is 2^80, which wraps to 0 in 64 bits. A size check
  // that simply multiplied them would work with that 0, so this case is tested apart from the
  // single large count.
  python({"payload", payload.string(), "1", huge, huge, "0.02", "pad=100"});
  EXPECT_NO_THROW(EXPECT_FALSE(decode_cached_emission(test::read_text(payload))));
  python({"payload", payload.string(), "2", "count=" + huge, "pad=100"});
  EXPECT_NO_THROW(EXPECT_FALSE(decode_cached_occurrences(test::read_text(payload))));
  python({"payload", payload.string(), "3", "count=" + huge, "61:1:2:1:1:1:1", "pad=100"});
  EXPECT_NO_THROW(EXPECT_FALSE(decode_cached_decisions(test::read_text(payload))));
  python({"payload", payload.string(), "3", "count=" + huge, "61:1:2:1:1:1:1"});
  EXPECT_NO_THROW(EXPECT_FALSE(decode_cached_decisions(test::read_text(payload))));
  // A decision key length past the end.
  std::string long_key = test::read_text(payload);
  // The count fills the first eight bytes, so the key length begins at byte 8. Read low byte
  // first, these two changes turn a length of 1 into 0x7f0000ff, over two billion.
  long_key[8] = '\xff';
  long_key[11] = '\x7f';
  EXPECT_FALSE(decode_cached_decisions(long_key));
}

TEST_F(EmissionCache, EntriesFollowTheFileChannelLanguageAndLines) {
  auto state = verified_state();
  CtcEmission e{{-1, -2, -3, -4}, 2, 2, 0.02};
  // Two channels in two languages give four keys, and none of the writes may replace another's
  // file.
  for (uint32_t channel : {0u, 1u})
    for (bool spanish : {false, true}) write_cached_emission(state, key(channel, spanish), e);
  EXPECT_EQ(files_in(cache_), 4u);
  for (uint32_t channel : {0u, 1u})
    for (bool spanish : {false, true}) EXPECT_TRUE(read_cached_emission(key(channel, spanish)));

  // Touching the file misses; the old entries stay.
  struct timespec times[2] = {{1700000001, 0}, {1700000001, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, media_.c_str(), times, 0), 0);
  EXPECT_FALSE(read_cached_emission(key()));
  EXPECT_EQ(files_in(cache_), 4u);
  // So does a changed size at the same time.
  write_cached_emission(state, key(), e);
  test::write_text(media_, std::string(1235, 'm'));
  ASSERT_EQ(::utimensat(AT_FDCWD, media_.c_str(), times, 0), 0);
  EXPECT_FALSE(read_cached_emission(key()));

  const std::vector<LineEntry> these = {{1, {"one", "two"}}}, others = {{1, {"one", "three"}}};
  std::vector<LineOccurrence> occ = {{1, 1, 2, 1, -0.5}};
  write_cached_occurrences(state, key(), line_words_digest(these), occ);
  EXPECT_EQ(read_cached_occurrences(key(), line_words_digest(these)), occ);
  EXPECT_FALSE(read_cached_occurrences(key(), line_words_digest(others)));

  // Nothing is written for a language whose model is not verified, nor a matrix of the wrong size.
  const size_t before = files_in(cache_);
  state.spanish_verified = false;
  // Channel 5 has not been used before, so a write that wrongly went through would raise the file
  // count. The second call offers three values for a matrix of two by two.
  write_cached_emission(state, key(5, true), e);
  write_cached_emission(state, key(5, false), CtcEmission{{-1, -2, -3}, 2, 2, 0.02});
  EXPECT_EQ(files_in(cache_), before);
}

// The key is taken before the model hears the file: a file replaced meanwhile gets no entry,
// neither under its old key nor under its new one.
TEST_F(EmissionCache, AFileReplacedWhileHeardLeavesNoEntry) {
  auto state = verified_state();
  const auto heard = key();
  test::write_text(media_, std::string(2000, 'n'));
  const std::string digest = line_words_digest(std::vector<LineEntry>{{1, {"a"}}});
  write_cached_emission(state, heard, CtcEmission{{-1, -2, -3, -4}, 2, 2, 0.02});
  write_cached_occurrences(state, heard, digest, std::vector<LineOccurrence>{{1, 1, 2, 1, -0.5}});
  write_cached_decisions(state, heard, std::vector<StoredEdgeDecision>{{"head", 1.0, 2.0, {true, 1.25, -0.3, 0.8}}});
  EXPECT_FALSE(read_cached_emission(key()));
  EXPECT_FALSE(read_cached_occurrences(key(), digest));
  EXPECT_FALSE(read_cached_decisions(key()));
  EXPECT_FALSE(read_cached_emission(heard));
}

TEST_F(EmissionCache, FolderFromTheVariableElseBesideTheProxyCache) {
  EXPECT_EQ(emission_cache_dir(), cache_);
  test::ScopedEnv proxies("TOBREL_PROXY_CACHE_DIR", (dir_ / "base" / "vp").string());
  // An empty value and one that is not valid UTF-8 are both treated as if the variable were not
  // set. The folder is then "emissions" next to the proxy folder: base/vp leads to base/emissions.
  for (std::string value : {"", "bad\xff"}) {
    test::ScopedEnv empty("TOBREL_EMISSION_CACHE_DIR", value);
    EXPECT_EQ(emission_cache_dir(), dir_ / "base" / "emissions");
  }
  // The override inside the loop ended with each pass, so the variable is emptied again for the
  // rest of the test.
  test::ScopedEnv empty("TOBREL_EMISSION_CACHE_DIR", "");
  // Made before the first write.
  write_cached_emission(verified_state(), key(), CtcEmission{{-1}, 1, 1, 0.02});
  EXPECT_EQ(files_in(dir_ / "base" / "emissions"), 1u);
  // A proxy folder without a parent: no cache at all.
  test::ScopedEnv bare("TOBREL_PROXY_CACHE_DIR", "vp");
  EXPECT_EQ(emission_cache_dir(), std::nullopt);
  EXPECT_FALSE(read_cached_emission(key()));
}

// Two writers of one entry and a reader: the reader only ever sees one of the entries whole.
TEST_F(EmissionCache, ConcurrentWritersNeverShowAPartialEntry) {
  auto state = verified_state();
  const size_t frames = 4000, V = 29;
  // The matrix has 4000 × 29 = 116000 values, large enough for a write to take a moment. Both -1
  // and -2 are exact as floats, so the values read back can be compared with the originals
  // directly.
  CtcEmission a{std::vector<double>(frames * V, -1.0), frames, V, 0.02};
  CtcEmission b{std::vector<double>(frames * V, -2.0), frames, V, 0.02};
  // Written before the threads start, so the reader has an entry from its first read and a miss
  // counts as bad.
  write_cached_emission(state, key(), a);
  std::atomic<int> writers{2};
  auto writer = [&](const CtcEmission& e) {
    for (int i = 0; i < 40; ++i) write_cached_emission(state, key(), e);
    --writers;
  };
  std::thread wa(writer, std::cref(a)), wb(writer, std::cref(b));
  const auto k = key();
  size_t reads = 0, bad = 0;
  // Reads at least 20 times, even if both writers finish before the reader gets going.
  while (writers.load() > 0 || reads < 20) {
    auto got = read_cached_emission(k);
    ++reads;
    if (!got || got->frames != frames || !(got->values == a.values || got->values == b.values)) ++bad;
  }
  wa.join();
  wb.join();
  EXPECT_EQ(bad, 0u) << "of " << reads;
  EXPECT_EQ(files_in(cache_), 1u);  // no temporary left behind
}

}  // namespace
}  // namespace tobrel::export_
