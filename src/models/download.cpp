#include "models/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "align/model.hpp"
#include "common/curl_init.hpp"
#include "common/log.hpp"
#include "common/sha256.hpp"
#include "lib/events.hpp"
#include "paths/paths.hpp"

namespace tobrel::models {
namespace {

namespace fs = std::filesystem;
using Kind = DownloadOutcome::Kind;

constexpr long kConnectTimeoutSecs = 30;
constexpr long kReadTimeoutSecs = 60;
constexpr long kBlock = 262144;
constexpr long kMaxRedirects = 3;
constexpr uint64_t kSpaceMargin = 200'000'000;

constexpr const char* kNoInternet =
    "No internet connection. Tobrel downloads what it needs once, so that everything runs on your computer — your "
    "footage never leaves this computer. Connect to the internet, then click Retry.";
constexpr const char* kSecureConnectionFailed =
    "The secure connection to the model server failed, so nothing was downloaded. Check that this computer's date "
    "and time are right and that no proxy or network filter stands in the way, then click Retry.";
constexpr const char* kDiskFullDownload =
    "Not enough disk space to finish the download. Free up space on the disk, then click Retry — it picks up where "
    "it stopped.";

std::mutex g_probe_mutex;
FreeSpaceProbe g_probe;

Result<uint64_t> statvfs_free_space(const fs::path& folder) {
  if (folder.native().find('\0') != std::string::npos) return fail("");
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return fail(std::strerror(errno));
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

Result<uint64_t> free_space(const fs::path& folder) {
  std::lock_guard lock(g_probe_mutex);
  if (g_probe) return g_probe(folder);
  return statvfs_free_space(folder);
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

// «bytes START-END/TOTAL», TOTAL possibly «*».
struct ContentRange {
  uint64_t start = 0;
  std::optional<uint64_t> total;
};
std::optional<ContentRange> parse_content_range(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto start = parse_u64(v.substr(0, dash));
  auto end = parse_u64(v.substr(dash + 1, slash - dash - 1));
  if (!start || !end || *end < *start) return std::nullopt;
  ContentRange r{*start, std::nullopt};
  auto total = v.substr(slash + 1);
  if (total != "*") {
    r.total = parse_u64(total);
    if (!r.total) return std::nullopt;
  }
  return r;
}

// SHA-256 of a stream on a thread of its own, so hashing overlaps the transfer instead of adding
// to it. A bounded queue keeps memory flat when the network outruns the hash.
class StreamHasher {
 public:
  StreamHasher() : thread_([this] { run(); }) {}
  ~StreamHasher() {
    close();
    thread_.join();
  }
  void push(const char* data, size_t n) {
    std::unique_lock lock(m_);
    room_.wait(lock, [this] { return queue_.size() < kDepth; });
    queue_.emplace_back(data, n);
    ready_.notify_one();
  }
  std::string finish() {
    close();
    std::unique_lock lock(m_);
    idle_.wait(lock, [this] { return finished_; });
    return digest_.final_hex();
  }

 private:
  static constexpr size_t kDepth = 32;
  void close() {
    std::lock_guard lock(m_);
    closed_ = true;
    ready_.notify_one();
  }
  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
      if (queue_.empty()) break;
      std::string block = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_one();
      lock.unlock();
      digest_.update(block);
      lock.lock();
    }
    finished_ = true;
    idle_.notify_all();
  }
  std::mutex m_;
  std::condition_variable ready_, room_, idle_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  bool finished_ = false;
  Sha256 digest_;
  std::thread thread_;
};

// One transfer's state, shared by curl's header and body callbacks.
struct Transfer {
  const ModelCatalogEntry* entry = nullptr;
  const DownloadProgress* progress = nullptr;
  uint64_t resume_from = 0;  // 0: a plain request
  // The response being received; headers are reset on each status line (redirect hops).
  long status = 0;
  std::map<std::string, std::string> headers;
  // Decided at the end of the final response's headers.
  bool body_open = false;
  bool range_mismatch = false;
  bool refused_status = false;
  bool oversized = false;  // the server offered or sent more than the catalogue's size
  int fd = -1;
  struct stat opened {};  // the temporary file this transfer writes, as opened
  uint64_t done = 0;
  uint64_t total = 0;
  int last_percent = -1;
  int write_errno = 0;
  // The digest grows with the file, so a finished download is verified without reading it again.
  StreamHasher digest;
  bool digest_ok = true;
  std::string pending;

  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }

