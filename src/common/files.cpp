#include "common/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace tobrel::files {

mode_t new_file_mode() {
  // Read from the kernel, not by setting umask and putting it back: that pair leaves a window in
  // which another thread's new file or folder is created with no mask at all.
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) {
      mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
      break;
    }
  }
  return 0666 & ~mask;
}

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

tl::expected<TempBeside, int> create_temp_beside(const fs::path& target) {
  auto dir = target.parent_path();
  // Unique per writer, so two writers of one target never share a temporary; the ".tmp" ending
  // lets cache clean-ups find what a crash left behind.
  std::string tmpl = (dir.empty() ? fs::path(".") : dir) / ("." + target.filename().string() + ".XXXXXX.tmp");
  int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0) return tl::unexpected(errno);
  return TempBeside{fd, fs::path(std::move(tmpl))};
}

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes) {
  auto temp = create_temp_beside(target);
  if (!temp) return fail("could not create a temporary file beside " + target.string() + ": " + os_error_text(temp.error()));
  const int fd = temp->fd;
  const std::string tmpl = temp->path.string();
  ::fchmod(fd, new_file_mode() & 0644);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmpl.c_str());
      return fail("could not write " + target.string() + ": " + os_error_text(e));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return fail("could not write " + target.string() + ": " + os_error_text(e));
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return fail("could not replace " + target.string() + ": " + os_error_text(e));
  }
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  if (auto regular = check_regular_file(path); !regular) return fail("could not read " + path.string() + ": " + regular.error());
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("could not read " + path.string() + ": " + os_error_text(errno));
  std::string s((std::istreambuf_iterator<char>(in)), {});
  return s;
}

namespace {

Result<void> regular_or_why(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  return fail(k_not_regular_text);
}

// Refuses what the descriptor turned out to be unless it is a regular file; closes it then.
Result<int> keep_if_regular(int fd) {
  struct stat st {};
  auto regular = ::fstat(fd, &st) != 0 ? Result<void>(fail(os_error_text(errno))) : regular_or_why(st);
  if (!regular) {
    ::close(fd);
    return fail(regular.error());
  }
  return fd;
}

// No link followed at any component. Kernels before openat2 (or a sandbox that refuses it) get
// O_NOFOLLOW on the last component and the kernel's own name of what was opened, which differs
// from the path when an earlier component was a link.
int open_without_links(const fs::path& path) {
  constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  const int plain = ::open(path.c_str(), flags | O_NOFOLLOW);
  if (plain < 0) return -1;
  std::error_code ec;
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(plain), ec);
  if (!ec && path.is_absolute() && opened == path.lexically_normal()) return plain;
  ::close(plain);
  errno = ELOOP;
  return -1;
}

}  // namespace

Result<int> open_regular_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_error_text(errno));
  return keep_if_regular(fd);
}

Result<int> open_regular_file_without_links(const fs::path& path) {
  const int fd = open_without_links(path);
  if (fd < 0) return fail(os_error_text(errno));
  return keep_if_regular(fd);
}

Result<void> check_regular_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  return regular_or_why(st);
}

Result<void> check_not_special_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
  return fail(k_not_regular_text);
}

Result<FileText> FileText::open(const fs::path& path) {
  const int fd = TOBREL_TRY(open_regular_file(path));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(os_error_text(e));
  }
  const auto size = static_cast<size_t>(st.st_size);
  if (size == 0) {
    ::close(fd);
    return FileText(nullptr, 0);
  }
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) {
    const int e = errno;
    ::close(fd);
    return fail(os_error_text(e));
  }
  FileText text(static_cast<char*>(at), size);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  size_t done = 0;
  int err = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, text.data_ + done, std::min(size - done, size_t{8} << 20));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  char extra;
  const bool grew = !err && done == size && ::read(fd, &extra, 1) > 0;
  ::close(fd);
  if (err) return fail(os_error_text(err));
  if (done < size || grew) return fail("the file changed size while it was read");
  return text;
}

FileText::FileText(FileText&& o) noexcept : data_(o.data_), size_(o.size_), released_(o.released_) {
  o.data_ = nullptr;
  o.size_ = 0;
}

FileText::~FileText() {
  if (data_) ::munmap(data_, size_);
}

