/*
 * Tests the model downloader end to end over TLS on the loopback address. A catalogue override
 * points the four model files at a scripted server, a test queues the answers in the order the
 * requests will come, and then checks the outcome, the requests seen, the files left and the exact
 * text for the user. Single transfers go through download_model_file; ensure_models and the
 * commands add the space check, the skipping of verified files and the fallback source. The
 * free-space probe, the event sink and the catalogue are process-wide, so the fixture sets them up
 * for a test and removes them afterwards.
 */
#include "models/download.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include <fmt/format.h>

#include "common/ipc_call.hpp"
#include "common/sha256.hpp"
#include "common/test_support.hpp"
#include "lib/events.hpp"
#include "models/raw_https_server.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"

namespace tobrel::models {
namespace {

namespace fs = std::filesystem;
using Kind = DownloadOutcome::Kind;
using test::RawAnswer;

// Repeatable content whose seed changes every byte: the first is 7 for seed 7 and 9 for seed 9.
// The pattern repeats after 251 bytes, which does not divide an offset such as 1000, so bytes
// joined at the wrong place fail the digest.
std::string model_bytes(size_t n, int seed = 7) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) % 251);
  return s;
}

// The text expected for an HTTP status the downloader does not accept; besides 500 the tests use
// it for a 302 that is not followed.
std::string unavailable(int status) {
  return "The model server is unavailable right now (HTTP " + std::to_string(status) +
         "). Wait a few minutes, then click Retry.";
}

// The models folder in a temporary place, the catalogue's files small and served by the test.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reports 2^40 bytes free, so that space is no obstacle unless a test installs a probe of its
    // own.
    override_free_space_probe([](const fs::path&) { return Result<uint64_t>(uint64_t{1} << 40); });
    // The sink keeps the progress events and drops the others. It takes the lock because two
    // downloads can report from two threads.
    events::set_sink([this](std::string_view name, const std::string& payload) {
      std::lock_guard lock(events_mutex_);
      if (name == "model-download-progress") events_.push_back(nlohmann::json::parse(payload));
    });
    // Puts a small catalogue in place before the test body runs, so a test that sets none does not
    // reach for the real sources.
    serve({});
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture and so has to be gone before the fixture is.
    events::set_sink(nullptr);
    override_free_space_probe(nullptr);
    override_catalog_for_tests(std::nullopt);
  }
  // Each file by name: its bytes, the digest to expect (its own unless given) and the sources.
  struct File {
    std::string content;
    std::optional<std::string> digest;
    std::string primary_path;
    std::optional<std::string> fallback_path;
  };
  // Replaces the whole catalogue: a file missing from the map gets 1000 default bytes and a path
  // made of its name. This sets sizes, digests and addresses; the answers still have to be queued
  // on the server.
  void serve(std::map<std::string, File> files) {
    CatalogOverride o;
    // The server's certificate is signed for the tests, so the downloader needs this CA file to
    // accept the connection.
    o.ca_file = test::shared_ca_file();
    for (const auto& name : {"ggml-medium.bin", "wav2vec2-base-960h.onnx", "embeddinggemma-2-Q8_0.gguf",
                             "mmproj-embeddinggemma-2-Q8_0.gguf"}) {
      File f = files.count(name) ? files[name] : File{model_bytes(1000), {}, "/models/" + std::string(name), {}};
      CatalogSource s;
      s.primary_url = server_.url(f.primary_path.empty() ? "/models/" + std::string(name) : f.primary_path);
      if (f.fallback_path) s.fallback_url = server_.url(*f.fallback_path);
      // A digest given by the test replaces the real one. The size follows the content either way.
      s.sha256 = f.digest ? *f.digest : sha256_hex(f.content);
      s.size = f.content.size();
      o.by_file[name] = s;
    }
    override_catalog_for_tests(o);
  }
  std::vector<nlohmann::json> events() {
    // Returns a copy, so the caller can go through it while further events arrive.
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  // The order of these members matters: data_ uses the path of dir_, and destruction runs
  // backwards, so the variable is restored before the folder is removed.
  test::TempDir dir_;
  test::ScopedEnv data_{"XDG_DATA_HOME", dir_.path().string()};
  // Unset, so that a value from the surrounding environment has no say in where models are looked
  // for.
  test::ScopedEnv broll_{"TOBREL_BROLL_MODELS", std::nullopt};
  test::RawHttpsServer server_;
  std::mutex events_mutex_;
  std::vector<nlohmann::json> events_;
};