  void report() {
    int percent = total ? static_cast<int>(done * 100 / total) : 100;
    if (percent == last_percent) return;
    last_percent = percent;
    if (*progress) (*progress)(done, total);
  }

  // The final answer's headers are in: where its body goes, if anywhere.
  void begin_body() {
    if (status >= 300 && status < 400) return;  // a hop: its body is never the model
    if (status >= 400) {
      refused_status = true;
      return;
    }
    bool resuming = false;
    if (resume_from > 0 && status == 206) {
      auto cr = headers.count("content-range") ? parse_content_range(headers["content-range"]) : std::nullopt;
      if (!cr || cr->start != resume_from) {
        range_mismatch = true;
        return;
      }
      resuming = true;
      if (cr->total) total = *cr->total;
      else if (auto len = headers.count("content-length") ? parse_u64(headers["content-length"]) : std::nullopt)
        total = resume_from + *len;
      else total = entry->download_size;
    } else {
      auto len = headers.count("content-length") ? parse_u64(headers["content-length"]) : std::nullopt;
      total = len ? *len : entry->download_size;
    }
    // An endless or wrong file is refused before a byte of it is written.
    if (total > entry->download_size) {
      oversized = true;
      return;
    }
    done = resuming ? resume_from : 0;
    fd = resuming ? open_for_resume() : open_fresh();
    if (fd < 0) {
      write_errno = errno;
      return;
    }
    if (resuming) digest_ok = hash_prefix();
    body_open = true;
    report();
  }

