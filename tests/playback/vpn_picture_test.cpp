// The single player's picture and clock logic against the fake platform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/test_support.hpp"
#include "playback/vpn_fake.hpp"

namespace tobrel::vpn {
namespace {

using fake::FakePlatform;

void* const k_window = reinterpret_cast<void*>(0x1);

class VpnPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    install_platform(&fp);
    vpn_teardown();
    fp.timers.clear();
  }
  void TearDown() override {
    vpn_teardown();
    install_platform(nullptr);
  }
  // Mounted at 1000 x 500 with a ready movie.
  fake::MovieLog& loaded() {
    EXPECT_EQ(vpn_mount(k_window, msg, sizeof msg, 0, 0, 1000, 500), 0);
    EXPECT_EQ(vpn_load(movie_path.c_str(), msg, sizeof msg), 0) << msg;
    return *fp.movies.back();
  }
  uint64_t ticks(double s) const { return static_cast<uint64_t>(std::llround(s * fp.tps)); }

  FakePlatform fp;
  char msg[512] = {};
  std::string movie_path = (test::source_dir() / "CMakeLists.txt").string();
};

TEST_F(VpnPicture, StartClampsLeadDelayLoopAndMediaStart) {
  struct Row {
    double lead, media_start, loop, delay;
    double want_lead, want_media, want_loop, want_delay;
  };
  const double nan = std::nan("");
  const Row rows[] = {
      {0.05, 2, 4, 0.5, 0.35, 2, 4, 0.5},   // lead bounds are excluded
      {5, 2, 4, 0.5, 0.35, 2, 4, 0.5},      //
      {0.2, 2, 4, 0.5, 0.2, 2, 4, 0.5},     //
      {0.35, 2, 0.05, 3600, 0.35, 2, 0, 0}, // no loop at 0.05; delay of an hour or more is 0
      {0.35, -3, 4, -1, 0.35, 0, 4, 0},     //
      {0.35, INFINITY, INFINITY, nan, 0.35, 0, 0, 0},
  };
  for (const Row& r : rows) {
    fake::MovieLog& m = loaded();
    const uint64_t t_now = fp.now;
    double remaining = -1;
    ASSERT_EQ(vpn_start(0, &remaining, msg, sizeof msg, r.lead, r.media_start, r.loop, r.delay), 0) << msg;
    double loop_secs, delay, media;
    int loop_on;
    vpn_loop_state(&loop_secs, &delay, &media, &loop_on);
    EXPECT_DOUBLE_EQ(remaining, r.want_lead) << r.lead;
    EXPECT_DOUBLE_EQ(loop_secs, r.want_loop);
    EXPECT_DOUBLE_EQ(delay, r.want_delay);
    EXPECT_DOUBLE_EQ(media, r.want_media);
    EXPECT_EQ(loop_on, r.want_loop > 0);
    ASSERT_EQ(m.plays.size(), 1u);
    EXPECT_EQ(m.plays[0].host, t_now + ticks(r.want_lead) + ticks(r.want_delay));
    EXPECT_DOUBLE_EQ(m.plays[0].movie_secs, r.want_media);
    vpn_teardown();
  }
}

TEST_F(VpnPicture, StartRefusesBeforeReadyAndChangesNothing) {
  EXPECT_EQ(vpn_start(0, nullptr, msg, sizeof msg, 0.35, 0, 0, 0), 1);
  EXPECT_STREQ(msg, "load first");
  fake::MovieLog& m = loaded();
  m.status = 0;
  double remaining = 7;
  EXPECT_EQ(vpn_start(0, &remaining, msg, sizeof msg, 0.35, 3, 4, 0.5), 2);
  EXPECT_STREQ(msg, "item not ready — await vpn_is_ready first");
  EXPECT_EQ(remaining, 0);
  double loop_secs, media;
  vpn_loop_state(&loop_secs, nullptr, &media, nullptr);
  EXPECT_EQ(loop_secs, 0);
  EXPECT_EQ(media, 0);
  EXPECT_TRUE(m.plays.empty());
  m.status = -1;
  m.error = "The file is not a movie";
  EXPECT_EQ(vpn_start(0, nullptr, msg, sizeof msg, 0.35, 3, 4, 0.5), 2);
  EXPECT_STREQ(msg, "The file is not a movie");
  EXPECT_EQ(vpn_is_ready(), -1);
  EXPECT_EQ(vpn_item_error(msg, sizeof msg), 1);
}

