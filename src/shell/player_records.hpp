#pragma once
// What the recording sinks (TOBREL_PLAYER_SINKS=record) rendered, for the window tests: every
// buffer's intended render time (base time + running time + latency, host ticks), the clock's
// time when it reached the sink, and what it held.
#include <cstdint>
#include <string>
#include <vector>

namespace tobrel::shell::player_records {

struct Picture {
  int movie = 0;  // which movie, in order of opening from 1
  uint64_t intended = 0, actual = 0;
  double pts_secs = 0;
  bool preroll = false;
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bgrx;
};

struct Sound {
  uint64_t intended = 0, actual = 0;
  int engine = 0;             // which engine pipeline, in order of launch
  std::vector<float> stereo;  // interleaved, 48 kHz
};

std::vector<Picture> pictures();
std::vector<Sound> sounds();
void clear();

}  // namespace tobrel::shell::player_records
