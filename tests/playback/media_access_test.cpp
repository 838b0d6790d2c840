/*
 * Checks how a media request becomes an answer: the Range header, the list of files that may be
 * served, the status, headers and bytes sent back, and the bench log. The serving tests write real
 * files under a temporary home, register them, then call serve_vpmedia_request, which also reads
 * the body, or plan_vpmedia_request, which hands back an open file with an offset and a count. The
 * allowlist, the before-read hook and the cache variable belong to the whole process, so Bench
 * clears the list at both ends of its life and tests that set the hook put it back to null.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/test_support.hpp"
#include "playback/media_access.hpp"

namespace tobrel::playback {
namespace {

using test::TempDir;

// Byte i is (i * 7 + 3) mod 256, so the content starts 3, 10, 17 and repeats after 256 bytes. A
// slice taken from a wrong offset therefore differs, unless it is off by a multiple of 256.
void write_bytes(const fs::path& p, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xff);
  test::write_text(p, s);
}

// The name is compared with case, and the first match wins. The "(absent)" marker keeps a missing
// header apart from one with an empty value.
std::string header(const MediaAnswer& a, std::string_view name) {
  for (const auto& h : a.headers)
    if (h.name == name) return h.value;
  return "(absent)";
}

TEST(ByteRange, ParsesTheFormsClientsSend) {
  using R = RangeParse;
  struct Case {
    std::optional<std::string> header;
    R want;
  };
  // Three outcomes that are not ranges stay distinct, because the serving tests below expect 200
  // with the whole file for the first and 416 for the last.
  const R none = std::monostate{}, bad = RangeMalformed{}, unsat = RangeUnsatisfiable{};
  // The file is taken to be 1000 bytes long, so its last byte is 999. A suffix of 500 starts at
  // 1000 - 500 = 500, a suffix of 5000 is clamped to the start, and an end of 2000 is clamped to
  // 999. Of a list, the first range counts. A start of 2^64 does not fit 64 bits and is malformed,
  // while 2^64 - 1 as an end still fits and is clamped.
  const Case cases[] = {
      {std::nullopt, none},
      {"bytes=0-99", ByteRange{0, 99}},
      {"bytes=-500", ByteRange{500, 999}},
      {"bytes=-5000", ByteRange{0, 999}},
      {"bytes=990-2000", ByteRange{990, 999}},
      {"bytes=1000-", unsat},
      {"bytes=1000-5", unsat},  // past the end is told before the order of the two
      {"bytes=-0", unsat},
      {"bytes=5-2", bad},
      {"bytes=", bad},
      {"bytes=-", bad},
      {"bytes=abc", bad},
      {"Bytes=0-1", bad},
      {"bytes 0-1", bad},
      {"bytes=0-99,200-299", ByteRange{0, 99}},
      {"bytes= +5 - 9", ByteRange{5, 9}},
      {"  bytes=7-  ", ByteRange{7, 999}},
      {"bytes=+-9", bad},
      {"bytes=5-+", bad},
      {"bytes=-5-9", bad},
      {"bytes=18446744073709551616-", bad},  // 2^64
      {"bytes=0-18446744073709551615", ByteRange{0, 999}},
      {"bytes=0x10-", bad},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_byte_range(c.header, 1000), c.want) << c.header.value_or("(none)");
  // An empty file has no byte to give, so even a suffix or a start of 0 cannot be satisfied.
  EXPECT_EQ(parse_byte_range("bytes=-5", 0), R(unsat));
  EXPECT_EQ(parse_byte_range("bytes=0-", 0), R(unsat));
}

// A cache folder of its own, with or without the bench fixture folder.
struct Bench {
  TempDir home;
  // Must stay declared after home, whose path it reads when it is initialised. The constructor
  // body runs after both, so bench_fixture_dir() already resolves inside the temporary folder.
  test::ScopedEnv cache{"XDG_CACHE_HOME", home.path().string()};
  explicit Bench(bool with_fixtures = true) {
    clear_playable();
    if (with_fixtures) fs::create_directories(bench_fixture_dir());
  }
  ~Bench() { clear_playable(); }
  // A log that does not exist cannot be opened, the first getline fails, and the result is an
  // empty vector. Tests rely on this to show that nothing was logged.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(bench_log_path());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

TEST(Allowlist, TakesOnlyExistingMoviesByTheirCanonicalPath) {
  Bench b;
  fs::path dir = b.home / "media";
  fs::create_directories(dir);
  write_bytes(dir / "a.wav", 10);
  write_bytes(dir / "A.MOV", 10);
  write_bytes(dir / "c.mxf", 10);
  fs::create_symlink(dir / "A.MOV", dir / "link.mp4");
  // Of the four entries the sound file, the folder and the missing file are passed over, which
  // leaves A.MOV and a count of 1.
  std::vector<std::string> list{(dir / "a.wav").string(), dir.string(), (dir / "missing.mov").string(),
                                (dir / "A.MOV").string()};
  EXPECT_EQ(register_playable_paths(list), 1u);
  // Registering the same list again still gives 1: the count is of paths accepted, not of paths
  // newly added.
  EXPECT_EQ(register_playable_paths(list), 1u);
  EXPECT_TRUE(is_playable_path(fs::canonical(dir / "A.MOV")));
  EXPECT_FALSE(is_playable_path(dir / "a.wav"));

  // A link is stored as its target (whose extension counts), and MXF only for the native players.
  clear_playable();
  EXPECT_EQ(register_playable_paths({(dir / "link.mp4").string(), (dir / "c.mxf").string()}), 2u);
  EXPECT_TRUE(is_playable_path(fs::canonical(dir / "A.MOV")));
  // The lookup does not follow links: the link's own name is refused although its target is on the
  // list.
  EXPECT_FALSE(is_playable_path(dir / "link.mp4"));
  EXPECT_TRUE(is_playable_path(fs::canonical(dir / "c.mxf")));
  clear_playable();
  EXPECT_FALSE(is_playable_path(fs::canonical(dir / "A.MOV")));

  // These paths do not exist, so the container check goes by the name alone. Case is ignored, a
  // name without a dot has no extension, and MXF is no container here although it could be
  // registered above.
  EXPECT_TRUE(is_playable_container("/x/y.M4v"));
  EXPECT_FALSE(is_playable_container("/x/y.mxf"));
  EXPECT_FALSE(is_playable_container("/x/mov"));
  EXPECT_FALSE(is_playable_container("/x/y.m\xffov"));
  EXPECT_EQ(media_mime_type("/a.MOV"), "video/quicktime");
  EXPECT_EQ(media_mime_type("/a.m4v"), "video/mp4");
  EXPECT_EQ(media_mime_type("/a.mxf"), "application/octet-stream");
}

TEST(Serve, RefusesWhatIsNotAnAllowListedMovie) {
  Bench b;
  fs::path dir = b.home / "m";
  fs::create_directories(dir / "sub");
  write_bytes(dir / "clip.mov", 100);
  write_bytes(dir / "clip.mxf", 100);
  write_bytes(dir / "other.mp4", 100);
  fs::create_directory(dir / "folder.mov");
  // other.mp4 exists and has a playable extension but is left out on purpose, so that its 404
  // below can come from the list alone.
  register_playable_paths({(dir / "clip.mov").string(), (dir / "clip.mxf").string()});
  const std::string d = dir.string();
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  // Escapes are decoded before the path is judged: %2e%2e is refused as "..", %00 as an illegal
  // character, and %76 is "v", which completes clip.mov. Dot and empty segments are refused even
  // where the path would end at a listed file. The missing MXF gets "not found" and the registered
  // one "not a playable container", so the container is judged after the file has been found on
  // the list.
  const Case cases[] = {
      {"POST", d + "/clip.mov", 405, "GET/HEAD only"},
      {"GET", "/", 403, "empty path"},
      {"GET", "///", 403, "empty path"},
      {"GET", "", 403, "empty path"},
      {"GET", d + "/%00clip.mov", 403, "illegal character"},
      {"GET", d + "/a\\b.mov", 403, "illegal character"},
      {"GET", d + "/sub/%2e%2e/clip.mov", 403, "illegal path segment"},
      {"GET", d + "/sub/../clip.mov", 403, "illegal path segment"},
      {"GET", d + "/./clip.mov", 403, "illegal path segment"},
      {"GET", d + "//clip.mov", 403, "illegal path segment"},
      {"GET", d + "/clip.mov/", 403, "illegal path segment"},
      {"GET", d + "/missing.mxf", 404, "not found"},
      {"GET", d + "/clip.mxf", 404, "not a playable container"},
      {"GET", d + "/other.mp4", 404, "not found"},
      {"GET", d + "/clip.mov%", 404, "not found"},  // a lone "%" stays a percent sign
      {"GET", d + "/clip.mo%", 404, "not found"},
      {"GET", d + "/clip.mo%76", 200, ""},
      {"GET", d + "%2Fclip.mov", 200, ""},  // an encoded slash separates too
  };
  for (const auto& c : cases) {
    MediaAnswer a = serve_vpmedia_request({c.method, c.path, std::nullopt}, "tobrel-app://app");
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    if (c.status != 200) {
      EXPECT_EQ(a.body, c.body) << c.path;
      // Comparing whole vectors pins the order of the headers as well as their values. Refusals
      // carry the allowed origin too, without which a browser would hide the status and text from
      // the page.
      EXPECT_EQ(a.headers, (std::vector<MediaHeader>{{"content-type", "text/plain"},
                                                      {"access-control-allow-origin", "tobrel-app://app"},
                                                      {"accept-ranges", "bytes"}}));
    }
  }
  // A folder is never taken, whatever its name says.
  EXPECT_EQ(register_playable_paths({(dir / "folder.mov").string()}), 0u);
  EXPECT_TRUE(b.log_lines().empty());  // nothing here lies in the bench folder
}

TEST(Serve, AnswersRangesHeadAndPreflightWithTheirHeaders) {
  Bench b;
  fs::path clip = bench_fixture_dir() / "c.mp4";
  write_bytes(clip, 1000);
  fs::path empty = bench_fixture_dir() / "e.mov";
  test::write_text(empty, "");
  register_playable_paths({clip.string(), empty.string()});
  const std::string origin = "http://127.0.0.1:9";
  // Leaves method as GET unless told otherwise. Each call on a registered file adds one log
  // record, so adding or moving a call here shifts the count and the indexes checked at the end.
  auto get = [&](const fs::path& p, std::optional<std::string> range, std::string method = "GET") {
    return serve_vpmedia_request({method, p.string(), range}, origin);
  };
  std::string all = test::read_text(clip);

  // The last 500 of 1000 bytes are 500 to 999, hence a content-length of 500 and a content-range
  // ending in /1000.
  MediaAnswer r = get(clip, "bytes=-500");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, all.substr(500));
  EXPECT_EQ(r.headers, (std::vector<MediaHeader>{{"content-type", "video/mp4"},
                                                  {"content-range", "bytes 500-999/1000"},
                                                  {"content-length", "500"},
                                                  {"accept-ranges", "bytes"},
                                                  {"access-control-allow-origin", origin},
                                                  {"access-control-expose-headers", "content-range, content-length, accept-ranges"},
                                                  {"cache-control", "no-store"}}));
  MediaAnswer whole = get(clip, std::nullopt);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, all);
  EXPECT_EQ(header(whole, "content-range"), "(absent)");
  // A range holding a byte beyond ASCII is no range at all.
  EXPECT_EQ(get(clip, "bytes=0-1\x80").status, 200);
  // HEAD ignores the range: the status is 200 and the length is that of the whole file, 1000 and
  // not 10, with no body.
  MediaAnswer head = get(clip, "bytes=0-9", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(header(head, "content-length"), "1000");
  MediaAnswer unsat = get(clip, "bytes=1000-");
  EXPECT_EQ(unsat.status, 416);
  EXPECT_EQ(unsat.headers, (std::vector<MediaHeader>{{"content-range", "bytes */1000"},
                                                      {"accept-ranges", "bytes"},
                                                      {"access-control-allow-origin", origin}}));
  EXPECT_EQ(get(clip, "bytes=5-2").body, "malformed Range");
  // An empty file can be served whole, with length 0, but asking for its bytes from 0 on gives
  // 416.
  EXPECT_EQ(get(empty, std::nullopt).status, 200);
  EXPECT_EQ(header(get(empty, std::nullopt), "content-length"), "0");
  EXPECT_EQ(get(empty, "bytes=0-").status, 416);
  // The preflight is answered without a look at the path, which is not on the list.
  MediaAnswer pre = serve_vpmedia_request({"OPTIONS", "/anything", std::nullopt}, origin);
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(header(pre, "access-control-allow-headers"), "range");

  // Every answer that reached the file was logged, one whole record each; OPTIONS was not.
  auto lines = b.log_lines();
  // Nine calls of get came before this: four on the clip up to HEAD, two more with ranges that
  // fail, and three on the empty file.
  ASSERT_EQ(lines.size(), 9u);
  auto first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(first["kind"], "req");
  EXPECT_EQ(first["range"], "bytes=-500");
  EXPECT_EQ(first["range_start"], 500);
  EXPECT_EQ(first["range_end"], 999);
  EXPECT_EQ(first["bytes_served"], 500);
  EXPECT_EQ(first["path"], clip.string());
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  // Read from the raw text, because parsing puts the keys into a sorted map and would hide the
  // order in which they were written. The 16 characters are the brace, the quoted key and the
  // colon.
  EXPECT_EQ(lines[0].substr(0, 16), "{\"bytes_served\":");
  EXPECT_EQ(keys.size(), 13u);
  EXPECT_EQ(nlohmann::json::parse(lines[2])["range"], nullptr);  // unusable bytes
  EXPECT_EQ(nlohmann::json::parse(lines[3])["bytes_served"], 0);  // HEAD
}

