#pragma once
// A hook a test program sets to make a command body end abnormally; empty in the app.
#include <functional>
#include <mutex>

namespace tobrel {

class TestSeam {
 public:
  void set(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  void run() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook();
  }

 private:
  std::mutex mutex_;
  std::function<void()> hook_;
};

}  // namespace tobrel