TEST_F(VpnPicture, SessionGenerationsSupersedeOlderCalls) {
  loaded();
  uint64_t old_gen = vpn_session_begin();
  uint64_t gen = vpn_session_begin();
  EXPECT_EQ(gen, old_gen + 1);
  EXPECT_EQ(vpn_start(old_gen, nullptr, msg, sizeof msg, 0.35, 0, 0, 0), 9);
  EXPECT_STREQ(msg, "superseded");
  EXPECT_EQ(vpn_hold(old_gen, msg, sizeof msg, 1), 9);
  EXPECT_EQ(vpn_zoom(old_gen, msg, sizeof msg, 2, 0, 0, 2, 0, 0), 9);
  // A stale caption cannot be shown, but hiding is never refused.
  EXPECT_EQ(vpn_hint("late", true, old_gen, msg, sizeof msg), 9);
  EXPECT_EQ(vpn_hint("hello", true, gen, msg, sizeof msg), 0);
  EXPECT_EQ(fp.overlays.back()->caption, "HELLO");
  EXPECT_TRUE(fp.overlays.back()->caption_visible);
  EXPECT_EQ(vpn_hint(nullptr, false, old_gen, msg, sizeof msg), 0);
  EXPECT_FALSE(fp.overlays.back()->caption_visible);
  EXPECT_EQ(vpn_start(gen, nullptr, msg, sizeof msg, 0.35, 0, 0, 0), 0);
  EXPECT_EQ(vpn_start(0, nullptr, msg, sizeof msg, 0.35, 0, 0, 0), 0);
}

TEST_F(VpnPicture, ResidualWithDelayClampsElapsedBeforeThePictureMoves) {
  fake::MovieLog& m = loaded();
  ASSERT_EQ(vpn_start(0, nullptr, msg, sizeof msg, 0.35, 10, 0, 2), 0);
  fp.advance_secs(0.35 + 1);
  m.current = 10.25;
  double current, since, residual;
  int seeks, mounted;
  vpn_report(&current, &since, &residual, &seeks, &mounted);
  EXPECT_NEAR(since, 1, 1e-9);
  EXPECT_NEAR(residual, 0.25, 1e-9);
  EXPECT_EQ(mounted, 1);
  fp.advance_secs(2);  // 3 s after the start instant: one second of picture
  m.current = 11;
  vpn_report(nullptr, nullptr, &residual, nullptr, nullptr);
  EXPECT_NEAR(residual, 0, 1e-9);
}

TEST_F(VpnPicture, RelockInsideTheLeadRestartsAtMediaStart) {
  fake::MovieLog& m = loaded();
  ASSERT_EQ(vpn_start(0, nullptr, msg, sizeof msg, 0.35, 3, 0, 0), 0);
  fp.advance_secs(0.1);
  ASSERT_EQ(vpn_relock_now(msg, sizeof msg, 0.15), 0);
  ASSERT_EQ(m.seeks.size(), 1u);
  EXPECT_DOUBLE_EQ(m.seeks[0], 3);
  EXPECT_EQ(m.rate, 0);
  const uint64_t h = fp.now + ticks(0.15);
  m.finish_seek(false);  // the restart runs even when the seek did not finish
  ASSERT_EQ(m.plays.size(), 2u);
  EXPECT_DOUBLE_EQ(m.plays[1].movie_secs, 3);
  EXPECT_EQ(m.plays[1].host, h);
  // A restart that completes after a new start belongs to the old one.
  vpn_relock_now(msg, sizeof msg, 5);
  vpn_start(0, nullptr, msg, sizeof msg, 0.35, 3, 0, 0);
  m.finish_seek();
  EXPECT_EQ(m.plays.size(), 3u);
}

TEST_F(VpnPicture, ARestartDuringTheVideoDelayWaitsForItsEnd) {
  fake::MovieLog& m = loaded();
  ASSERT_EQ(vpn_start(0, nullptr, msg, sizeof msg, 0.35, 2, 12, 5), 0);
  const uint64_t begins = fp.now + ticks(0.35 + 5);
  fp.advance_secs(0.35 + 3.8);  // a relock 1.2 s before the picture's first frame
  ASSERT_EQ(vpn_relock_now(msg, sizeof msg, 0.15), 0);
  EXPECT_DOUBLE_EQ(m.seeks.back(), 2);
  m.finish_seek();
  EXPECT_EQ(m.plays.back().host, begins);
  EXPECT_DOUBLE_EQ(m.plays.back().movie_secs, 2);
  ASSERT_EQ(vpn_seek(msg, sizeof msg, 1, 0.25), 0);  // a nudge waits as well, one second on
  EXPECT_DOUBLE_EQ(m.seeks.back(), 3);
  m.finish_seek();
  EXPECT_EQ(m.plays.back().host, begins);
}

