#pragma once
// The single-view player's GTK and GStreamer layer, shared by the shell's player files (main
// thread only, except where a comment says a streaming thread).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "playback/vpn_platform.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GstClock GstClock;

namespace tobrel::shell {

// The GtkOverlay the web view sits in; players are its overlay children.
GtkWidget* content_overlay();

// GStreamer's system clock: CLOCK_MONOTONIC nanoseconds, the host clock of every pipeline.
GstClock* host_clock();
bool recording_sinks();     // TOBREL_PLAYER_SINKS=record, or record-times for times alone
bool recording_pictures();  // record: the pictures' pixels too

// The latest picture of a movie, written by its appsink's streaming thread.
struct FrameStore {
  std::mutex mutex;
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bgrx;
  double pts_secs = -1;
  GtkWidget* widget = nullptr;  // redrawn when a frame arrives (set and cleared on the main thread)
};

std::shared_ptr<FrameStore> movie_frames(vpn::Movie* movie);  // null for another kind of movie

std::unique_ptr<vpn::Overlay> make_player_overlay(const vpn::Rect& frame);
std::optional<vpn::WindowProbe> probe_player_window(GtkWidget* window);
std::unique_ptr<vpn::Movie> open_gst_movie(const std::string& path);
std::unique_ptr<vpn::Movie> open_gst_tile_movie(const std::string& path);  // pictures at most 360 high
std::unique_ptr<vpn::AudioEngine> make_gst_audio_engine();

// The platform and the commands' main-window lookup, installed at start-up.
void install_player_platform();

}  // namespace tobrel::shell
