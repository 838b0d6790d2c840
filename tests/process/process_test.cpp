#include "process/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/test_support.hpp"

namespace tobrel::process {
namespace {

TEST(ProcessRunner, DrainsBothStreamsBeyondPipeBuffer) {
  auto out = run({.program = test::fixture_program("noisy"), .args = {"1048576", "0", "0"}});
  ASSERT_EQ(out.outcome, Outcome::exited);
  EXPECT_EQ(out.exit_status, 0);
  EXPECT_EQ(out.out.size(), 1048576u);
  EXPECT_EQ(out.err.size(), 1048576u);
  EXPECT_TRUE(out.ok());
}

TEST(ProcessRunner, ReportsMissingProgramAsCouldNotStart) {
  auto out = run({.program = "/nonexistent/tobrel-no-such-tool"});
  EXPECT_EQ(out.outcome, Outcome::could_not_start);
  EXPECT_NE(out.describe().find("could not start"), std::string::npos);
  auto bare = run({.program = "tobrel-no-such-tool-on-path"});
  EXPECT_EQ(bare.outcome, Outcome::could_not_start);
}

TEST(ProcessRunner, KillsAndReapsAtTimeLimit) {
  auto started = std::chrono::steady_clock::now();
  auto out = run({.program = test::fixture_program("noisy"), .args = {"10", "120000", "0"},
                  .time_limit = std::chrono::milliseconds(300)});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(out.outcome, Outcome::timed_out);
  EXPECT_LT(took, std::chrono::seconds(60));  // well before the child's own two minutes
}

TEST(ProcessRunner, TellsNonZeroExitFromFailureToStart) {
  auto out = run({.program = test::fixture_program("noisy"), .args = {"0", "0", "3"}});
  EXPECT_EQ(out.outcome, Outcome::exited);
  EXPECT_EQ(out.exit_status, 3);
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(out.describe(), "exited with status 3");
}

TEST(ProcessRunner, CancelHookEndsChild) {
  auto out = run({.program = test::fixture_program("noisy"), .args = {"0", "10000", "0"},
                  .cancelled = [] { return true; }});
  EXPECT_EQ(out.outcome, Outcome::cancelled);
}

TEST(ProcessRunner, FeedsStdinAndStreamsStdout) {
  std::string seen;
  auto out = run({.program = "cat", .stdout_sink = [&](std::string_view s) { seen.append(s); },
                  .stdin_data = std::string(200000, 'x')});
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(seen.size(), 200000u);
  EXPECT_TRUE(out.out.empty());
}

TEST(ProcessRunner, KeepsABoundedAmountOfEachStream) {
  constexpr size_t flood = 48u << 20;
  auto out = run({.program = test::fixture_program("noisy"), .args = {std::to_string(flood), "0", "0"},
                  .keep_bytes = 64 << 10});
  ASSERT_TRUE(out.ok()) << out.describe();
  EXPECT_EQ(out.out.size(), 64u << 10);
  EXPECT_EQ(out.err.size(), 64u << 10);
  EXPECT_EQ(out.out_dropped, flood - (64u << 10));
  EXPECT_EQ(out.err_dropped, flood - (64u << 10));
}

// The process id on the first line a child printed.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A process the child leaves behind holding its pipes must not keep the run waiting: the run
// ends with the child, and the left-over process is ended with it.
TEST(ProcessRunner, EndsWithTheChildWhenAGrandchildHoldsItsPipes) {
  const auto started = std::chrono::steady_clock::now();
  auto out = run({.program = "sh", .args = {"-c", "sleep 120 & echo $!; echo said >&2; exit 4"},
                  .time_limit = std::chrono::seconds(100)});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  ASSERT_EQ(out.outcome, Outcome::exited) << out.describe();
  EXPECT_EQ(out.exit_status, 4);
  EXPECT_EQ(out.err, "said\n");
  EXPECT_TRUE(test::process_ended(first_line(out.out)));
}

// Time limit and cancel end the child's whole group, not the child alone.
TEST(ProcessRunner, TimeLimitAndCancelEndTheWholeGroup) {
  struct Case { const char* name; std::optional<std::chrono::milliseconds> limit; bool cancel; Outcome outcome; };
  const Case cases[] = {
      {"time limit", std::chrono::milliseconds(2000), false, Outcome::timed_out},
      {"cancel", std::nullopt, true, Outcome::cancelled},
  };
  for (const auto& c : cases) {
    // The grandchild's id is on disk before the run can end: cancel waits for it, and a limit that
    // passed before a busy machine had the shell write it is doubled and tried again.
    auto limit = c.limit;
    for (int attempt = 0;; ++attempt, limit = limit ? std::optional(*limit * 2) : limit) {
      test::TempDir dir;
      const auto marker = dir / "pid";
      auto out = run({.program = "sh",
                      .args = {"-c", "sleep 120 & echo $! > " + marker.string() + "; wait"},
                      .time_limit = limit,
                      .cancelled = [&] { return c.cancel && test::read_text(marker).find('\n') != std::string::npos; }});
      if (test::read_text(marker).find('\n') == std::string::npos && limit && attempt < 5) continue;
      EXPECT_EQ(out.outcome, c.outcome) << c.name;
      EXPECT_TRUE(test::process_ended(first_line(test::read_text(marker)))) << c.name;
      break;
    }
  }
}

// A child ended by us still has its last words read: what it wrote before the end is in the
// pipes. The cancel hook answers only once the child has written, before the run has read a byte.
TEST(ProcessRunner, KeepsWhatAChildWroteJustBeforeItWasEnded) {
  test::TempDir dir;
  const auto marker = dir / "written";
  auto out = run({.program = "sh",
                  .args = {"-c", "echo stuck on frame 12 >&2; echo partial; : > " + marker.string() + "; sleep 120"},
                  .cancelled = [&] {
                    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
                    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < give_up)
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    return true;
                  }});
  EXPECT_EQ(out.outcome, Outcome::cancelled);
  EXPECT_EQ(out.err, "stuck on frame 12\n");
  EXPECT_EQ(out.out, "partial\n");
}

struct LogFd {
  int fd;
  explicit LogFd(const std::filesystem::path& p) : fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  ~LogFd() { ::close(fd); }
};

TEST(StartedChild, RunsWithItsOwnEnvironmentUntilKilled) {
  test::TempDir dir;
  test::ScopedEnv mine("TOBREL_CHILD_TEST", "parent");
  LogFd log(dir / "out.txt");
  auto child = StartedChild::start({.program = "sh",
                                    .args = {"-c", "echo \"$TOBREL_CHILD_TEST $EXTRA\"; echo err >&2; exec sleep 30"},
                                    .stdout_fd = log.fd, .stderr_fd = log.fd,
                                    .extra_env = {{"TOBREL_CHILD_TEST", "child"}, {"EXTRA", "x=y"}}});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(std::string(std::getenv("TOBREL_CHILD_TEST")), "parent");  // set for the child only
  test::wait_until([&] { return test::read_text(dir / "out.txt").find("err\n") != std::string::npos; });
  EXPECT_EQ(test::read_text(dir / "out.txt"), "child x=y\nerr\n");
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  const pid_t pid = child->pid();
  child->kill_and_reap();
  EXPECT_NE(::kill(pid, 0), 0);  // reaped, not a zombie
  auto ended = child->try_wait();
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->describe(), "was ended by signal 9");
}

