// vpmedia over loopback HTTP: the connection stream that keeps Range from the library, and the
// answer that streams a planned body from the file.
#include "playback/media_http.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace tobrel::playback {
namespace {

constexpr size_t k_piece_bytes = 256 * 1024;

using Clock = std::chrono::steady_clock;

// Waits at most secs + usecs, and never past `deadline`.
int poll_one(int fd, short events, time_t secs, time_t usecs, Clock::time_point deadline = Clock::time_point::max()) {
  pollfd p{fd, events, 0};
  const int limit_ms = static_cast<int>(secs * 1000 + usecs / 1000);
  for (;;) {
    int ms = limit_ms;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return 0;
      ms = static_cast<int>(std::min<long long>(ms, left));
    }
    int rc = ::poll(&p, 1, ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return rc;
    if (events == POLLOUT && (p.revents & (POLLERR | POLLHUP))) return -1;
    return rc;
  }
}

// A connection whose request header lines named "Range" (any case) reach the library as
// "x-vp-range". Requests of this server carry no bodies, so every line is treated as a header.
class RenamingStream : public httplib::Stream {
 public:
  // `received`: what the client has sent already, from the start of a request.
  RenamingStream(int fd, time_t read_s, time_t read_us, time_t write_s, time_t write_us, std::string_view received)
      : fd_(fd), read_s_(read_s), read_us_(read_us), write_s_(write_s), write_us_(write_us) {
    for (char c : received) feed(c);
  }

  bool is_readable() const override {
    return at_ < out_.size() || poll_one(fd_, POLLIN, read_s_, read_us_) > 0;
  }
  bool is_writable() const override { return poll_one(fd_, POLLOUT, write_s_, write_us_) > 0; }

  // From here the request must arrive whole by `deadline`, however slowly its bytes come.
  void begin_request(Clock::time_point deadline) { deadline_ = deadline; }