  // The temporary name is ours alone: whatever lies there (a link planted to a file elsewhere, a
  // FIFO, a left-over) is removed, never followed, and the file is created anew.
  int open_fresh() {
    if (::unlink(entry->temp_path.c_str()) != 0 && errno != ENOENT) return -1;
    const int f = ::open(entry->temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (f >= 0 && ::fstat(f, &opened) != 0) {
      ::close(f);
      return -1;
    }
    return f;
  }

  // The partial file of an earlier run, only when it is a regular file of ours (the caller
  // checked that before asking for the rest).
  int open_for_resume() {
    // Non-blocking to open: a FIFO swapped in fails here instead of holding the worker.
    const int f = ::open(entry->temp_path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (f < 0) return -1;
    if (::fstat(f, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
      ::close(f);
      errno = EPERM;
      return -1;
    }
    ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) & ~O_NONBLOCK);
    return f;
  }

  bool hash_prefix() {
    int in = ::open(entry->temp_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    std::vector<char> block(1 << 20);
    uint64_t left = resume_from;
    while (left > 0) {
      ssize_t n = ::read(in, block.data(), std::min<uint64_t>(left, block.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      digest.push(block.data(), static_cast<size_t>(n));
      left -= static_cast<uint64_t>(n);
    }
    ::close(in);
    return left == 0;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      t->headers.clear();
      auto sp = line.find(' ');
      t->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
      return size * n;
    }
    if (line == "\r\n" || line == "\n") {
      if (t->status >= 200) t->begin_body();
      return size * n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      t->headers[name] = trim(line.substr(colon + 1));
    }
    return size * n;
  }

  // Writes and hashes what has gathered: the network hands over TLS records of 16 KiB, and a
  // system call and a hash hand-off for each would cost more than the transfer.
  bool flush() {
    size_t off = 0;
    while (off < pending.size()) {
      ssize_t w = ::write(fd, pending.data() + off, pending.size() - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        write_errno = errno;
        return false;
      }
      off += static_cast<size_t>(w);
    }
    digest.push(pending.data(), pending.size());
    done += pending.size();
    pending.clear();
    report();
    return true;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    if (t->status >= 300 && t->status < 400) return bytes;  // a hop's body is dropped
    if (!t->body_open) return 0;                          // refused: stop the transfer
    if (t->done + t->pending.size() + bytes > t->entry->download_size) {
      t->oversized = true;  // more than the file can hold: an endless answer must not fill the disk
      return 0;
    }
    t->pending.append(data, bytes);
    if (t->pending.size() >= static_cast<size_t>(kBlock) && !t->flush()) return 0;
    return bytes;
  }
};

DownloadOutcome outcome(Kind k, std::string message) { return {k, 0, 0, std::move(message)}; }

// The handshake or the certificate failed: a network that answers, but not as the model server.
bool secure_connection_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

DownloadOutcome write_failure(int err) {
  if (err == ENOSPC) return outcome(Kind::disk_full, kDiskFullDownload);
  return outcome(Kind::failed, fmt::format("Couldn't save the model file ({}). Check the app's permissions, then click "
                                           "Retry.",
                                           std::strerror(err)));
}

std::string fingerprint_message(const ModelCatalogEntry& e) {
  return fmt::format("The downloaded {} didn't match its expected fingerprint, so it wasn't installed. Click Retry to "
                     "download it again.",
                     e.label);
}

// A temp file that reached its expected length: verified, then installed by rename, and only
// when the name still holds the regular file the transfer wrote.
DownloadOutcome finish(const ModelCatalogEntry& e, uint64_t expected, std::optional<std::string> streamed_hex,
                       const struct stat& written) {
  std::error_code ec;
  struct stat now {};
  if (::lstat(e.temp_path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != written.st_dev ||
      now.st_ino != written.st_ino) {
    fs::remove(e.temp_path, ec);
    return outcome(Kind::failed, fingerprint_message(e));
  }
  uint64_t have = static_cast<uint64_t>(now.st_size);
  if (have < expected) {
    return {Kind::interrupted, have, expected,
            fmt::format("The download didn't finish — the {} is incomplete. Check your internet connection, then click "
                        "Retry — it picks up where it stopped.",
                        e.label)};
  }
  // A file without a published digest is never installed: size alone proves nothing.
  if (have != expected || have != e.final_size || !e.sha256) {
    fs::remove(e.temp_path, ec);
    return outcome(Kind::failed, fingerprint_message(e));
  }
  auto hex = streamed_hex ? Result<std::string>(*streamed_hex) : align::sha256_file_hex(e.temp_path);
  if (!hex) return outcome(Kind::failed, fmt::format("Couldn't verify the downloaded {} ({}). Click Retry.", e.label, hex.error()));
  if (*hex != *e.sha256) {
    fs::remove(e.temp_path, ec);
    return outcome(Kind::failed, fingerprint_message(e));
  }
  if (::rename(e.temp_path.c_str(), e.final_path.c_str()) != 0) return write_failure(errno);
  return outcome(Kind::complete, {});
}

std::mutex g_entry_locks_mutex;
// One lock per installed file: a second download of the same entry waits for the first and then
// finds the file in place, instead of appending to the same temporary file.
std::shared_ptr<std::mutex> entry_lock(const fs::path& final_path) {
  static auto* locks = new std::map<std::string, std::shared_ptr<std::mutex>>;
  std::lock_guard lock(g_entry_locks_mutex);
  auto& m = (*locks)[final_path.string()];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

uint64_t to_mb(uint64_t bytes) { return (bytes + 500'000) / 1'000'000; }

std::string gb(uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1e9); }

Result<void> make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec) return {};
  if (ec == std::errc::no_space_on_device) return fail(kDiskFullDownload);
  return fail(fmt::format("Couldn't create the models folder ({}). Check the app's permissions, then click Retry.",
                          ec.message()));
}

// One entry fetched from the primary (resumed once when cut short) and else from the fallback.
Result<void> fetch_entry(const DownloadRequest& request, size_t index) {
  const auto& e = request.entries[index].entry;
  if (auto r = make_folder(e.final_path.parent_path()); !r) return r;
  DownloadProgress progress = [&](uint64_t done, uint64_t total) {
    events::emit("model-download-progress", progress_payload(request, index, done, total));
  };
  const std::string& primary = e.primary_url;
  if (primary.empty()) {
    // No vendor host in this build: the pinned public address is the only source.
    logf("[models]", "{}: no primary source; downloading from the fallback {}", e.label, *e.fallback_url);
    auto only = download_model_file(e, *e.fallback_url, progress);
    if (only.kind == Kind::interrupted) only = download_model_file(e, *e.fallback_url, progress);
    if (only.kind == Kind::complete) {
      logf("[models]", "{}: completed from the fallback source {}", e.label, *e.fallback_url);
      return {};
    }
    logf("[models]", "{}: the fallback source {} failed: {}", e.label, *e.fallback_url, only.message);
    return fail(only.message);
  }
  auto out = download_model_file(e, primary, progress);
  if (out.kind == Kind::interrupted && e.fallback_url) {
    logf("[models]", "{}: primary interrupted at {} of {}, resuming from the primary {}", e.label, out.done, out.total,
         primary);
    out = download_model_file(e, primary, progress);
  }
  if (out.kind == Kind::complete) {
    logf("[models]", "{}: completed from the primary source {}", e.label, primary);
    return {};
  }
  if (!e.fallback_url) {
    logf("[models]", "{}: the primary source {} failed: {}", e.label, primary, out.message);
    return fail(out.message);
  }
  if (out.kind == Kind::disk_full) {
    logf("[models]", "{}: the primary source {} failed: {} (disk full: no fallback)", e.label, primary, out.message);
    return fail(out.message);
  }
  logf("[models]", "{}: the primary source {} failed ({}); trying the fallback {}", e.label, primary, out.message,
       *e.fallback_url);
  auto second = download_model_file(e, *e.fallback_url, progress);
  if (second.kind == Kind::complete) {
    logf("[models]", "{}: completed from the fallback source {}", e.label, *e.fallback_url);
    return {};
  }
  logf("[models]", "{}: the fallback source {} failed too: {}", e.label, *e.fallback_url, second.message);
  return fail(second.message);
}

// One entry of a request: already verified, or fetched. An entry this build cannot fetch is left
// to the caller. A file in place that has the model's size but not its content is never used;
// when no new copy can be had, the editor is told that file was refused (often one placed by
// hand), not only why the download failed, or the message would send them to place it again.
Result<void> ensure_entry(const DownloadRequest& request, size_t index) {
  const auto& e = request.entries[index].entry;
  auto hold = entry_lock(e.final_path);
  std::lock_guard lock(*hold);
  bool refused = false;
  if (model_complete(e)) {
    if (!e.sha256) return {};
    auto hex = align::sha256_file_hex(e.final_path);
    if (hex && *hex == *e.sha256) return {};
    refused = hex.has_value();
    if (refused) logf("[models]", "{}: the file in place does not match its digest; downloading it again", e.file_name);
  }
  auto r = fetch_entry(request, index);
  if (r || !refused) return r;
  return fail(fmt::format("{} in {} has the size of the {} but not its content (its fingerprint doesn't match), so "
                          "Tobrel refused it. {} Without a network, put the right file in its place: Retry checks it "
                          "again.",
                          e.file_name, e.final_path.parent_path().string(), e.label, r.error()));
}

}  // namespace

DownloadOutcome download_model_file(const ModelCatalogEntry& e, const std::string& url,
                                    const DownloadProgress& progress) {
  init_curl_once();
  if (url.empty()) return outcome(Kind::failed, kNoInternet);
  std::error_code ec;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Only a regular file of ours is resumed; anything else at the name starts over.
    struct stat partial {};
    const bool resumable = ::lstat(e.temp_path.c_str(), &partial) == 0 && S_ISREG(partial.st_mode) &&
                           partial.st_uid == ::geteuid();
    uint64_t r = resumable ? static_cast<uint64_t>(partial.st_size) : 0;
    if (r >= e.download_size && r > 0) {
      fs::remove(e.temp_path, ec);
      r = 0;
    }
    Transfer t;
    t.entry = &e;
    t.progress = &progress;
    t.resume_from = r;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return outcome(Kind::failed, kNoInternet);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // HTTPS only, redirects included, and a handful of hops at most.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    auto ca = download_ca_file();
    if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs);
    // No limit on the whole transfer; only a connection silent this long is given up.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kReadTimeoutSecs);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBlock);
    std::string range = fmt::format("{}-", r);
    if (r > 0) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    char reason[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, reason);
    CURLcode rc = curl_easy_perform(c);
    // What arrived before the end or a break is kept, so Retry resumes after it.
    if (t.fd >= 0 && !t.pending.empty()) t.flush();
    if (t.fd >= 0) {
      ::close(t.fd);
      t.fd = -1;
    }
    if (t.write_errno) return write_failure(t.write_errno);
    if (t.oversized) {
      fs::remove(e.temp_path, ec);
      logf("[models]", "{}: {} sent more than the expected {} bytes; stopped", e.label, url, e.download_size);
      return outcome(Kind::failed, fmt::format("The model server sent more than the {} should hold, so the download "
                                               "was stopped and nothing was installed. Click Retry to download it "
                                               "again.",
                                               e.label));
    }
    if (t.range_mismatch) {
      fs::remove(e.temp_path, ec);
      if (attempt == 0) continue;
      return outcome(Kind::failed, "The download couldn't resume. Click Retry to start this file again.");
    }
    if (t.refused_status || (rc == CURLE_OK && !t.body_open && t.status >= 300)) {
      if (t.status == 416 && r > 0 && attempt == 0) {
        fs::remove(e.temp_path, ec);
        continue;
      }
      return outcome(Kind::failed, fmt::format("The model server is unavailable right now (HTTP {}). Wait a few "
                                               "minutes, then click Retry.",
                                               t.status));
    }
    if (rc != CURLE_OK) {
      if (!t.body_open) {
        // A redirect we refused to follow (another scheme, too many hops) is the server's fault.
        if (t.status >= 300 && t.status < 400)
          return outcome(Kind::failed, fmt::format("The model server is unavailable right now (HTTP {}). Wait a few "
                                                   "minutes, then click Retry.",
                                                   t.status));
        if (secure_connection_failure(rc)) {
          logf("[models]", "{}: the secure connection to {} failed: {}", e.label, url, reason[0] ? reason : curl_easy_strerror(rc));
          return outcome(Kind::failed, kSecureConnectionFailed);
        }
        logf("[models]", "{}: no connection to {}: {}", e.label, url, reason[0] ? reason : curl_easy_strerror(rc));
        return outcome(Kind::failed, kNoInternet);
      }
      auto have = paths::file_length(e.temp_path).value_or(0);
      return {Kind::interrupted, have, t.total,
              fmt::format("The download was interrupted ({}). Check your internet connection, then click Retry — it "
                          "picks up where it stopped.",
                          curl_easy_strerror(rc))};
    }
    if (!t.body_open) return outcome(Kind::failed, kNoInternet);
    std::optional<std::string> streamed;
    if (t.digest_ok) streamed = t.digest.finish();
    return finish(e, t.total, streamed, t.opened);
  }
  return outcome(Kind::failed, "The download couldn't resume. Click Retry to start this file again.");
}

DownloadRequest first_launch_request() {
  return {{{1, speech_model_entry()}, {2, alignment_model_entry()}, {3, picture_model_entry()},
           {3, picture_projector_entry()}},
          3};
}

DownloadRequest speech_model_request() { return {{{1, speech_model_entry()}}, 1}; }

nlohmann::json progress_payload(const DownloadRequest& request, size_t index, uint64_t done, uint64_t total) {
  const int step = request.entries[index].step;
  uint64_t before = 0, after = 0;
  for (size_t i = 0; i < request.entries.size(); ++i) {
    if (request.entries[i].step != step || i == index) continue;
    (i < index ? before : after) += request.entries[i].entry.download_size;
  }
  const uint64_t denominator = total + before + after;
  const uint64_t percent = denominator ? std::min<uint64_t>(100, (done + before) * 100 / denominator) : 100;
  nlohmann::json p;
  p["step"] = step;
  p["steps"] = request.steps;
  p["name"] = request.entries[index].entry.label;
  p["percent"] = percent;
  p["mb_done"] = to_mb(done + before);
  p["mb_total"] = to_mb(denominator);
  return p;
}

namespace {

// "a, b and c", each item led by `before_each`.
std::string models_and_list(const std::vector<std::string>& items, std::string_view before_each = {}) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += before_each;
    out += items[i];
  }
  return out;
}

// "x and y in FOLDER, z in OTHER": where each file goes, folder by folder in catalogue order.
std::string models_places_text(const std::vector<ModelCatalogEntry>& entries) {
  std::vector<std::pair<fs::path, std::vector<std::string>>> folders;
  for (const auto& e : entries) {
    const auto folder = e.final_path.parent_path();
    auto at = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folder; });
    if (at == folders.end()) at = folders.insert(folders.end(), {folder, {}});
    at->second.push_back(e.file_name);
  }
  std::vector<std::string> places;
  for (const auto& [folder, names] : folders) places.push_back(models_and_list(names) + " in " + folder.string());
  return models_and_list(places);
}

}  // namespace

