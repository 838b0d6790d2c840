// tobrel-diag: support staff's tool for the sealed diagnostics records. `keygen` writes an age
// X25519 identity under ~/.config/tobrel and prints its recipient; `open` unseals one record to
// standard output. Every failure is one line on standard error and exit status 1.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "age/age.hpp"
#include "text.hpp"

namespace {

namespace fs = std::filesystem;
namespace age = tobrel::age;

constexpr std::string_view k_usage = "usage: tobrel-diag keygen | tobrel-diag open <file.age>";
constexpr std::string_view k_open_usage = "usage: tobrel-diag open <file.age>";

// Writes all of it, retrying interrupted and partial writes; false with errno set on failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int failure(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  (void)write_all(STDERR_FILENO, line);
  return 1;
}

std::string error_text(int err) { return std::strerror(err); }

fs::path identity_path() {
  const char* home = std::getenv("HOME");
  fs::path base = (home && tobrel::diag::is_utf8(home)) ? fs::path(home) : fs::path(".");
  return base / ".config" / "tobrel" / "diagnostics-identity.txt";
}

// An identity file is a few lines; a record that is not a regular file (a pipe) is held in
// memory for the two passes, so both are read up to a ceiling, never without end.
constexpr size_t k_identity_limit = size_t{1} << 20;
constexpr size_t k_piped_record_limit = size_t{256} << 20;

// Reads a whole file or pipe of at most `limit` bytes; false with the reason in `why`. A device
// is refused: /dev/zero or /dev/urandom never ends.
bool read_whole(const fs::path& path, std::string& out, size_t limit, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = error_text(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
    why = S_ISDIR(st.st_mode) ? error_text(EISDIR) : "not a file or a pipe";
    ::close(fd);
    return false;
  }
  const size_t expected = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  const std::string too_large = "larger than " + std::to_string(limit >> 20) + " MiB";
  if (expected > limit) {
    ::close(fd);
    why = too_large;
    return false;
  }
  out.clear();
  out.resize(std::max<size_t>(expected + 1, 64 << 10));  // a spare byte tells a file that grew since fstat
  size_t got = 0;
  for (;;) {
    if (got > limit) {
      ::close(fd);
      why = too_large;
      return false;
    }
    if (got == out.size()) out.resize(std::min(out.size() * 2, limit + 1));
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = error_text(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return true;
}

// An unlinked file no other process can reach: under TMPDIR (or /tmp), else in memory.
int private_file() {
  const char* tmp = std::getenv("TMPDIR");
  for (const char* dir : {tmp && *tmp ? tmp : "/tmp", "/tmp"}) {
    int fd = ::open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
  }
  return ::memfd_create("tobrel-diag-record", MFD_CLOEXEC);
}

// Copies `size` bytes of `from` into `to` from the start; false with errno set.
bool copy_bytes(int from, int to, uint64_t size) {
  std::vector<char> buffer(1 << 20);
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(from, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done)),
                        static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // cut short since fstat
    if (n <= 0) return false;
    if (!write_all(to, std::string_view(buffer.data(), static_cast<size_t>(n)))) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// The record file, read by offset. A regular file is copied once into a private file, and
// both passes read that copy: a record rewritten or damaged after the checking pass must not
// let the writing pass print part of it and then fail. Anything else (a pipe, a device) is
// read whole into memory first.
class Record {
 public:
  ~Record() {
    if (fd_ >= 0) ::close(fd_);
  }
  // False with the reason in `why`.
  bool open(const std::string& path, std::string& why) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      why = error_text(errno);
      return false;
    }
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = static_cast<uint64_t>(st.st_size);
      const int copy = private_file();
      if (copy < 0 || !copy_bytes(fd_, copy, size_)) {
        why = "could not copy it aside (" + error_text(errno) + ")";
        if (copy >= 0) ::close(copy);
        return false;
      }
      ::close(fd_);
      fd_ = copy;
      return true;
    }
    ::close(fd_);
    fd_ = -1;
    if (!read_whole(path, whole_, k_piped_record_limit, why)) return false;
    in_memory_ = true;
    size_ = whole_.size();
    return true;
  }
  uint64_t size() const { return size_; }
  age::ReadAt reader() {
    return [this](uint64_t offset, std::span<char> out) {
      if (in_memory_) {
        if (offset + out.size() > whole_.size()) return errno = EIO, false;
        std::memcpy(out.data(), whole_.data() + offset, out.size());
        return true;
      }
      size_t done = 0;
      while (done < out.size()) {
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // shorter than it was: changed under us
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
      return true;
    };
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  bool in_memory_ = false;
  std::string whole_;
};

int keygen() {
  fs::path path = identity_path();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0)
    return failure(path.string() +
                   " already exists. Refusing to overwrite it — an overwritten identity makes every sealed "
                   "diagnostics file on this computer unreadable.");
  fs::path parent = path.parent_path();
  if (parent.empty()) return failure("no parent directory");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return failure("could not create " + parent.string() + ": " + ec.message());

  auto identity = age::generate_identity();
  if (!identity) return failure("could not generate an identity: " + identity.error());
  std::string recipient = age::format_recipient(identity->recipient());
  std::string secret = age::format_identity(*identity);
  std::string text = "# created by tobrel-diag keygen\n# public key: " + recipient + "\n" + secret + "\n";
  age::wipe(secret);

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    int e = errno;
    age::wipe(text);
    return failure("could not write " + path.string() + ": " + error_text(e));
  }
  ::fchmod(fd, 0600);  // whatever the umask
  bool ok = write_all(fd, text);
  int e = errno;
  age::wipe(text);
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) return failure("could not write " + path.string() + ": " + error_text(e));

  (void)write_all(STDOUT_FILENO, recipient + "\n");
  (void)write_all(STDERR_FILENO, "identity written to " + path.string() + " (mode 0600)\n");
  return 0;
}

