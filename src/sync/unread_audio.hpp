#pragma once
// Files whose sound one sync call could not read (ffmpeg could not start, ran out of its time on
// a busy machine, or failed), with why. The call's answer names them, so a verdict reached
// without hearing a file is never taken for one that listened. Noted from the call's threads.
#include <map>
#include <mutex>
#include <string>

namespace tobrel::sync {

class UnreadAudio {
 public:
  // The first reason given for a path is kept.
  void note(const std::string& path, const std::string& reason) {
    std::lock_guard g(lock_);
    reasons_.emplace(path, reason);
  }
  std::map<std::string, std::string> reasons() const {
    std::lock_guard g(lock_);
    return reasons_;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string> reasons_;
};

}  // namespace tobrel::sync
