// One watcher thread over the connections waiting for a request, and a pool of workers for the
// requests whose heads have come whole.
#include "playback/media_connections.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tobrel::playback {
namespace {

using Clock = std::chrono::steady_clock;

// A line that is only CR LF ends the head, as the request reader reads it.
bool head_is_whole(const std::string& bytes) { return bytes.find("\n\r\n") != std::string::npos; }

std::string peer_address(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  else if (addr.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
  return text;
}

void close_connection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

struct ConnectionHub::State {
  struct Waiting {
    int fd = -1;
    std::string peer;
    std::string bytes;
    size_t served = 0;
    Clock::time_point since;     // when it began to wait for this request
    Clock::time_point deadline;  // when it is dropped unless its head is whole
    bool started = false;        // a byte of this request has come
    bool admitted = false;       // counted against the limits
  };

  ConnectionLimits limits;
  ServeRequest serve;
  int wake_fd = -1;

  std::mutex m;
  bool stopping = false;
  std::vector<Waiting> incoming;  // accepted or answered, for the watcher to take
  std::map<std::string, size_t> held;  // per peer, from admission to close
  size_t held_total = 0;
  std::set<int> busy;  // connections a worker is answering on

  std::unique_ptr<httplib::ThreadPool> workers;
  std::thread watcher;

  void wake() {
    const uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  void release(const std::string& peer) {
    std::lock_guard lock(m);
    if (auto it = held.find(peer); it != held.end() && --it->second == 0) held.erase(it);
    --held_total;
  }

  void drop(Waiting& w) {
    close_connection(w.fd);
    release(w.peer);
  }

  // Makes room for a new connection from `peer` by dropping the ones that have waited longest
  // for a request; false when the limits hold only connections being answered.
  bool admit(std::vector<Waiting>& waiting, const std::string& peer) {
    for (;;) {
      bool peer_full = false, all_full = false;
      {
        std::lock_guard lock(m);
        auto it = held.find(peer);
        peer_full = it != held.end() && it->second >= limits.per_peer;
        all_full = held_total >= limits.total;
        if (!peer_full && !all_full) {
          ++held[peer];
          ++held_total;
          return true;
        }
      }
      auto oldest = waiting.end();
      for (auto it = waiting.begin(); it != waiting.end(); ++it)
        if ((!peer_full || it->peer == peer) && (oldest == waiting.end() || it->since < oldest->since)) oldest = it;
      if (oldest == waiting.end()) return false;
      drop(*oldest);
      waiting.erase(oldest);
    }
  }

  void dispatch(Waiting w) {
    {
      std::lock_guard lock(m);
      busy.insert(w.fd);
    }
    workers->enqueue([this, w = std::move(w)]() mutable { answer(std::move(w)); });
  }

  void answer(Waiting w) {
    AfterRequest after;
    try {
      after = serve(w.fd, std::move(w.bytes), w.served);
    } catch (...) {
      after = {};
    }
    const auto now = Clock::now();
    {
      std::lock_guard lock(m);
      busy.erase(w.fd);
      if (after.keep && !stopping) {
        w.bytes = std::move(after.unread);
        ++w.served;
        w.since = now;
        w.started = !w.bytes.empty();
        w.deadline = now + (w.started ? limits.head_time : limits.idle_time);
        incoming.push_back(std::move(w));
        wake();
        return;
      }
    }
    drop(w);
  }

  // Reads what one waiting connection has sent; false when it is to be dropped.
  bool read_some(Waiting& w, Clock::time_point now) {
    char chunk[4096];
    const ssize_t n = ::recv(w.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;
    if (!w.started) {
      w.started = true;
      w.deadline = now + limits.head_time;
    }
    w.bytes.append(chunk, static_cast<size_t>(n));
    return head_is_whole(w.bytes) || w.bytes.size() <= limits.head_bytes;
  }

  void watch() {
    std::vector<Waiting> waiting;
    std::vector<pollfd> polls;
    for (;;) {
      std::vector<Waiting> taken;
      bool stop = false;
      {
        std::lock_guard lock(m);
        taken.swap(incoming);
        stop = stopping;
      }
      if (stop) {
        close_all(waiting, taken);
        return;
      }
      for (auto& w : taken) {
        if (!w.admitted) {
          w.peer = peer_address(w.fd);
          if (!admit(waiting, w.peer)) {
            close_connection(w.fd);
            continue;
          }
          w.admitted = true;
        }
        if (head_is_whole(w.bytes)) dispatch(std::move(w));
        else waiting.push_back(std::move(w));
      }

      auto now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      polls.assign(1, pollfd{wake_fd, POLLIN, 0});
      for (const auto& w : waiting) {
        polls.push_back(pollfd{w.fd, POLLIN, 0});
        next = std::min(next, w.deadline);
      }
      int timeout = -1;
      if (next != Clock::time_point::max())
        timeout = static_cast<int>(std::clamp<long long>(
            std::chrono::ceil<std::chrono::milliseconds>(next - now).count(), 0, 60'000));
      if (::poll(polls.data(), polls.size(), timeout) < 0 && errno != EINTR) continue;
      if (polls[0].revents & POLLIN) {
        uint64_t count;
        (void)!::read(wake_fd, &count, sizeof count);
      }

      now = Clock::now();
      std::vector<Waiting> kept;
      kept.reserve(waiting.size());
      for (size_t i = 0; i < waiting.size(); ++i) {
        Waiting& w = waiting[i];
        const short got = polls[i + 1].revents;
        bool keep = true;
        if (got & POLLIN) keep = read_some(w, now);
        else if (got & (POLLERR | POLLHUP | POLLNVAL)) keep = false;
        if (keep && head_is_whole(w.bytes)) {
          dispatch(std::move(w));
          continue;
        }
        if (!keep || now >= w.deadline) {
          drop(w);
          continue;
        }
        kept.push_back(std::move(w));
      }
      waiting.swap(kept);
    }
  }

  // The watcher's way out: every connection still waiting is closed.
  void close_all(std::vector<Waiting>& waiting, std::vector<Waiting>& taken) {
    for (auto& w : taken) {
      if (w.admitted) drop(w);
      else close_connection(w.fd);
    }
    for (auto& w : waiting) drop(w);
  }
};

ConnectionHub::ConnectionHub(ConnectionLimits limits, ServeRequest serve) : state_(std::make_unique<State>()) {
  state_->limits = limits;
  state_->serve = std::move(serve);
  state_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  state_->workers = std::make_unique<httplib::ThreadPool>(limits.workers);
  state_->watcher = std::thread([s = state_.get()] { s->watch(); });
}

ConnectionHub::~ConnectionHub() {
  auto& s = *state_;
  {
    std::lock_guard lock(s.m);
    s.stopping = true;
    // Ends the reads and writes of the requests being answered.
    for (int fd : s.busy) ::shutdown(fd, SHUT_RDWR);
  }
  s.wake();
  s.watcher.join();
  s.workers->shutdown();
  ::close(s.wake_fd);
}

void ConnectionHub::add(int fd) {
  State::Waiting w;
  w.fd = fd;
  w.since = Clock::now();
  w.deadline = w.since + state_->limits.head_time;
  std::lock_guard lock(state_->m);
  if (state_->stopping) {
    close_connection(fd);
    return;
  }
  state_->incoming.push_back(std::move(w));
  state_->wake();
}

}  // namespace tobrel::playback
