#pragma once
// A loopback HTTPS server that writes each answer byte for byte as queued: its own status line,
// headers and body, or a body cut off mid-way. A library server would answer Range requests
// itself, and the download tests need the answers a misbehaving server gives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/https_server.hpp"
#include "process/process.hpp"

namespace tobrel::test {

struct RawAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // content-length is added unless given
  std::string body;
  std::optional<size_t> drop_after;  // close the connection after this many body bytes
  bool without_length = false;       // no content-length: the body ends with the connection
};

struct RawRequest {
  std::string path;
  std::string range;  // the Range header, empty without one
};

class RawHttpsServer {
 public:
  RawHttpsServer() {
    // A client that gives up mid-answer closes its end; as in the program, that must not end the
    // test process.
    tobrel::process::ignore_sigpipe();
    ctx_ = SSL_CTX_new(TLS_server_method());
    auto dir = shared_cert_dir();
    if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, (dir / "cert.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, (dir / "key.pem").c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("test TLS context");
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("test server socket");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawHttpsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  void queue(RawAnswer a) {
    std::lock_guard lock(m_);
    answers_.push_back(std::move(a));
  }
  std::vector<RawRequest> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      answer(c);
      ::close(c);
    }
  }

  void answer(int c) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      return;
    }
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    RawRequest req;
    auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos) req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string lower = head;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (auto r = lower.find("\r\nrange:"); r != std::string::npos) {
      auto end = head.find("\r\n", r + 2);
      req.range = head.substr(r + 8, end - r - 8);
      while (!req.range.empty() && req.range.front() == ' ') req.range.erase(0, 1);
    }
    RawAnswer a;
    {
      std::lock_guard lock(m_);
      seen_.push_back(req);
      if (!answers_.empty()) {
        a = std::move(answers_.front());
        answers_.pop_front();
      } else {
        a.status = 404;
      }
    }
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " Test\r\n";
    bool has_length = false;
    for (const auto& [k, v] : a.headers) {
      out += k + ": " + v + "\r\n";
      if (k == "Content-Length") has_length = true;
    }
    if (!has_length && !a.without_length) out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += a.body.substr(0, a.drop_after.value_or(a.body.size()));
    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
    if (!a.drop_after) SSL_shutdown(ssl);
    SSL_free(ssl);
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::deque<RawAnswer> answers_;
  std::vector<RawRequest> seen_;
};

}  // namespace tobrel::test
