// Times the native player's movie and sound start on the host clock (run by player_start.sh):
// load to ready, start call to first frame, and how late the first picture and the first sound
// buffer reached their recording sinks against the start instant. One line of JSON per run.
//   bench_player_start MOVIE RUNS
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "playback/vpn_platform.hpp"
#include "shell/player_internal.hpp"
#include "shell/player_records.hpp"
#include "host_clock_spin.hpp"

using namespace tobrel;
using bench::now;
using bench::spin_until;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_player_start MOVIE RUNS\n");
    return 2;
  }
  setenv("TOBREL_PLAYER_SINKS", "record", 1);
  gst_init(nullptr, nullptr);
  const double lead = 0.35;
  for (int run = 0; run < std::atoi(argv[2]); ++run) {
    shell::player_records::clear();
    const uint64_t t_load = now();
    auto movie = shell::open_gst_movie(argv[1]);
    if (!spin_until([&] { return movie->status() != 0; }, 20) || movie->status() != 1) {
      std::fprintf(stderr, "the movie did not become ready: %s\n", movie->error().value_or("time-out").c_str());
      return 1;
    }
    const uint64_t t_ready = now();
    auto engine = shell::make_gst_audio_engine();
    vpn::PcmBuffer lane;
    lane.sample_rate = 48000;
    lane.channels.assign(1, std::vector<float>(48000, 0.25f));
    int player = engine->add_player(lane, true);
    if (!engine->start()) return 1;
    const uint64_t t_call = now();
    const uint64_t t0 = t_call + static_cast<uint64_t>(lead * 1e9);
    engine->play_looping_at(player, lane, t0);
    movie->play_at(0, t0);
    auto first_picture = [] {
      for (const auto& p : shell::player_records::pictures())
        if (!p.preroll) return p;
      return shell::player_records::Picture{};
    };
    spin_until([&] { return first_picture().actual != 0 && !shell::player_records::sounds().empty(); }, 10);
    auto pic = first_picture();
    auto sounds = shell::player_records::sounds();
    const auto ms = [](int64_t ns) { return ns / 1e6; };
    std::printf(
        "{\"run\":%d,\"load_to_ready_ms\":%.2f,\"start_to_first_frame_ms\":%.2f,\"picture_late_ms\":%.3f,"
        "\"sound_late_ms\":%.3f,\"picture_intended_vs_t0_ms\":%.3f}\n",
        run, ms(static_cast<int64_t>(t_ready - t_load)), ms(static_cast<int64_t>(pic.actual - t_call)),
        ms(static_cast<int64_t>(pic.actual - pic.intended)),
        sounds.empty() ? -1.0 : ms(static_cast<int64_t>(sounds[0].actual - sounds[0].intended)),
        ms(static_cast<int64_t>(pic.intended - t0)));
    std::fflush(stdout);
    engine->stop();
    movie.reset();
  }
  return 0;
}
