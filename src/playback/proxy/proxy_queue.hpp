#pragma once
// The one process-wide proxy queue and the background thread that works it. Commands add jobs,
// pause, clear and read the state under one lock; the worker takes one job at a time, checks the
// source has not changed since it was queued, has the RAW decoder bridge write every frame into
// ffmpeg's standard input, and commits the encoded proxy by rename. Progress lives in the state
// for the status commands to read; a clear advances the generation, which cancels the running
// decode at its next frame or throws its proxy away after the commit.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "playback/proxy/proxy_cache.hpp"

namespace tobrel::playback::proxy {

inline constexpr uint32_t k_max_stability_attempts = 3;
// ffmpeg taking nothing of its input, or not exiting after it, for this long is a hung child.
inline constexpr std::chrono::milliseconds k_encode_stall_limit{60000};

struct ProxyJob {
  SourceStamp stamp;  // taken when queued, or at its last stability check
  uint32_t attempts = 0;
  RawKind kind = RawKind::braw;
};

struct RunningProxyJob {
  std::string path;
  RawKind kind = RawKind::braw;
  uint32_t percent = 0;  // 0..99: the share of frames decoded so far
};

struct ProxyQueueState {
  std::optional<RunningProxyJob> running;
  std::map<std::string, std::string> failed;  // source path -> its last failure
  uint64_t generation = 0;                    // advanced only by a clear
  uint64_t completed = 0;                     // made, found made, cancelled or thrown away
  std::deque<ProxyJob> queue;
  bool paused = false;
};

// Exclusive access to the state for a short read or update; never held across a file system
// call, a decoder call or a wait for ffmpeg.
class ProxyQueueLock {
 public:
  ProxyQueueState* operator->() const { return state_; }
  ProxyQueueState& operator*() const { return *state_; }

 private:
  friend ProxyQueueLock lock_proxy_queue();
  ProxyQueueLock(std::mutex& m, ProxyQueueState& s) : lock_(m), state_(&s) {}
  std::unique_lock<std::mutex> lock_;
  ProxyQueueState* state_;
};

ProxyQueueLock lock_proxy_queue();

// Starts the "vp-proxy-worker" thread unless it runs; concurrent callers start exactly one.
void ensure_proxy_worker();
[[noreturn]] void proxy_worker_main();

// Runs one job to its end (made, failed, requeued, cancelled) and leaves the state updated.
void run_proxy_job(const ProxyJob& job);

void record_proxy_failure(const std::string& path, const std::string& message);

// What the decoder bridge hands back to the progress callback with every frame.
struct ProxyProgressContext {
  std::string path;
  uint64_t generation = 0;
};
// The bridges' progress callback: 0 goes on, non-zero cancels (the state's generation moved).
int proxy_decode_progress(void* context, uint64_t frames_done, uint64_t frames_total);

// The encoder's argument vector, without the program.
std::vector<std::string> proxy_encode_args(RawKind kind, uint32_t decoded_width, uint32_t decoded_height,
                                           double fps, uint32_t out_width, uint32_t out_height,
                                           const std::string& temp_path);

}  // namespace tobrel::playback::proxy
