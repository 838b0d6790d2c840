// The grid player: muted camera tiles, each its own movie in its own view, and the sound lanes on
// one group engine, started together on one host instant and brought back to it by re-locks.
#include "playback/vpg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "media/bridge_common.hpp"
#include "playback/vpn.hpp"
#include "playback/vpn_state.hpp"

namespace tobrel::vpn {
namespace {

// Lane meters are keyed by this group and the lane index, so install, remove and read must all
// pass the same value.
constexpr int k_meter_group = 1;

// The tile owns both its view and its movie, but the view is only lent the movie's raw pointer:
// show_movie(nullptr) has to come before the movie is replaced or freed.
struct Tile {
  std::unique_ptr<Overlay> view;
  std::unique_ptr<Movie> movie;
  std::optional<std::string> caption;
  // Seconds, both kept at zero or more by vpg_load_video. The picture stays at media_start until
  // video_delay has passed on the group's clock.
  double media_start = 0, video_delay = 0;
  // 1 only after a hold seek on this tile has finished; a new seek, a start or a new hold sets it
  // back to 0.
  int landed = 0;
  double requested = 0;
};

// Player and window are set together by vpg_load_audio and cleared together. The samples stay here
// because vpg_start schedules them again on each start.
struct Lane {
  std::optional<int> player;  // the engine's player, through its own mixer
  std::optional<PcmBuffer> window;
  double gain = 0;
};

struct Grid {
  std::array<Tile, k_vpg_tiles> tiles;
  std::array<Lane, k_vpg_lanes> lanes;
  std::unique_ptr<AudioEngine> engine;
  // Host ticks, where 0 means no running group: vpg_relock then refuses and vpg_report gives no
  // elapsed time.
  uint64_t start_instant = 0;
  double window_secs = 0;
  bool hold_on = false;
  // Seek callbacks carry the number they were issued under and do nothing if it has moved on.
  // Raising it is how a start, a hold or a teardown cancels seeks still under way.
  uint64_t hold_gen = 0, relock_gen = 0;
  // relocks and engines_created only grow, through teardowns too; engines_alive falls again when
  // the engine is dropped.
  int relocks = 0, engines_created = 0, engines_alive = 0;
};

Grid& grid() {
  static Grid* g = new Grid();  // lives as long as the process
  return *g;
}

bool tile_index_ok(int i) { return i >= 0 && i < k_vpg_tiles; }

// Tiles show their whole picture, aspect kept, in their own bounds.
void fit_picture(Tile& t) {
  // The picture's frame is relative to the tile's own bounds, hence the origin 0,0 rather than f.x
  // and f.y. It doesn't follow the view by itself, so each set_frame needs this call after it.
  Rect f = t.view->frame();
  t.view->set_picture_frame({0, 0, f.w, f.h});
}

// Also called for lanes that hold nothing, and with no engine. The meter comes off first, while
// the engine and the player's number are still there to name it.
void teardown_group_lane(int j) {
  Grid& g = grid();
  Lane& l = g.lanes[j];
  meter_remove(g.engine.get(), l.player.value_or(-1), k_meter_group, j);
  if (g.engine && l.player) g.engine->stop_player(*l.player);
  l.player.reset();
  l.window.reset();
  l.gain = 0;
}

// The engine object goes last, because clearing each lane still hands it to meter_remove and
// stop_player. Lanes are cleared even when there is no engine.
void drop_group_engine() {
  Grid& g = grid();
  if (g.engine) {
    for (const Lane& l : g.lanes)
      if (l.player) g.engine->stop_player(*l.player);
    g.engine->stop();
    --g.engines_alive;
  }
  for (int j = 0; j < k_vpg_lanes; ++j) teardown_group_lane(j);
  g.engine.reset();
}

void silence(Movie& m) {
  m.pause();
  m.set_muted(true);
  m.set_volume(0);
}

}  // namespace
}  // namespace tobrel::vpn

using namespace tobrel::vpn;

