#pragma once
// A hook a test program sets to reach into a running body (make it end abnormally, or nudge
// what it computes); empty in the app.
#include <functional>
#include <mutex>

namespace tobrel {

template <class... Args>
class TestSeamOf {
 public:
  void set(std::function<void(Args...)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  void run(Args... args) {
    std::function<void(Args...)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(args...);
  }

 private:
  std::mutex mutex_;
  std::function<void(Args...)> hook_;
};

using TestSeam = TestSeamOf<>;

}  // namespace tobrel
