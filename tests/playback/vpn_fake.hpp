/*
 * Lets a test steer and inspect a player that owns its movie, overlay and audio engine.
 * FakePlatform keeps a shared log for each object it makes, and the object reads and writes that
 * same log, so a test can set what the player will see and check what it did, even after the
 * object is destroyed. Nothing happens by itself: the test moves the clock, then runs the due
 * timers, and completes each seek by hand.
 */
#pragma once
// A fake player platform: a settable clock, a recording movie, overlay and audio engines, and a
// timer list the test runs by hand.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "playback/vpn.hpp"

namespace tobrel::vpn::fake {

struct MovieLog {
  int status = 1;
  std::optional<std::string> error;
  bool muted = false;
  double volume = 1, rate = 0, current = 0;
  struct PlayAt {
    double movie_secs;
    uint64_t host;
  };
  std::vector<PlayAt> plays;
  std::vector<double> seeks;
  // Grows with seeks but shrinks as seeks are finished, so seeks keeps the full history while this
  // holds only those still open.
  std::vector<std::function<void(bool)>> pending_seeks;
  int pauses = 0;
  bool alive = true;
  // Completes the oldest pending seek.
  void finish_seek(bool finished = true) {
    // At least one seek must be pending, since front() on an empty vector is undefined. The
    // callback leaves the list before it runs because it may start another seek, which appends to
    // this same vector.
    auto done = std::move(pending_seeks.front());
    pending_seeks.erase(pending_seeks.begin());
    done(finished);
  }
};

class FakeMovie final : public Movie {
 public:
  explicit FakeMovie(std::shared_ptr<MovieLog> log) : log_(std::move(log)) {}
  ~FakeMovie() override { log_->alive = false; }
  int status() const override { return log_->status; }
  std::optional<std::string> error() const override { return log_->error; }
  void set_muted(bool m) override { log_->muted = m; }
  bool muted() const override { return log_->muted; }
  void set_volume(double v) override { log_->volume = v; }
  double volume() const override { return log_->volume; }
  double rate() const override { return log_->rate; }
  void pause() override {
    log_->rate = 0;
    ++log_->pauses;
  }
  // The rate becomes 1 at once, even when h lies in the future, and current does not move; a test
  // sets current itself.
  void play_at(double m, uint64_t h) override {
    log_->rate = 1;
    log_->plays.push_back({m, h});
  }
  double current_secs() const override { return log_->current; }
  // Never calls done, so the test decides when the seek lands and whether it finished.
  void seek_exact(double m, std::function<void(bool)> done) override {
    log_->seeks.push_back(m);
    log_->pending_seeks.push_back(std::move(done));
  }

 private:
  std::shared_ptr<MovieLog> log_;
};

struct OverlayLog {
  Rect frame, picture;
  bool hidden = false, in_window = true;
  // Not owned and never dereferenced here; it is just the last pointer passed to show_movie.
  Movie* movie = nullptr;
  std::string caption;
  bool caption_visible = false;
  int rebuilds = 0;
  bool alive = true;
};

class FakeOverlay final : public Overlay {
 public:
  FakeOverlay(std::shared_ptr<OverlayLog> log, const Rect& f) : log_(std::move(log)) { log_->frame = f; }
  ~FakeOverlay() override { log_->alive = false; }
  void set_frame(const Rect& f) override { log_->frame = f; }
  Rect frame() const override { return log_->frame; }
  void set_hidden(bool h) override { log_->hidden = h; }
  void set_picture_frame(const Rect& f) override { log_->picture = f; }
  Rect picture_frame() const override { return log_->picture; }
  void show_movie(Movie* m) override { log_->movie = m; }
  void set_caption(const std::string& t, bool v) override {
    log_->caption = t;
    log_->caption_visible = v;
  }
  double backing_scale() const override { return 1; }
  bool in_window() const override { return log_->in_window; }
  // Out of a window it refuses before changing anything. On success the caption is lost, so the
  // caller has to set it again, while the picture frame, movie and hidden flag stay.
  bool rebuild(const Rect& f) override {
    if (!log_->in_window) return false;
    ++log_->rebuilds;
    log_->frame = f;
    log_->caption.clear();
    log_->caption_visible = false;
    return true;
  }

