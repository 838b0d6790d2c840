// The proxy worker end to end: a copy of the test host in build/fixtures finds the stand-in
// camera SDKs beside it, and its queue state lives across the calls of one test. The encoder is
// real ffmpeg where the output is judged, else the ffmpeg stand-in put on PATH as `ffmpeg`.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::playback::proxy {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::TempDir;
using namespace std::chrono_literals;

// One test host with its own home, cache folder and PATH.
class Host {
 public:
  // Starts a host that sees only the folders in path_dirs as its PATH, so a test decides which
  // ffmpeg, if any, it can find. The fixed pairs go in after the caller's. A start that lost its
  // port leaves client_ empty and is tried again, three times at most; after that ipc answers "no
  // host".
  explicit Host(const std::string& path_dirs, std::vector<std::pair<std::string, std::string>> env = {}) {
    env.push_back({"HOME", home_.path().string()});
    env.push_back({"XDG_CACHE_HOME", (home_ / "cache").string()});
    env.push_back({"XDG_DATA_HOME", (home_ / "data").string()});
    env.push_back({"TOBREL_PROXY_CACHE_DIR", cache_dir().string()});
    env.push_back({"PATH", path_dirs});
    for (int attempt = 0; attempt < 3 && !client_; ++attempt) start(env);
  }

  // The log is read in the destructor body because home_ is still there; members are destroyed
  // only after the body ends.
  ~Host() {
    if (::testing::Test::HasFailure()) std::fprintf(stderr, "host log:\n%s\n", test::read_text(home_ / "host.log").c_str());
  }

  fs::path cache_dir() const { return home_ / "proxies"; }
  const fs::path& home() const { return home_.path(); }

  // Turns the three ways a call can go wrong into an error text: no host, no answer, or a status
  // other than 200, whose body must then be a JSON string. A body that is not JSON makes parse
  // throw.
  Result<Json> ipc(const std::string& name, const Json& args = Json::object()) {
    if (!client_) return fail("no host");
    auto res = client_->Post("/ipc/" + name, args.dump(), "application/json");
    if (!res) return fail("no answer");
    Json body = Json::parse(res->body);
    if (res->status != 200) return fail(body.get<std::string>());
    return body;
  }

  // For calls that must succeed. A failure is recorded without ending the test, and the null value
  // returned lets the caller go on to its own checks.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto r = ipc(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }

  // Asks for one path and expects exactly one row back; any other shape comes out as null.
  Json status(const std::string& path) {
    Json rows = ok("proxy_status", {{"paths", {path}}});
    return rows.is_array() && rows.size() == 1 ? rows[0] : Json();
  }

  // Polls the source's status until `done` holds (or 30 s pass); every answer goes to `seen`.
  Json wait_for(const std::string& path, const std::function<bool(const Json&)>& done,
                std::vector<Json>* seen = nullptr) {
    // The steady clock keeps the limit at 30 s even if the system time is changed meanwhile.
    const auto until = std::chrono::steady_clock::now() + 30s;
    Json row;
    while (std::chrono::steady_clock::now() < until) {
      row = status(path);
      if (seen) seen->push_back(row);
      if (done(row)) return row;
      // Short against the frame delays that the slow clips name, so that intermediate percentages
      // get caught.
      std::this_thread::sleep_for(15ms);
    }
    // This failure does not throw or end the test, so callers still get the last row and may
    // report a second failure from it.
    ADD_FAILURE() << "gave up waiting; last status " << row.dump();
    return row;
  }