TEST_F(VpnPicture, RelockAfterTheLeadFollowsTheClockAndTheLoop) {
  fake::MovieLog& m = loaded();
  ASSERT_EQ(vpn_start(0, nullptr, msg, sizeof msg, 0.35, 2, 4, 0.5), 0);
  fp.advance_secs(0.35 + 0.5 + 5.0);  // five seconds of picture: one second into the second cycle
  ASSERT_EQ(vpn_relock_now(msg, sizeof msg, 0.1), 0);
  EXPECT_NEAR(m.seeks.back(), 2 + 1.1, 1e-9);
  m.finish_seek();
  // A seek that lands after its instant restarts 0.05 s from then, that much further on, so the
  // picture stays on the clock.
  fp.advance_secs(0.2);
  vpn_relock_now(msg, sizeof msg, 0.03);
  const double planned = m.seeks.back();
  fp.advance_secs(0.2);
  m.finish_seek();
  EXPECT_EQ(m.plays.back().host, fp.now + ticks(0.05));
  EXPECT_NEAR(m.plays.back().movie_secs, planned + 0.2 - 0.03 + 0.05, 1e-9);
  EXPECT_EQ(vpn_relock_now(msg, 0, 0.1), 0);
  vpn_teardown();
  EXPECT_EQ(vpn_relock_now(msg, sizeof msg, 0.1), 1);
  EXPECT_STREQ(msg, "no session");
}

TEST_F(VpnPicture, SeekBelowZeroSeeksToZeroAndShiftsMediaStartByTheWholeDelta) {
  EXPECT_EQ(vpn_seek(msg, sizeof msg, 1, 0.25), 1);
  EXPECT_STREQ(msg, "start first");
  fake::MovieLog& m = loaded();
  ASSERT_EQ(vpn_start(0, nullptr, msg, sizeof msg, 0.35, 1, 0, 0), 0);
  fp.advance_secs(0.35 + 2);  // the clock puts the picture at 3 s
  m.current = 2.9;            // where the movie says it is: behind its clock
  ASSERT_EQ(vpn_seek(msg, sizeof msg, -5, 0.05), 0);  // lead 0.05 is out of range: 0.25
  EXPECT_DOUBLE_EQ(m.seeks.back(), 0);
  double media;
  vpn_loop_state(nullptr, nullptr, &media, nullptr);
  EXPECT_DOUBLE_EQ(media, -4);
  m.finish_seek(false);  // an unfinished seek leaves the picture paused
  EXPECT_EQ(m.plays.size(), 1u);
  // The picture starts one lead after the call where the shifted clock has it then, whatever the
  // movie reported, so a nudge moves it by the delta alone; a seek that outlasts its lead starts
  // 0.08 s after it lands, as far into the movie.
  uint64_t called = fp.now;
  ASSERT_EQ(vpn_seek(msg, sizeof msg, 7, 0.5), 0);  // media start 3, 2.5 s in: the picture at 5.5 s
  EXPECT_NEAR(m.seeks.back(), 5.5, 1e-9);
  fp.advance_secs(0.1);
  m.finish_seek(true);
  EXPECT_EQ(m.plays.back().host, called + ticks(0.5));
  EXPECT_NEAR(m.plays.back().movie_secs, 5.5, 1e-9);
  ASSERT_EQ(vpn_seek(msg, sizeof msg, 1, 0.3), 0);  // media start 4, 2.1 + 0.3 s in: 6.4 s
  EXPECT_NEAR(m.seeks.back(), 6.4, 1e-9);
  fp.advance_secs(0.25);
  m.finish_seek(true);
  EXPECT_EQ(m.plays.back().host, fp.now + ticks(0.08));
  EXPECT_NEAR(m.plays.back().movie_secs, 6.4 + 0.03, 1e-9);
  int seeks;
  vpn_report(nullptr, nullptr, nullptr, &seeks, nullptr);
  EXPECT_EQ(seeks, 3);
}

