/*
 * Runs a closure on the thread that called install: directly when the caller is on it, otherwise
 * through the poster while the caller blocks on a future. Until install has run, no thread counts
 * as the main one and call fails.
 */
#include "lib/main_thread.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace tobrel::main_thread {
namespace {
std::mutex g_mutex;
Poster g_poster;
std::thread::id g_main_id;
bool g_installed = false;
}  // namespace

void install(Poster poster) {
  std::lock_guard lock(g_mutex);
  g_poster = std::move(poster);
  g_main_id = std::this_thread::get_id();
  g_installed = true;
}

bool is_main_thread() {
  std::lock_guard lock(g_mutex);
  return g_installed && std::this_thread::get_id() == g_main_id;
}

Result<std::string> call(std::function<std::string()> f) {
  // Posting from the main thread and then waiting would deadlock, since the loop could not reach
  // the closure.
  if (is_main_thread()) return f();
  Poster poster;
  {
    std::lock_guard lock(g_mutex);
    poster = g_poster;
  }
  if (!poster) return fail("main-thread dispatch failed: no main loop is running");
  auto promise = std::make_shared<std::promise<std::string>>();
  auto fut = promise->get_future();
  // The closure owns the promise: if the loop drops it unrun, the future reports a broken promise.
  bool posted = poster([promise = std::move(promise), f = std::move(f)]() mutable { promise->set_value(f()); });
  if (!posted) return fail("main-thread dispatch failed: the main loop refused the call");
  try {
    return fut.get();
  } catch (const std::future_error&) {
    return fail("main-thread call did not return: receiving on a closed channel");
  }
}

Result<void> run(std::function<void()> f) {
  // call carries strings only, so an empty one stands in for the void result.
  auto r = call([f = std::move(f)] {
    f();
    return std::string();
  });
  if (!r) return fail(r.error());
  return {};
}

}  // namespace tobrel::main_thread
