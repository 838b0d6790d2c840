#pragma once
// The player benches' waits: the main loop turned until a condition holds, timed on the host clock
// the players schedule against.
#include <gst/gst.h>

#include <cstdint>

#include "shell/player_internal.hpp"

namespace tobrel::bench {

inline uint64_t now() { return gst_clock_get_time(shell::host_clock()); }

template <class F>
bool spin_until(F done, double timeout_secs, unsigned pause_us = 200) {
  const uint64_t end = now() + static_cast<uint64_t>(timeout_secs * 1e9);
  while (!done()) {
    if (now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(pause_us);
  }
  return true;
}

}  // namespace tobrel::bench