std::vector<age::Identity> read_identities(std::string& text) {
  std::vector<age::Identity> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = tobrel::diag::trim_unicode_space(line);
    if (line.empty() || line.front() == '#') continue;
    if (auto id = age::parse_identity(line)) out.push_back(*id);
  }
  return out;
}

int open_record(const std::string& record_arg) {
  fs::path path = identity_path();
  // keygen never replaces what is there, so its advice holds only where nothing is.
  struct stat st;
  const bool something_there = ::lstat(path.c_str(), &st) == 0;
  const std::string advice = something_there
                                 ? " — restore the identity from a backup, or move this file aside and run `tobrel-diag keygen`"
                                 : " — run `tobrel-diag keygen` first";
  std::string id_text, why;
  if (!read_whole(path, id_text, k_identity_limit, why)) return failure("could not read " + path.string() + ": " + why + advice);
  if (!tobrel::diag::is_utf8(id_text)) {
    age::wipe(id_text);
    return failure("could not read " + path.string() + ": the file is not valid UTF-8" + advice);
  }
  auto identities = read_identities(id_text);
  age::wipe(id_text);
  if (identities.empty()) return failure("no age identity found in " + path.string());

  Record record;
  if (!record.open(record_arg, why)) return failure("could not read " + record_arg + ": " + why);
  auto describe = [&](const age::OpenError& e) {
    switch (e.stage) {
      case age::OpenStage::source: return "could not read " + record_arg + ": " + e.text;
      case age::OpenStage::header: return "not an age file: " + e.text;
      case age::OpenStage::unwrap: return "could not decrypt: " + e.text;
      case age::OpenStage::payload: break;
    }
    return "could not read plaintext: " + e.text;
  };
  auto opened = age::Decryptor::open(record.size(), record.reader(), identities);
  if (!opened) return failure(describe(opened.error()));

  // The whole payload is authenticated and checked as UTF-8 before a byte is written; a second
  // pass writes it. Two 64 KiB buffers instead of the whole plaintext in fresh memory.
  tobrel::diag::Utf8Stream utf8;
  auto checked = opened->run([&](std::string_view piece) { return utf8.feed(piece); });
  if (!checked) return failure(describe(checked.error()));
  if (!utf8.finish()) return failure("could not read plaintext: the plaintext is not valid UTF-8");

  int write_error = 0;
  auto written = opened->run([&](std::string_view piece) {
    if (write_all(STDOUT_FILENO, piece)) return true;
    write_error = errno;
    return false;
  });
  if (!written) return failure("could not read plaintext: the record changed while it was read");
  if (write_error == EPIPE) return 0;  // the reader stopped early: not a failure of ours
  if (write_error != 0) return failure("could not write the plaintext: " + error_text(write_error));
  return 0;
}

int run(int argc, char** argv) {
  if (argc < 2) return failure(k_usage);
  std::string_view command = argv[1];
  if (command == "keygen") return keygen();
  if (command == "open") {
    if (argc < 3) return failure(k_open_usage);
    return open_record(argv[2]);
  }
  return failure(k_usage);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return failure("out of memory");
  }
}
