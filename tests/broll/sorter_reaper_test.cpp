#include "broll/sorter_reaper.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/test_support.hpp"

namespace tobrel::broll {
namespace {

pid_t start_sleeper(const std::filesystem::path& program) {
  pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), "30", nullptr);
    _exit(127);
  }
  return pid;
}

bool alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// Waits until the child has replaced itself with the program (a loaded machine can take a while).
void wait_for_exec(pid_t pid, const std::string& name) {
  for (int i = 0; i < 500; ++i) {
    if (test::read_text("/proc/" + std::to_string(pid) + "/cmdline").find(name) != std::string::npos) return;
    usleep(10000);
  }
}

TEST(StaleSorter, KillsOnlyOurLlamaServerAndRemovesThePidFile) {
  test::TempDir dir;
  test::ScopedEnv cache("TOBREL_BROLL_CACHE_DIR", dir.path().string());
  auto pid_file = dir / "llama-server.pid";

  test::write_text(pid_file, "not a number");
  stop_stale_sorter(std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(pid_file));

  // A process that is not a llama-server of this program survives.
  pid_t other = start_sleeper("/bin/sleep");
  test::write_text(pid_file, std::to_string(other));
  stop_stale_sorter(std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(pid_file));
  usleep(100000);
  EXPECT_TRUE(alive(other));
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);

  // One started under the sidecar's triple name is stopped.
  auto named = dir / "llama-server-x86_64-unknown-linux-gnu";
  std::filesystem::copy_file("/bin/sleep", named);
  std::filesystem::permissions(named, std::filesystem::perms::owner_all);
  pid_t ours = start_sleeper(named);
  wait_for_exec(ours, "llama-server-x86_64-unknown-linux-gnu");
  test::write_text(pid_file, std::to_string(ours) + "\n");
  stop_stale_sorter(std::nullopt);
  int status = 0;
  waitpid(ours, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(std::filesystem::exists(pid_file));
}

}  // namespace
}  // namespace tobrel::broll