TEST_F(VpnPicture, HoldTakesNonNegativeTimesAndRecordsOnlyItsOwnLanding) {
  EXPECT_EQ(vpn_hold(0, msg, sizeof msg, 1), 1);
  EXPECT_STREQ(msg, "nothing loaded to hold");
  fake::MovieLog& m = loaded();
  for (double bad : {-0.001, static_cast<double>(INFINITY), std::nan("")}) {
    EXPECT_EQ(vpn_hold(0, msg, sizeof msg, bad), 3) << bad;
    EXPECT_STREQ(msg, "hold time is not a position in this clip");
  }
  EXPECT_TRUE(m.seeks.empty());
  m.status = 0;
  EXPECT_EQ(vpn_hold(0, msg, sizeof msg, 1), 2);
  m.status = 1;
  ASSERT_EQ(vpn_start(0, nullptr, msg, sizeof msg, 0.35, 0, 4, 0), 0);
  m.muted = false;
  ASSERT_EQ(vpn_hold(0, msg, sizeof msg, -0.0), 0);
  EXPECT_TRUE(m.muted);
  ASSERT_EQ(vpn_hold(0, msg, sizeof msg, 2.5), 0);
  m.finish_seek(true);  // the first hold's seek lands after the second hold began
  int on, landed;
  double requested;
  vpn_hold_state(&on, &landed, &requested, nullptr);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(landed, 0);
  EXPECT_EQ(requested, 2.5);
  m.finish_seek(true);
  vpn_hold_state(&on, &landed, nullptr, nullptr);
  EXPECT_EQ(landed, 1);
  int loop_on;
  double since;
  vpn_loop_state(nullptr, nullptr, nullptr, &loop_on);
  vpn_report(nullptr, &since, nullptr, nullptr, nullptr);
  EXPECT_EQ(loop_on, 0);
  EXPECT_EQ(since, 0);
}

TEST_F(VpnPicture, LoopWrapFiresAtTheBoundaryPlusTheDelayAndChains) {
  fake::MovieLog& m = loaded();
  ASSERT_EQ(vpn_start(0, nullptr, msg, sizeof msg, 0.35, 2, 4, 0.5), 0);
  const uint64_t t0 = fp.now + ticks(0.35);
  ASSERT_EQ(fp.timers.size(), 1u);
  EXPECT_EQ(fp.timers[0].due, t0 + ticks(4 + 0.5 - 0.25));
  fp.now = fp.timers[0].due;
  fp.run_due();
  ASSERT_EQ(m.seeks.size(), 1u);
  EXPECT_DOUBLE_EQ(m.seeks[0], 2);
  m.finish_seek();
  EXPECT_EQ(m.plays.back().host, t0 + ticks(4.5));
  ASSERT_EQ(fp.timers.size(), 1u);
  EXPECT_EQ(fp.timers[0].due, t0 + ticks(8.5 - 0.25));

  // Turning the loop on again keeps the one chain; off then on starts a new one.
  vpn_set_loop(true);
  EXPECT_EQ(fp.timers.size(), 1u);
  vpn_set_loop(false);
  vpn_set_loop(true);
  EXPECT_EQ(fp.timers.size(), 2u);
  // A stale tick of the old chain does nothing once a new start bumped the generation.
  vpn_start(0, nullptr, msg, sizeof msg, 0.35, 2, 0, 0);
  fp.timers.erase(fp.timers.end() - 1);
  fp.now = fp.timers[0].due;
  size_t seeks = m.seeks.size();
  fp.run_due();
  EXPECT_EQ(m.seeks.size(), seeks);
  EXPECT_TRUE(fp.timers.empty());
  EXPECT_EQ(vpn_set_loop(true), 0);  // no loop length: nothing scheduled
  EXPECT_TRUE(fp.timers.empty());
}

TEST_F(VpnPicture, LateWrapCatchesUpToTheCurrentCycle) {
  loaded();
  ASSERT_EQ(vpn_start(0, nullptr, msg, sizeof msg, 0.35, 0, 4, 0), 0);
  const uint64_t t0 = fp.now + ticks(0.35);
  fp.now = t0 + ticks(9);  // the main loop was busy through two boundaries
  fp.run_due();
  ASSERT_EQ(fp.timers.size(), 1u);
  EXPECT_EQ(fp.timers[0].due, t0 + ticks(12 - 0.25));
}

