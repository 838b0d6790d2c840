#pragma once
// What the single-view player's logic expects of the platform: a host clock, the view over the
// web view with its picture and caption, a movie player, audio engines and a main-loop timer.
// The shell installs the GTK/GStreamer layer at start-up; tests install a fake. Every call is
// made on the main thread, and every callback the platform hands back (seek completions, buffer
// completions, timers) must run there too. Meter taps are the one exception: they run on the
// audio system's thread and only write the meter cells.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace tobrel::vpn {

// Points, origin at the bottom left of the content area (as the overlay's parent sees it).
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

// Float PCM, one array per channel, all of one length.
struct PcmBuffer {
  double sample_rate = 0;
  std::vector<std::vector<float>> channels;
  size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

class Movie {
 public:
  virtual ~Movie() = default;
  virtual int status() const = 0;  // 1 ready, -1 failed, 0 still preparing
  virtual std::optional<std::string> error() const = 0;
  virtual void set_muted(bool muted) = 0;
  virtual bool muted() const = 0;
  virtual void set_volume(double volume) = 0;
  virtual double volume() const = 0;
  virtual double rate() const = 0;
  virtual void pause() = 0;
  // Rate 1 from movie time movie_secs, shown at host time host_ticks.
  virtual void play_at(double movie_secs, uint64_t host_ticks) = 0;
  virtual double current_secs() const = 0;
  // A zero-tolerance seek; done(finished) runs on the main loop when it completes.
  virtual void seek_exact(double movie_secs, std::function<void(bool finished)> done) = 0;
};

// The view over the web view: black, clipped, passing input through, holding the picture and an
// optional caption.
class Overlay {
 public:
  virtual ~Overlay() = default;
  virtual void set_frame(const Rect& frame) = 0;
  virtual Rect frame() const = 0;
  virtual void set_hidden(bool hidden) = 0;
  // Where the picture is drawn, in the overlay's own bounds (may exceed them: the view clips).
  virtual void set_picture_frame(const Rect& frame) = 0;
  virtual Rect picture_frame() const = 0;
  virtual void show_movie(Movie* movie) = 0;  // null detaches the picture
  // One centred line over a half-black veil; the text comes already upper-cased.
  virtual void set_caption(const std::string& text, bool visible) = 0;
  virtual double backing_scale() const = 0;
  virtual bool in_window() const = 0;
  // Builds the view again in the same parent at the frame; false when it has no parent.
  virtual bool rebuild(const Rect& frame) = 0;
};

// Called with one block of float samples per channel, on the audio system's thread.
using TapBody = std::function<void(const float* const* channels, int channel_count, size_t frames)>;

// An engine: players, each through its own mixer (volume, pan, tap) or straight into the main
// mixer, all rendered on the host clock.
class AudioEngine {
 public:
  virtual ~AudioEngine() = default;
  virtual double output_rate() const = 0;  // the main mixer's sample rate
  virtual int add_player(const PcmBuffer& format, bool own_mixer) = 0;
  virtual void set_volume(int player, double volume) = 0;
  virtual double volume(int player) const = 0;
  virtual void set_pan(int player, double pan) = 0;
  virtual void install_tap(int player, TapBody body) = 0;
  virtual void remove_tap(int player) = 0;
  virtual Result<void> start() = 0;  // the error carries the platform's text, or is empty
  virtual bool running() const = 0;
  // Plays the buffer again and again without a gap, its first sample at host_ticks.
  virtual void play_looping_at(int player, const PcmBuffer& buffer, uint64_t host_ticks) = 0;
  // Plays the buffer once, its first sample at host_ticks.
  virtual void play_once_at(int player, const PcmBuffer& buffer, uint64_t host_ticks) = 0;
  // Plays the buffer once at once; done runs on the main loop after it has been heard.
  virtual void play_once(int player, const PcmBuffer& buffer, std::function<void()> done) = 0;
  virtual void stop_player(int player) = 0;
  virtual bool playing(int player) const = 0;
  virtual void stop() = 0;  // stops, resets and detaches everything
};

// The window and its content area as the geometry probe reports them: frames in points, origin at
// the bottom left; class names are the toolkit's type names.
struct ViewProbe {
  std::string class_name;
  Rect frame;
};
struct WindowProbe {
  Rect frame;
  double backing_scale = 1;
  std::optional<Rect> content_frame;  // none: the window has no content area
  std::string content_class;
  std::vector<ViewProbe> subviews;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual uint64_t host_now() = 0;
  virtual double host_ticks_per_sec() = 0;
  // The overlay in the window's content area, above the web view; null when the window has none.
  virtual std::unique_ptr<Overlay> make_overlay(void* window, const Rect& frame) = 0;
  virtual std::unique_ptr<Movie> open_movie(const std::string& path) = 0;
  // A grid tile's movie: small on screen, so it may be decoded to a smaller picture.
  virtual std::unique_ptr<Movie> open_tile_movie(const std::string& path) { return open_movie(path); }
  virtual std::unique_ptr<AudioEngine> make_audio_engine() = 0;
  virtual std::optional<WindowProbe> probe_window(void* /*window*/) { return std::nullopt; }
  virtual void after(double secs, std::function<void()> fn) = 0;  // on the main loop
};

// Installed once at start-up (main thread); null removes it. Without one the clock is
// CLOCK_MONOTONIC in nanoseconds and nothing can be mounted or played.
void install_platform(Platform* platform);
Platform* installed_platform();

}  // namespace tobrel::vpn
