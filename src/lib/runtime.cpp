#include "lib/runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace tobrel::runtime {
namespace {

asio::thread_pool& handler_pool() {
  static asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

asio::thread_pool& blocking_pool() {
  // Bodies mostly wait on children and disks, so the pool is wider than the machine.
  static asio::thread_pool pool(std::max(8u, 4 * std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace

void post_handler(std::function<void()> task) { asio::post(handler_pool(), std::move(task)); }
void post_blocking(std::function<void()> task) { asio::post(blocking_pool(), std::move(task)); }

}  // namespace tobrel::runtime
