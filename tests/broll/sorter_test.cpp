/*
 * Runs the sorter's start, reuse, replacement and stop against a real child process, and checks
 * what each leaves behind: the recorded pid, key and port, the pid file and the log. Tests steer
 * the child through STANDIN_ variables set before start_sorter, then compare the shared state with
 * what /proc, signals and the files say. The order matters: the environment, model sizes and ready
 * limit must be in place before the start they are meant to affect.
 */
#include "broll/sorter.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>
#include <thread>

#include "broll/sorter_fixture.hpp"
#include "common/files.hpp"
#include "models/catalog.hpp"

namespace tobrel::broll {
namespace {

using test_fixture::SorterFixture;
namespace fs = std::filesystem;

// Splits the /proc format in which every entry ends with a NUL: "a\0b\0" gives "a" and "b". Text
// after the last NUL is dropped, so there is no empty entry at the end.
std::vector<std::string> nul_separated(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\0') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(SorterFixture, StartPollsThroughWarmUpThenReusesTheChild) {
  // The value 3 makes the first three health requests fail, so a start that succeeds must have
  // asked four times.
  test::ScopedEnv slow("STANDIN_WARMUP", "3");
  ASSERT_TRUE(start_sorter()) << log_text();
  const int pid = *current_pid();
  const std::string key = current_key();
  // The fixed 4 and the [89ab] after it are the version and variant digits of a random UUID.
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(test::read_text(pid_file()), std::to_string(pid));
  EXPECT_EQ(count_of(log_text(), "GET /health"), 4u);  // three 503s, then ok

  const auto proc = "/proc/" + std::to_string(pid);
  const auto args = nul_separated(test::read_text(proc + "/cmdline"));
  const std::vector<std::string> expected = {
      "llama-server", "-m", (dir / "models" / "embeddinggemma-2-Q8_0.gguf").string(), "--mmproj",
      (dir / "models" / "mmproj-embeddinggemma-2-Q8_0.gguf").string(), "--embeddings", "-ngl", "99", "-np", "1",
      "-ub", "2048", "-b", "2048", "--host", "127.0.0.1", "--port", std::to_string(current_port())};
  EXPECT_EQ(args, expected);
  // The key reaches the child through its environment only.
  const auto env = nul_separated(test::read_text(proc + "/environ"));
  EXPECT_NE(std::find(env.begin(), env.end(), "LLAMA_API_KEY=" + key), env.end());
  EXPECT_EQ(test::read_text(proc + "/cmdline").find(key), std::string::npos);
  EXPECT_EQ(log_text().find(key), std::string::npos);

  // The modification time is compared as well as the text: a second start that truncated the log
  // and wrote the same lines again would pass a text comparison alone.
  struct stat before {};
  ::stat(log_file().c_str(), &before);
  const auto log_before = log_text();
  ASSERT_TRUE(start_sorter());
  struct stat after {};
  ::stat(log_file().c_str(), &after);
  EXPECT_EQ(*current_pid(), pid);
  EXPECT_EQ(current_key(), key);
  EXPECT_EQ(log_text(), log_before);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(SorterFixture, ChildKilledFromOutsideIsReplaced) {
  ASSERT_TRUE(start_sorter());
  const int pid = *current_pid();
  const auto port = current_port();
  const auto key = current_key();
  ::kill(pid, SIGKILL);
  // Until it has ended, all its threads too; left for the next start to reap.
  test::wait_until([pid] {
    // WNOWAIT leaves the ended child as a zombie, so start_sorter is the one that finds and reaps
    // it. With WNOHANG, waitid also returns 0 when nothing has ended yet; the zeroed si_pid tells
    // the two apart.
    siginfo_t info{};
    return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  });
  ASSERT_TRUE(start_sorter()) << log_text();
  EXPECT_NE(*current_pid(), pid);
  EXPECT_NE(current_port(), port);
  EXPECT_NE(current_key(), key);
  EXPECT_EQ(test::read_text(pid_file()), std::to_string(*current_pid()));
}

TEST_F(SorterFixture, IncompleteModelStartsNothing) {
  const auto models_dir = (dir / "models").string();
  // This build has no source for the picture model: the editor is told where to place the file.
  // With a source, a reopen downloads it.
  const auto with_source = [](std::initializer_list<const char*> files) {
    // An entry for a file name is what gives the model a source here. The last two cases break the
    // same file in the same way and differ only in this override, which changes the expected
    // message.
    models::CatalogOverride o;
    for (const char* f : files) o.by_file[f] = {"https://127.0.0.1:9/models/" + std::string(f), std::nullopt, std::string(64, 'a'), std::nullopt};
    return o;
  };
  struct Case {
    const char* file;
    uint64_t size;
    std::optional<models::CatalogOverride> catalog;
    std::string error;
  };
  const std::string reopen = "The picture model is missing or incomplete. Quit and reopen Tobrel to download it.";
  // The sizes miss the fixture's by one byte in both directions: 554821023 against 554821024, and
  // 309855457 against 309855456. A check for a minimum size would let the larger one through.
  const std::vector<Case> cases = {
      {"mmproj-embeddinggemma-2-Q8_0.gguf", 554821023ull, std::nullopt,
       "This build has no download source for the picture model. To use it, place mmproj-embeddinggemma-2-Q8_0.gguf in " +
           models_dir + " by hand."},
      {"embeddinggemma-2-Q8_0.gguf", 309855457ull, std::nullopt,
       "This build has no download source for the picture model. To use it, place embeddinggemma-2-Q8_0.gguf in " +
           models_dir + " by hand."},
      {"embeddinggemma-2-Q8_0.gguf", 309855457ull,
       with_source({"embeddinggemma-2-Q8_0.gguf", "mmproj-embeddinggemma-2-Q8_0.gguf"}), reopen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    models::override_catalog_for_tests(c.catalog);
    const auto path = dir / "models" / c.file;
    const auto good = fs::file_size(path);
    fs::resize_file(path, c.size);
    auto started = start_sorter();
    // Reset before the ASSERT below, which leaves the test when it fails and would otherwise carry
    // the override into later tests.
    models::override_catalog_for_tests(std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    EXPECT_FALSE(current_pid());
    EXPECT_FALSE(fs::exists(pid_file()));
    EXPECT_FALSE(fs::exists(log_file()));
    // Puts the right size back, so that the next case has just one wrong file.
    fs::resize_file(path, good);
  }
  // A missing file must stop the start just like one of the wrong size.
  fs::remove(dir / "models" / "embeddinggemma-2-Q8_0.gguf");
  EXPECT_FALSE(start_sorter());
}

TEST_F(SorterFixture, StartFailuresStopTheChildAndRemoveThePidFile) {
  struct Case {
    const char* mode;
    std::chrono::milliseconds limit;
    std::string message;
  } cases[] = {
      {"exit_early", std::chrono::seconds(90), "The sorter stopped while starting (exited with status 1)."},
      {"never_ready", std::chrono::milliseconds(700),
       "The sorter didn't start in time. Sorting will try again on the next drop."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    test::ScopedEnv mode("STANDIN_MODE", c.mode);
    // Stays in force after this case; TearDown puts the 90 seconds back.
    set_sorter_ready_limit(c.limit);
    auto started = start_sorter();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.message);
    EXPECT_FALSE(current_pid());
    EXPECT_FALSE(fs::exists(pid_file()));
    EXPECT_TRUE(fs::exists(log_file()));  // the output of the last start stays
  }
}

TEST_F(SorterFixture, StopDuringStartEndsTheStart) {
  test::ScopedEnv mode("STANDIN_MODE", "never_ready");
  Result<void> started;
  // start_sorter blocks while it waits for a child that never becomes ready, so it needs its own
  // thread for the stop to arrive in the middle.
  std::thread starter([&] { started = start_sorter(); });
  // The child must be recorded first; an earlier stop would find nothing to end.
  test::wait_until([] { return current_pid().has_value(); });
  const int pid = current_pid().value_or(-1);
  // Not an ASSERT: returning here would destroy a thread that is still joinable, which terminates
  // the whole test program.
  EXPECT_GT(pid, 0);
  stop_sorter();
  starter.join();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "The sorter stopped while starting (stopped).");
  EXPECT_FALSE(fs::exists(pid_file()));
  if (pid > 0) {
    // Signal 0 only probes. It still succeeds on a zombie, so a failure shows that the child was
    // reaped too.
    EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
  }
}

TEST_F(SorterFixture, StaleCheckKeepsThePidFileOfTheCurrentChild) {
  ASSERT_TRUE(start_sorter());
  const int pid = *current_pid();
  check_stale_sorter();
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_EQ(test::read_text(pid_file()), std::to_string(pid));
  stop_sorter();
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(SorterFixture, WithoutACacheFolderTheLogIsPrivateAndNoPidFileIsWritten) {
  test::ScopedEnv broll("TOBREL_BROLL_CACHE_DIR", std::nullopt);
  // The broll folder is derived as a sibling of the proxy folder. The root has no usable parent
  // for that, so no cache folder results; the last check makes sure "/broll" wasn't created
  // instead.
  test::ScopedEnv proxies("TOBREL_PROXY_CACHE_DIR", "/");
  const auto log = *files::process_temp_dir() / ("tobrel-llama-server-" + std::to_string(::getpid()) + ".log");
  // Whatever stands under that name is replaced, never written through.
  test::write_text(dir / "elsewhere", "keep");
  fs::create_symlink(dir / "elsewhere", log);
  ASSERT_TRUE(start_sorter());
  EXPECT_FALSE(fs::is_symlink(log));
  EXPECT_EQ(test::read_text(dir / "elsewhere"), "keep");
  EXPECT_NE(test::read_text(log).find("GET /health"), std::string::npos);
  // Read and write for the owner and nothing else, mode 0600.
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_FALSE(fs::exists("/broll"));
}

TEST(SorterPaths, NoCacheFolderMeansNoPidFile) {
  test::ScopedEnv broll("TOBREL_BROLL_CACHE_DIR", std::nullopt);
  test::ScopedEnv proxies("TOBREL_PROXY_CACHE_DIR", "/");
  EXPECT_FALSE(sorter_pid_file_path());
  EXPECT_FALSE(sorter_log_file_path());
  stop_stale_sorter(false, 0);  // finds nothing, does nothing
  // The last path component is swapped: "/x/proxies" leads to "/x/broll", and the pid file goes in
  // there.
  test::ScopedEnv here("TOBREL_PROXY_CACHE_DIR", "/x/proxies");
  EXPECT_EQ(sorter_pid_file_path(), std::filesystem::path("/x/broll/llama-server.pid"));
}

}  // namespace
}  // namespace tobrel::broll