 private:
  // Launches the host and waits until its log says it is listening. client_ is set only then,
  // which makes it the sign of success the constructor looks at. The function returns void because
  // ASSERT_TRUE needs that.
  void start(const std::vector<std::pair<std::string, std::string>>& env) {
    const int port = test::free_tcp_port();
    const fs::path log = home_ / "host.log";
    // O_TRUNC matters on a retry: a "cannot listen" left by the previous attempt would otherwise
    // be read as the answer of the new one.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto child = process::StartedChild::start({.program = (test::build_dir() / "fixtures" / "tobrel-testhost").string(),
                                               .args = {"--port", std::to_string(port), "--ui",
                                                        (test::source_dir() / "ui").string()},
                                               .stdout_fd = fd,
                                               .stderr_fd = fd,
                                               .extra_env = env});
    ::close(fd);
    ASSERT_TRUE(child) << child.error();
    // 500 looks 20 ms apart give the host about 10 s to come up.
    for (int i = 0; i < 500; ++i) {
      const std::string text = test::read_text(log);
      if (text.find("tobrel-testhost: listening on") != std::string::npos) {
        child_.emplace(std::move(*child));
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
        client_->set_connection_timeout(10, 0);
        client_->set_read_timeout(30, 0);
        return;
      }
      // free_tcp_port only picks a number and does not hold it for the host, so another process
      // can get there first. Returning without a client makes the constructor try another port.
      if (text.find("tobrel-testhost: cannot listen") != std::string::npos) return;  // the port was taken meanwhile
      std::this_thread::sleep_for(20ms);
    }
  }

  // Declared first and therefore destroyed last: the client goes, then the child, and only then
  // the folder that holds the host's log and cache.
  TempDir home_;
  std::optional<process::StartedChild> child_;
  std::unique_ptr<httplib::Client> client_;
};

// A clip the stand-in SDK decodes: pattern frames of the size, rate and count it names.
std::string braw_clip(const fs::path& dir, const std::string& name, int frames, int delay_ms, int width = 2560,
                      int height = 1600, double fps = 24) {
  // The file is plain text with one setting a line. delay_ms slows the frames down, which tests
  // use to catch a job midway; 0 lets it run through.
  const fs::path path = dir / name;
  test::write_text(path, fmt::format("FAKE-BRAW\nwidth={}\nheight={}\nfps={}\nframes={}\nframe_delay_ms={}\n", width,
                                     height, fps, frames, delay_ms));
  return path.string();
}

// A folder holding `ffmpeg`: the stand-in, so the environment tells it what to do.
struct StandinPath {
  TempDir dir;
  // The link is the only entry in the folder, so a host given this PATH finds no other program by
  // name.
  StandinPath() { fs::create_symlink(test::fixture_program("ffmpeg_standin"), dir / "ffmpeg"); }
  std::string path() const { return dir.path().string(); }
};

// Uses the error_code overloads, so a folder that does not exist gives an empty list and no
// exception. An empty result therefore cannot tell a missing folder from an empty one.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// The names of an MP4's top-level boxes, in file order.
std::vector<std::string> top_level_boxes(const fs::path& file) {
  // Each box starts with a 4-byte big-endian size, which counts the 8 header bytes too, and a
  // 4-byte type. A size of 32 therefore means skipping 24 more bytes to reach the next box. The
  // walk ends when a full header can no longer be read.
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> boxes;
  for (;;) {
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), 8)) break;
    uint64_t size = (uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    boxes.emplace_back(reinterpret_cast<char*>(head + 4), 4);
    // Size 1 says that the real size follows as 64 bits. By then 16 bytes have been read, hence
    // the 16 taken off below.
    if (size == 1) {
      unsigned char big[8];
      in.read(reinterpret_cast<char*>(big), 8);
      size = 0;
      for (unsigned char b : big) size = (size << 8) | b;
      in.seekg(static_cast<std::streamoff>(size - 16), std::ios::cur);
    } else if (size < 8) {
      // Size 0 means the box runs to the end of the file, and 2 to 7 cannot even cover the header.
      // Both end the walk, with the box's name already in the list.
      break;
    } else {
      in.seekg(static_cast<std::streamoff>(size - 8), std::ios::cur);
    }
  }
  return boxes;
}

const char* k_system_path = "/usr/bin:/bin";

