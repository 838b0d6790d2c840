#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "broll/sorter.hpp"
#include "common/test_support.hpp"

namespace tobrel::broll {
namespace {

namespace fs = std::filesystem;

struct Started {
  pid_t pid;
  bool reaped = false;
  ~Started() {
    if (reaped) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  bool alive() const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
  // Waits for the child's end (its pidfd turns readable), at most `limit`: a child nobody
  // killed fails the test by name instead of hanging it; the destructor then ends it.
  bool killed(int limit_ms = 120'000) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
      ADD_FAILURE() << "no pidfd for child " << pid << ": " << std::strerror(errno);
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, limit_ms)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (ready != 1) {
      ADD_FAILURE() << "child " << pid << " still runs " << limit_ms / 1000 << " s after it should have been killed";
      return false;
    }
    int status = 0;
    reaped = ::waitpid(pid, &status, 0) == pid;
    return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
};

// Starts the program and waits until the child has become it (a loaded machine can take a while).
pid_t start_program(const fs::path& program, std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  const auto exe = fs::canonical(program);
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe) break;
    usleep(10000);
  }
  return pid;
}

struct StaleSorter : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv cache{"TOBREL_BROLL_CACHE_DIR", dir.path().string()};
  test::ScopedEnv path{"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")};
  fs::path pid_file = dir / "llama-server.pid";
  void SetUp() override {
    fs::create_directories(dir / "bin");
    fs::create_symlink(test::fixture_program("llama_server"), dir / "bin" / "llama-server");
  }
};

TEST_F(StaleSorter, KillsOnlyTheProgramThisBuildStarts) {
  // The stand-in, started under the name this build resolves, is killed.
  Started ours{start_program(dir / "bin" / "llama-server", {"--port", "0"})};
  test::write_text(pid_file, std::to_string(ours.pid) + "\n");
  check_stale_sorter();
  EXPECT_TRUE(ours.killed());
  EXPECT_FALSE(fs::exists(pid_file));

  // Another program under that pid is left alone, whatever its name says.
  fs::copy_file("/bin/sleep", dir / "llama-server-x86_64-unknown-linux-gnu");
  fs::permissions(dir / "llama-server-x86_64-unknown-linux-gnu", fs::perms::owner_all);
  for (const auto& program : {fs::path("/bin/sleep"), dir / "llama-server-x86_64-unknown-linux-gnu"}) {
    SCOPED_TRACE(program);
    Started other{start_program(program, {"30"})};
    test::write_text(pid_file, std::to_string(other.pid));
    stop_stale_sorter(false, 0);
    EXPECT_FALSE(fs::exists(pid_file));
    usleep(100000);
    EXPECT_TRUE(other.alive());
  }
}

// An update replaces the sorter's file while an earlier run's sorter still runs the old one.
TEST_F(StaleSorter, KillsASorterWhoseFileWasReplaced) {
  const fs::path program = dir / "bin" / "llama-server";
  fs::remove(program);
  fs::copy_file(test::fixture_program("llama_server"), program);
  Started old{start_program(program, {"--port", "0"})};
  fs::copy_file(test::fixture_program("llama_server"), dir / "bin" / "llama-server.new");
  fs::rename(dir / "bin" / "llama-server.new", program);
  test::write_text(pid_file, std::to_string(old.pid));
  check_stale_sorter();
  ::kill(old.pid, SIGTERM);  // a sorter left running fails the test instead of hanging it
  EXPECT_TRUE(old.killed());
  EXPECT_FALSE(fs::exists(pid_file));
}

// A child that is never killed ends the wait with a failure that names it, not a hang.
TEST_F(StaleSorter, WaitForTheKillEnds) {
  Started alive{start_program("/bin/sleep", {"600"})};
  bool was_killed = true;
  EXPECT_NONFATAL_FAILURE(was_killed = alive.killed(300), "still runs");
  EXPECT_FALSE(was_killed);
}

TEST_F(StaleSorter, PidFileRules) {
  struct Case {
    std::string text;
    bool kept;
  } cases[] = {
      {"not a number", false}, {"", false}, {"0", false}, {"-1", false}, {"99999999999", false}, {"12 34", false},
  };
  for (const auto& c : cases) {
    test::write_text(pid_file, c.text);
    stop_stale_sorter(false, 0);
    EXPECT_EQ(fs::exists(pid_file), c.kept) << c.text;
  }
  // The current child's own file stays; nothing at all is not an error.
  Started ours{start_program(dir / "bin" / "llama-server", {"--port", "0"})};
  test::write_text(pid_file, " " + std::to_string(ours.pid) + "\n");
  stop_stale_sorter(true, ours.pid);
  EXPECT_TRUE(fs::exists(pid_file));
  EXPECT_TRUE(ours.alive());
  fs::remove(pid_file);
  stop_stale_sorter(false, 0);
  EXPECT_TRUE(ours.alive());
}

}  // namespace
}  // namespace tobrel::broll