void FileText::release_before(const char* p) {
  if (!data_ || p <= data_) return;
  static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t upto = std::min(static_cast<size_t>(p - data_), size_) / page * page;
  if (upto <= released_) return;
  ::madvise(data_ + released_, upto - released_, MADV_DONTNEED);
  released_ = upto;
}

std::vector<FolderEntry> folder_entries_at(int dir_fd) {
  std::vector<FolderEntry> out;
  // A descriptor of its own, so the listing's position is not the caller's.
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry{std::string(name), {}};
    if (::fstatat(fd, e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) == 0) out.push_back(std::move(entry));
  }
  ::closedir(dir);
  return out;
}

int open_folder_at(int dir_fd, const char* name) {
  return ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

namespace {

// Each level holds a descriptor and a frame: a tree nested deeper than any the program writes is
// left where this depth ends (and said not whole) rather than taking every descriptor or the stack.
constexpr int k_max_tree_depth = 256;

bool remove_tree_at_depth(int dir_fd, const char* name, int depth) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT;
  if (depth >= k_max_tree_depth) return false;
  bool whole = true;
  if (const int fd = open_folder_at(dir_fd, name); fd >= 0) {
    for (const auto& e : folder_entries_at(fd)) whole = remove_tree_at_depth(fd, e.name.c_str(), depth + 1) && whole;
    ::close(fd);
  }
  return (::unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && whole;
}

}  // namespace

bool remove_tree_at(int dir_fd, const char* name) { return remove_tree_at_depth(dir_fd, name, 0); }

std::string safe_component(std::string_view name) {
  std::string out;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) out.push_back('_');
    else out.push_back(c);
  }
  if (out.empty() || out == "." || out == "..") return "_";
  return out;
}

namespace {

constexpr std::string_view k_temp_prefix = "tobrel-";
constexpr const char* k_owner_lock = ".owner";

fs::path temp_base() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? fs::path(base) : fs::path("/tmp");
}

std::mutex g_temp_mutex;
fs::path g_temp_dir;
int g_temp_lock = -1;
pid_t g_temp_owner = 0;  // a forked child that exits must not remove its parent's folder

}  // namespace

Result<fs::path> process_temp_dir() {
  std::lock_guard lock(g_temp_mutex);
  if (!g_temp_dir.empty() && g_temp_owner == ::getpid() && fs::is_directory(g_temp_dir)) return g_temp_dir;
  std::string tmpl = (temp_base() / (std::string(k_temp_prefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return fail("could not create a temporary folder: " + os_error_text(errno));
  // Held for the life of the process: a folder whose lock nobody holds is left over from a run
  // that ended without removing it.
  if (g_temp_lock >= 0) ::close(g_temp_lock);
  g_temp_lock = ::open((fs::path(tmpl) / k_owner_lock).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (g_temp_lock >= 0) ::flock(g_temp_lock, LOCK_EX);
  static const bool registered = [] { return std::atexit(remove_process_temp_dir) == 0; }();
  (void)registered;
  g_temp_dir = tmpl;
  g_temp_owner = ::getpid();
  return g_temp_dir;
}

void remove_process_temp_dir() {
  std::lock_guard lock(g_temp_mutex);
  if (g_temp_dir.empty() || g_temp_owner != ::getpid()) return;
  std::error_code ec;
  fs::remove_all(g_temp_dir, ec);
  g_temp_dir.clear();
  if (g_temp_lock >= 0) ::close(g_temp_lock);
  g_temp_lock = -1;
}

void sweep_stale_temp_dirs() {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(temp_base(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(k_temp_prefix, 0) != 0 || name.size() != k_temp_prefix.size() + 6) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A folder made a moment ago may not hold its lock yet.
    std::error_code tec;
    const auto changed = fs::last_write_time(entry.path(), tec);
    if (tec || now - changed < std::chrono::minutes(1)) continue;
    const int fd = ::open((entry.path() / k_owner_lock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // not one of ours, or made before folders had owners
    const bool abandoned = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (abandoned) {
      std::error_code rec;
      fs::remove_all(entry.path(), rec);
    }
    ::close(fd);
  }
}

Result<fs::path> unique_temp_file(std::string_view prefix, std::string_view suffix) {
  auto dir = process_temp_dir();
  if (!dir) return fail(dir.error());
  std::string tmpl = (*dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  int fd = ::mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return fail("could not create a temporary file: " + os_error_text(errno));
  ::close(fd);
  return fs::path(tmpl);
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace tobrel::files
