#include "commands/project_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "common/files.hpp"
#include "common/log.hpp"
#include "paths/paths.hpp"

namespace tobrel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_tag = "[PROJECT]";
constexpr int k_link_hops = 40;  // the kernel's own limit

constexpr std::string_view k_save_failed = "Failed to save project file: ";
constexpr std::string_view k_copy_failed = "Failed to write to temp dir: ";

std::string save_failed(int err) { return std::string(k_save_failed) + files::os_error_text(err); }
std::string write_to_copy_failed(const std::string& cause) { return std::string(k_copy_failed) + cause; }

// 0 when every byte went out, else the errno.
int write_bytes(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// Writes the document's pieces to fd, flushed to the disk, and closes it. The error is the
// text's own failure, else the operating system's cause after `os_prefix`.
Result<void> write_document(int fd, const DocumentText& text, std::string_view os_prefix) {
  int err = 0;
  off_t at = 0;
  auto made = text([&](std::string_view piece) {
    if ((err = write_bytes(fd, piece))) return false;
    // Writeback starts while the rest is made, so the closing flush has less to wait for.
    ::sync_file_range(fd, at, static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
    at += static_cast<off_t>(piece.size());
    return true;
  });
  if (!made) {
    ::close(fd);
    return made;
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) return fail(std::string(os_prefix) + files::os_error_text(err));
  return {};
}

// A rename or a new name lasts only once its folder's entry is on the disk too.
void sync_folder(const fs::path& file) {
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The file a save replaces: a link is followed to the file it names, so the link stays a link.
fs::path resolve_links(const fs::path& target) {
  fs::path at = target;
  for (int hop = 0; hop < k_link_hops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) return at;
    fs::path next = fs::read_symlink(at, ec);
    if (ec) return at;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

// Copies from's bytes over to's in place (to keeps its inode, owner and mode) and cuts what is
// left of the old content; flushed. A failure to open or make room leaves to untouched.
Result<void> copy_over(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(files::os_error_text(errno));
  const int out = ::open(to.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return fail(files::os_error_text(e));
  }
  // Room for the whole copy first: a full disk fails here, before a byte of the old file changes.
  struct stat st {};
  int err = ::fstat(in, &st) != 0 ? errno : 0;
  if (!err && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
    err = errno;
  if (err) {
    ::close(out);
    ::close(in);
    return fail(files::os_error_text(err));
  }
  std::vector<char> buffer(size_t{1} << 20);
  off_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    if ((err = write_bytes(out, {buffer.data(), static_cast<size_t>(n)}))) break;
    total += n;
  }
  if (!err && ::ftruncate(out, total) != 0) err = errno;
  if (!err && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  if (err) return fail(files::os_error_text(err));
  return {};
}

// A complete copy that outlives this process, flushed before anything touches the target. It
// takes its name only once whole, so every "tobrel_*.stp.tmp" in the folder loads.
Result<fs::path> write_recovered_copy(const DocumentText& text) {
  const fs::path dir = recovered_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(write_to_copy_failed(files::os_error_text(ec.value())));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string stem = "tobrel_" + std::to_string(ms < 0 ? 0 : ms) + "_";
  std::string partial = (dir / ("." + stem + "XXXXXX.partial")).string();
  const int fd = ::mkstemps(partial.data(), 8);
  if (fd < 0) return fail(write_to_copy_failed(files::os_error_text(errno)));
  if (auto w = write_document(fd, text, k_copy_failed); !w) {
    ::unlink(partial.c_str());
    return fail(w.error());
  }
  const std::string unique = partial.substr(partial.size() - 14, 6);
  const fs::path whole = dir / (stem + unique + ".stp.tmp");
  if (::rename(partial.c_str(), whole.c_str()) != 0) {
    const int e = errno;
    ::unlink(partial.c_str());
    return fail(write_to_copy_failed(files::os_error_text(e)));
  }
  sync_folder(whole);
  return whole;
}

void remove_quietly(const fs::path& p) { ::unlink(p.c_str()); }

// The folder refuses a new file, the file itself may still be written.
Result<void> save_in_place(const fs::path& target, const DocumentText& text) {
  auto copy = write_recovered_copy(text);
  if (!copy) return fail(copy.error());
  logf(k_tag, "{} cannot take a new file beside it; writing in place, the complete project is kept at {}",
       target.string(), copy->string());
  if (auto c = copy_over(*copy, target); !c)
    return fail("Failed to save project file: " + c.error() + "; the complete project is kept at " + copy->string());
  remove_quietly(*copy);
  return {};
}

}  // namespace

fs::path recovered_dir() { return paths::app_data_dir() / "Recovered"; }

Result<void> save_document_bytes(const fs::path& target, std::string_view bytes) {
  return save_document(target, [bytes](const std::function<bool(std::string_view)>& put) -> Result<void> {
    put(bytes);
    return {};
  });
}

Result<void> save_document(const fs::path& requested, const DocumentText& text) {
  const fs::path target = resolve_links(requested);
  struct stat old {};
  const bool exists = ::lstat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode))
    return fail("Failed to save project file: " + target.string() + " is not a regular file");

  auto temp = files::create_temp_beside(target);
  if (!temp) {
    const int e = temp.error();
    const bool folder_refuses = e == EACCES || e == EPERM;
    if (folder_refuses && exists && ::access(target.c_str(), W_OK) == 0) return save_in_place(target, text);
    return fail(save_failed(e));
  }
  if (exists) {
    ::fchmod(temp->fd, old.st_mode & 07777);
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)::fchown(temp->fd, old.st_uid, old.st_gid);
  } else {
    ::fchmod(temp->fd, files::new_file_mode());
  }
  if (auto w = write_document(temp->fd, text, k_save_failed); !w) {
    remove_quietly(temp->path);
    return w;
  }
  if (::rename(temp->path.c_str(), target.c_str()) == 0) {
    sync_folder(target);
    return {};
  }
  const int err = errno;
  if (err == EXDEV) {
    // A target mounted on its own: the complete temporary file stays until the copy is whole.
    if (auto c = copy_over(temp->path, target); !c)
      return fail("Failed to copy temp file: " + c.error() + "; the complete project is kept at " + temp->path.string());
    remove_quietly(temp->path);
    return {};
  }
  remove_quietly(temp->path);
  return fail(save_failed(err));
}

}  // namespace tobrel::commands
