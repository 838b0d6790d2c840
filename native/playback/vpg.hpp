#pragma once
// The grid player: up to sixteen muted camera tiles over the web view. Same conventions as the
// single-view player (vpn.hpp): main thread only, statuses with 9 for a stale generation,
// messages into the caller's buffer.
#include <cstdint>

inline constexpr int k_vpg_tiles = 16;

// Captions tile index; the generation is checked only when showing one.
int vpg_hint(int index, const char* text, bool visible, uint64_t session_gen, char* msg, long long size);