TEST(ProxyWorker, MakesA720LineH264ProxyWithRisingProgress) {
  TempDir media;
  Host host(k_system_path);
  // The space in the name is on purpose: the proxy's file name must carry an underscore there.
  // Twelve frames at 40 ms make the job last about half a second, some thirty polls.
  const std::string clip = braw_clip(media.path(), "A001 C002.braw", 12, 40);
  EXPECT_EQ(host.ok("proxy_register_sources", {{"paths", {clip}}}), 1);
  EXPECT_EQ(host.ok("proxy_prepare", {{"paths", {clip}}, {"jump", false}})["enqueued"], 1);
  std::vector<Json> seen;
  // The proxy is committed a moment before its index entry is written: ready is awaited with it.
  const Json ready = host.wait_for(
      clip, [](const Json& r) { return r["state"] != "preparing" && (r["state"] != "ready" || !r["fps"].is_null()); },
      &seen);
  ASSERT_EQ(ready["state"], "ready") << ready.dump();
  EXPECT_EQ(ready["fps"], 24.0);
  // 12 frames at 24 a second.
  EXPECT_DOUBLE_EQ(ready["duration_secs"].get<double>(), 0.5);

  std::vector<int> percents;
  for (const auto& r : seen)
    if (r["state"] == "preparing") percents.push_back(r["percent"].get<int>());
  ASSERT_FALSE(percents.empty());
  // Repeated values are fine, since polls come faster than frames; only a step backwards fails.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](int p) { return p > 0 && p < 100; }));
  // A job that is still preparing must not claim 100.
  EXPECT_LE(percents.back(), 99);

  const std::string proxy = ready["url"];
  EXPECT_EQ(fs::path(proxy).parent_path(), host.cache_dir());
  // rfind with position 0 is a prefix test. What follows the dash is left open.
  EXPECT_EQ(fs::path(proxy).filename().string().rfind("A001_C002-", 0), 0u);
  const auto probe = process::run({.program = "ffprobe",
                                   .args = {"-v", "error", "-show_entries",
                                            "stream=codec_type,codec_name,pix_fmt,width,height,nb_frames,r_frame_rate",
                                            "-of", "json", proxy},
                                   .time_limit = 30s});
  ASSERT_TRUE(probe.ok()) << probe.err;
  const Json streams = Json::parse(probe.out)["streams"];
  ASSERT_EQ(streams.size(), 1u) << streams.dump();  // no audio
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_EQ(streams[0]["pix_fmt"], "yuv420p");
  EXPECT_EQ(streams[0]["height"], 720);
  // The height goes from 800 to 720, so the width becomes 1280 * 720 / 800 = 1152.
  EXPECT_EQ(streams[0]["width"], 1152);  // 1280 x 800 decoded at half size
  EXPECT_EQ(streams[0]["nb_frames"], "12");
  EXPECT_EQ(streams[0]["r_frame_rate"], "24/1");
  const auto boxes = top_level_boxes(proxy);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  // With moov ahead of mdat a player can begin before it has the whole file. A missing moov fails
  // too, because find then gives end(), which is not less than mdat; a missing mdat needs the
  // second condition.
  EXPECT_TRUE(moov < mdat && mdat != boxes.end()) << ::testing::PrintToString(boxes);

  const Json index = Json::parse(test::read_text(host.cache_dir() / "index.json"));
  ASSERT_EQ(index["entries"].size(), 1u);
  const Json& entry = index["entries"][0];
  EXPECT_EQ(entry["source_path"], clip);
  EXPECT_EQ(entry["proxy_file"], proxy);
  EXPECT_EQ(entry["proxy_bytes"], fs::file_size(proxy));
  EXPECT_EQ(entry["decoded_width"], 1280);
  EXPECT_EQ(entry["out_width"], 1152);
  EXPECT_EQ(entry["frames"], 12);
  // An exact listing, so a leftover temporary would show. The capital A sorts before the i of
  // index.json.
  EXPECT_EQ(files_in(host.cache_dir()), (std::vector<std::string>{fs::path(proxy).filename().string(), "index.json"}));
  const Json queue = host.ok("proxy_queue_state");
  EXPECT_EQ(queue["completed"], 1);
  EXPECT_TRUE(queue["running"].is_null());
  // A source that is ready is refused with a reason and not queued again, even when asked to jump.
  EXPECT_EQ(host.ok("proxy_prepare", {{"paths", {clip}}, {"jump", true}})["refusals"][0]["reason"],
            "Playback is already prepared for this file.");
}