std::string passed_over_text(const std::vector<ModelCatalogEntry>& entries) {
  std::vector<std::string> labels;
  for (const auto& e : entries)
    if (std::find(labels.begin(), labels.end(), e.label) == labels.end()) labels.push_back(e.label);
  return fmt::format("This build has no download source for {}. To use {}, place {} by hand.", models_and_list(labels, "the "),
                     labels.size() == 1 ? "it" : "them", models_places_text(entries));
}

std::string place_by_hand_text(const DownloadRequest& request) {
  std::vector<ModelCatalogEntry> missing;
  for (const auto& s : request.entries)
    if (downloadable(s.entry) && !model_complete(s.entry)) missing.push_back(s.entry);
  if (missing.empty()) return {};
  return fmt::format("Without a network, place {} by hand: Retry finds {} there.", models_places_text(missing),
                     missing.size() == 1 ? "it" : "them");
}

Result<std::vector<ModelCatalogEntry>> ensure_models(const DownloadRequest& request) {
  const auto folder = paths::default_models_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return fail(fmt::format("Couldn't create the models folder ({}). Check the app's permissions, then click Retry.",
                            ec.message()));
  // What this build cannot fetch is passed over, and named to the caller, not a dead end.
  std::vector<ModelCatalogEntry> passed_over;
  uint64_t remaining = 0;
  for (const auto& s : request.entries) {
    if (downloadable(s.entry)) remaining += remaining_bytes(s.entry);
    else if (!model_complete(s.entry)) passed_over.push_back(s.entry);
  }
  for (const auto& e : passed_over) logf("[models]", "{}: no download source in this build; passed over", e.file_name);
  if (remaining > 0) {
    auto available = free_space(folder);
    if (!available) {
      if (available.error().empty()) return fail("Couldn't read the models folder's disk.");
      return fail(fmt::format("Couldn't check the free disk space ({}). Click Retry.", available.error()));
    }
    const uint64_t needed = remaining + kSpaceMargin;
    if (*available < needed)
      return fail(fmt::format("Not enough disk space: about {} GB is needed and {} GB is free. Free up space on the "
                              "disk, then click Retry.",
                              gb(needed), gb(*available)));
  }
  for (size_t i = 0; i < request.entries.size(); ++i) {
    if (!downloadable(request.entries[i].entry)) continue;
    if (auto r = ensure_entry(request, i); !r) return fail(r.error());
  }
  return passed_over;
}

nlohmann::json first_launch_model_state() {
  auto speech = speech_model_entry(), aligner = alignment_model_entry(), picture = picture_model_entry(),
       projector = picture_projector_entry();
  nlohmann::json j;
  j["whisper"] = model_complete(speech);
  j["aligner"] = model_complete(aligner);
  j["picture"] = model_complete(picture) && model_complete(projector);
  j["whisper_mb"] = to_mb(speech.download_size);
  j["aligner_mb"] = to_mb(aligner.download_size);
  j["picture_mb"] = to_mb(picture.download_size + projector.download_size);
  // What the first-launch screen says it downloads: only the files this build has a source for.
  uint64_t remaining = 0;
  for (const auto* e : {&speech, &aligner, &picture, &projector})
    if (downloadable(*e)) remaining += remaining_bytes(*e);
  j["total_mb"] = to_mb(remaining);
  return j;
}

void override_free_space_probe(FreeSpaceProbe probe) {
  std::lock_guard lock(g_probe_mutex);
  g_probe = std::move(probe);
}

}  // namespace tobrel::models
