// The media server's connections against slow and many loopback clients: clients that send their
// requests a byte at a time hold no worker and are dropped at the head's deadline, one peer holds
// at most its share of connections (those that waited longest go first), and a player's requests
// are answered throughout; kept-open and pipelined requests still are.
#include "playback/media_http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tobrel::playback {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Everything the server sends until it closes the connection or `limit` passes.
std::string read_until_closed(int fd, std::chrono::milliseconds limit = 60s) {
  std::string got;
  const auto end = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) return got + "(still open)";
    char bytes[4096];
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
    if (n <= 0) return got;
    got.append(bytes, static_cast<size_t>(n));
  }
}

// What the server sends until `needle` is among it (or it closes, or a minute passes).
std::string read_until(int fd, std::string_view needle) {
  std::string got;
  for (const auto end = Clock::now() + 60s; got.find(needle) == std::string::npos && Clock::now() < end;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) continue;
    char bytes[4096];
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
    if (n <= 0) break;
    got.append(bytes, static_cast<size_t>(n));
  }
  return got;
}

// True once the server has closed the connection (what it sent before is read and dropped).
bool closed_by_server(int fd, std::chrono::milliseconds limit = 60s) {
  return !read_until_closed(fd, limit).ends_with("(still open)");
}

// A media server on a free port with one route, serving on its own thread.
struct Served {
  explicit Served(ConnectionLimits limits = {}) : server(limits) {
    server.set_keep_alive_max_count(1000);
    server.Get("/ping", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("pong" + req.get_header_value("x-n"), "text/plain");
    });
    port = server.bind_to_loopback();
    serving = std::thread([this] { server.listen_after_bind(); });
  }
  ~Served() {
    server.stop();
    serving.join();
  }
  MediaHttpServer server;
  int port = 0;
  std::thread serving;
};

// Clients that each send the start of a request and then a byte a second, never finishing it.
struct Dribblers {
  Dribblers(int port, int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = connect_loopback(port);
      if (fd < 0) break;
      (void)send_all(fd, "GET /ping HTTP/1.1\r\nX-Slow: ");
      fds.push_back(fd);
    }
    thread = std::thread([this] {
      std::unique_lock lock(m);
      while (!cv.wait_for(lock, 1s, [&] { return done; }))
        for (int fd : fds) (void)::send(fd, "a", 1, MSG_NOSIGNAL);
    });
  }
  ~Dribblers() {
    {
      std::lock_guard lock(m);
      done = true;
    }
    cv.notify_all();
    thread.join();
    for (int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread thread;
};

TEST(MediaHttp, ThreeHundredSlowClientsLeaveThePlayerAnswered) {
  Served s;
  ASSERT_GT(s.port, 0);
  Dribblers slow(s.port, 300);
  ASSERT_EQ(slow.fds.size(), 300u);

  // A player waits at most 3 s for an answer; the server's own answer takes milliseconds.
  for (int i = 0; i < 2; ++i) {
    httplib::Client player("127.0.0.1", s.port);
    player.set_connection_timeout(60);
    player.set_read_timeout(60);
    const auto start = Clock::now();
    auto answer = player.Get("/ping", {{"Range", "bytes=0-1"}});
    const auto took = Clock::now() - start;
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->body, "pong");
    EXPECT_LT(took, 3s) << "request " << i;
  }
}

TEST(MediaHttp, ARequestHeadThatDoesNotArriveInTimeIsDropped) {
  Served s({.head_time = 1s});
  Dribblers slow(s.port, 1);
  ASSERT_EQ(slow.fds.size(), 1u);
  // Dropped by the server itself, perhaps after a 400 (generous limit for a loaded machine).
  EXPECT_TRUE(closed_by_server(slow.fds[0]));
  // A connection that sends nothing at all is dropped too.
  const int silent = connect_loopback(s.port);
  ASSERT_GE(silent, 0);
  EXPECT_EQ(read_until_closed(silent), "");
  ::close(silent);
}

TEST(MediaHttp, APeerHoldsItsShareAndTheLongestWaitingGoFirst) {
  Served s({.idle_time = 120s, .per_peer = 4});
  std::vector<int> kept;
  for (int i = 0; i < 6; ++i) {
    const int fd = connect_loopback(s.port);
    ASSERT_GE(fd, 0);
    // One request answered: from then on the connection waits, kept open, for its next one.
    ASSERT_TRUE(send_all(fd, "GET /ping HTTP/1.1\r\n\r\n"));
    ASSERT_NE(read_until(fd, "pong").find("pong"), std::string::npos) << i;
    kept.push_back(fd);
  }
  // Six waiting where four may: two that had waited longer were dropped to let the last two in.
  std::vector<bool> closed;
  for (int fd : kept) closed.push_back(closed_by_server(fd, 300ms));
  EXPECT_EQ(std::count(closed.begin(), closed.end(), true), 2);
  EXPECT_FALSE(closed[4]);
  EXPECT_FALSE(closed[5]);
  // A player still gets in, in place of another that waits.
  httplib::Client player("127.0.0.1", s.port);
  auto answer = player.Get("/ping");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->body, "pong");
  for (int fd : kept) ::close(fd);
}

TEST(MediaHttp, KeptOpenAndPipelinedRequestsAreAnswered) {
  Served s;
  const int fd = connect_loopback(s.port);
  ASSERT_GE(fd, 0);
  // Two requests in one send, the second one's Range header split from its value later on.
  ASSERT_TRUE(send_all(fd, "GET /ping HTTP/1.1\r\nX-N: 1\r\n\r\nGET /ping HTTP/1.1\r\nX-N: 2\r\nRan"));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(send_all(fd, "ge: bytes=0-1\r\n\r\n"));
  const std::string got = read_until(fd, "pong2");
  EXPECT_NE(got.find("pong1"), std::string::npos) << got;
  EXPECT_NE(got.find("pong2"), std::string::npos) << got;
  // The library never saw the Range header, so it did not answer 416 or slice the body itself.
  EXPECT_EQ(got.find("416"), std::string::npos) << got;
  // The connection stays open for a third request after a pause.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(send_all(fd, "GET /ping HTTP/1.1\r\nX-N: 3\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(read_until_closed(fd).find("pong3"), std::string::npos);
  ::close(fd);
}

}  // namespace
}  // namespace tobrel::playback