TEST(ProxyWorker, ClearDuringDecodingCancelsWithoutAFailureOrATemporary) {
  TempDir media;
  StandinPath standin;
  Host host(standin.path(), {{"FAKE_FFMPEG_STDIN", "read"}, {"FAKE_FFMPEG_OUTPUT_BYTES", "proxy"}});
  // 200 frames at 30 ms are about 6 s of decoding, so the clear below lands well inside the job.
  const std::string clip = braw_clip(media.path(), "long.braw", 200, 30);
  host.ok("proxy_register_sources", {{"paths", {clip}}});
  host.ok("proxy_prepare", {{"paths", {clip}}, {"jump", false}});
  host.wait_for(clip, [](const Json& r) { return r["state"] == "preparing" && r["percent"].get<int>() > 0; });
  EXPECT_EQ(host.ok("proxy_queue_state")["generation"], 0);
  host.ok("proxy_clear");
  // The answer to proxy_clear is not taken as proof that the running job has ended, so the queue
  // is polled for up to 10 s.
  const auto until = std::chrono::steady_clock::now() + 10s;
  Json queue;
  while (std::chrono::steady_clock::now() < until) {
    queue = host.ok("proxy_queue_state");
    if (queue["running"].is_null()) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(queue["running"].is_null());
  // A cancelled job counts as completed, yet must not show up among the failed ones.
  EXPECT_EQ(queue["completed"], 1);
  EXPECT_EQ(queue["failed"], Json::array());
  EXPECT_EQ(queue["generation"], 1);
  // Neither a temporary nor an index file may remain.
  EXPECT_EQ(files_in(host.cache_dir()), std::vector<std::string>{});
  EXPECT_EQ(host.status(clip)["state"], "needed");
}

TEST(ProxyWorker, PauseLetsTheRunningJobFinishAndHoldsTheNext) {
  TempDir media;
  StandinPath standin;
  Host host(standin.path(), {{"FAKE_FFMPEG_STDIN", "read"}, {"FAKE_FFMPEG_OUTPUT_BYTES", "proxy"}});
  // About half a second of decoding leaves time to pause while the first job runs. The second clip
  // has no delay, so it would be done within the wait below if the pause did not hold it.
  const std::string first = braw_clip(media.path(), "first.braw", 20, 25, 512, 288);
  const std::string second = braw_clip(media.path(), "second.braw", 2, 0, 512, 288);
  host.ok("proxy_register_sources", {{"paths", {first, second}}});
  host.ok("proxy_prepare", {{"paths", {first, second}}, {"jump", false}});
  host.wait_for(first, [](const Json& r) { return r["state"] == "preparing" && r["percent"].get<int>() > 0; });
  host.ok("proxy_pause", {{"paused", true}});
  EXPECT_EQ(host.wait_for(first, [](const Json& r) { return r["state"] != "preparing"; })["state"], "ready");
  std::this_thread::sleep_for(700ms);  // several looks of the idle worker
  const Json held = host.ok("proxy_queue_state");
  EXPECT_EQ(held["paused"], true);
  EXPECT_EQ(held["completed"], 1);
  ASSERT_EQ(held["queued"].size(), 1u);
  // Compares the whole object. The queue reports null as the percentage of a waiting job, while
  // proxy_status reports 0 for the same source.
  EXPECT_EQ(held["queued"][0], Json({{"kind", "BRAW"}, {"path", second}, {"percent", nullptr}}));
  EXPECT_EQ(host.status(second)["percent"], 0);
  host.ok("proxy_pause", {{"paused", false}});
  EXPECT_EQ(host.wait_for(second, [](const Json& r) { return r["state"] != "preparing"; })["state"], "ready");
}

// Each failure ends in the source's failure text and leaves nothing in the cache but the folder.
TEST(ProxyWorker, EncoderFailuresBecomeTheSourcesFailure) {
  struct Case {
    const char* name;
    bool standin;
    std::vector<std::pair<std::string, std::string>> env;
    // Only this much of the error is compared; the text after it may vary.
    std::string error_prefix;
  };
  const Case cases[] = {
      {"no ffmpeg", false, {}, "Failed to start ffmpeg sidecar: ffmpeg: No such file or directory"},
      {"ffmpeg refuses",
       true,
       {{"FAKE_FFMPEG_STDIN", "read"}, {"FAKE_FFMPEG_STDERR", "Unknown encoder 'libx264'\n"}, {"FAKE_FFMPEG_EXIT", "1"}},
       "Proxy encode failed (exit status 1): Unknown encoder 'libx264'"},
      {"ffmpeg writes nothing", true, {{"FAKE_FFMPEG_STDIN", "read"}}, "Proxy encode produced an empty file"},
      {"ffmpeg stops reading",
       true,
       {{"FAKE_FFMPEG_STDIN", "stall"}, {"FAKE_FFMPEG_STALL_AFTER", "100000"}, {"TOBREL_PROXY_STALL_LIMIT_MS", "500"}},
       "ffmpeg sidecar did not exit: it took no input and did not exit for 500 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir media, empty;
    StandinPath standin;
    auto env = c.env;
    // env is a copy of the case's list, so the log path, which differs from case to case, can be
    // added.
    env.push_back({"FAKE_FFMPEG_LOG", (media / "args.jsonl").string()});
    Host host(c.standin ? standin.path() : empty.path().string(), env);
    const std::string clip = braw_clip(media.path(), "clip.braw", 6, 0, 1024, 576);
    host.ok("proxy_register_sources", {{"paths", {clip}}});
    host.ok("proxy_prepare", {{"paths", {clip}}, {"jump", false}});
    const Json row = host.wait_for(clip, [](const Json& r) { return r["state"] == "failed"; });
    EXPECT_EQ(row["error"].get<std::string>().substr(0, c.error_prefix.size()), c.error_prefix) << row.dump();
    EXPECT_EQ(files_in(host.cache_dir()), std::vector<std::string>{});
    if (c.standin) {
      // Must be read before the prepare at the end of the loop, which queues a second run with the
      // same log path.
      const Json args = Json::parse(test::read_text(media / "args.jsonl"));
      // The checks below go by position, so adding or removing an ffmpeg option anywhere before
      // them shifts the indices and this count.
      ASSERT_EQ(args.size(), 31u);
      EXPECT_EQ(args[8], "rgba");
      EXPECT_EQ(args[10], "512x288");
      EXPECT_EQ(args[12], "24.000000");
      // 1024x576 is decoded at half size to 512x288. That is already below 720 lines, and the
      // picture is not scaled up.
      EXPECT_EQ(args[17], "scale=512:288");
      const std::string output = args[30];
      // The file: prefix keeps ffmpeg from taking a colon in the path for a protocol name. The
      // temporary lies directly in the cache folder.
      EXPECT_EQ(output, "file:" + (host.cache_dir() / fs::path(output).filename()).string());
      EXPECT_TRUE(output.ends_with(".mp4.tmp"));
    }
    // Another prepare lifts the failure and tries again.
    EXPECT_EQ(host.ok("proxy_prepare", {{"paths", {clip}}, {"jump", false}})["enqueued"], 1);
  }
}

TEST(ProxyWorker, R3dSourcesGoThroughTheRedBridge) {
  TempDir media;
  StandinPath standin;
  Host host(standin.path(), {{"FAKE_FFMPEG_STDIN", "read"},
                             {"FAKE_FFMPEG_OUTPUT_BYTES", "proxy"},
                             {"FAKE_FFMPEG_LOG", (media / "args.jsonl").string()},
                             {"FAKE_FFMPEG_STDIN_COUNT", (media / "count").string()}});
  const fs::path clip = media / "A001_C001.R3D";
  test::write_text(clip, "FAKE-R3D\nwidth=4096\nheight=2160\nfps=23.976023976\nframes=3\n");
  host.ok("proxy_register_sources", {{"paths", {clip.string()}}});
  host.ok("proxy_prepare", {{"paths", {clip.string()}}, {"jump", false}});
  const Json row = host.wait_for(clip.string(), [](const Json& r) { return r["state"] != "preparing"; });
  ASSERT_EQ(row["state"], "ready") << row.dump();
  const Json args = Json::parse(test::read_text(media / "args.jsonl"));
  // This bridge delivers its pixels as bgra where the BRAW one gives rgba; a mix-up would swap red
  // and blue.
  EXPECT_EQ(args[8], "bgra");
  EXPECT_EQ(args[10], "2048x1080");
  // The SDK reports its rate as a float; the argument shows what the plan holds.
  EXPECT_EQ(args[12], fmt::format("{:.6f}", static_cast<double>(23.976023976f)));
  // 2048 * 720 / 1080 is 1365.33, brought down to the even 1364, since yuv420p needs even sizes.
  EXPECT_EQ(args[17], "scale=1364:720");
  // Three whole frames of 2048 * 1080 pixels at 4 bytes, 26542080 in all, so no row padding and no
  // partial frame reached the encoder.
  EXPECT_EQ(test::read_text(media / "count"), std::to_string(2048 * 1080 * 4 * 3) + "\n");
}

}  // namespace
}  // namespace tobrel::playback::proxy
