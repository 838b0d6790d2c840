#pragma once
// The sorter: a llama-server child that turns pictures and texts into vectors. It listens on a
// loopback port chosen per start and takes only requests with the bearer key made for that
// start; it is started on demand, reused while it lives, stopped on request and when the program
// exits, and one left by an earlier run is killed at the next start.
//
// Locks: the start lock serialises start_sorter; the state lock guards the record for short
// reads and writes only. Always start lock, then state lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "process/process.hpp"

namespace tobrel::broll {

struct SorterRecord {
  std::string key;  // 36 lowercase characters, never written to a file
  process::StartedChild child;
  uint16_t port = 0;
};

struct LockedSorterState {
  std::unique_lock<std::mutex> lock;
  std::optional<SorterRecord>& record;
};

LockedSorterState lock_sorter_state();

// Makes sure a ready sorter runs; fails with the editor's sentence.
Result<void> start_sorter();
// Stops this run's sorter, if any, then one an earlier run left behind. Never fails.
void stop_sorter();
// Reads whether this run has a sorter (and its pid) and stops any other named in the pid file.
void check_stale_sorter();
// Kills the sorter named in the pid file unless it is the current child; removes the pid file
// unless it names the current child. Only a process running the very program this build starts
// as "llama-server" is killed. Never fails.
void stop_stale_sorter(bool has_current_child, int32_t current_pid);

// "llama-server.pid" and "llama-server.log" in the B-roll cache folder; none without one.
std::optional<std::filesystem::path> sorter_pid_file_path();
std::optional<std::filesystem::path> sorter_log_file_path();

// "http://127.0.0.1:{port}".
std::string sorter_base_url(uint16_t port);

// How long a start waits for the sorter to become ready (90 s); tests shorten it.
void set_sorter_ready_limit(std::chrono::milliseconds limit);

}  // namespace tobrel::broll
