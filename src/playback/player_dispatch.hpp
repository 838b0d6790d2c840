#pragma once
// What the native player commands share: the hop to the main thread with its fixed answer
// buffers, the status forms, the main window's measure, the page-to-window rectangle and its
// sanity rule, and the last rectangle applied to the single-view overlay.
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "lib/main_thread.hpp"

namespace tobrel::playback {

// Points, origin at the bottom left of the content area, whole numbers.
struct WindowRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowRect&) const = default;
};
// As the page's answers carry it: {"x", "y", "w", "h"}.
nlohmann::json rect_json(const WindowRect& r);

// A page rectangle in CSS pixels (origin top left) into the content area's coordinates: edges
// rounded (halves away from zero), then flipped against the unrounded content height. A
// non-finite value gives an empty rectangle at the top-left corner.
WindowRect to_appkit_rect(double x, double y, double w, double h, double content_height);

// Finite, at least 8 x 8, and at most one point larger than the content area.
bool rect_is_sane(double w, double h, double content_width, double content_height);
// "rect {}x{} is not sane against a {}x{} content view"
std::string insane_rect_text(double w, double h, double content_width, double content_height);
// Why a corner cannot be placed: the overlay rounds it to whole pixels, so a position past any
// screen (the reader has already refused non-finite ones) is refused by name before it is rounded.
std::optional<std::string> rect_position_error(double x, double y);

struct PlaybackState {
  std::optional<WindowRect> overlay_rect;  // the last rectangle applied to the overlay
};
// Held only for one read or store, never across a hop.
class PlaybackStateLock {
 public:
  PlaybackState* operator->() { return state_; }
  PlaybackState& operator*() { return *state_; }

 private:
  friend PlaybackStateLock lock_playback_state();
  PlaybackStateLock(std::unique_lock<std::mutex> lock, PlaybackState* state) : lock_(std::move(lock)), state_(state) {}
  std::unique_lock<std::mutex> lock_;
  PlaybackState* state_;
};
PlaybackStateLock lock_playback_state();

// The main window as the commands see it: its handle (the GtkWindow), the content area in
// points and its scale factor.
struct MainWindow {
  void* handle = nullptr;
  double width = 0, height = 0, scale = 1;
};
using MainWindowLookup = std::function<std::optional<MainWindow>()>;
// Installed by the shell at start-up; without one there is no main window.
void install_main_window_lookup(MainWindowLookup lookup);
Result<MainWindow> find_main_window();  // "no main window"

// The zero-filled buffers a native call writes its message (512 bytes) or JSON report (4096)
// into, read back up to the first NUL as UTF-8 with bad sequences replaced.
template <size_t N>
struct NativeBuffer {
  char bytes[N] = {};
  char* data() { return bytes; }
  long long size() const { return static_cast<long long>(N); }
  std::string text() const;
};
using MessageBuffer = NativeBuffer<512>;
using ReportBuffer = NativeBuffer<4096>;
extern template struct NativeBuffer<512>;
extern template struct NativeBuffer<4096>;

// The answer one native call sends back from the main thread.
struct NativeAnswer {
  int status = 0;
  std::string message;
};

// Runs the closure on the main thread (at once when already there) and gives its answer.
template <class T>
Result<T> on_main_thread(std::function<T()> fn) {
  auto out = std::make_shared<std::optional<T>>();
  auto ran = main_thread::run([out, fn = std::move(fn)] { *out = fn(); });
  if (!ran) return fail(ran.error());
  return std::move(**out);
}

// "{operation} failed ({status}): {message}" and "{operation} refused ({status}): {message}".
std::string failed_text(std::string_view operation, int status, std::string_view message);
std::string refused_text(std::string_view operation, int status, std::string_view message);
inline constexpr std::string_view k_not_mounted = "not mounted";
inline constexpr std::string_view k_no_audio_session = "no audio session";
inline constexpr std::string_view k_no_native_session = "no native session";

// A path or text bound for a native call; refused when it holds a NUL byte.
Result<std::string> native_text_arg(const std::string& text);

// A number for an answer: null when not finite.
nlohmann::json finite_or_null(double value);
// A native JSON report: the parsed value, or {"parseFailed": text}.
nlohmann::json report_json(const std::string& text);

}  // namespace tobrel::playback
