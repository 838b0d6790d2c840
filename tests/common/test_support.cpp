/*
 * Gives tests scoped temporary folders and environment values, plain file access, and helpers that
 * start, await and end child processes. Constructors change the file system or the environment and
 * their destructors undo it, so nested scopes restore in reverse order. The check on a child
 * process is built on the polling wait, and fixture paths on the build folder compiled in as a
 * macro. The folder and the port throw when they cannot be had, while the shell and waiting
 * helpers answer by return value.
 */
#include "common/test_support.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tobrel::test {

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X characters in place, so path_ is set only after it.
  std::string tmpl = (fs::temp_directory_path() / "tobrel-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken permissions away. Each folder gets them back before the iterator's next
  // step enters it, and errors go to ec because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied at once, since changing the variable can invalidate getenv's pointer.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

fs::path source_dir() { return TOBREL_SOURCE_DIR; }
fs::path build_dir() { return TOBREL_BUILD_DIR; }

int free_tcp_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  // Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) ::close(fd);
  if (port == 0) throw std::runtime_error("no free loopback port");
  return port;
}
fs::path fixture_program(const std::string& name) { return build_dir() / "fixtures" / ("fixture_" + name); }

void write_text(const fs::path& p, const std::string& text) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int sh(const std::string& command_line) {
  int rc = std::system(command_line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Looked at only after done() fails, so done() runs at least once.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool process_ended(const std::string& pid) {
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return false;
  const bool ended = wait_until(
      [&] {
        // An unreadable stat file means the process is gone.
        std::string id, name, state;
        std::ifstream stat("/proc/" + pid + "/stat");
        return !(stat >> id >> name >> state) || state == "Z";
      },
      std::chrono::minutes(1));
  if (!ended) ::kill(std::stoi(pid), SIGKILL);
  return ended;
}

}  // namespace tobrel::test
