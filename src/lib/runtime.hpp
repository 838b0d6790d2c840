#pragma once
// The async runtime: a small pool for command handlers and a larger blocking pool for bodies
// that wait on child processes, files or long computation.
#include <functional>
#include <future>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tobrel::runtime {

void post_handler(std::function<void()> task);
void post_blocking(std::function<void()> task);

// Runs f on the blocking pool and waits for it. Called from a handler thread.
template <class F>
auto blocking(F&& f) -> decltype(f()) {
  std::packaged_task<decltype(f())()> task(std::forward<F>(f));
  auto fut = task.get_future();
  post_blocking([&task] { task(); });
  return fut.get();
}

// Runs a command body on the blocking pool; a body that cannot run to its end (it threw) answers
// the command's own failure text instead.
template <class F>
auto blocking_or(std::string_view failure_text, F&& f) -> decltype(f()) {
  try {
    return blocking(std::forward<F>(f));
  } catch (...) {
    return tl::unexpected(std::string(failure_text));
  }
}

}  // namespace tobrel::runtime
