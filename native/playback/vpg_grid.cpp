#include "playback/vpg.hpp"

#include "playback/vpn_state.hpp"

// No tile can be mounted in this build yet, so every tile answers as unmounted.
int vpg_hint(int index, const char*, bool, uint64_t, char* msg, long long size) {
  using tobrel::vpn::answer;
  if (index < 0 || index >= k_vpg_tiles) return answer(2, "tile index out of range", msg, size);
  return answer(1, "grid not mounted", msg, size);
}
