// The media server's connections against slow loopback clients: a client that sends its request
// a byte at a time is dropped at the deadline, and a player's request is answered meanwhile.
#include "playback/media_http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tobrel::playback {
namespace {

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

TEST(MediaHttp, SlowClientsAreDroppedAtTheDeadlineAndStallNoOne) {
  MediaHttpServer server;
  server.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  // 60 clients each send a byte a second, well inside the per-read timeout, and never finish.
  std::vector<int> slow;
  for (int i = 0; i < 60; ++i) {
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "GET /ping HTTP/1.1\r\nX-Slow: ", 28, MSG_NOSIGNAL), 28);
    slow.push_back(fd);
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread dribbler([&] {
    std::unique_lock lock(m);
    while (!cv.wait_for(lock, std::chrono::seconds(1), [&] { return done; }))
      for (int fd : slow) (void)::send(fd, "a", 1, MSG_NOSIGNAL);
  });

  httplib::Client player("127.0.0.1", port);
  player.set_connection_timeout(60);
  player.set_read_timeout(60);
  auto answer = player.Get("/ping");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->body, "pong");

  // The server ends a dribbling connection by itself, perhaps after a 400 (generous limit for a
  // loaded machine).
  bool closed = false;
  for (;;) {
    pollfd p{slow.front(), POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1) break;
    char bytes[512];
    if (::recv(slow.front(), bytes, sizeof bytes, 0) <= 0) {
      closed = true;
      break;
    }
  }
  EXPECT_TRUE(closed) << "the slow connection is still open";

  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  dribbler.join();
  for (int fd : slow) ::close(fd);
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace tobrel::playback
