/*
 * Turns page rectangles into window coordinates, finds the main window, guards the shared playback
 * state and shapes the texts and JSON that native calls take and give back. A page rectangle is
 * tested by rect_is_sane and rect_position_error, whose refusals come as text, while
 * to_appkit_rect does the conversion itself. Two globals hold state, each under its own mutex: the
 * playback state, reached only through the lock object, and the window lookup, which must be
 * installed before find_main_window can succeed.
 */
#include "playback/player_dispatch.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "process/process.hpp"

namespace tobrel::playback {
namespace {

std::mutex g_state_mutex;
PlaybackState g_state;

std::mutex g_lookup_mutex;
MainWindowLookup g_lookup;

double round_half_away(double v) { return std::round(v); }

}  // namespace

WindowRect to_appkit_rect(double x, double y, double w, double h, double content_height) {
  double left = 0, top = 0, width = 0, height = 0;
  if (std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h)) {
    // Edges, not sizes, are rounded, so neighbouring rectangles keep sharing an edge.
    left = round_half_away(x);
    top = round_half_away(y);
    // Rounding the far edge can change the size: x 10.4 with width 20.3 ends at 30.7, so the edges
    // become 10 and 31 and the width 21. A neighbour starting at 30.7 also rounds to 31.
    double right = round_half_away(x + std::max(w, 0.0));
    double bottom = round_half_away(y + std::max(h, 0.0));
    width = std::max(right - left, 0.0);
    height = std::max(bottom - top, 0.0);
  }
  // The content height goes in unrounded and only the result is rounded: height 600.5 with a
  // bottom edge at 30 gives 570.5, hence 571.
  return {left, round_half_away(content_height - (top + height)), width, height};
}

bool rect_is_sane(double w, double h, double content_width, double content_height) {
  return std::isfinite(w) && std::isfinite(h) && w >= 8 && h >= 8 && w <= content_width + 1 &&
         h <= content_height + 1;
}

std::optional<std::string> rect_position_error(double x, double y) {
  // Far beyond any screen, and well inside what the overlay's whole-pixel margins can hold.
  constexpr double k_max_position = 1e6;
  for (auto [name, v] : {std::pair{"x", x}, std::pair{"y", y}})
    if (!std::isfinite(v) || std::abs(v) > k_max_position)
      return fmt::format("rect `{}` {} is not a position in the content view (at most ±{} points)", name, v,
                         k_max_position);
  return std::nullopt;
}

std::string insane_rect_text(double w, double h, double content_width, double content_height) {
  return fmt::format("rect {}x{} is not sane against a {}x{} content view", w, h, content_width, content_height);
}

// The mutex stays locked for as long as the returned object lives, so keep it short and never call
// this again on the same thread while holding one.
PlaybackStateLock lock_playback_state() { return {std::unique_lock(g_state_mutex), &g_state}; }

void install_main_window_lookup(MainWindowLookup lookup) {
  std::lock_guard lock(g_lookup_mutex);
  g_lookup = std::move(lookup);
}

Result<MainWindow> find_main_window() {
  MainWindowLookup lookup;
  {
    std::lock_guard lock(g_lookup_mutex);
    lookup = g_lookup;
  }
  // Called on a copy after the lock is released, so a lookup that is slow or installs another one
  // cannot block on g_lookup_mutex.
  std::optional<MainWindow> window = lookup ? lookup() : std::nullopt;
  if (!window || !window->handle) return fail("no main window");
  return *window;
}

template <size_t N>
std::string NativeBuffer<N>::text() const {
  // strnlen stops at N, so a buffer filled to the last byte without a NUL is read whole and not
  // past its end.
  return process::utf8_lossy(std::string_view(bytes, strnlen(bytes, N)));
}
// The body of text() lives in this file, so a buffer of another size needs its own line here to
// link.
template struct NativeBuffer<512>;
template struct NativeBuffer<4096>;

std::string failed_text(std::string_view operation, int status, std::string_view message) {
  return fmt::format("{} failed ({}): {}", operation, status, message);
}

std::string refused_text(std::string_view operation, int status, std::string_view message) {
  return fmt::format("{} refused ({}): {}", operation, status, message);
}

Result<std::string> native_text_arg(const std::string& text) {
  // A C string ends at its first NUL, so the native side would see a shortened path. The position
  // counts bytes from 0.
  if (auto at = text.find('\0'); at != std::string::npos)
    return fail(fmt::format("nul byte found in provided data at position: {}", at));
  return text;
}

nlohmann::json finite_or_null(double value) { return std::isfinite(value) ? nlohmann::json(value) : nullptr; }

nlohmann::json report_json(const std::string& text) {
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return {{"parseFailed", text}};
  return parsed;
}

}  // namespace tobrel::playback
