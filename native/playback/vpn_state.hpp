#pragma once
// The single player's process-wide state, shared by its picture and sound halves (main thread
// only, no lock).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "playback/vpn_platform.hpp"

namespace tobrel::vpn {

struct LaneState {
  std::unique_ptr<AudioEngine> engine;
  std::optional<int> ref_player, clip_player, click_player;  // engine player ids
  std::optional<PcmBuffer> ref_window, clip_window, click;
  int engines_created = 0, engines_alive = 0;
};

struct GrainState {
  std::unique_ptr<AudioEngine> engine;
  std::vector<int> players;
  uint64_t kill_gen = 0;
  int created = 0, alive = 0, last_lanes = 0;
};

struct PlayerState {
  std::unique_ptr<Overlay> overlay;
  std::unique_ptr<Movie> movie;
  std::optional<std::string> caption;  // the caption's text while one exists
  bool caption_visible = false;
  uint64_t start_instant = 0;
  double media_start = 0, video_delay = 0, loop_secs = 0;
  bool loop_on = false;
  double zoom_level = 1, pan_x = 0, pan_y = 0;
  double picture_scale = 1, crop_x = 0, crop_y = 0;
  uint64_t session_gen = 0, start_gen = 0, hold_gen = 0, teardown_gen = 0;
  int seek_count = 0, attach_attempts = 0;
  bool hold_on = false;
  int hold_landed = 0;
  double hold_secs = 0;
  LaneState lanes;
  GrainState grain;
};

PlayerState& player();
Platform* platform();

// True for a callback of a session older than the one now open.
bool stale(uint64_t gen);
// A boolean as JSON spells it.
const char* flag(bool b);

// Copies the message into a caller buffer and answers the status.
int answer(int status, std::string_view message, char* msg, long long size);

void teardown_lanes();

// A caption as the picture shows it: upper-cased.
std::string upper_case(const std::string& text);

}  // namespace tobrel::vpn
