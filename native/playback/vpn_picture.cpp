// The single player's picture side: the overlay, the movie, the host clock, session generations,
// starting at a host instant, seeks, re-locks, loop wraps, stills, zoom, the caption and probes.
#include <fmt/format.h>
#include <time.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "media/bridge_common.hpp"
#include "playback/vpn.hpp"
#include "playback/vpn_state.hpp"

namespace tobrel::vpn {
namespace {

// Not owned and null until install_platform is called; the clock falls back to the system's, while
// overlays, movies and timers are unavailable.
Platform* g_platform = nullptr;

// Loops of this length or shorter count as no loop; vpn_start stores them as 0. The test also
// keeps a zero length out of the division and the fmod below.
constexpr double k_min_loop_secs = 0.05;

// A start instant of 0 means that no clock is running. Times up to the start give 0, which covers
// the lead and keeps the unsigned subtraction from wrapping round.
double elapsed_secs(uint64_t t) {
  const PlayerState& p = player();
  if (p.start_instant == 0 || t <= p.start_instant) return 0;
  return static_cast<double>(t - p.start_instant) / vpn_host_ticks_per_sec();
}

// The movie time the picture should show at host time t.
double expected_movie_secs(uint64_t t) {
  // With media start 10, delay 0.5 and a loop of 4 s, 9.5 s after the start gives 9 s of picture
  // time, 1 s into the third cycle, so movie time 11. Before the delay is over the answer is the
  // media start.
  const PlayerState& p = player();
  double e = std::max(0.0, elapsed_secs(t) - p.video_delay);
  if (p.loop_on && p.loop_secs > k_min_loop_secs) e = std::fmod(e, p.loop_secs);
  return p.media_start + e;
}

// The crop is a fraction of the overlay's size, so this has to run again after each change of
// frame. In an 800 by 450 overlay, scale 2 and crop -0.5, -0.5 give a 1600 by 900 picture at -400,
// -225.
void apply_picture_frame() {
  PlayerState& p = player();
  if (!p.overlay) return;
  Rect f = p.overlay->frame();
  // An overlay without a size yet is left alone; vpn_layer_settle can apply the frame later.
  if (f.w > 0 && f.h > 0)
    p.overlay->set_picture_frame({f.w * p.crop_x, f.h * p.crop_y, f.w * p.picture_scale, f.h * p.picture_scale});
}

// Cycles count from 1, and cycle_boundary of the result is the end of the cycle now playing. With
// a loop of 4 s and a delay of 0.5 s, 9 s after the start is cycle 3, which ends at 12.5 s.
int loop_cycle_now() {
  const PlayerState& p = player();
  if (p.loop_secs <= k_min_loop_secs || p.start_instant == 0) return 1;
  double e = std::max(0.0, elapsed_secs(vpn_host_now()) - p.video_delay);
  return static_cast<int>(std::floor(e / p.loop_secs)) + 1;
}

// Computed from the start instant each time, not from the previous boundary, so rounding errors do
// not add up over many loops.
uint64_t cycle_boundary(int cycle) {
  const PlayerState& p = player();
  double tps = vpn_host_ticks_per_sec();
  // The delay is seconds: it joins the tick sum as ticks, or every wrap would come early.
  return p.start_instant + secs_to_ticks(p.loop_secs * cycle, tps) + secs_to_ticks(p.video_delay, tps);
}

// While the start's video delay runs, the picture waits for its end, whenever it is restarted.
uint64_t not_before_delay(uint64_t host) {
  // With a delay of 2 s, a restart asked for 0.65 s after the start is moved to 2 s. From then on
  // the requested instant is returned unchanged.
  const PlayerState& p = player();
  if (p.start_instant == 0 || p.video_delay <= 0) return host;
  uint64_t begins = p.start_instant + secs_to_ticks(p.video_delay, vpn_host_ticks_per_sec());
  return host < begins ? begins : host;
}

// Pausing first keeps the movie from running on while the seek is under way. The restart itself
// happens in the callback, once the seek is done.
void seek_and_restart(uint64_t host, uint64_t gen, double movie_secs) {
  PlayerState& p = player();
  p.movie->pause();
  p.movie->seek_exact(movie_secs, [host, gen, movie_secs](bool) {
    PlayerState& q = player();
    // A start, hold or teardown since the request has raised start_gen, and this late seek must
    // not set the movie going again.
    if (gen != q.start_gen || !q.movie) return;
    play_on_clock(*q.movie, movie_secs, host, 0.05);
  });
}

// Declared ahead because the tick and the scheduler call each other, one timer setting up the
// next.
void schedule_loop_wrap(int cycle, uint64_t gen);

// Runs up to a quarter of a second before the boundary, which gives the seek time to land. The
// media start is read at this moment, so a nudge made by vpn_seek carries over into the next
// cycle.
void loop_wrap_tick(uint64_t gen, int cycle) {
  PlayerState& p = player();
  if (gen != p.start_gen || !p.loop_on || !p.movie) return;
  seek_and_restart(cycle_boundary(cycle), gen, p.media_start);
  schedule_loop_wrap(cycle + 1, gen);
}

void schedule_loop_wrap(int cycle, uint64_t gen) {
  PlayerState& p = player();
  if (!p.loop_on || p.loop_secs <= k_min_loop_secs || p.start_instant == 0 || gen != p.start_gen || !g_platform)
    return;
  // If timers ran late and wraps were missed, this jumps to the cycle now playing instead of
  // working through old boundaries: a request for wrap 2 during cycle 5 becomes wrap 5.
  cycle = std::max(cycle, loop_cycle_now());
  uint64_t boundary = cycle_boundary(cycle);
  uint64_t now = vpn_host_now();
  double until = boundary > now ? static_cast<double>(boundary - now) / vpn_host_ticks_per_sec() : 0;
  // For a boundary 4 s away the timer is set to 3.75 s; with less than 0.25 s left it is set to 0.
  // The timer is not cancelled anywhere here: the tick checks the generation and the loop switch
  // itself.
  g_platform->after(std::max(0.0, until - 0.25), [gen, cycle] { loop_wrap_tick(gen, cycle); });
}

std::string rect_json(const Rect& r) { return fmt::format("[{:.2f},{:.2f},{:.2f},{:.2f}]", r.x, r.y, r.w, r.h); }

int write_probe(const std::string& json, char* text, long long size) {
  if (!text || size <= 0) return 1;
  media::copy_bridge_message(json, text, size);
  return 0;
}

}  // namespace

void install_platform(Platform* p) { g_platform = p; }
Platform* installed_platform() { return g_platform; }
Platform* platform() { return g_platform; }

// A negative step is added in unsigned arithmetic, which comes out as a subtraction: 100 and -30
// ticks give 70. The test ahead of it turns -150 into 0 instead of a huge number.
uint64_t after_ticks(uint64_t t, double secs) {
  int64_t d = secs_to_ticks(secs, vpn_host_ticks_per_sec());
  return d < 0 && static_cast<uint64_t>(-d) > t ? 0 : t + d;
}

bool stale(uint64_t gen) { return gen != 0 && gen != player().session_gen; }
const char* flag(bool b) { return b ? "true" : "false"; }

// Callbacks fetch the state here again when they run and compare generations, so they need not
// hold on to anything from the call that set them up.
PlayerState& player() {
  static PlayerState* state = new PlayerState();  // lives as long as the process
  return *state;
}

int answer(int status, std::string_view message, char* msg, long long size) {
  media::copy_bridge_message(message, msg, size);
  return status;
}

int64_t secs_to_ticks(double secs, double ticks_per_sec) { return std::llround(secs * ticks_per_sec); }

void play_on_clock(Movie& movie, double movie_secs, uint64_t due, double margin_secs) {
  // If the movie was due 0.1 s ago and the margin is 0.05 s, it starts 0.05 s from now and 0.15 s
  // further in. A due time that is still ahead but inside the margin is treated the same way.
  const uint64_t soonest = after_ticks(vpn_host_now(), margin_secs);
  if (due >= soonest)
    movie.play_at(movie_secs, due);
  else
    movie.play_at(movie_secs + static_cast<double>(soonest - due) / vpn_host_ticks_per_sec(), soonest);
}

// Uses full Unicode rules, so the result can have more letters than the input: "ß" becomes "SS".
std::string upper_case(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toUpper().toUTF8String(out);
  return out;
}

}  // namespace tobrel::vpn