  ssize_t read(char* ptr, size_t size) override {
    while (at_ >= out_.size()) {
      out_.clear();
      at_ = 0;
      if (poll_one(fd_, POLLIN, read_s_, read_us_, deadline_) <= 0) return -1;
      char raw[4096];
      ssize_t n = ::recv(fd_, raw, sizeof raw, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n;
      for (ssize_t i = 0; i < n; ++i) feed(raw[i]);
    }
    size_t n = std::min(size, out_.size() - at_);
    std::memcpy(ptr, out_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

  // What the client has sent past what the library has read (a pipelined request), from the
  // start of that request: renamed already, or still raw where a name was not yet decided.
  std::string take_unread() { return out_.substr(at_) + partial_; }

 private:
  static constexpr std::string_view k_name = "range:";

  void feed(char c) {
    if (matching_) {
      partial_.push_back(c);
      char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower == k_name[partial_.size() - 1]) {
        if (partial_.size() == k_name.size()) {
          out_ += "x-vp-range:";
          partial_.clear();
          matching_ = false;
        }
        return;
      }
      out_ += partial_;
      partial_.clear();
      matching_ = c == '\n';
      return;
    }
    out_.push_back(c);
    if (c == '\n') matching_ = true;
  }

  template <class F>
  void address(F get, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    port = -1;
    if (get(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.ss_family != AF_INET) return;
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) ip = text;
    port = ntohs(in->sin_port);
  }

  int fd_;
  time_t read_s_, read_us_, write_s_, write_us_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::string out_;
  size_t at_ = 0;
  std::string partial_;
  bool matching_ = false;  // the request line is not a header
};

// One streamed body: the planned file stays open until the library is done with the answer,
// which then logs the bytes that actually went out.
struct Streamed {
  FileSpan span;
  std::string first_piece;
  uint64_t sent = 0;
  std::optional<MediaLogFacts> log;
};

void copy_headers(const MediaAnswer& a, httplib::Response& res) {
  for (const auto& h : a.headers) {
    // The library writes these two from the body it is given.
    if (h.name == "content-length" || h.name == "content-type") continue;
    res.set_header(h.name.c_str(), h.value);
  }
}

std::string header_value(const MediaAnswer& a, std::string_view name) {
  for (const auto& h : a.headers)
    if (h.name == name) return h.value;
  return {};
}

void send_in_memory(MediaAnswer& a, httplib::Response& res) {
  res.status = a.status;
  copy_headers(a, res);
  std::string type = header_value(a, "content-type");
  res.set_content(std::move(a.body), type.empty() ? "text/plain" : type.c_str());
  if (a.log) log_media_request(*a.log);
}

// The accepting thread hands each connection to the hub at once; nothing waits on it here.
class HandOver : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

MediaHttpServer::MediaHttpServer(ConnectionLimits limits)
    : hub_(std::make_unique<ConnectionHub>(limits, [this](int fd, std::string bytes, size_t served_before) {
        return answer_request(fd, std::move(bytes), served_before);
      })) {
  new_task_queue = [] { return new HandOver(); };
}

// The hub's workers must be done before the routes they call are gone.
MediaHttpServer::~MediaHttpServer() { hub_.reset(); }

int MediaHttpServer::bind_to_loopback() {
  const int port = bind_to_any_port("127.0.0.1");
  if (port <= 0) return 0;
  // A listening socket takes a new queue length by being told to listen again.
  if (::listen(svr_sock_, SOMAXCONN) != 0) return 0;
  return port;
}

bool MediaHttpServer::process_and_close_socket(socket_t sock) {
  hub_->add(sock);
  return true;
}

AfterRequest MediaHttpServer::answer_request(int fd, std::string bytes, size_t served_before) {
  RenamingStream stream(fd, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_, bytes);
  // The head is here whole; only a body may still be on its way, and it too has a deadline.
  stream.begin_request(Clock::now() + k_request_arrival);
  const bool last = served_before + 1 >= keep_alive_max_count_;
  bool closed = false;
  const bool ok = process_request(stream, last, closed, nullptr);
  if (!ok || closed || last || svr_sock_ == INVALID_SOCKET) return {};
  return {true, stream.take_unread()};
}

std::string raw_request_path(const httplib::Request& req) {
  std::string target = req.target.empty() ? req.path : req.target;
  if (auto q = target.find_first_of("?#"); q != std::string::npos) target.erase(q);
  return target;
}

void answer_media_http(const httplib::Request& req, httplib::Response& res, const std::string& path,
                       std::string_view page_origin, const MediaCaps& caps) {
  MediaRequest request{req.method, path, std::nullopt};
  if (req.has_header("x-vp-range")) request.range = req.get_header_value("x-vp-range");
  MediaAnswer a = plan_vpmedia_request(request, page_origin, caps);
  if (!a.file_body || a.file_body->count == 0) {
    a.file_body.reset();
    if (req.method == "HEAD" && a.status == 200) {
      // The library sends no body for HEAD, but takes the length from a provider.
      res.status = 200;
      copy_headers(a, res);
      uint64_t size = a.log ? a.log->file_len : std::stoull(header_value(a, "content-length"));
      std::string type = header_value(a, "content-type");
      if (size == 0) res.set_content("", type.c_str());
      else res.set_content_provider(size, type.c_str(), [](size_t, size_t, httplib::DataSink&) { return false; });
      if (a.log) log_media_request(*a.log);
      return;
    }
    send_in_memory(a, res);
    return;
  }

  auto body = std::make_shared<Streamed>();
  body->span = *a.file_body;
  run_before_read_hook(body->span.path);
  // The first piece is read before anything is sent, so a file that cannot be read still gets
  // its 500 and its text.
  auto first = read_file_range(body->span.file->get(), body->span.offset,
                               std::min<uint64_t>(body->span.count, k_piece_bytes));
  if (!first) {
    fail_planned_read(a, page_origin, first.error());
    send_in_memory(a, res);
    return;
  }
  body->first_piece = std::move(*first);
  body->log = a.log;
  res.status = a.status;
  copy_headers(a, res);
  std::string type = header_value(a, "content-type");
  res.set_content_provider(
      body->span.count, type.c_str(),
      [body](size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset < body->first_piece.size()) {
          size_t n = std::min(length, body->first_piece.size() - offset);
          if (!sink.write(body->first_piece.data() + offset, n)) return false;
          body->sent += n;
          return true;
        }
        body->first_piece = std::string();  // not needed again
        size_t n = std::min(length, k_piece_bytes);
        thread_local std::string piece;
        piece.resize(n);
        ssize_t got;
        do got = ::pread(body->span.file->get(), piece.data(), n, static_cast<off_t>(body->span.offset + offset));
        while (got < 0 && errno == EINTR);
        // The file shrank or failed under us: the length is already out, so the connection ends.
        if (got <= 0) return false;
        if (!sink.write(piece.data(), static_cast<size_t>(got))) return false;
        body->sent += static_cast<uint64_t>(got);
        return true;
      },
      [body](bool) {
        if (!body->log) return;
        body->log->bytes_served = body->sent;
        log_media_request(*body->log);
      });
}

}  // namespace tobrel::playback
