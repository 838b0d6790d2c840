#pragma once
// Shared test helpers: temporary folders, environment overrides, paths of the tree.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tobrel::test {

namespace fs = std::filesystem;

// A fresh folder removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

fs::path source_dir();
fs::path build_dir();
fs::path fixture_program(const std::string& name);  // build/fixtures/fixture_{name}

void write_text(const fs::path& p, const std::string& text);
std::string read_text(const fs::path& p);

// A loopback TCP port free at the time of asking, for a child program to listen on.
int free_tcp_port();

// Whether done() came true within the limit, asked every 10 ms: a test waits on the event it is
// about, and the limit only keeps a fault from hanging the run, so it is generous enough for a
// loaded two-core machine.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(2));

// Whether the process of that id (as a child printed it) is gone or a zombie within a minute; one
// still running then is killed, and the answer is false.
bool process_ended(const std::string& pid);

// Runs a shell command line for test set-up (fixture generation); returns its exit status.
int sh(const std::string& command_line);

}  // namespace tobrel::test