TEST_F(Downloads, TransfersResumedRestartedRefusedAndVerified) {
  const std::string body = model_bytes(300000);
  const std::string cr_rest = "bytes 1000-299999/300000";
  struct Case {
    std::string name;
    // The partial file is what a resume starts from: with 1000 bytes in place the first request
    // must ask for "bytes=1000-".
    std::optional<size_t> temp_bytes;  // a partial file left by an earlier run
    std::vector<RawAnswer> answers;
    // An empty entry stands for a request without a Range header.
    std::vector<std::string> ranges;   // the Range header of each request
    Kind kind;
    std::string message;
    bool installed;
    std::optional<size_t> temp_after;  // the partial file kept for Retry
  };
  // What a correct 206 to "bytes=1000-" carries.
  const auto rest = body.substr(1000);
  // A partial file survives what Retry can build on, such as a dropped connection, a body shorter
  // than announced or a 500. It is deleted when its bytes cannot be trusted: after a wrong digest
  // or too many bytes. An answer that does not fit the resume, such as a 416 or a range starting
  // at 0, costs one more request without a Range header within the same call. A redirect is
  // followed to https, while one to plain http is reported like a server error.
  std::vector<Case> cases = {
      {"fresh", std::nullopt, {{200, {}, body}}, {""}, Kind::complete, "", true, std::nullopt},
      {"resumed", 1000, {{206, {{"Content-Range", cr_rest}}, rest}}, {"bytes=1000-"}, Kind::complete, "", true,
       std::nullopt},
      {"200 to a resume starts over", 1000, {{200, {}, body}}, {"bytes=1000-"}, Kind::complete, "", true, std::nullopt},
      {"wrong range start", 1000,
       {{206, {{"Content-Range", "bytes 0-299999/300000"}}, body}, {200, {}, body}},
       {"bytes=1000-", ""}, Kind::complete, "", true, std::nullopt},
      // A 206 without its range to the resume: the partial file goes and the plain request's
      // answer is taken from byte 0, whatever its status.
      {"range missing", 1000, {{206, {}, rest}, {206, {}, body}}, {"bytes=1000-", ""}, Kind::complete, "", true,
       std::nullopt},
      {"416 restarts at once", 1000, {{416, {}, ""}, {200, {}, body}}, {"bytes=1000-", ""}, Kind::complete, "", true,
       std::nullopt},
      {"dropped mid-body", std::nullopt, {{200, {}, body, 120000}}, {""}, Kind::interrupted, "", false, 120000},
      {"short body", std::nullopt, {{200, {{"Content-Length", "300000"}}, body.substr(0, 5)}}, {""},
       Kind::interrupted, "", false, 5},
      {"500", 1000, {{500, {}, "oops"}}, {"bytes=1000-"}, Kind::failed, unavailable(500), false, 1000},
      {"bad digest", std::nullopt, {{200, {}, model_bytes(300000, 9)}}, {""}, Kind::failed,
       "The downloaded speech model didn't match its expected fingerprint, so it wasn't installed. Click Retry to "
       "download it again.",
       false, std::nullopt},
      {"longer than expected", std::nullopt, {{200, {}, body + "x"}}, {""}, Kind::failed,
       "The model server sent more than the speech model should hold, so the download was stopped and nothing was "
       "installed. Click Retry to download it again.",
       false, std::nullopt},
      {"https redirect", std::nullopt,
       {{302, {{"Location", server_.url("/elsewhere")}}, "<html>moved</html>"}, {200, {}, body}}, {"", ""},
       Kind::complete, "", true, std::nullopt},
      {"http redirect", std::nullopt, {{302, {{"Location", "http://127.0.0.1:9/models/x"}}, "<html>moved</html>"}},
       {""}, Kind::failed, unavailable(302), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/m/" + c.name;
    std::replace(path.begin(), path.end(), ' ', '-');
    // The path contains the case name, so requests of different cases can be told apart on the
    // server.
    serve({{"ggml-medium.bin", {body, {}, path, {}}}});
    auto e = speech_model_entry();
    fs::create_directories(e.final_path.parent_path());
    // The cases share one folder, so an installed or partial file from the previous case must go
    // before this one starts.
    fs::remove(e.final_path);
    fs::remove(e.temp_path);
    // The partial file is a true prefix of the body; otherwise even a correct resume would fail
    // the digest.
    if (c.temp_bytes) test::write_text(e.temp_path, body.substr(0, *c.temp_bytes));
    for (const auto& a : c.answers) server_.queue(a);
    // The server's list grows over the whole test, so a case looks at the entries after this
    // point.
    size_t before = server_.seen().size();
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    auto out = download_model_file(e, e.primary_url, [&](uint64_t d, uint64_t t) { progress.emplace_back(d, t); });
    EXPECT_EQ(out.kind, c.kind) << out.message;
    if (!c.message.empty()) {
      EXPECT_EQ(out.message, c.message);
    }
    auto seen = server_.seen();
    std::vector<std::string> ranges;
    for (size_t i = before; i < seen.size(); ++i) ranges.push_back(seen[i].range);
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(fs::exists(e.final_path), c.installed);
    if (c.installed) {
      // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes.
      EXPECT_TRUE(test::read_text(e.final_path) == body);
    }
    // An absent file has no length, so this one comparison covers both the size of a kept partial
    // file and its removal.
    EXPECT_EQ(paths::file_length(e.temp_path), c.temp_after ? std::optional<uint64_t>(*c.temp_after) : std::nullopt);
    if (c.kind == Kind::interrupted) {
      // The interrupted outcome reports what is on disk, for example 120000, against the full size
      // from the catalogue, not the size of the last answer.
      EXPECT_EQ(out.done, *c.temp_after);
      EXPECT_EQ(out.total, body.size());
    }
    // Progress says each whole percent once, rising.
    for (size_t i = 1; i < progress.size(); ++i)
      EXPECT_LT(progress[i - 1].first * 100 / progress[i - 1].second, progress[i].first * 100 / progress[i].second);
    if (c.kind == Kind::complete) {
      ASSERT_FALSE(progress.empty());
      // The last report must be the full size exactly, so that a progress bar ends at 100 percent.
      EXPECT_EQ(progress.back(), (std::pair<uint64_t, uint64_t>{body.size(), body.size()}));
    }
  }
  // A drop while the body comes, then Retry: it picks up where it stopped.
  auto e = speech_model_entry();
  fs::remove(e.final_path);
  fs::remove(e.temp_path);
  server_.queue({200, {}, body, 100000});
  EXPECT_EQ(download_model_file(e, e.primary_url, nullptr).kind, Kind::interrupted);
  // The total in Content-Range may be "*"; the start of the range is what has to match the 100000
  // bytes on disk.
  server_.queue({206, {{"Content-Range", "bytes 100000-299999/*"}}, body.substr(100000)});
  EXPECT_EQ(download_model_file(e, e.primary_url, nullptr).kind, Kind::complete);
  EXPECT_EQ(server_.seen().back().range, "bytes=100000-");
  EXPECT_TRUE(test::read_text(e.final_path) == body);
}

// A disk that fills mid-download: a 64 KiB tmpfs over the models folder, in a mount namespace of
// a child of its own so nothing outside the test sees it.
TEST_F(Downloads, AFullDiskIsSaidAsSuch) {
  // 600000 bytes cannot fit into the 65536 of the small disk, so the write fails part of the way
  // through the body.
  const std::string body = model_bytes(600000);
  serve({{"ggml-medium.bin", {body, {}, "/s", {}}}});
  auto e = speech_model_entry();
  fs::create_directories(e.final_path.parent_path());
  // Queued before the fork: the child works on its own copy of memory, so an answer queued there
  // would not reach the server running in this process.
  server_.queue({200, {}, body});
  // Lies outside the folder that the child covers with its tmpfs, so the parent can read the
  // message after the child has ended.
  const fs::path said = dir_ / "said.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Read before unshare, because inside a new user namespace without a mapping these calls no
    // longer return the real ids.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Root may create a mount namespace directly; another user gets the right to mount from a user
    // namespace made in the same call. Exit code 77 tells the parent that the system does not
    // permit it.
    if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    if (uid != 0) {
      // The kernel lets an unprivileged process write gid_map after setgroups has been denied, so
      // this line has to come first.
      test::write_text("/proc/self/setgroups", "deny");
      test::write_text("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid));
      test::write_text("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid));
    }
    // The mount tree is made private before the tmpfs is mounted; otherwise the new mount could
    // spread back to the parent's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", e.final_path.parent_path().c_str(), "tmpfs", 0, "size=64k") != 0)
      ::_exit(77);
    auto out = download_model_file(e, e.primary_url, nullptr);
    // The child hands its result over through this file and its exit code, because a failed check
    // in it would not reach the parent's test report. It leaves by _exit, which skips destructors,
    // so the parent's temporary folder is not removed by the child.
    test::write_text(said, out.message);
    ::_exit(out.kind == Kind::disk_full ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Has to come before the check for 0, so that a system without such namespaces skips the test
  // and does not fail it.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a small disk here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::read_text(said),
            "Not enough disk space to finish the download. Free up space on the disk, then click Retry — it picks up "
            "where it stopped.");
  EXPECT_FALSE(fs::exists(e.final_path));
}

// Whatever lies at the temporary name is the download's to replace, never to write through: a
// link planted there (to a file elsewhere, or to a file that looks like a partial download) leaves
// its target alone, a FIFO does not hold the download, and what gets installed is a regular file.
TEST_F(Downloads, WhatLiesAtTheTemporaryNameIsReplacedNotFollowed) {
  const std::string body = model_bytes(300000);
  struct Case {
    std::string name;
    // Puts an obstacle at the temporary name; elsewhere is a file whose content must be unchanged
    // afterwards.
    std::function<void(const fs::path& temp, const fs::path& elsewhere)> plant;
  };
  const std::vector<Case> cases = {
      {"a link to another file", [](const fs::path& t, const fs::path& o) { fs::create_symlink(o, t); }},
      {"a link to the final name", [](const fs::path& t, const fs::path&) {
         // The target does not exist yet, so writing through this link would create the final file
         // before its content had been verified.
         fs::create_symlink(t.parent_path() / "ggml-medium.bin", t);
       }},
      {"a FIFO", [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    serve({{"ggml-medium.bin", {body, {}, "/s", {}}}});
    auto e = speech_model_entry();
    // Clears the whole folder, since the previous case left an installed file in it.
    fs::remove_all(e.final_path.parent_path());
    fs::create_directories(e.final_path.parent_path());
    const fs::path elsewhere = dir_ / "precious.txt";
    test::write_text(elsewhere, std::string(1000, 'p'));  // as long as a partial download
    c.plant(e.temp_path, elsewhere);
    // Together with the check after the download this proves that a single request without a Range
    // was made: the 1000 bytes behind the first link were not taken for a partial download.
    const size_t asked_before = server_.seen().size();
    server_.queue({200, {}, body});
    auto out = download_model_file(e, e.primary_url, nullptr);
    EXPECT_EQ(out.kind, Kind::complete) << c.name << ": " << out.message;
    ASSERT_EQ(server_.seen().size(), asked_before + 1) << c.name;
    EXPECT_EQ(server_.seen().back().range, "") << c.name << ": nothing of the planted file is resumed";
    EXPECT_EQ(test::read_text(elsewhere), std::string(1000, 'p')) << c.name;
    // symlink_status looks at the name itself, so a link to a regular file would not pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(e.final_path))) << c.name;
    EXPECT_TRUE(test::read_text(e.final_path) == body) << c.name;
    // Asked without following links as well, because a dangling link would otherwise count as
    // absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(e.temp_path))) << c.name;
  }
}

// A server that sends more than the catalogue's size is stopped there, by its own word or by
// its bytes, and nothing of it is kept or installed.
TEST_F(Downloads, AnAnswerLargerThanTheFileIsStoppedAtItsSize) {
  const std::string body = model_bytes(200000);
  struct Case {
    std::string name;
    RawAnswer answer;
  };
  // The right 200000 bytes followed by 4 MiB more, so the start of the answer looks like the real
  // file and the excess is what gives it away.
  const std::string endless = body + model_bytes(4 << 20, 3);
  // In the first case the Content-Length already exceeds the catalogue's size; in the second no
  // length is sent, so the bytes have to be counted as they come.
  const std::vector<Case> cases = {
      {"announced", {200, {{"Content-Length", std::to_string(endless.size())}}, endless}},
      {"without a length", {200, {}, endless, std::nullopt, true}},
  };
  for (const auto& c : cases) {
    serve({{"ggml-medium.bin", {body, {}, "/s", {}}}});
    auto e = speech_model_entry();
    fs::create_directories(e.final_path.parent_path());
    server_.queue(c.answer);
    size_t most = 0;
    // Keeps the highest count reported, to show below that progress does not run past the size of
    // the file.
    DownloadProgress seen = [&](uint64_t done, uint64_t) { most = std::max<size_t>(most, done); };
    auto out = download_model_file(e, e.primary_url, seen);
    EXPECT_EQ(out.kind, Kind::failed) << c.name;
    EXPECT_EQ(out.message, "The model server sent more than the speech model should hold, so the download was "
                           "stopped and nothing was installed. Click Retry to download it again.")
        << c.name;
    EXPECT_LE(most, body.size()) << c.name;
    EXPECT_FALSE(fs::exists(e.final_path)) << c.name;
    // Unlike an interrupted transfer, nothing is kept here: a prefix from a server that sends the
    // wrong amount is no basis for a resume.
    EXPECT_FALSE(fs::exists(e.temp_path)) << c.name;
  }
}

// A TLS failure is no missing network: the editor is told the secure connection failed, and the
// log says why.
TEST_F(Downloads, ASecureConnectionFailureIsSaidAsSuch) {
  const std::string secure =
      "The secure connection to the model server failed, so nothing was downloaded. Check that this computer's date "
      "and time are right and that no proxy or network filter stands in the way, then click Retry.";
  // Plain HTTP on the port the address names.
  const int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at 0, so the system chooses a free one; getsockname reads it back for the
  // address used in the second case.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(plain, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(plain, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(plain, reinterpret_cast<sockaddr*>(&a), &len);
  // Serves one connection: it reads the start of the TLS handshake and answers in plain HTTP,
  // which the client's TLS library reports as a wrong version number.
  std::thread http([plain] {
    const int c = ::accept4(plain, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    char buf[4096];
    (void)::read(c, buf, sizeof buf);
    const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::write(c, answer.data(), answer.size());
    ::close(c);
  });
  struct Case {
    std::string name;
    std::string url;
    std::string ca_file;
    std::string logged;  // part of the reason in the log
  };
  // The first case leaves out the tests' CA, so the server's certificate cannot be verified. The
  // second has the CA but meets a port that does not speak TLS. Both must give the same message,
  // and the log tells them apart.
  const std::vector<Case> cases = {
      {"untrusted certificate", server_.url("/s"), "", "certificate"},
      {"plain HTTP on the port", "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/s",
       test::shared_ca_file(), "wrong version number"},
  };
  for (const auto& c : cases) {
    CatalogOverride o;
    o.ca_file = c.ca_file;
    // The digest is made up; it is not reached, because the connection fails before a body
    // arrives.
    o.by_file["ggml-medium.bin"] = {c.url, std::nullopt, std::string(64, 'a'), 1000};
    override_catalog_for_tests(o);
    auto e = speech_model_entry();
    fs::create_directories(e.final_path.parent_path());
    // The reason goes to standard error, so it is captured around this one call.
    testing::internal::CaptureStderr();
    auto out = download_model_file(e, e.primary_url, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.kind, Kind::failed) << c.name;
    EXPECT_EQ(out.message, secure) << c.name;
    EXPECT_NE(log.find("secure connection to " + c.url + " failed: "), std::string::npos) << c.name << ": " << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
  }
  ::shutdown(plain, SHUT_RDWR);
  ::close(plain);
  // The shutdown before this ends a pending accept, so the thread finishes even if no client ever
  // connected to the port.
  http.join();
}

TEST_F(Downloads, NoServerIsNoInternet) {
  auto e = speech_model_entry();
  fs::create_directories(e.final_path.parent_path());
  // Nothing listens on the port, so the connection is refused. That counts as a missing network,
  // in contrast to the TLS failures above, where the server was reached.
  auto out = download_model_file(e, "https://127.0.0.1:" + std::to_string(test::free_tcp_port()) + "/m", nullptr);
  EXPECT_EQ(out.kind, Kind::failed);
  EXPECT_EQ(out.message,
            "No internet connection. Tobrel downloads what it needs once, so that everything runs on your computer — "
            "your footage never leaves this computer. Connect to the internet, then click Retry.");
}

TEST_F(Downloads, ProgressPayloadSharesTheThirdStep) {
  DownloadRequest r;
  ModelCatalogEntry a, b, c;
  a.label = "speech model";
  a.download_size = 1'000'000'000;
  b.label = "picture model";
  b.download_size = 300'000'000;
  c.label = "picture model";
  c.download_size = 500'000'000;
  // The two picture files share step 3, so their progress is counted over 300 + 500 = 800 MB and
  // the bar does not start again between them.
  r.entries = {{1, a}, {3, b}, {3, c}};
  r.steps = 3;
  struct Case {
    size_t index;
    uint64_t done, total;
    int percent;
    uint64_t mb_done, mb_total;
  };
  // Percent is cut off and megabytes are rounded: 499,999,999 of 1,000,000,000 bytes is 49 percent
  // but 500 MB. The second file of a step starts where the first ended: 300 / 800 = 37.5, shown as
  // 37. 100 therefore means that the step is complete.
  for (const auto& k : std::vector<Case>{{0, 499'999'999, 1'000'000'000, 49, 500, 1000},
                                         {1, 150'000'000, 300'000'000, 18, 150, 800},
                                         {2, 0, 500'000'000, 37, 300, 800},
                                         {2, 500'000'000, 500'000'000, 100, 800, 800}}) {
    auto p = progress_payload(r, k.index, k.done, k.total);
    EXPECT_EQ(p["step"], r.entries[k.index].step);
    EXPECT_EQ(p["steps"], 3);
    EXPECT_EQ(p["name"], r.entries[k.index].entry.label);
    EXPECT_EQ(p["percent"], k.percent) << k.index << " " << k.done;
    EXPECT_EQ(p["mb_done"], k.mb_done);
    EXPECT_EQ(p["mb_total"], k.mb_total);
  }
  ModelCatalogEntry empty;
  // A step of size 0 counts as done, which also avoids dividing by zero.
  DownloadRequest zero{{{1, empty}}, 1};
  EXPECT_EQ(progress_payload(zero, 0, 0, 0)["percent"], 100);
}

TEST_F(Downloads, EnsureModelsChecksSpaceSkipsVerifiedFilesAndUsesTheFallback) {
  // The speech model half there, the alignment model complete but damaged, the picture pair fine.
  std::map<std::string, File> files = {
      {"ggml-medium.bin", {model_bytes(3'000'000, 1), {}, "/p/speech", {}}},
      {"wav2vec2-base-960h.onnx", {model_bytes(3000, 2), {}, "/p/align", "/hub/align"}},
      {"embeddinggemma-2-Q8_0.gguf", {model_bytes(2000, 3), {}, "/p/pic", {}}},
      {"mmproj-embeddinggemma-2-Q8_0.gguf", {model_bytes(1000, 4), {}, "/p/proj", {}}}};
  serve(files);
  // Has to follow serve(), because the entries take their sizes, digests and addresses from the
  // catalogue in force.
  auto req = first_launch_request();
  fs::create_directories(paths::default_models_dir());
  // A true first half, which the download is expected to continue.
  test::write_text(req.entries[0].entry.temp_path, files["ggml-medium.bin"].content.substr(0, 1'500'000));
  // The right length with other bytes: the state by size accepts it, the digest does not.
  test::write_text(req.entries[1].entry.final_path, model_bytes(3000, 99));
  test::write_text(req.entries[2].entry.final_path, files["embeddinggemma-2-Q8_0.gguf"].content);
  test::write_text(req.entries[3].entry.final_path, files["mmproj-embeddinggemma-2-Q8_0.gguf"].content);

  auto state = first_launch_model_state();
  EXPECT_EQ(state["whisper"], false);
  EXPECT_EQ(state["aligner"], true);  // by size: the digest is the download's business
  EXPECT_EQ(state["picture"], true);
  EXPECT_EQ(state["whisper_mb"], 3);
  EXPECT_EQ(state["total_mb"], 2);  // only the missing 1.5 MB, rounded to the nearest
  EXPECT_EQ(state["picture_mb"], 0);

  std::vector<fs::path> asked;
  // Also records the folder asked about, to show how often the question is put.
  override_free_space_probe([&](const fs::path& p) {
    asked.push_back(p);
    return Result<uint64_t>(400'000'000);
  });
  // Needed: the 1.5 MB missing plus the margin of 200,000,000; that fits in 0.4 GB.
  server_.queue({206, {{"Content-Range", "bytes 1500000-2999999/3000000"}},
                 files["ggml-medium.bin"].content.substr(1'500'000)});
  // Answers are used up in request order, so this 500 must be queued between the speech model's
  // rest and the fallback's body.
  server_.queue({500, {}, ""});                                         // alignment: the primary fails
  server_.queue({200, {}, files["wav2vec2-base-960h.onnx"].content});  // and the fallback serves it
  auto r = ensure_models(req);
  ASSERT_TRUE(r) << r.error();
  // Free space is asked for once for the whole request, not file by file.
  EXPECT_EQ(asked, std::vector<fs::path>{paths::default_models_dir()});
  auto seen = server_.seen();
  // The damaged alignment model costs two requests, the primary and then the fallback. The picture
  // files match their digests and cost none.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/p/speech");
  EXPECT_EQ(seen[1].path, "/p/align");
  EXPECT_EQ(seen[2].path, "/hub/align");
  for (const auto& s : req.entries) {
    EXPECT_EQ(sha256_hex(test::read_text(s.entry.final_path)), *s.entry.sha256);
    EXPECT_FALSE(fs::exists(s.entry.temp_path));
  }
  auto ev = events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.front()["step"], 1);
  // The first report already counts the bytes on disk: 1.5 of 3 MB is 50 percent.
  EXPECT_EQ(ev.front()["percent"], 50);
  // The picture pair was skipped without a word, so the last event belongs to step 2 and not to
  // step 3.
  EXPECT_EQ(ev.back()["step"], 2);
  EXPECT_EQ(ev.back()["percent"], 100);

  // Everything verified: no request at all, not even the space question.
  asked.clear();
  // The same request again: the files are now recognised by their digests.
  ASSERT_TRUE(ensure_models(req));
  EXPECT_EQ(server_.seen().size(), 3u);
  EXPECT_TRUE(asked.empty());
}

TEST_F(Downloads, EnsureModelsRefusals) {
  auto big = [](uint64_t n) { return Result<uint64_t>(n); };
  {
    // 1.5 GB missing + 0.2 GB margin against 0.4 GB free.
    CatalogOverride o;
    o.ca_file = test::shared_ca_file();
    // No answer is queued for this address, because the refusal has to come before a request is
    // made. The message rounds 1,500,000,000 + 200,000,000 bytes to 1.7 GB.
    o.by_file["ggml-medium.bin"] = {server_.url("/s"), std::nullopt, std::string(64, 'a'), 1'500'000'000};
    override_catalog_for_tests(o);
    override_free_space_probe([&](const fs::path&) { return big(400'000'000); });
    auto r = ensure_models(speech_model_request());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Not enough disk space: about 1.7 GB is needed and 0.4 GB is free. Free up space on the disk, then click "
              "Retry.");
    // If the question itself fails, the download is refused as well, with the system's reason in
    // the message, and does not start on the chance that there is room.
    override_free_space_probe([](const fs::path&) { return Result<uint64_t>(fail("Input/output error")); });
    EXPECT_EQ(ensure_models(speech_model_request()).error(),
              "Couldn't check the free disk space (Input/output error). Click Retry.");
  }
  override_free_space_probe([&](const fs::path&) { return big(uint64_t{1} << 40); });
}

// An entry without a published digest or without any source is never fetched, let alone
// installed on its size: the others are downloaded, and those are named with where they go.
TEST_F(Downloads, EntriesThisBuildCannotFetchArePassedOverAndNamed) {
  const std::string body = model_bytes(2000);
  CatalogOverride o;
  o.ca_file = test::shared_ca_file();
  o.by_file["ggml-medium.bin"] = {server_.url("/s"), std::nullopt, sha256_hex(body), body.size()};
  // An address but no digest: the file could be fetched but not verified.
  o.by_file["wav2vec2-base-960h.onnx"] = {server_.url("/a"), std::nullopt, std::nullopt, 1000};
  // A digest but no address, the opposite gap; it has the same effect.
  o.by_file["embeddinggemma-2-Q8_0.gguf"] = {"", std::nullopt, std::string(64, 'b'), 1000};
  o.by_file["mmproj-embeddinggemma-2-Q8_0.gguf"] = {"", std::nullopt, std::string(64, 'c'), 1000};
  override_catalog_for_tests(o);
  EXPECT_FALSE(first_launch_models_present());
  server_.queue({200, {}, body});
  // Success means that what could be fetched is in place. The entries passed over are returned in
  // the order of the request, for the caller to name.
  auto r = ensure_models(first_launch_request());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(server_.seen().size(), 1u);
  EXPECT_EQ(server_.seen()[0].path, "/s");
  std::vector<std::string> names;
  for (const auto& e : *r) names.push_back(e.file_name);
  EXPECT_EQ(names, (std::vector<std::string>{"wav2vec2-base-960h.onnx", "embeddinggemma-2-Q8_0.gguf",
                                             "mmproj-embeddinggemma-2-Q8_0.gguf"}));
  const auto folder = paths::default_models_dir().string();
  // The command runs the same request again. The speech model is verified by now, so no second
  // answer is needed, and the two picture files are named under one label.
  auto note = test::call_command("download_first_launch_models", nlohmann::json::object());
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(*note, "This build has no download source for the alignment model and the picture model. To use them, "
                   "place wav2vec2-base-960h.onnx, embeddinggemma-2-Q8_0.gguf and mmproj-embeddinggemma-2-Q8_0.gguf "
                   "in " + folder + " by hand.");
  // The speech model is in place and nothing else can be fetched: the first-launch screen is done.
  EXPECT_TRUE(first_launch_models_present());

  // The speech model without a source: the screen stays, and its own command says where it goes.
  o.by_file["ggml-medium.bin"] = {"", std::nullopt, sha256_hex(body), body.size() + 1};
  override_catalog_for_tests(o);
  EXPECT_FALSE(first_launch_models_present());
  auto speech = test::call_command("download_whisper_model", nlohmann::json::object());
  ASSERT_FALSE(speech);
  EXPECT_EQ(speech.error(), "This build has no download source for the speech model. To use it, place "
                            "ggml-medium.bin in " + folder + " by hand.");
  // Still the one request from the start: neither command went to the network.
  EXPECT_EQ(server_.seen().size(), 1u);
}

// The build's own catalogue: the speech model comes from its pinned public address, checked
// against its published digest; the others wait for a release to name theirs.
TEST(ModelCatalog, TheSpeechModelHasItsPublicSourceAndDigest) {
  // Runs outside the fixture and so without an override, which is why it sees the built-in
  // catalogue.
  const auto speech = speech_model_entry();
  ASSERT_TRUE(speech.fallback_url);
  EXPECT_EQ(*speech.fallback_url,
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/80da2d8bfee42b0e836fc3a9890373e5defc00a6/"
            "ggml-medium.bin");
  // The revision in the address, this digest and the size describe one and the same file, so a
  // change of model has to update the three together.
  EXPECT_EQ(speech.sha256, "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208");
  EXPECT_EQ(speech.final_size, 1'533'763'059u);
  EXPECT_TRUE(downloadable(speech));
}

TEST_F(Downloads, TwoDownloadsOfOneFileLeaveOneVerifiedFile) {
  const std::string body = model_bytes(2'000'000);
  serve({{"ggml-medium.bin", {body, {}, "/s", {}}}});
  // One answer for two downloads: the one that comes second has to wait, find the verified file
  // and send no request of its own.
  server_.queue({200, {}, body});
  // Each thread writes its own result, and both are read after the joins, so they need no lock.
  Result<std::vector<ModelCatalogEntry>> a, b;
  std::thread t1([&] { a = ensure_models(speech_model_request()); });
  std::thread t2([&] { b = ensure_models(speech_model_request()); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a) << a.error();
  EXPECT_TRUE(b) << b.error();
  // A second request would mean that both had fetched the file, possibly writing to the same
  // temporary name.
  EXPECT_EQ(server_.seen().size(), 1u);
  auto e = speech_model_entry();
  EXPECT_TRUE(test::read_text(e.final_path) == body);
  EXPECT_FALSE(fs::exists(e.temp_path));
}

TEST_F(Downloads, SpeechModelCommandAnswersTheInstalledPath) {
  const std::string body = model_bytes(5000);
  serve({{"ggml-medium.bin", {body, {}, "/s", {}}}});
  server_.queue({200, {}, body});
  auto r = test::call_command("download_whisper_model", nlohmann::json::object());
  ASSERT_TRUE(r) << r.error();
  // The command answers with the path of the file, which is what the caller goes on to use.
  EXPECT_EQ(*r, speech_model_entry().final_path.string());
  // Installed and verified: asked again, nothing is fetched.
  ASSERT_TRUE(test::call_command("download_whisper_model", nlohmann::json::object()));
  EXPECT_EQ(server_.seen().size(), 1u);
  server_.queue({500, {}, ""});
  // Without the file the next call has to fetch again and meets the 500. This entry has no
  // fallback, so the failure goes to the user, with the advice to place the file by hand.
  fs::remove(speech_model_entry().final_path);
  auto failed = test::call_command("download_whisper_model", nlohmann::json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), unavailable(500) + " Without a network, place ggml-medium.bin in " +
                                paths::default_models_dir().string() + " by hand: Retry finds it there.");
}

// The first-launch screen's size is what this build can fetch; offline, it says what to place
// where by hand, and once the file is there Retry finds it and fetches nothing.
TEST_F(Downloads, TheScreenCountsWhatCanBeFetchedAndOfflineSaysWhereToPlaceIt) {
  const std::string body = model_bytes(3'000'000);
  CatalogOverride o;
  o.ca_file = test::shared_ca_file();
  // An address that refuses connections stands for a computer without a network.
  const auto refused = "https://127.0.0.1:" + std::to_string(test::free_tcp_port()) + "/s";
  o.by_file["ggml-medium.bin"] = {refused, std::nullopt, sha256_hex(body), body.size()};
  for (auto name : {"wav2vec2-base-960h.onnx", "embeddinggemma-2-Q8_0.gguf", "mmproj-embeddinggemma-2-Q8_0.gguf"})
    o.by_file[name] = {"", std::nullopt, std::nullopt, 5'000'000};
  override_catalog_for_tests(o);
  auto state = first_launch_model_state();
  EXPECT_EQ(state["total_mb"], 3);  // the speech model alone: the others have no source here
  // The alignment model's own size is still reported, although the total leaves it out.
  EXPECT_EQ(state["aligner_mb"], 5);

  const auto folder = paths::default_models_dir().string();
  // The advice names the speech model alone: it is the one file here that has a source and could
  // not be fetched.
  auto offline = test::call_command("download_first_launch_models", nlohmann::json::object());
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(),
            "No internet connection. Tobrel downloads what it needs once, so that everything runs on your computer — "
            "your footage never leaves this computer. Connect to the internet, then click Retry. Without a network, "
            "place ggml-medium.bin in " + folder + " by hand: Retry finds it there.");

  // A file of the right size but other bytes is refused by name, not passed off as no network.
  test::write_text(speech_model_entry().final_path, model_bytes(body.size(), 42));
  // The size matches but the digest does not, so the command tries to fetch the file again. That
  // fails too, and the message has to give both reasons, the refused file first.
  auto wrong = test::call_command("download_first_launch_models", nlohmann::json::object());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            "ggml-medium.bin in " + folder + " has the size of the speech model but not its content (its fingerprint "
            "doesn't match), so Tobrel refused it. No internet connection. Tobrel downloads what it needs once, so "
            "that everything runs on your computer — your footage never leaves this computer. Connect to the "
            "internet, then click Retry. Without a network, put the right file in its place: Retry checks it again.");

  test::write_text(speech_model_entry().final_path, body);
  // With the right size in place nothing is left to fetch. This state goes by size; the command
  // after it checks the content.
  EXPECT_EQ(first_launch_model_state()["total_mb"], 0);
  // The address still refuses connections, so success here proves that the placed file was
  // accepted without a request.
  auto placed = test::call_command("download_first_launch_models", nlohmann::json::object());
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_TRUE(first_launch_models_present());
}

// Debian's nginx over TLS on a loopback port: real Range answers and a real 416.
TEST_F(Downloads, ResumesAgainstNginx) {
  if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed (scripts/deps.sh)";
  test::TempDir web;
  const std::string body = model_bytes(1'000'000);
  fs::create_directories(web / "root");
  test::write_text(web / "root" / "model.bin", body);
  test::write_text(web / "root" / "short.bin", body.substr(0, 500'000));
  // The folders and files are opened to every account, so nginx can reach them whatever user it
  // runs as.
  fs::permissions(web.path(), fs::perms::all);
  fs::permissions(web / "root", fs::perms::all);
  for (auto n : {"model.bin", "short.bin"}) fs::permissions(web / "root" / n, fs::perms::all);
  const int port = test::free_tcp_port();
  const auto cert = test::shared_cert_dir();
  // Doubled braces are literal ones for fmt; {0} is the folder, {1} the port and {2} the
  // certificate folder. With daemon and master_process off nginx stays one process in the
  // foreground, so the signal at the end reaches it by the pid from fork. The temporary paths lie
  // in the test's own folder, so no system directory has to be writable.
  test::write_text(web / "nginx.conf", fmt::format(R"(daemon off;
master_process off;
pid {0}/nginx.pid;
error_log {0}/error.log;
events {{ worker_connections 16; }}
http {{
  access_log off;
  client_body_temp_path {0}/body; proxy_temp_path {0}/proxy; fastcgi_temp_path {0}/fcgi;
  uwsgi_temp_path {0}/uwsgi; scgi_temp_path {0}/scgi;
  server {{
    listen 127.0.0.1:{1} ssl;
    ssl_certificate {2}/cert.pem;
    ssl_certificate_key {2}/key.pem;
    root {0}/root;
  }}
}}
)",
                                                   web.path().string(), port, cert.string()));
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/usr/sbin/nginx", "nginx", "-c", (web / "nginx.conf").c_str(), "-e", (web / "error.log").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Ready once it accepts a TLS request.
  std::string base = "https://127.0.0.1:" + std::to_string(port);
  // curl fails on a refused connection, a TLS error or an HTTP error, so the wait ends when a
  // complete request has worked.
  const bool up = test::wait_until([&] {
    return process::run({"curl", {"-sf", "--cacert", test::shared_ca_file(), "-o", "/dev/null", base + "/short.bin"}}).ok();
  });
  ASSERT_TRUE(up) << test::read_text(web / "error.log");

  CatalogOverride o;
  o.ca_file = test::shared_ca_file();
  o.by_file["ggml-medium.bin"] = {base + "/model.bin", std::nullopt, sha256_hex(body), body.size()};
  override_catalog_for_tests(o);
  auto e = speech_model_entry();
  fs::create_directories(e.final_path.parent_path());
  // Leads to a request from byte 1000 on, which nginx answers with a genuine 206 and
  // Content-Range.
  test::write_text(e.temp_path, body.substr(0, 1000));
  EXPECT_EQ(download_model_file(e, e.primary_url, nullptr).kind, Kind::complete);
  EXPECT_TRUE(test::read_text(e.final_path) == body);

  // The file on the server is shorter than the partial one here: 416, and a fresh start that
  // ends short of the size we know, so nothing is installed.
  fs::remove(e.final_path);
  // 600000 bytes are on disk while short.bin has 500000, so the range starts past its end. The
  // second request brings a complete answer of 500000 bytes: it agrees with its own length, so the
  // run is not interrupted but fails on the digest.
  test::write_text(e.temp_path, body.substr(0, 600'000));
  auto out = download_model_file(e, base + "/short.bin", nullptr);
  EXPECT_EQ(out.kind, Kind::failed);
  EXPECT_EQ(out.message,
            "The downloaded speech model didn't match its expected fingerprint, so it wasn't installed. Click Retry to "
            "download it again.");
  EXPECT_FALSE(fs::exists(e.final_path));
  // The partial file goes too, so Retry starts from the beginning and not from bytes that failed
  // the check.
  EXPECT_FALSE(fs::exists(e.temp_path));

  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace tobrel::models