TEST(Serve, CapsLargeAnswersAndTellsTheClientWhatItGot) {
  Bench b(false);
  fs::path big = b.home / "big.mov";
  fs::path mid = b.home / "mid.mov";
  { std::ofstream(big).close(); std::ofstream(mid).close(); }
  // Growing an existing empty file gives it a size without writing its content, and planning reads
  // no body, so 200 MiB costs little here. The shift gives 200 * 1048576 = 209715200 bytes.
  fs::resize_file(big, 200u << 20);
  fs::resize_file(mid, 20u << 20);
  register_playable_paths({big.string(), mid.string()});
  // Without a range the answer stops at 128 MiB, 134217728 bytes, so the last byte sent is
  // 134217727. It becomes a 206, and X-Vp-Truncated carries the full size.
  MediaAnswer whole = plan_vpmedia_request({"GET", big.string(), std::nullopt}, "o");
  EXPECT_EQ(whole.status, 206);
  EXPECT_EQ(header(whole, "content-range"), "bytes 0-134217727/209715200");
  EXPECT_EQ(header(whole, "X-Vp-Truncated"), "209715200");
  EXPECT_EQ(whole.file_body->count, 134217728u);
  // HEAD sends no body, so nothing is cut: it reports the full length and no truncation.
  EXPECT_EQ(header(plan_vpmedia_request({"HEAD", big.string(), std::nullopt}, "o"), "content-length"), "209715200");
  EXPECT_EQ(header(plan_vpmedia_request({"HEAD", big.string(), std::nullopt}, "o"), "X-Vp-Truncated"), "(absent)");
  // An open-ended range is held to a smaller piece of 8 MiB, 8388608 bytes, and the client learns
  // the end from content-range.
  MediaAnswer r = plan_vpmedia_request({"GET", mid.string(), "bytes=0-"}, "o");
  EXPECT_EQ(header(r, "content-range"), "bytes 0-8388607/20971520");
  EXPECT_EQ(r.file_body->count, 8388608u);
  MediaAnswer tail = plan_vpmedia_request({"GET", mid.string(), "bytes=20000000-"}, "o", {.open_ended_to_end = true});
  EXPECT_EQ(header(tail, "content-range"), "bytes 20000000-20971519/20971520");
  EXPECT_EQ(r.log, std::nullopt);  // outside the bench folder
}

