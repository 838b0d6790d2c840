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
#include <string>
#include <string_view>

#include "playback/media_access.hpp"

namespace tobrel::playback {

// How long a request may take to arrive once its first byte has, and how many connections are
// served at once.
inline constexpr std::chrono::seconds k_request_arrival{10};
inline constexpr size_t k_media_server_workers = 128;

class MediaHttpServer : public httplib::Server {
 public:
  MediaHttpServer();

 private:
  bool process_and_close_socket(socket_t sock) override;
};

// Answers one request for the vpmedia path `path` (still percent-encoded): the body leaves the
// file in bounded pieces, a client that goes away ends only its own request, and the bench log
// records the bytes actually sent.
void answer_media_http(const httplib::Request& req, httplib::Response& res, const std::string& path,
                       std::string_view page_origin, const MediaCaps& caps);

// The request target's path before percent-decoding, query left off.
std::string raw_request_path(const httplib::Request& req);

}  // namespace tobrel::playback
