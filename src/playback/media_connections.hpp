#pragma once
// The connections of a loopback HTTP server while they wait for a request. One thread watches
// them all and gathers each request's head as its bytes come; a worker is given a connection
// only once its head is whole. A client that sends slowly, or nothing, holds no worker, and
// none holds a connection for long: the player's requests are answered however many such
// clients there are.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tobrel::playback {

struct ConnectionLimits {
  // A request's head must be whole this long after its connection opened, or after its first
  // byte on a connection kept open after an earlier request.
  std::chrono::milliseconds head_time{10'000};
  // How long a kept-open connection may wait for the first byte of its next request.
  std::chrono::milliseconds idle_time{5'000};
  size_t head_bytes = 64 << 10;
  // Connections held at once from one peer address, and in all. Past either, the connection
  // that has waited longest for a request is dropped to make room (one of that peer's for the
  // peer's limit), so a new connection gets in unless every held one is being answered.
  size_t per_peer = 128;
  size_t total = 512;
  size_t workers = 128;
};

// What a worker did with one request: the connection stays open for the next one, holding the
// bytes the client sent past this request, or it is closed.
struct AfterRequest {
  bool keep = false;
  std::string unread;
};
// Answers the request at the start of `bytes` (its head whole), `served_before` requests
// having been answered on the connection before it. Runs on a worker.
using ServeRequest = std::function<AfterRequest(int fd, std::string bytes, size_t served_before)>;

class ConnectionHub {
 public:
  ConnectionHub(ConnectionLimits limits, ServeRequest serve);
  // Closes every connection, waiting for the requests being answered to end.
  ~ConnectionHub();
  ConnectionHub(const ConnectionHub&) = delete;
  ConnectionHub& operator=(const ConnectionHub&) = delete;

  // A connection just accepted: the hub owns it from here and closes it.
  void add(int fd);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tobrel::playback