// Mounting a tile twice moves the view it already has and keeps its movie; the window is then only
// checked for null.
int vpg_mount(void* window, int index, char* msg, long long size, double x, double y, double w, double h) {
  if (!tile_index_ok(index)) return answer(1, "tile index out of range", msg, size);
  if (!window) return answer(2, "no GtkWindow pointer", msg, size);
  Tile& t = grid().tiles[index];
  Rect frame{x, y, w, h};
  if (!t.view) {
    if (platform()) t.view = platform()->make_overlay(window, frame);
    if (!t.view) return answer(3, "window has no content area", msg, size);
    if (t.movie) t.view->show_movie(t.movie.get());
  } else {
    t.view->set_frame(frame);
  }
  fit_picture(t);
  return 0;
}

int vpg_set_rect(int index, double x, double y, double w, double h) {
  if (!tile_index_ok(index) || !grid().tiles[index].view) return 1;
  Tile& t = grid().tiles[index];
  t.view->set_frame({x, y, w, h});
  fit_picture(t);
  return 0;
}

// Acts on the tiles mounted now and answers 1 if there are none. The flag isn't stored, so a tile
// mounted later doesn't take it over.
int vpg_set_hidden(bool hidden) {
  int mounted = 0;
  for (Tile& t : grid().tiles)
    if (t.view) {
      t.view->set_hidden(hidden);
      ++mounted;
    }
  return mounted > 0 ? 0 : 1;
}

int vpg_hint(int index, const char* text, bool visible, uint64_t session_gen, char* msg, long long size) {
  if (!tile_index_ok(index)) return answer(1, "tile index out of range", msg, size);
  Tile& t = grid().tiles[index];
  if (!t.view) return answer(2, "no picture on that tile", msg, size);
  // Only showing is refused to an old session; hiding goes through, so a late caller can still
  // clear its own hint.
  if (visible && stale(session_gen)) return answer(9, "superseded", msg, size);
  if (!visible) {
    // set_caption takes text and visibility together, so the last text is passed again to hide it.
    // A tile that never had a caption has nothing to hide.
    if (t.caption) t.view->set_caption(*t.caption, false);
    return 0;
  }
  t.caption = upper_case(text ? text : "");
  t.view->set_caption(*t.caption, true);
  return 0;
}

int vpg_layer_ready(int index, int* parented, int* agree) {
  // Cleared before the checks, so a failing call still leaves defined values.
  if (parented) *parented = 0;
  if (agree) *agree = 0;
  if (!tile_index_ok(index) || !grid().tiles[index].view) return 1;
  Tile& t = grid().tiles[index];
  fit_picture(t);
  Rect f = t.view->frame(), pic = t.view->picture_frame();
  if (parented) *parented = t.view->in_window() ? 1 : 0;
  // Half a unit of slack absorbs rounding: a picture 640.4 wide agrees with a tile of 640, one of
  // 640.5 doesn't.
  bool same = std::fabs(pic.x) < 0.5 && std::fabs(pic.y) < 0.5 && std::fabs(pic.w - f.w) < 0.5 &&
              std::fabs(pic.h - f.h) < 0.5;
  if (agree) *agree = same ? 1 : 0;
  return 0;
}

int vpg_load_video(int index, const char* path, uint64_t session_gen, char* msg, long long size, double media_start,
                   double video_delay) {
  if (stale(session_gen)) return answer(9, "superseded", msg, size);
  if (!tile_index_ok(index)) return answer(1, "tile index out of range", msg, size);
  Tile& t = grid().tiles[index];
  if (!t.view) return answer(2, "mount this tile first", msg, size);
  if (!path || !*path) return answer(3, "empty path", msg, size);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return answer(4, fmt::format("no such file: {}", path), msg, size);
  // The old movie is silenced and taken off the view before the assignment below destroys it. If
  // the new one can't be opened, the tile is therefore left with no movie.
  if (t.movie) silence(*t.movie);
  t.view->show_movie(nullptr);
  t.movie = platform() ? platform()->open_tile_movie(path) : nullptr;
  if (!t.movie) return answer(4, fmt::format("no such file: {}", path), msg, size);
  t.movie->set_muted(true);
  t.movie->set_volume(0);
  t.view->show_movie(t.movie.get());
  // Unusable values become 0 rather than being clamped: a negative or infinite start, and a delay
  // of 4000 s, both count as none. NaN fails the comparisons and ends up as 0 too.
  t.media_start = media_start > 0 && std::isfinite(media_start) ? media_start : 0;
  t.video_delay = video_delay > 0 && video_delay < 3600 ? video_delay : 0;
  return 0;
}

