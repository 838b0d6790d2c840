#include "commands/project_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/files.hpp"

namespace tobrel::commands {
namespace {

namespace fs = std::filesystem;

Result<void> os_fail(int code) { return fail(files::os_error_text(code)); }

// 0 when every byte went out, else the errno.
int write_bytes(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

Result<void> write_all(int fd, std::string_view bytes) {
  if (int e = write_bytes(fd, bytes)) return os_fail(e);
  if (::fsync(fd) != 0) return os_fail(errno);
  return {};
}

// Creates or truncates path and writes the document's pieces, flushed to the disk.
Result<void> write_file(const fs::path& path, const DocumentText& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_fail(errno);
  int err = 0;
  off_t at = 0;
  text([&](std::string_view piece) {
    if ((err = write_bytes(fd, piece))) return false;
    // Writeback starts while the rest is made, so the closing flush has less to wait for.
    ::sync_file_range(fd, at, static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
    at += static_cast<off_t>(piece.size());
    return true;
  });
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) return os_fail(err);
  return {};
}

// Copies content and permission bits of from onto to, flushed.
Result<void> copy_onto(const fs::path& from, const fs::path& to) {
  auto bytes = files::read_file(from);
  if (!bytes) return fail(bytes.error());
  struct stat st {};
  bool have_mode = ::stat(from.c_str(), &st) == 0;
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_fail(errno);
  auto r = write_all(fd, *bytes);
  if (r && have_mode) ::fchmod(fd, st.st_mode & 07777);
  if (::close(fd) != 0 && r) return os_fail(errno);
  return r;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

fs::path temp_path_beside(const fs::path& target) {
  std::string name = target.filename().string();
  auto dot = name.rfind('.');
  std::string tmp = (dot == std::string::npos || dot == 0) ? name + ".stp.tmp" : name.substr(0, dot) + ".stp.tmp";
  return target.parent_path() / tmp;
}

Result<void> save_document_bytes(const fs::path& target, std::string_view bytes) {
  return save_document(target, [bytes](const std::function<bool(std::string_view)>& put) { put(bytes); });
}

Result<void> save_document(const fs::path& target, const DocumentText& text) {
  const fs::path tmp = temp_path_beside(target);
  if (write_file(tmp, text)) {
    if (::rename(tmp.c_str(), target.c_str()) == 0) return {};
    int err = errno;
    if (err == EXDEV) {
      if (auto c = copy_onto(tmp, target); !c)
        return fail("Failed to copy temp file: " + c.error() + "; the complete project is kept at " + tmp.string());
      remove_quietly(tmp);
      return {};
    }
    remove_quietly(tmp);
    return fail("Failed to save project file: " + files::os_error_text(err));
  }
  // The folder lets the file be replaced but not created beside it: write a private copy first.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto fallback = files::unique_temp_file("tobrel_" + std::to_string(ms < 0 ? 0 : ms) + "_", ".stp.tmp");
  if (!fallback) return fail("Failed to write to temp dir: " + fallback.error());
  if (auto w = write_file(*fallback, text); !w) {
    remove_quietly(*fallback);
    return fail("Failed to write to temp dir: " + w.error());
  }
  if (auto c = copy_onto(*fallback, target); !c)
    return fail("Failed to save project file: " + c.error() + "; the complete project is kept at " + fallback->string());
  remove_quietly(*fallback);
  return {};
}

}  // namespace tobrel::commands