TEST(StartedChild, ReportsExitStartFailureAndKillsOnDestruction) {
  test::TempDir dir;
  LogFd log(dir / "out.txt");
  auto quick = StartedChild::start({.program = test::fixture_program("noisy"), .args = {"0", "0", "1"},
                                    .stdout_fd = log.fd, .stderr_fd = log.fd});
  ASSERT_TRUE(quick);
  Result<std::optional<Output>> ended = std::optional<Output>();
  test::wait_until([&] {
    ended = quick->try_wait();
    return !ended || *ended;
  });
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->describe(), "exited with status 1");

  auto missing = StartedChild::start({.program = "tobrel-no-such-tool-on-path", .stdout_fd = log.fd, .stderr_fd = log.fd});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("tobrel-no-such-tool-on-path"), std::string::npos);

  pid_t pid = -1;
  {
    auto sleeper = StartedChild::start({.program = "sleep", .args = {"30"}, .stdout_fd = log.fd, .stderr_fd = log.fd});
    ASSERT_TRUE(sleeper);
    pid = sleeper->pid();
    StartedChild moved = std::move(*sleeper);
  }
  EXPECT_NE(::kill(pid, 0), 0);
}

// The children of a program killed outright die with it: no ffmpeg runs on for nobody.
TEST(ProcessRunner, ChildrenDieWithAKilledParent) {
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    run({.program = "sleep", .args = {"60"}});
    ::_exit(0);
  }
  // The runner's child appears among the parent's children.
  const std::string children = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  std::string listed;
  test::wait_until([&] {
    std::ifstream(children) >> listed;
    return !listed.empty();
  });
  ASSERT_FALSE(listed.empty());
  const std::string child_stat = "/proc/" + listed + "/stat";
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  // Gone, or a zombie where nobody reaps the orphans; never still sleeping.
  EXPECT_TRUE(test::process_ended(listed));
}

TEST(Utf8Lossy, ReplacesInvalidSequences) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(utf8_lossy("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(Utf8ValidPrefix, StopsAtTheFirstByteThatIsNoWholeCharacter) {
  struct Case { std::string_view bytes; size_t valid; };
  const Case cases[] = {
      {"", 0}, {"plain", 5}, {"a\xC3\xA9z", 4}, {"a\xff", 1}, {"ab\xC3", 2},
      {"\xE2\x82\xAC\xF0\x9F\x8E\xAC", 7}, {"\xED\xA0\x80", 0}, {"x\xF0\x9F\x8E", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_valid_prefix(c.bytes), c.valid) << c.bytes;
}

}  // namespace
}  // namespace tobrel::process
