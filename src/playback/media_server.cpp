// The loopback media server for the page's <video> and <audio>: WebKit's media elements cannot
// play from a custom scheme. It listens on 127.0.0.1 at a port the system chooses, and answers
// only paths under a secret made for this run, so no other local program reads the allowlist.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "playback/media_http.hpp"

namespace tobrel::playback {
namespace {

constexpr std::string_view k_tag = "[VPMEDIA]";

Result<std::string> make_secret() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("the media server could not make its secret");
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s.push_back(hex[b >> 4]);
    s.push_back(hex[b & 15]);
  }
  return s;
}

bool same_secret(std::string_view given, const std::string& secret) {
  return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

Result<MediaServerInfo> start(std::string origin) {
  auto secret = TOBREL_TRY(make_secret());
  static MediaHttpServer* server = new MediaHttpServer();  // serves until the process ends
  server->set_tcp_nodelay(true);
  server->set_keep_alive_max_count(1000);
  auto handler = [secret, origin](const httplib::Request& req, httplib::Response& res) {
    std::string raw = raw_request_path(req);
    // "/{secret}/..." -> "/...": the secret never reaches the serving code or a log.
    std::string_view rest = raw;
    if (rest.starts_with('/')) rest.remove_prefix(1);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !same_secret(rest.substr(0, slash), secret)) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    // WebKitGTK's loader can stall on an open-ended range answered short (a 20 MiB movie stopped
    // at 0.76 s with its bytes still unasked), and this server streams from the file without
    // holding the body, so such requests run to the end of the file.
    answer_media_http(req, res, std::string(rest.substr(slash)), origin, MediaCaps{.open_ended_to_end = true});
  };
  server->Get(".*", handler);
  server->Options(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Delete(".*", handler);
  server->Patch(".*", handler);
  int port = server->bind_to_loopback();
  if (port <= 0) return fail("the media server could not listen on 127.0.0.1");
  std::thread([] { server->listen_after_bind(); }).detach();
  MediaServerInfo info;
  info.port = static_cast<uint16_t>(port);
  info.secret = secret;
  info.origin = "http://127.0.0.1:" + std::to_string(port);
  info.base = info.origin + "/" + secret;
  logf(k_tag, "media server listening on 127.0.0.1:{}", port);
  return info;
}

}  // namespace

Result<MediaServerInfo> start_media_server(std::string_view page_origin) {
  static std::mutex m;
  static std::optional<Result<MediaServerInfo>> started;
  std::lock_guard lock(m);
  if (!started) started = start(std::string(page_origin));
  return *started;
}

}  // namespace tobrel::playback
