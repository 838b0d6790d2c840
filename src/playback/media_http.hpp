#pragma once
// vpmedia over loopback HTTP (cpp-httplib), shared by the media server and the test host.
//
// The library answers a Range header it cannot parse with its own 416 before any handler runs,
// and slices bodies by the ranges it parsed; media answers need their own range rules (400 for
// a malformed one, a capped 206). MediaHttpServer therefore reads each connection through a
// stream that renames the request's Range header to X-Vp-Range, so the library never sees one.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "playback/media_access.hpp"
#include "playback/media_connections.hpp"

namespace tobrel::playback {

// How long the rest of a request (a body) may take to arrive once its head has.
inline constexpr std::chrono::seconds k_request_arrival{10};

// Connections wait for their requests in a ConnectionHub (limits: how long a head may take, how
// many connections one peer may hold); a worker answers each request once its head is whole.
class MediaHttpServer : public httplib::Server {
 public:
  explicit MediaHttpServer(ConnectionLimits limits = {});
  ~MediaHttpServer() override;

  // Binds to 127.0.0.1 at a port the system chooses (0 when it cannot), with a queue of pending
  // connections long enough for a burst of them: past the library's five, the system drops a
  // new connection's first packet, and the client tries again only a second later.
  int bind_to_loopback();

 private:
  bool process_and_close_socket(socket_t sock) override;
  AfterRequest answer_request(int fd, std::string bytes, size_t served_before);

  std::unique_ptr<ConnectionHub> hub_;
};

// Answers one request for the vpmedia path `path` (still percent-encoded): the body leaves the
// file in bounded pieces, a client that goes away ends only its own request, and the bench log
// records the bytes actually sent.
void answer_media_http(const httplib::Request& req, httplib::Response& res, const std::string& path,
                       std::string_view page_origin, const MediaCaps& caps);

// The request target's path before percent-decoding, query left off.
std::string raw_request_path(const httplib::Request& req);

}  // namespace tobrel::playback
