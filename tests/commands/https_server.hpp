#pragma once
// A loopback HTTPS server for upload tests: a self-signed certificate made at test time for
// "localhost" and 127.0.0.1, answers queued per test, every request kept for inspection.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.hpp"

namespace tobrel::test {

struct SeenRequest {
  std::string path;
  std::string body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Answer {
  int status = 200;
  std::string body;
  std::string location;  // for redirects
  // A hostile body instead of `body`: chunks for as long as the client reads (endless), or a
  // declared Content-Length of this many bytes, sent for as long as the client reads.
  bool endless = false;
  uint64_t declared_length = 0;
};

// Makes cert.pem and key.pem in dir with the openssl command; true on success.
inline bool make_self_signed_cert(const fs::path& dir) {
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                    "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                    (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' 2>/dev/null";
  return sh(cmd) == 0;
}

// One certificate folder for the whole test program, made on first use.
inline const fs::path& shared_cert_dir() {
  static TempDir* dir = [] {
    auto* d = new TempDir;  // kept to the end of the program
    if (!make_self_signed_cert(d->path())) throw std::runtime_error("openssl could not make a test certificate");
    return d;
  }();
  return dir->path();
}
inline std::string shared_ca_file() { return (shared_cert_dir() / "cert.pem").string(); }

class HttpsServer {
 public:
  explicit HttpsServer(const fs::path& cert_dir = shared_cert_dir())
      : server_((cert_dir / "cert.pem").c_str(), (cert_dir / "key.pem").c_str()) {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        std::lock_guard lock(m_);
        seen_.push_back({req.path, req.body, req.headers});
        if (!answers_.empty()) {
          a = answers_.front();
          answers_.pop_front();
        } else {
          a = fallback_;
        }
      }
      res.status = a.status;
      if (!a.location.empty()) res.set_header("Location", a.location);
      // The provider ends when the client stops reading (its write fails).
      auto flood = [this](httplib::DataSink& sink, size_t most) {
        static const std::string chunk(64 << 10, 'x');
        if (!sink.write(chunk.data(), std::min(most, chunk.size()))) return false;
        sent_ += std::min(most, chunk.size());
        return true;
      };
      if (a.endless)
        res.set_chunked_content_provider("application/json", [flood](size_t, httplib::DataSink& sink) {
          return flood(sink, SIZE_MAX);
        });
      else if (a.declared_length)
        res.set_content_provider(a.declared_length, "application/json",
                                 [flood](size_t, size_t length, httplib::DataSink& sink) { return flood(sink, length); });
      else
        res.set_content(a.body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpsServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& host = "127.0.0.1", const std::string& path = "/api/diagnostics") const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }
  void queue(Answer a) {
    std::lock_guard lock(m_);
    answers_.push_back(std::move(a));
  }
  void set_fallback(Answer a) {
    std::lock_guard lock(m_);
    fallback_ = std::move(a);
  }
  // Bytes of hostile bodies sent so far.
  uint64_t flood_bytes_sent() const { return sent_; }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::deque<Answer> answers_;
  Answer fallback_{200, R"({"receipt":"r-default"})"};
  std::vector<SeenRequest> seen_;
  std::atomic<uint64_t> sent_{0};
};

}  // namespace tobrel::test