int vpg_ready(int* ready_count, int* loaded_count, char* msg, long long size) {
  int loaded = 0, ready = 0, failed = 0;
  std::optional<int> first_failed;
  const auto& tiles = grid().tiles;
  for (int i = 0; i < k_vpg_tiles; ++i) {
    if (!tiles[i].movie) continue;
    ++loaded;
    int s = tiles[i].movie->status();
    if (s == 1) ++ready;
    if (s == -1) {
      ++failed;
      if (!first_failed) first_failed = i;
    }
  }
  if (ready_count) *ready_count = ready;
  if (loaded_count) *loaded_count = loaded;
  // The error text goes out at the first failure, even while the result is still 0. With four
  // loaded, two ready and one failed, 3 < 4 gives 0; once the fourth settles the result is -1.
  if (first_failed)
    answer(0, tiles[*first_failed].movie->error().value_or(fmt::format("tile {} could not be opened", *first_failed)),
           msg, size);
  // A failure counts once every other tile has settled.
  if (failed > 0 && ready + failed >= loaded) return -1;
  // With no movie loaded the answer is 0, not ready.
  if (loaded > 0 && ready == loaded) return 1;
  return 0;
}

int vpg_load_audio(int lane, const char* wav, uint64_t session_gen, char* msg, long long size, double window_secs,
                   double offset_secs, double trim_secs, double gain) {
  if (stale(session_gen)) return answer(9, "superseded", msg, size);
  if (lane < 0 || lane >= k_vpg_lanes) return answer(1, "lane index out of range", msg, size);
  // Written as a negation so that NaN is refused as well.
  if (!(window_secs > 0.05)) return answer(2, "bad window length", msg, size);
  if (!wav || !*wav) return answer(3, "empty lane path", msg, size);
  std::string why;
  // The file is read and placed before the grid is touched, so a bad file leaves the lane's
  // earlier sound in place.
  auto source = vpn_read_wav(wav, &why);
  if (!source) return answer(4, why.empty() ? "lane wav unreadable" : why, msg, size);
  auto window = vpn_place_in_window(&*source, window_secs, offset_secs, trim_secs);
  if (!window) return answer(5, "could not place the lane in the window", msg, size);

  Grid& g = grid();
  // The first lane to load creates the engine and later lanes share it, which is what lets one
  // start instant hold for all of them.
  if (!g.engine) {
    if (platform()) g.engine = platform()->make_audio_engine();
    if (!g.engine) return answer(6, "audio engine failed to start", msg, size);
    ++g.engines_created;
    ++g.engines_alive;
  }
  teardown_group_lane(lane);
  Lane& l = g.lanes[lane];
  l.window = std::move(window);
  // Kept within 0 to 1: 1.5 becomes 1, a negative gain or NaN becomes 0.
  l.gain = gain > 0 ? std::min(gain, 1.0) : 0;
  l.player = g.engine->add_player(*l.window, true);
  g.engine->set_volume(*l.player, l.gain);
  meter_install(*g.engine, *l.player, k_meter_group, lane);
  g.window_secs = window_secs;
  // Code 6 here differs from the one above: without an engine the lane was left as it was, whereas
  // here it already holds the new sound.
  if (!g.engine->running()) {
    // The lane stays loaded: the next load or the start tries the engine again.
    if (auto started = g.engine->start(); !started)
      return answer(6, started.error().empty() ? "audio engine failed to start" : started.error(), msg, size);
  }
  return 0;
}

