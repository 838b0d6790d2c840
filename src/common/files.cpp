#include "common/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace tobrel::files {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes) {
  auto dir = target.parent_path();
  // Unique per writer, so two writers of one target never share a temporary; the ".tmp" ending
  // lets cache clean-ups find what a crash left behind.
  std::string tmpl = (dir.empty() ? fs::path(".") : dir) / ("." + target.filename().string() + ".XXXXXX.tmp");
  int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0) return fail("could not create a temporary file beside " + target.string() + ": " + os_error_text(errno));
  ::fchmod(fd, 0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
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
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("could not read " + path.string() + ": " + os_error_text(errno));
  std::string s((std::istreambuf_iterator<char>(in)), {});
  return s;
}

Result<MappedFile> MappedFile::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  const bool stat_ok = ::fstat(fd, &st) == 0;
  if (!stat_ok || !S_ISREG(st.st_mode)) {
    const int e = !stat_ok ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    ::close(fd);
    return fail(os_error_text(e));
  }
  const auto size = static_cast<size_t>(st.st_size);
  if (size == 0) {
    ::close(fd);
    return MappedFile(nullptr, 0);
  }
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  const int e = errno;
  ::close(fd);
  if (at == MAP_FAILED) return fail(os_error_text(e));
  ::madvise(at, size, MADV_SEQUENTIAL);
  return MappedFile(static_cast<const char*>(at), size);
}

MappedFile::MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_), released_(o.released_) {
  o.data_ = nullptr;
  o.size_ = 0;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<char*>(data_), size_);
}

void MappedFile::release_before(const char* p) {
  if (!data_ || p <= data_) return;
  static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t upto = std::min(static_cast<size_t>(p - data_), size_) / page * page;
  if (upto <= released_) return;
  ::madvise(const_cast<char*>(data_) + released_, upto - released_, MADV_DONTNEED);
  released_ = upto;
}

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

Result<fs::path> process_temp_dir() {
  static std::mutex m;
  static fs::path dir;
  std::lock_guard lock(m);
  if (!dir.empty() && fs::is_directory(dir)) return dir;
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tobrel-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return fail("could not create a temporary folder: " + os_error_text(errno));
  dir = tmpl;
  return dir;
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

}  // namespace tobrel::files