using namespace tobrel::vpn;

// Without a platform the ticks are nanoseconds of the monotonic clock, which matches the 1e9
// returned by vpn_host_ticks_per_sec. Both functions choose by the same test, and tick sums are
// right only as long as they agree.
uint64_t vpn_host_now() {
  if (Platform* pl = platform()) return pl->host_now();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

double vpn_host_ticks_per_sec() {
  if (Platform* pl = platform()) return pl->host_ticks_per_sec();
  return 1e9;
}

// Once the number is raised, calls that carry an older one are answered with 9. The teardown does
// not touch it, so a session outlives vpn_teardown.
uint64_t vpn_session_begin() { return ++player().session_gen; }
uint64_t vpn_session_gen() { return player().session_gen; }
uint64_t vpn_generation() { return player().teardown_gen; }

int vpn_mount(void* window, char* msg, long long size, double x, double y, double w, double h) {
  PlayerState& p = player();
  if (!window) return answer(1, "no GtkWindow pointer", msg, size);
  Rect frame{x, y, w, h};
  // An overlay that is already there is moved and kept, and the window argument then matters only
  // in that it must not be null.
  if (p.overlay) {
    p.overlay->set_frame(frame);
    apply_picture_frame();
    return 0;
  }
  if (platform()) p.overlay = platform()->make_overlay(window, frame);
  if (!p.overlay) return answer(2, "window has no content area", msg, size);
  if (p.movie) p.overlay->show_movie(p.movie.get());
  apply_picture_frame();
  return 0;
}

int vpn_set_rect(double x, double y, double w, double h) {
  PlayerState& p = player();
  if (!p.overlay) return 1;
  p.overlay->set_frame({x, y, w, h});
  apply_picture_frame();
  return 0;
}

int vpn_set_hidden(bool hidden) {
  PlayerState& p = player();
  if (!p.overlay) return 1;
  p.overlay->set_hidden(hidden);
  return 0;
}

// The movie is taken off the overlay before the rebuild and put back after it. The caption is
// forgotten on the way, so a visible one has to be sent again with vpn_hint.
int vpn_reattach(char* msg, long long size, double x, double y, double w, double h) {
  PlayerState& p = player();
  if (!p.overlay) return answer(1, "nothing mounted", msg, size);
  if (!p.overlay->in_window()) return answer(2, "overlay has no superview", msg, size);
  // Counts the calls that get as far as trying a rebuild; the two refusals above are left out.
  ++p.attach_attempts;
  p.overlay->show_movie(nullptr);
  if (!p.overlay->rebuild({x, y, w, h})) return answer(2, "overlay has no superview", msg, size);
  p.caption.reset();
  p.caption_visible = false;
  if (p.movie) p.overlay->show_movie(p.movie.get());
  apply_picture_frame();
  return 0;
}

// Applies the picture frame again, for instance when the overlay had no size at the time of the
// zoom call. The result is 1 if the overlay is in a window.
int vpn_layer_settle() {
  PlayerState& p = player();
  if (!p.overlay) return 0;
  apply_picture_frame();
  return p.overlay->in_window() ? 1 : 0;
}

int vpn_layer_in_tree() { return player().overlay && player().overlay->in_window() ? 1 : 0; }

int vpn_layer_frames(Rect* overlay, Rect* host, int* agree) {
  PlayerState& p = player();
  if (!p.overlay) {
    if (agree) *agree = 0;
    return 1;
  }
  // The overlay widget is its own host: both frames are the one allocation.
  Rect f = p.overlay->frame();
  if (overlay) *overlay = f;
  if (host) *host = f;
  if (agree) *agree = 1;
  return 0;
}

int vpn_attach_attempts() { return player().attach_attempts; }

int vpn_zoom(uint64_t session_gen, char* msg, long long size, double level, double pan_x, double pan_y, double scale,
             double crop_x, double crop_y) {
  PlayerState& p = player();
  if (stale(session_gen)) return answer(9, "superseded", msg, size);
  if (!p.overlay) return answer(1, "no picture layer", msg, size);
  // Checked before anything is stored, so a refused call leaves the previous zoom in force.
  if (!std::isfinite(scale) || scale <= 0 || !std::isfinite(crop_x) || !std::isfinite(crop_y))
    return answer(5, "crop is not a rectangle", msg, size);
  // Level and pan are kept for the reports alone, so odd values are replaced instead of refused.
  // The picture is placed by scale and crop.
  p.zoom_level = std::isfinite(level) ? level : 1;
  p.pan_x = std::isfinite(pan_x) ? pan_x : 0;
  p.pan_y = std::isfinite(pan_y) ? pan_y : 0;
  p.picture_scale = scale;
  p.crop_x = crop_x;
  p.crop_y = crop_y;
  apply_picture_frame();
  return 0;
}

int vpn_zoom_state(double* level, double* pan_x, double* pan_y, double* scale) {
  const PlayerState& p = player();
  if (level) *level = p.zoom_level;
  if (pan_x) *pan_x = p.pan_x;
  if (pan_y) *pan_y = p.pan_y;
  if (scale) *scale = p.picture_scale;
  return p.overlay ? 0 : 1;
}

int vpn_hint(const char* text, bool visible, uint64_t session_gen, char* msg, long long size) {
  PlayerState& p = player();
  if (!p.overlay) return answer(1, "no picture layer", msg, size);
  // Only showing a caption needs the current session; hiding works from an old one too, so a
  // session that has ended can still take its caption down.
  if (visible && stale(session_gen)) return answer(9, "superseded", msg, size);
  if (!visible) {
    if (p.caption) p.overlay->set_caption(*p.caption, false);
    p.caption_visible = false;
    return 0;
  }
  p.caption = upper_case(text ? text : "");
  p.caption_visible = true;
  p.overlay->set_caption(*p.caption, true);
  return 0;
}

// The checks come first, so a wrong path leaves the current movie in place. If opening the file
// fails after that, no movie is left.
int vpn_load(const char* path, char* msg, long long size) {
  PlayerState& p = player();
  if (!p.overlay) return answer(1, "mount first", msg, size);
  if (!path || !*path) return answer(2, "empty path", msg, size);
  std::error_code ec;
  // The overload with an error code is used so that a path that cannot be examined gives an answer
  // and not an exception.
  if (!std::filesystem::exists(path, ec)) return answer(3, fmt::format("no such file: {}", path), msg, size);
  if (p.movie) {
    p.movie->pause();
    p.movie->set_muted(true);
    p.movie->set_volume(0);
  }
  // The overlay works with a plain pointer to the movie, so it has to let go before the next line
  // replaces the object.
  p.overlay->show_movie(nullptr);
  p.movie = platform() ? platform()->open_movie(path) : nullptr;
  if (!p.movie) return answer(3, fmt::format("no such file: {}", path), msg, size);
  // A new movie starts silent; vpn_set_video_audio can turn its sound on once it is loaded.
  p.movie->set_muted(true);
  p.movie->set_volume(0);
  p.overlay->show_movie(p.movie.get());
  return 0;
}

// vpn_start and vpn_hold go ahead only at status 1. Without a movie the answer is 0.
int vpn_is_ready() { return player().movie ? player().movie->status() : 0; }

int vpn_item_error(char* msg, long long size) {
  const PlayerState& p = player();
  if (p.movie) {
    if (auto e = p.movie->error()) return answer(1, *e, msg, size);
  }
  return answer(0, "", msg, size);
}

// Sets one host instant a short lead ahead and hands it to the sound lanes and the movie, so that
// they begin together however long the calls take. Movie and lanes have to be loaded before.
int vpn_start(uint64_t session_gen, double* lead_remaining, char* msg, long long size, double lead,
              double media_start, double loop_secs, double video_delay) {
  PlayerState& p = player();
  if (lead_remaining) *lead_remaining = 0;
  if (stale(session_gen)) return answer(9, "superseded", msg, size);
  if (!p.movie) return answer(1, "load first", msg, size);
  if (p.movie->status() != 1)
    return answer(2, p.movie->error().value_or("item not ready — await vpn_is_ready first"), msg, size);
  LaneState& l = p.lanes;
  if ((l.click || l.ref_window || l.clip_window) && !l.engine)
    return answer(4, "audio lanes were never loaded", msg, size);

  // Raising both generations before anything is scheduled cuts off wraps, restarts and hold seeks
  // left over from before.
  ++p.start_gen;
  p.loop_on = false;
  p.hold_on = false;
  p.hold_landed = 0;
  ++p.hold_gen;
  vpn_grain_kill();

  const double tps = vpn_host_ticks_per_sec();
  // The test is written so that NaN also falls back to 0.35 s.
  if (!(lead > 0.05 && lead < 5)) lead = 0.35;
  p.start_instant = after_ticks(vpn_host_now(), lead);
  p.media_start = media_start > 0 && media_start < INFINITY ? media_start : 0;
  p.video_delay = video_delay > 0 && video_delay < 3600 ? video_delay : 0;
  p.loop_secs = loop_secs > k_min_loop_secs && loop_secs < INFINITY ? loop_secs : 0;

  if (l.engine) {
    auto lane = [&](const std::optional<int>& id, const std::optional<PcmBuffer>& buf) {
      if (!id || !buf) return;
      // Stopped first, so that a second start replaces the loop that is playing.
      l.engine->stop_player(*id);
      l.engine->play_looping_at(*id, *buf, p.start_instant);
    };
    lane(l.click_player, l.click);
    lane(l.ref_player, l.ref_window);
    lane(l.clip_player, l.clip_window);
  }
  // The delay applies to the picture alone; the lanes begin at the start instant. With nanosecond
  // ticks, a delay of 0.04 s is 40,000,000 ticks.
  p.movie->play_at(p.media_start, p.start_instant + secs_to_ticks(p.video_delay, tps));
  if (p.loop_secs > k_min_loop_secs) {
    p.loop_on = true;
    schedule_loop_wrap(1, p.start_gen);
  }
  uint64_t now = vpn_host_now();
  // Measured after the work above: with a lead of 0.35 s and 0.02 s spent on scheduling, the
  // caller gets 0.33. If the start has already passed, the value stays 0.
  if (lead_remaining && now < p.start_instant) *lead_remaining = static_cast<double>(p.start_instant - now) / tps;
  return 0;
}

int vpn_seek(char* msg, long long size, double delta, double lead) {
  PlayerState& p = player();
  if (!p.movie || p.start_instant == 0) return answer(1, "start first", msg, size);
  if (!(lead > 0.05 && lead < 5)) lead = 0.25;
  // The target is where the shifted clock puts the picture one lead from now, and it starts at
  // that instant: the position a playing movie reports trails its clock by up to a few frames,
  // which a target taken from it would keep. A seek slower than its lead starts 0.08 s after it
  // lands, so a nudge moves the picture by its delta alone.
  uint64_t due = not_before_delay(after_ticks(vpn_host_now(), lead));
  // Moving the media start shifts the whole picture clock, so reports, re-locks and later wraps
  // follow the nudge. With media start 10, delta 0.1, no delay or loop, and the due instant 3.25 s
  // after the start, the target is 13.35.
  p.media_start += delta;
  // A large negative delta can put the clock before the movie's beginning; the seek then goes to
  // 0.
  double target = std::max(0.0, expected_movie_secs(due));
  p.movie->pause();
  p.movie->seek_exact(target, [target, due](bool finished) {
    PlayerState& q = player();
    // A seek reported as unfinished does not start the movie.
    if (!finished || !q.movie) return;
    play_on_clock(*q.movie, target, due, 0.08);
  });
  ++p.seek_count;
  return 0;
}

int vpn_relock_now(char* msg, long long size, double lead) {
  PlayerState& p = player();
  if (!p.movie || p.start_instant == 0) return answer(1, "no session", msg, size);
  if (!(lead > 0.02 && lead < 2)) lead = 0.15;
  // The movie time below is worked out for this same instant and not for now; otherwise the
  // picture would be behind by the lead. The media start and the seek count stay as they are.
  uint64_t host = not_before_delay(after_ticks(vpn_host_now(), lead));
  seek_and_restart(host, p.start_gen, expected_movie_secs(host));
  return 0;
}

int vpn_set_loop(bool enabled) {
  PlayerState& p = player();
  if (!p.movie) return 1;
  // The loop cannot be switched on without a usable length from vpn_start.
  bool on = enabled && p.loop_secs > k_min_loop_secs;
  bool was = p.loop_on;
  // Also decides whether expected_movie_secs folds the time into the loop, so the report's
  // residual changes its reference along with the switch.
  p.loop_on = on;
  if (on && !was) schedule_loop_wrap(loop_cycle_now(), p.start_gen);
  return 0;
}

// Stops the clock and the sound and parks the movie on one still. The lanes are dropped, so sound
// needs a new vpn_audio_load before the next vpn_start.
int vpn_hold(uint64_t session_gen, char* msg, long long size, double still_secs) {
  PlayerState& p = player();
  if (stale(session_gen)) return answer(9, "superseded", msg, size);
  if (!p.movie) return answer(1, "nothing loaded to hold", msg, size);
  if (p.movie->status() != 1) return answer(2, "item not ready — the still path is the renderer here", msg, size);
  if (!std::isfinite(still_secs) || still_secs < 0)
    return answer(3, "hold time is not a position in this clip", msg, size);
  ++p.start_gen;
  p.loop_on = false;
  // Makes vpn_seek and vpn_relock_now answer 1 until the next start, so they cannot set the held
  // movie going.
  p.start_instant = 0;
  teardown_lanes();
  p.movie->pause();
  p.movie->set_muted(true);
  p.movie->set_volume(0);
  // Numbers this hold, so that when two holds follow each other closely the seek of the first
  // cannot mark the second as landed.
  uint64_t gen = ++p.hold_gen;
  p.hold_on = true;
  p.hold_landed = 0;
  p.hold_secs = still_secs;
  p.movie->seek_exact(still_secs, [gen](bool finished) {
    PlayerState& q = player();
    if (gen != q.hold_gen || !q.hold_on) return;
    q.hold_landed = finished ? 1 : 0;
  });
  return 0;
}

int vpn_hold_state(int* hold_on, int* landed, double* requested, double* current) {
  const PlayerState& p = player();
  if (hold_on) *hold_on = p.hold_on ? 1 : 0;
  if (landed) *landed = p.hold_landed;
  if (requested) *requested = p.hold_secs;
  if (current) *current = p.movie ? p.movie->current_secs() : 0;
  return p.movie ? 0 : 1;
}

// The generations go up first, so callbacks that arrive later find themselves out of date.
// Counters of engines, grains and attach attempts are not reset.
int vpn_teardown() {
  PlayerState& p = player();
  ++p.teardown_gen;
  ++p.start_gen;
  p.loop_on = false;
  p.loop_secs = 0;
  p.video_delay = 0;
  if (p.movie) p.movie->pause();
  teardown_lanes();
  vpn_grain_kill();
  // The overlay lets go of the movie and is dropped before the movie itself, because it was given
  // a plain pointer to it.
  if (p.overlay) p.overlay->show_movie(nullptr);
  p.overlay.reset();
  p.caption.reset();
  p.caption_visible = false;
  p.movie.reset();
  // Scale 1 with a zero crop fills the overlay, which is how the next mount begins.
  p.picture_scale = 1;
  p.crop_x = p.crop_y = 0;
  p.zoom_level = 1;
  p.pan_x = p.pan_y = 0;
  p.start_instant = 0;
  p.media_start = 0;
  p.seek_count = 0;
  p.hold_on = false;
  p.hold_landed = 0;
  p.hold_secs = 0;
  ++p.hold_gen;
  return 0;
}

int vpn_report(double* current, double* since_start, double* residual, int* seek_count, int* mounted) {
  const PlayerState& p = player();
  // Read once, so the time since the start and the residual refer to the same instant.
  uint64_t now = vpn_host_now();
  double cur = p.movie ? p.movie->current_secs() : 0;
  if (current) *current = cur;
  if (since_start) *since_start = elapsed_secs(now);
  // Negative when the picture trails the clock: a movie at 12.96 s that should be at 13.00 s gives
  // -0.04.
  if (residual) *residual = cur - expected_movie_secs(now);
  if (seek_count) *seek_count = p.seek_count;
  if (mounted) *mounted = p.overlay ? 1 : 0;
  return 0;
}

int vpn_loop_state(double* loop_secs, double* video_delay, double* media_start, int* loop_on) {
  const PlayerState& p = player();
  if (loop_secs) *loop_secs = p.loop_secs;
  if (video_delay) *video_delay = p.video_delay;
  if (media_start) *media_start = p.media_start;
  if (loop_on) *loop_on = p.loop_on ? 1 : 0;
  return 0;
}

int vpn_geometry_probe(void* window, char* text, long long size) {
  if (!text || size <= 0) return 1;
  const PlayerState& p = player();
  // Each piece added below ends in a comma, and the closing "probe" entry has none, so the JSON
  // stays valid whichever pieces are left out.
  std::string j = "{";
  // Empty without a window, without a platform, or when the platform has nothing to tell; the
  // frame is then written as null and the scale comes from the overlay, or is 1.
  std::optional<WindowProbe> w = window && platform() ? platform()->probe_window(window) : std::nullopt;
  if (window) {
    // The style mask has no meaning here; its keys keep their place.
    j += fmt::format("\"windowFrame\":{},\"backingScale\":{:.3f},\"styleMask\":0,\"fullSizeContentView\":false,",
                     w ? rect_json(w->frame) : "null",
                     w ? w->backing_scale : (p.overlay ? p.overlay->backing_scale() : 1.0));
  }
  if (w && w->content_frame) {
    const Rect& c = *w->content_frame;
    std::string subviews;
    for (const ViewProbe& v : w->subviews)
      subviews += fmt::format("{}{{\"class\":\"{}\",\"frame\":{},\"flipped\":false}}", subviews.empty() ? "" : ",",
                              v.class_name, rect_json(v.frame));
    j += fmt::format(
        "\"contentBounds\":{},\"contentFrame\":{},\"contentFlipped\":false,\"contentClass\":\"{}\","
        "\"subviews\":[{}],",
        rect_json({0, 0, c.w, c.h}), rect_json(c), w->content_class, subviews);
  }
  if (p.overlay) {
    Rect f = p.overlay->frame(), pic = p.overlay->picture_frame();
    bool in = p.overlay->in_window();
    j += fmt::format(
        "\"overlayFrame\":{},\"overlayBounds\":{},\"overlayFlipped\":false,\"overlaySuperviewIsContent\":{},"
        "\"overlayWantsLayer\":true,\"viewLayerIsHost\":true,\"pictureSuperlayerIsHost\":true,\"layerInTree\":{},"
        "\"zoom\":{{\"level\":{:.3f},\"panX\":{},\"panY\":{},\"scale\":{:.4f}}},"
        "\"hostFrame\":{},\"hostSuperlayer\":\"{}\",\"layerFrame\":{},\"layerSuperlayer\":\"host\",",
        rect_json(f), rect_json({0, 0, f.w, f.h}), flag(in), flag(in), p.zoom_level, p.pan_x, p.pan_y,
        p.picture_scale, rect_json(f), in ? "GtkOverlay" : "(none)", rect_json(pic));
  } else {
    j += "\"overlayFrame\":null,";
  }
  j += "\"probe\":\"vpn\"}";
  return write_probe(j, text, size);
}

int vpn_clip_probe(char* text, long long size) {
  if (!text || size <= 0) return 1;
  const PlayerState& p = player();
  bool has = p.overlay != nullptr;
  Rect f = has ? p.overlay->frame() : Rect{};
  Rect pic = has ? p.overlay->picture_frame() : Rect{};
  // Half a point of tolerance keeps rounding from counting: in an overlay 800 wide, a picture at 0
  // may be 800.4 wide, while at scale 2 its 1600 exceed it. Without an overlay both rectangles are
  // default ones.
  bool exceeds = pic.x < -0.5 || pic.y < -0.5 || pic.x + pic.w > f.w + 0.5 || pic.y + pic.h > f.h + 0.5;
  std::string j = fmt::format(
      "{{\"hosted\":{0},\"masks\":{0},\"viewClips\":{0},\"parented\":{0},\"clipped\":{0},\"exceeds\":{1},"
      "\"hostBounds\":{2},\"pictureFrame\":{3},\"viewBounds\":[{4:.2f},{5:.2f}],\"zoom\":{6:.4f}}}",
      flag(has), flag(exceeds), rect_json({0, 0, f.w, f.h}), rect_json(pic), f.w, f.h, p.picture_scale);
  return write_probe(j, text, size);
}