int vpg_start(uint64_t session_gen, double* lead_remaining, char* msg, long long size, double lead,
              double window_secs) {
  if (lead_remaining) *lead_remaining = 0;
  if (stale(session_gen)) return answer(9, "superseded", msg, size);
  Grid& g = grid();
  bool any = false;
  for (const Tile& t : g.tiles) any = any || t.movie;
  for (const Lane& l : g.lanes) any = any || (g.engine && l.player && l.window);
  if (!any) return answer(1, "nothing loaded", msg, size);
  // One unready tile refuses the whole start, and does so before any state changes, so the call
  // can simply be repeated.
  for (const Tile& t : g.tiles)
    if (t.movie && t.movie->status() != 1) return answer(2, "a tile is not ready — await vpg_ready first", msg, size);

  // Hold and re-lock seeks still under way now carry old numbers, so they can't restart a movie or
  // mark it landed after this start.
  ++g.relock_gen;
  ++g.hold_gen;
  g.hold_on = false;
  for (Tile& t : g.tiles) t.landed = 0;
  vpn_grain_kill();

  // A length out of range keeps the one from the last lane load.
  if (window_secs > 0.05 && window_secs < INFINITY) g.window_secs = window_secs;
  if (!(lead > 0.05 && lead < 5)) lead = 0.35;
  const double tps = vpn_host_ticks_per_sec();
  // Read once and shared: lanes and tiles are all scheduled against this instant, so the time
  // spent in the loops below doesn't set them apart.
  g.start_instant = after_ticks(vpn_host_now(), lead);
  // An engine that would not start at a lane load gets another try; the lanes are scheduled anyway.
  if (g.engine && !g.engine->running()) (void)g.engine->start();
  for (Lane& l : g.lanes) {
    if (!g.engine || !l.player || !l.window) continue;
    // Stopped first, as the player may still be busy with an earlier start.
    g.engine->stop_player(*l.player);
    g.engine->play_once_at(*l.player, *l.window, g.start_instant);
    g.engine->set_volume(*l.player, l.gain);
  }
  // A delayed picture starts later, not further in: with a lead of 0.35 s and a delay of 0.5 s it
  // begins at media_start 0.85 s from now.
  for (Tile& t : g.tiles)
    if (t.movie) t.movie->play_at(t.media_start, g.start_instant + secs_to_ticks(t.video_delay, tps));
  // The clock is read again because scheduling took time. The comparison also keeps the unsigned
  // subtraction from wrapping once the instant has passed.
  uint64_t now = vpn_host_now();
  if (lead_remaining && now < g.start_instant) *lead_remaining = static_cast<double>(g.start_instant - now) / tps;
  return 0;
}

// Only the pictures are moved; the sound lanes play on untouched and the start instant stays the
// reference.
int vpg_relock(char* msg, long long size, double lead) {
  Grid& g = grid();
  if (g.start_instant == 0) return answer(1, "no group session", msg, size);
  if (!(lead > 0.02 && lead < 2)) lead = 0.15;
  const double tps = vpn_host_ticks_per_sec();
  const uint64_t host = after_ticks(vpn_host_now(), lead);
  // Subtracted as doubles because the result can be negative: a re-lock 0.15 s ahead, made right
  // after a start with a 0.35 s lead, gives about -0.2.
  const double elapsed = (static_cast<double>(host) - static_cast<double>(g.start_instant)) / tps;
  const uint64_t gen = g.relock_gen;
  for (int i = 0; i < k_vpg_tiles; ++i) {
    Tile& t = g.tiles[i];
    if (!t.movie) continue;
    // Where the picture should be at the coming instant, not now. With media_start 10, a delay of
    // 0.5 and 4.15 s elapsed, that is 13.65.
    const double position = t.media_start + std::max(0.0, elapsed - t.video_delay);
    Movie* movie = t.movie.get();
    movie->pause();
    movie->seek_exact(position, [i, movie, gen, host, position](bool) {
      Grid& q = grid();
      // The pointer is compared as well because vpg_load_video replaces a movie without raising
      // the generation; it is not used until it matches the tile's present movie.
      if (gen != q.relock_gen || q.tiles[i].movie.get() != movie) return;
      play_on_clock(*movie, position, host, 0.05);
    });
  }
  // Counts re-locks asked for, whether or not their seeks complete.
  ++g.relocks;
  return 0;
}

