#pragma once
// The native players' command rows and the pieces of them worth testing on their own: the zoom
// window, caption cleaning and the lanes of a scrub grain.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/ipc.hpp"

namespace tobrel::playback {

inline constexpr int k_caption_scalars = 64;
inline constexpr uint64_t k_grid_tiles = 16;
inline constexpr size_t k_grain_lanes = 8;

// One lane of a scrub grain as the page sends it.
struct ScrubLane {
  std::string wav;
  std::optional<double> file_offset_secs, window_offset_secs, gain, pan;
};
// A lane fit to mix: gain in (0, 1], pan in [-1, 1], offsets 0 or positive.
struct LaneMixEntry {
  std::string wav;
  double file_offset_secs = 0, window_offset_secs = 0, gain = 1, pan = 0;
};
// The next lane from cursor on that can be heard (empty wav and silent or non-finite gains are
// skipped), with its values clamped; none when the lanes are used up.
std::optional<LaneMixEntry> next_lane_mix_entry(std::span<const ScrubLane> lanes, size_t& cursor);

// The visible window of a zoomed picture: level in [1, 4], pans in [-1, 1], u and v the window's
// origin from the left and the top, and the picture's crop offsets (y from the bottom).
struct ZoomView {
  double level = 1, pan_x = 0, pan_y = 0, u = 0, v = 0, s = 1, scale = 1, off_x = 0, off_y_bottom = 0;
};
ZoomView zoom_view(double level, std::optional<double> pan_x, std::optional<double> pan_y);

// Control characters to spaces, white space runs to one space, trimmed, 64 scalar values.
std::string clean_caption(std::string_view text);

// Test seam: runs after a movie path passed the allowlist and before the player opens it.
void set_after_playable_check(std::function<void()> hook);
void after_playable_check_hook();

std::span<const ipc::CommandRow> player_commands();

}  // namespace tobrel::playback