TEST(Serve, AFileThatShrinksBeforeTheReadAnswers500WithItsCause) {
  Bench b;
  fs::path clip = bench_fixture_dir() / "s.mov";
  write_bytes(clip, 4000);
  register_playable_paths({clip.string()});
  // The hook runs after the range has been worked out and before the bytes are read. The answer
  // needs 10 to 2000, which is 1991 bytes, but a file cut to 100 has just 90 left from offset 10.
  set_before_read_hook([](const fs::path& p) { fs::resize_file(p, 100); });
  MediaAnswer a = serve_vpmedia_request({"GET", clip.string(), "bytes=10-2000"}, "o");
  // The hook outlives the test if it is not reset, and would shrink the files of later ones.
  set_before_read_hook(nullptr);
  EXPECT_EQ(a.status, 500);
  EXPECT_NE(a.body.find("failed to fill whole buffer"), std::string::npos) << a.body;
  auto lines = b.log_lines();
  ASSERT_EQ(lines.size(), 1u);
  auto rec = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(rec["status"], 500);
  // The record keeps the range that was asked for but counts no bytes, since the read failed as a
  // whole.
  EXPECT_EQ(rec["bytes_served"], 0);
  EXPECT_EQ(rec["range_start"], 10);
  // Comparing with 0 demands that the system's own error text comes first in the message.
  EXPECT_EQ(read_file_range(-1, 0, 1).error().find("Bad file descriptor"), 0u);
}