// Ends the group: the lanes are unloaded with the engine and must be loaded again before they can
// sound. The movies stay loaded, paused, ready for vpg_hold_seek.
int vpg_hold_audio_off() {
  Grid& g = grid();
  ++g.relock_gen;
  g.start_instant = 0;
  drop_group_engine();
  for (Tile& t : g.tiles)
    if (t.movie) silence(*t.movie);
  g.hold_on = true;
  ++g.hold_gen;
  for (Tile& t : g.tiles) t.landed = 0;
  return 0;
}

int vpg_hold_seek(int index, char* msg, long long size, double still_secs) {
  if (!tile_index_ok(index)) return answer(1, "tile index out of range", msg, size);
  Grid& g = grid();
  Tile& t = g.tiles[index];
  if (!t.movie) return answer(2, "no player on that tile", msg, size);
  if (t.movie->status() != 1) return answer(3, "tile not ready — the still grab is the renderer here", msg, size);
  if (!std::isfinite(still_secs) || still_secs < 0)
    return answer(4, "hold time is not a position in this clip", msg, size);
  // Set here too, so a still can be asked for without vpg_hold_audio_off; that call is what stops
  // the sound.
  g.hold_on = true;
  t.landed = 0;
  t.requested = still_secs;
  Movie* movie = t.movie.get();
  movie->pause();
  movie->seek_exact(still_secs, [index, movie, gen = g.hold_gen](bool finished) {
    Grid& q = grid();
    // A late result is dropped if a start, a new hold or a teardown came in between, or if the
    // tile now has another movie.
    if (gen != q.hold_gen || !q.hold_on || q.tiles[index].movie.get() != movie) return;
    // An unfinished seek leaves 0, so the caller doesn't take the old picture for the requested
    // still.
    q.tiles[index].landed = finished ? 1 : 0;
  });
  return 0;
}

int vpg_hold_state(int index, int* hold_on, int* landed, double* requested, double* current) {
  const Grid& g = grid();
  // Filled even for a bad index, in which case the other outputs are left unwritten.
  if (hold_on) *hold_on = g.hold_on ? 1 : 0;
  if (!tile_index_ok(index)) return 1;
  const Tile& t = g.tiles[index];
  if (landed) *landed = t.landed;
  if (requested) *requested = t.requested;
  if (current) *current = t.movie ? t.movie->current_secs() : 0;
  return t.movie ? 0 : 1;
}

int vpg_teardown() {
  Grid& g = grid();
  ++g.relock_gen;
  for (Tile& t : g.tiles) {
    if (t.movie) {
      t.movie->pause();
      t.movie->set_muted(true);
    }
    // The view lets go of the movie before either is destroyed.
    if (t.view) t.view->show_movie(nullptr);
    t.view.reset();
    t.movie.reset();
    t.caption.reset();
    t.media_start = t.video_delay = 0;
    t.landed = 0;
    t.requested = 0;
  }
  drop_group_engine();
  g.start_instant = 0;
  g.window_secs = 0;
  g.hold_on = false;
  ++g.hold_gen;
  vpn_grain_kill();
  return 0;
}

// playing adds tiles and lanes together: four moving pictures and two sounding lanes give 6.
int vpg_report(int* tiles, int* lanes, int* playing, double* since_start, int* relocks) {
  const Grid& g = grid();
  int mounted = 0, lane_count = 0, on = 0;
  for (const Tile& t : g.tiles) {
    if (t.view) ++mounted;
    if (t.movie && t.movie->rate() > 0.01) ++on;
  }
  for (const Lane& l : g.lanes) {
    if (!l.player) continue;
    ++lane_count;
    if (g.engine && g.engine->playing(*l.player)) ++on;
  }
  const uint64_t now = vpn_host_now();
  if (tiles) *tiles = mounted;
  if (lanes) *lanes = lane_count;
  if (playing) *playing = on;
  // Reads 0 during the lead as well as without a group, since the start instant is still ahead.
  if (since_start)
    *since_start = g.start_instant != 0 && now > g.start_instant
                       ? static_cast<double>(now - g.start_instant) / vpn_host_ticks_per_sec()
                       : 0;
  if (relocks) *relocks = g.relocks;
  return 0;
}

