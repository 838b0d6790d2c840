// Plays N tiles of one movie together on one host instant, as the grid player starts them, and
// counts per tile the frames shown late (reaching the sink more than one frame after their
// intended time) and the frames never shown. Run by grid_tiles.sh with TOBREL_PLAYER_SINKS set to
// record-times. One line of JSON per tile count.
//   bench_grid_tiles MOVIE SECONDS FPS TILES...
#include <gst/gst.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "playback/vpn_platform.hpp"
#include "shell/player_internal.hpp"
#include "shell/player_records.hpp"
#include "host_clock_spin.hpp"

using namespace tobrel;
using bench::now;
using bench::spin_until;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_grid_tiles MOVIE SECONDS FPS TILES...\n");
    return 2;
  }
  gst_init(nullptr, nullptr);
  const double secs = std::atof(argv[2]), fps = std::atof(argv[3]);
  const uint64_t frame_ns = static_cast<uint64_t>(1e9 / fps);
  for (int a = 4; a < argc; ++a) {
    const int tiles = std::atoi(argv[a]);
    shell::player_records::clear();
    std::vector<std::unique_ptr<vpn::Movie>> movies;
    for (int i = 0; i < tiles; ++i) movies.push_back(shell::open_gst_tile_movie(argv[1]));
    bool ready = spin_until(
        [&] {
          for (auto& m : movies)
            if (m->status() == 0) return false;
          return true;
        },
        60, 500);
    for (auto& m : movies)
      if (!ready || m->status() != 1) {
        std::fprintf(stderr, "a tile did not become ready: %s\n", m->error().value_or("time-out").c_str());
        return 1;
      }
    const uint64_t t0 = now() + 500'000'000;
    for (auto& m : movies) m->play_at(0, t0);
    spin_until([] { return false; }, 0.5 + secs + 0.5, 500);
    for (auto& m : movies) m->pause();

    struct Count {
      int shown = 0, late = 0;
    };
    std::map<int, Count> per;
    for (const auto& p : shell::player_records::pictures()) {
      if (p.preroll || p.intended < t0) continue;
      Count& c = per[p.movie];
      ++c.shown;
      if (p.actual > p.intended + frame_ns) ++c.late;
    }
    const int expected = static_cast<int>(secs * fps + 0.5);
    std::string rows;
    int late = 0, dropped = 0;
    for (auto& [movie, c] : per) {
      const int missing = std::max(0, expected - c.shown);
      late += c.late;
      dropped += missing;
      rows += (rows.empty() ? "" : ",") + std::string("{\"shown\":") + std::to_string(c.shown) +
              ",\"late\":" + std::to_string(c.late) + ",\"dropped\":" + std::to_string(missing) + "}";
    }
    for (size_t i = per.size(); i < movies.size(); ++i) {
      dropped += expected;
      rows += (rows.empty() ? "" : ",") + std::string("{\"shown\":0,\"late\":0,\"dropped\":") +
              std::to_string(expected) + "}";
    }
    std::printf("{\"tiles\":%d,\"frames_per_tile\":%d,\"late_per_tile\":%.1f,\"dropped_per_tile\":%.1f,\"per_tile\":[%s]}\n",
                tiles, expected, static_cast<double>(late) / tiles, static_cast<double>(dropped) / tiles,
                rows.c_str());
    std::fflush(stdout);
    movies.clear();
  }
  return 0;
}