 private:
  std::shared_ptr<OverlayLog> log_;
};

struct EngineLog {
  struct Player {
    PcmBuffer format;
    bool own_mixer = false;
    double volume = 1, pan = 0;
    bool playing = false;
    // Host ticks of the last scheduled start; stopping the player does not clear them.
    std::optional<uint64_t> loop_at, once_at;
    std::optional<PcmBuffer> buffer;
    // The fake only stores this; a test calls it to act out the end of the buffer.
    std::function<void()> done;
    TapBody tap;
  };
  std::vector<Player> players;
  double output_rate = 48000;
  std::optional<std::string> start_error;  // set: start fails with this text
  bool running = false, stopped = false;
};

class FakeEngine final : public AudioEngine {
 public:
  explicit FakeEngine(std::shared_ptr<EngineLog> log) : log_(std::move(log)) {}
  double output_rate() const override { return log_->output_rate; }
  int add_player(const PcmBuffer& format, bool own_mixer) override {
    log_->players.push_back({format, own_mixer});
    // The handle is the index in players, 0 for the first. Players are never removed, so a handle
    // stays valid, but the other methods do not check its range.
    return static_cast<int>(log_->players.size()) - 1;
  }
  void set_volume(int p, double v) override { log_->players[p].volume = v; }
  double volume(int p) const override { return log_->players[p].volume; }
  void set_pan(int p, double v) override { log_->players[p].pan = v; }
  void install_tap(int p, TapBody body) override { log_->players[p].tap = std::move(body); }
  void remove_tap(int p) override { log_->players[p].tap = nullptr; }
  Result<void> start() override {
    if (log_->start_error) return fail(*log_->start_error);
    log_->running = true;
    return {};
  }
  bool running() const override { return log_->running; }
  void play_looping_at(int p, const PcmBuffer& b, uint64_t host) override {
    log_->players[p].loop_at = host;
    log_->players[p].buffer = b;
    log_->players[p].playing = true;
  }
  void play_once_at(int p, const PcmBuffer& b, uint64_t host) override {
    log_->players[p].once_at = host;
    log_->players[p].buffer = b;
    log_->players[p].playing = true;
  }
  void play_once(int p, const PcmBuffer& b, std::function<void()> done) override {
    log_->players[p].buffer = b;
    log_->players[p].done = std::move(done);
    log_->players[p].playing = true;
  }
  void stop_player(int p) override { log_->players[p].playing = false; }
  bool playing(int p) const override { return log_->players[p].playing; }
  // Leaves each player's playing flag as it was.
  void stop() override {
    log_->running = false;
    log_->stopped = true;
  }

 private:
  std::shared_ptr<EngineLog> log_;
};

class FakePlatform final : public Platform {
 public:
  uint64_t now = 1'000'000'000'000;  // 1000 s
  double tps = 1e9;
  // Each log has its own heap allocation, so a reference to one survives growth of the vector.
  std::vector<std::shared_ptr<MovieLog>> movies;
  std::vector<std::shared_ptr<OverlayLog>> overlays;
  std::vector<std::shared_ptr<EngineLog>> engines;
  struct Timer {
    uint64_t due;
    std::function<void()> fn;
  };
  std::vector<Timer> timers;
  // Copied into each engine as it is made and not cleared afterwards, so later engines fail too
  // until the test resets it.
  std::optional<std::string> next_engine_start_error;

  uint64_t host_now() override { return now; }
  double host_ticks_per_sec() override { return tps; }
  std::unique_ptr<Overlay> make_overlay(void*, const Rect& f) override {
    overlays.push_back(std::make_shared<OverlayLog>());
    return std::make_unique<FakeOverlay>(overlays.back(), f);
  }
  std::vector<std::string> opened;  // the paths handed to open_movie
  std::unique_ptr<Movie> open_movie(const std::string& path) override {
    opened.push_back(path);
    movies.push_back(std::make_shared<MovieLog>());
    return std::make_unique<FakeMovie>(movies.back());
  }
  std::unique_ptr<AudioEngine> make_audio_engine() override {
    engines.push_back(std::make_shared<EngineLog>());
    engines.back()->start_error = next_engine_start_error;
    return std::make_unique<FakeEngine>(engines.back());
  }
  std::optional<WindowProbe> window_probe;
  std::optional<WindowProbe> probe_window(void*) override { return window_probe; }
  void after(double secs, std::function<void()> fn) override {
    // The due time is fixed now, rounded to the nearest tick: at 1e9 ticks per second, 4.25 s adds
    // 4,250,000,000. Changing tps later does not move it.
    timers.push_back({now + static_cast<uint64_t>(std::llround(secs * tps)), std::move(fn)});
  }

  void advance_secs(double secs) { now += static_cast<uint64_t>(std::llround(secs * tps)); }
  // Runs, in order, the timers due by now (including ones they add).
  int run_due() {
    int ran = 0;
    // Each pass runs the first due timer in list order, not the earliest due: with now at 6,
    // timers added as due 5 then due 3 run in that order. The scan then restarts from the front,
    // since the callback may have changed the list. It ends when a full scan finds nothing due.
    for (bool any = true; any;) {
      any = false;
      for (size_t i = 0; i < timers.size(); ++i) {
        if (timers[i].due > now) continue;
        // Taken out and erased before the call, because fn may add timers and so reallocate the
        // vector that held it.
        auto fn = std::move(timers[i].fn);
        timers.erase(timers.begin() + static_cast<long>(i));
        fn();
        ++ran;
        any = true;
        break;
      }
    }
    return ran;
  }
};

}  // namespace tobrel::vpn::fake