int vpg_meters(double* rms, double* peak, int* present, int count, int* present_count) {
  const Grid& g = grid();
  int metered = 0;
  // The arrays need room for count entries, up to sixteen; entries beyond the sixteenth are not
  // written. A lane without a player reads as zero with present 0.
  for (int j = 0; j < std::min(count, k_vpg_lanes); ++j) {
    double r = 0, pk = 0;
    bool here = g.engine && g.lanes[j].player;
    if (here) {
      vpn_meter_read(k_meter_group, j, &r, &pk);
      ++metered;
    }
    if (rms) rms[j] = r;
    if (peak) peak[j] = pk;
    if (present) present[j] = here ? 1 : 0;
  }
  if (present_count) *present_count = metered;
  return 0;
}

// Writes the state as JSON, with the single-view player's engine, grain and tap counts beside the
// grid's own. Empty lanes and tiles are left out, so readers must go by "index" and not by
// position.
int vpg_audible_dump(char* text, long long size) {
  if (!text || size <= 0) return 1;
  const Grid& g = grid();
  int clip_created = 0, clip_alive = 0, grains = 0, grains_alive = 0, grain_lanes = 0, installed = 0, removed = 0,
      live = 0;
  vpn_engine_counts(&clip_created, &clip_alive);
  vpn_grain_counts(&grains, &grains_alive, &grain_lanes);
  vpn_tap_counts(&installed, &removed, &live);
  std::string lanes, players;
  for (int j = 0; j < k_vpg_lanes; ++j) {
    const Lane& l = g.lanes[j];
    if (!l.player) continue;
    bool attached = g.engine != nullptr;
    if (!lanes.empty()) lanes += ',';
    lanes += fmt::format("{{\"index\":{},\"attached\":{},\"playing\":{},\"volume\":{:.3f},\"metered\":{}}}", j,
                         flag(attached), flag(attached && g.engine->playing(*l.player)),
                         attached ? g.engine->volume(*l.player) : 0.0, flag(attached));
  }
  for (int i = 0; i < k_vpg_tiles; ++i) {
    const Tile& t = g.tiles[i];
    if (!t.movie) continue;
    if (!players.empty()) players += ',';
    players += fmt::format("{{\"index\":{},\"muted\":{},\"volume\":{:.3f},\"rate\":{:.3f}}}", i,
                           flag(t.movie->muted()), t.movie->volume(), t.movie->rate());
  }
  // Doubled braces are fmt's escape for literal ones. The arguments must keep the order of the
  // keys.
  std::string j = fmt::format(
      "{{\"enginesCreated\":{},\"enginesAlive\":{},\"clipFocusEnginesAlive\":{},"
      "\"grain\":{{\"created\":{},\"alive\":{},\"lanes\":{}}},"
      "\"taps\":{{\"installed\":{},\"removed\":{},\"live\":{}}},\"engineRunning\":{},\"windowSecs\":{:.3f},"
      "\"lanes\":[{}],\"players\":[{}]}}",
      g.engines_created, g.engines_alive, clip_alive, grains, grains_alive, grain_lanes, installed, removed, live,
      flag(g.engine && g.engine->running()), g.window_secs, lanes, players);
  tobrel::media::copy_bridge_message(j, text, size);
  return 0;
}

// alive is 0 or 1, as a lane load creates an engine only when there is none.
int vpg_engine_counts(int* created, int* alive) {
  if (created) *created = grid().engines_created;
  if (alive) *alive = grid().engines_alive;
  return 0;
}

uint64_t vpg_start_instant() { return grid().start_instant; }