TEST_F(VpnPicture, MountZoomAndTeardown) {
  EXPECT_EQ(vpn_mount(nullptr, msg, sizeof msg, 0, 0, 100, 100), 1);
  EXPECT_STREQ(msg, "no GtkWindow pointer");
  EXPECT_EQ(vpn_zoom(0, msg, sizeof msg, 1, 0, 0, 1, 0, 0), 1);
  EXPECT_STREQ(msg, "no picture layer");
  EXPECT_EQ(vpn_load(movie_path.c_str(), msg, sizeof msg), 1);
  EXPECT_STREQ(msg, "mount first");
  ASSERT_EQ(vpn_mount(k_window, msg, sizeof msg, 10, 20, 400, 200), 0);
  EXPECT_EQ(vpn_load("", msg, sizeof msg), 2);
  EXPECT_EQ(vpn_load("/no/such/movie.mov", msg, sizeof msg), 3);
  EXPECT_STREQ(msg, "no such file: /no/such/movie.mov");
  auto& ov = *fp.overlays.back();
  EXPECT_EQ(ov.picture.w, 400);
  for (double bad : {0.0, -1.0, std::nan("")}) EXPECT_EQ(vpn_zoom(0, msg, sizeof msg, 2, 0, 0, bad, 0, 0), 5);
  EXPECT_STREQ(msg, "crop is not a rectangle");
  EXPECT_EQ(vpn_zoom(0, msg, sizeof msg, 1, 0, 0, 2, 0, INFINITY), 5);
  ASSERT_EQ(vpn_zoom(0, msg, sizeof msg, std::nan(""), std::nan(""), 0.5, 2, -0.5, -0.25), 0);
  EXPECT_EQ(ov.picture.x, -200);
  EXPECT_EQ(ov.picture.y, -50);
  EXPECT_EQ(ov.picture.w, 800);
  EXPECT_EQ(ov.picture.h, 400);
  double level, pan_x, pan_y, scale;
  vpn_zoom_state(&level, &pan_x, &pan_y, &scale);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(pan_x, 0);
  EXPECT_EQ(pan_y, 0.5);
  EXPECT_EQ(scale, 2);
  // A move keeps the crop.
  vpn_set_rect(0, 0, 200, 100);
  EXPECT_EQ(ov.picture.w, 400);
  EXPECT_EQ(ov.picture.x, -100);
  char probe[512];
  ASSERT_EQ(vpn_clip_probe(probe, sizeof probe), 0);
  EXPECT_NE(std::strstr(probe, "\"exceeds\":true"), nullptr) << probe;
  EXPECT_NE(std::strstr(probe, "\"zoom\":2.0000"), nullptr) << probe;

  ov.in_window = false;
  EXPECT_EQ(vpn_reattach(msg, sizeof msg, 0, 0, 100, 100), 2);
  EXPECT_STREQ(msg, "overlay has no superview");
  ov.in_window = true;
  int attempts = vpn_attach_attempts();
  EXPECT_EQ(vpn_reattach(msg, sizeof msg, 0, 0, 100, 100), 0);
  EXPECT_EQ(vpn_attach_attempts(), attempts + 1);

  uint64_t gen = vpn_generation(), session = vpn_session_gen();
  EXPECT_EQ(vpn_teardown(), 0);
  EXPECT_EQ(vpn_teardown(), 0);
  EXPECT_EQ(vpn_generation(), gen + 2);
  EXPECT_EQ(vpn_session_gen(), session);
  EXPECT_FALSE(ov.alive);
  EXPECT_EQ(vpn_zoom_state(&level, nullptr, nullptr, &scale), 1);
  EXPECT_EQ(scale, 1);
  EXPECT_EQ(vpn_reattach(msg, sizeof msg, 0, 0, 100, 100), 1);
  EXPECT_STREQ(msg, "nothing mounted");
}

TEST_F(VpnPicture, ProbesAndMessagesRespectTheBufferSize) {
  char one[1] = {'x'};
  EXPECT_EQ(vpn_geometry_probe(nullptr, one, 1), 0);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(vpn_geometry_probe(nullptr, one, 0), 1);
  EXPECT_EQ(vpn_clip_probe(nullptr, 10), 1);
  char probe[64];
  vpn_geometry_probe(nullptr, probe, sizeof probe);
  EXPECT_STREQ(probe, "{\"overlayFrame\":null,\"probe\":\"vpn\"}");
  char small[5];
  EXPECT_EQ(vpn_mount(nullptr, small, sizeof small, 0, 0, 1, 1), 1);
  EXPECT_STREQ(small, "no G");
}

}  // namespace
}  // namespace tobrel::vpn