// The allowlist names files; what is served must be the file the name was when it was checked.
// A clip's name swapped for a link to another file between the checks and the read serves the
// clip's own bytes, and a name (or a folder on its way) that is a link to a file outside the
// list when the request comes serves nothing of it.
TEST(Serve, ServesTheFileThatWasCheckedNotWhatItsNameBecame) {
  Bench b(false);
  const fs::path dir = b.home / "clips";
  fs::create_directories(dir);
  const fs::path clip = dir / "c.mov", secret = b.home / "secret.mov", held = b.home / "held.mov";
  write_bytes(clip, 3000);
  // As long as the clip but with other bytes, so a wrong file shows in the content and not through
  // a length error.
  test::write_text(secret, std::string(3000, 'S'));
  const std::string want = test::read_text(clip);
  register_playable_paths({clip.string()});

  // A rename keeps the file itself, so a descriptor opened earlier goes on reading the clip while
  // its old name now leads to the other file.
  auto swap_for_link = [&](const fs::path& p) {
    fs::rename(p, held);
    fs::create_symlink(secret, p);
  };
  for (const char* transport : {"scheme", "planned"}) {
    set_before_read_hook(swap_for_link);
    std::string body;
    if (std::string_view(transport) == "scheme") {
      body = serve_vpmedia_request({"GET", clip.string(), std::nullopt}, "o").body;
    } else {
      MediaAnswer a = plan_vpmedia_request({"GET", clip.string(), "bytes=0-"}, "o");
      ASSERT_TRUE(a.file_body);
      // Planning does not run the hook, so the test does, at the point between the plan and the
      // read where the name could change.
      run_before_read_hook(a.file_body->path);
      // Reads through the descriptor opened while planning and not by name. A failed read becomes
      // an empty string and shows as a mismatch.
      body = read_file_range(a.file_body->file->get(), a.file_body->offset, a.file_body->count).value_or("");
    }
    set_before_read_hook(nullptr);
    EXPECT_EQ(body, want) << transport;
    // Removes the link, not its target, and puts the clip back so that the second pass starts from
    // the same state.
    fs::remove(clip);
    fs::rename(held, clip);
  }

  // Links standing when the request comes: the clip's name, and the folder it lies in.
  struct Case {
    const char* what;
    std::function<void()> arrange, undo;
  };
  const fs::path moved = b.home / "clips.moved";
  const fs::path other = b.home / "other";
  fs::create_directories(other);
  // The same file name as the clip, so that the registered path still leads to a file once its
  // folder is a link to this one.
  fs::copy_file(secret, other / "c.mov");
  const Case cases[] = {
      {"name", [&] { swap_for_link(clip); }, [&] { fs::remove(clip); fs::rename(held, clip); }},
      {"folder", [&] { fs::rename(dir, moved); fs::create_directory_symlink(other, dir); },
       [&] { fs::remove(dir); fs::rename(moved, dir); }},
  };
  for (const auto& c : cases) {
    c.arrange();
    MediaAnswer a = serve_vpmedia_request({"GET", clip.string(), std::nullopt}, "o");
    EXPECT_EQ(a.status, 404) << c.what;
    EXPECT_EQ(a.body.find('S'), std::string::npos) << c.what;
    c.undo();
  }
  // With the real file back in place the same path is served again: the refusals did not take it
  // off the list.
  EXPECT_EQ(serve_vpmedia_request({"GET", clip.string(), std::nullopt}, "o").body, want);
}

TEST(BenchLog, ConcurrentRecordsStayWholeAndNeedTheFolder) {
  {
    Bench b(false);
    // Without the bench folder the line is dropped silently, and the folder is not created for it.
    append_bench_log_line("{\"a\":1}");
    EXPECT_FALSE(fs::exists(bench_fixture_dir()));
    EXPECT_FALSE(fs::exists(bench_log_path()));
  }
  Bench b;
  std::vector<std::thread> threads;
  // Records of about 50 kB give a write done in pieces a good chance to mix with another thread's.
  const std::string pad(50000, 'x');
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] { append_bench_log_line(nlohmann::json{{"i", i}, {"pad", pad}}.dump()); });
  // Emptying while records go in never leaves half of one behind.
  threads.emplace_back([] { (void)reset_bench_log(); });
  for (auto& t : threads) t.join();
  // The number of lines is left open, since the reset can fall before, between or after the
  // appends. A broken record would make the parser throw and fail the test.
  for (const auto& line : b.log_lines()) EXPECT_EQ(nlohmann::json::parse(line)["pad"], pad);
  // Starts from an empty log with no reset running alongside, so this time exactly 20 records must
  // remain.
  ASSERT_TRUE(reset_bench_log());
  threads.clear();
  for (int i = 0; i < 20; ++i) threads.emplace_back([&, i] { append_bench_log_line(nlohmann::json{{"i", i}, {"pad", pad}}.dump()); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(b.log_lines().size(), 20u);
}

TEST(BenchPaths, LiveInTheCacheFolder) {
  TempDir home;
  test::ScopedEnv cache("XDG_CACHE_HOME", home.path().string());
  EXPECT_EQ(calibration_file_path(), home.path() / "com.velmora.tobrel/vp-calibration.json");
  EXPECT_EQ(bench_fixture_dir(), home.path() / "com.velmora.tobrel/vp-spike");
  EXPECT_EQ(bench_log_path(), home.path() / "com.velmora.tobrel/vp-spike/spike-log.jsonl");
  EXPECT_FALSE(bench_fixture_dir_exists());
  fs::create_directories(home.path() / "com.velmora.tobrel");
  // A link to a folder counts as the folder being there.
  fs::create_symlink(home.path(), home.path() / "com.velmora.tobrel/vp-spike");
  EXPECT_TRUE(bench_fixture_dir_exists());
}

}  // namespace
}  // namespace tobrel::playback
