// The grid player's command rows through the real handlers and the native grid player, over the
// fake platform and a fake 1400 x 900 main window.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "lib/main_thread.hpp"
#include "playback/media_access.hpp"
#include "playback/player_commands.hpp"
#include "playback/player_dispatch.hpp"
#include "playback/vpg.hpp"
#include "playback/vpn_fake.hpp"

namespace tobrel::playback {
namespace {

using ipc::Json;
using test::call_command;
// Only a non-null value to tell "a window" from "no window"; it points at nothing and must not be
// dereferenced.
void* const k_window = reinterpret_cast<void*>(0x1);

// Gives each test its own fake platform and folder. The grid player, the list of playable files
// and the installed hooks outlive a single test, so SetUp and TearDown both clear the group.
class GridCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Work meant for the main thread runs at once on the calling thread, so its effects are in
    // place when a command returns and the tests need no waiting.
    main_thread::install([](std::function<void()> fn) {
      fn();
      return true;
    });
    // Goes in before the first command, so that even the opening teardown runs against the fake.
    vpn::install_platform(&fp);
    install_main_window_lookup([] { return MainWindow{k_window, 1400, 900, 1}; });
    ASSERT_TRUE(call_command("native_group_teardown", Json::object()));
  }
  // The order matters. The group is torn down while the fake is still installed, and the fake is
  // withdrawn last because it is a member about to be destroyed. The check hook is cleared because
  // a test may have set one that refers to its own local variables.
  void TearDown() override {
    call_command("native_group_teardown", Json::object());
    set_after_playable_check(nullptr);
    clear_playable();
    install_main_window_lookup(nullptr);
    vpn::install_platform(nullptr);
  }
  // Success gives the text "(no error)", so a caller can compare one string whether it expects a
  // refusal or not.
  std::string error_of(const std::string& cmd, Json args = Json::object()) {
    auto r = call_command(cmd, std::move(args));
    return r ? "(no error)" : r.error();
  }
  // A failure is recorded without ending the test, and the caller then goes on with a null value.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto r = call_command(cmd, std::move(args));
    EXPECT_TRUE(r) << cmd << ": " << r.error();
    return r ? *r : Json();
  }
  static Json rect(uint64_t index, double x, double y, double w, double h) {
    return {{"index", index}, {"x", x}, {"y", y}, {"w", w}, {"h", h}};
  }
  // A registered one-second clip file on tile i (the fake opens anything).
  vpn::fake::MovieLog& load_tile(int i, double media_start = 0, double delay = 0) {
    // A tile has to be mounted before it can take a video. Tiles are 192 wide and start 200 apart,
    // so tile 0 ends at 202 and tile 1 begins at 210.
    ok("native_group_mount", rect(i, 10 + 200.0 * i, 20, 192, 108));
    fs::path movie = dir / ("cam" + std::to_string(i) + ".mov");
    test::write_text(movie, "moov");
    // Without this the load is refused, since only registered files may be played.
    register_playable_paths({movie.string()});
    ok("native_group_load_video",
       {{"index", i}, {"path", movie.string()}, {"mediaStartSecs", media_start}, {"videoDelaySecs", delay}});
    // The newest movie is the one just loaded. The fake holds movies by pointer, so the reference
    // stays usable when later loads lengthen the list, and tests keep several at once.
    return *fp.movies.back();
  }
  std::string tone(const std::string& name, double secs = 2) {
    fs::path wav = dir / name;
    // Needs the sox program on the machine. The result is a mono, 16-bit, 48 kHz sine; a failed
    // run is reported here, but the path is returned all the same.
    EXPECT_EQ(test::sh("sox -n -r 48000 -c 1 -b 16 " + wav.string() + " synth " + std::to_string(secs) +
                       " sine 440 gain -6"),
              0);
    return wav.string();
  }
  // There is no "gain" key here, so a lane gets the default gain unless the test adds one.
  Json lane_args(int i, const std::string& wav) {
    return {{"index", i}, {"wav", wav}, {"windowSecs", 2}, {"offsetSecs", 0}, {"trimSecs", 0}};
  }

  vpn::fake::FakePlatform fp;
  test::TempDir dir;
};

TEST_F(GridCommands, MountAndRectCheckIndexAndRect) {
  // Tiles run from 0 to 15, so 16 is the first index refused. The two commands word the refusal
  // differently, and both wordings are fixed here.
  EXPECT_EQ(error_of("native_group_mount", rect(16, 0, 0, 100, 100)), "tile index 16 is out of range");
  EXPECT_EQ(error_of("native_group_rect", rect(16, 0, 0, 100, 100)), "tile index out of range");
  EXPECT_EQ(error_of("native_group_rect", rect(0, 0, 0, 100, 100)), "that tile is not mounted");
  EXPECT_EQ(error_of("native_group_hidden", {{"hidden", true}}), "no group tiles are mounted");
  // The smallest side allowed is 8: 7.9 is refused here, and an 8 x 8 tile is accepted further
  // down.
  EXPECT_EQ(error_of("native_group_mount", rect(0, 0, 0, 7.9, 100)),
            "tile rect 7.9x100 is not sane against a 1400x900 content view");
  // A tile may be slightly larger than the window: 1401 x 901 passes below against 1400 x 900,
  // while 1401.5 does not.
  EXPECT_EQ(error_of("native_group_mount", rect(0, 0, 0, 1401.5, 100)),
            "tile rect 1401.5x100 is not sane against a 1400x900 content view");
  EXPECT_EQ(error_of("native_group_mount", rect(0, 2e6, 0, 100, 100)),
            "tile rect `x` 2000000 is not a position in the content view (at most ±1000000 points)");
  // The refusals above must leave nothing behind, not even a hidden view.
  EXPECT_TRUE(fp.overlays.empty());

  // Commands measure y from the top, the view from the bottom: 900 - 20 - 180 = 700.
  EXPECT_EQ(ok("native_group_mount", rect(3, 10, 20, 320, 180)),
            Json::parse(R"({"mounted":true,"index":3,"appkitRect":{"x":10,"y":700,"w":320,"h":180}})"));
  // A small negative position is allowed, so a tile may hang over the window's edge.
  ok("native_group_mount", rect(4, -5, -7, 8, 8));
  ok("native_group_mount", rect(5, 0, 0, 1401, 901));
  // Overlays are listed in the order of mounting, so overlays[0] is tile 3 from here on.
  ASSERT_EQ(fp.overlays.size(), 3u);
  EXPECT_EQ(fp.overlays[0]->picture.w, 320);  // the whole picture, no zoom
  EXPECT_EQ(error_of("native_group_rect", rect(3, 0, 0, 1401.5, 10)), "rect not sane");

  // The position is checked on a mounted tile too, and a huge value is printed in short form
  // rather than with hundreds of digits.
  EXPECT_EQ(error_of("native_group_rect", rect(3, 0, -1e300, 640, 360)),
            "tile rect `y` -1e+300 is not a position in the content view (at most ±1000000 points)");
  ok("native_group_rect", rect(3, 0, 0, 640, 360));
  // The flip again, for the new size: 900 - 0 - 360 = 540.
  EXPECT_EQ(fp.overlays[0]->frame.y, 540);
  EXPECT_EQ(fp.overlays[0]->picture.h, 360);
  ok("native_group_hidden", {{"hidden", true}});
  for (auto& o : fp.overlays) EXPECT_TRUE(o->hidden);
  // A remount moves the existing view.
  ok("native_group_mount", rect(3, 100, 0, 320, 180));
  EXPECT_EQ(fp.overlays.size(), 3u);
  EXPECT_EQ(fp.overlays[0]->frame.x, 100);

  EXPECT_EQ(ok("native_group_layer_ready", {{"index", 3}}),
            Json::parse(R"({"mounted":true,"inTree":true,"framesAgree":true,"placed":true})"));
  // Being mounted is not enough to count as placed: the view must also be in a window.
  fp.overlays[0]->in_window = false;
  EXPECT_EQ(ok("native_group_layer_ready", {{"index", 3}})["placed"], false);
  // An index in range without a tile answers with false values, while index 16 below is an error.
  EXPECT_EQ(ok("native_group_layer_ready", {{"index", 7}}),
            Json::parse(R"({"mounted":false,"inTree":false,"framesAgree":false,"placed":false})"));
  EXPECT_EQ(error_of("native_group_layer_ready", {{"index", 16}}), "tile index out of range");

  // Even tile 3, which is still mounted, cannot be moved without a window, since its rect is
  // checked and flipped against the window's size.
  install_main_window_lookup(nullptr);
  EXPECT_EQ(error_of("native_group_mount", rect(0, 0, 0, 100, 100)), "no main window");
  EXPECT_EQ(error_of("native_group_rect", rect(3, 0, 0, 100, 100)), "no main window");
}

TEST_F(GridCommands, TileCaptionsGoToTheirTile) {
  auto hint = [&](Json args) { return error_of("native_hint", std::move(args)); };
  EXPECT_EQ(hint({{"target", "tile"}, {"index", 3}, {"text", "x"}, {"visible", true}}),
            "hint refused (2): no picture on that tile");
  // Two tiles are mounted so that a caption sent to the wrong one would show. Tile 3 was mounted
  // second and is therefore overlays[1].
  ok("native_group_mount", rect(2, 0, 0, 320, 180));
  ok("native_group_mount", rect(3, 330, 0, 320, 180));
  ok("native_hint", {{"target", "tile"}, {"index", 3}, {"text", "cam\tb\n\nstraße"}, {"visible", true}});
  // The tab and the two newlines each become one space, and upper case turns "ß" into "SS", so the
  // text can grow longer.
  EXPECT_EQ(fp.overlays[1]->caption, "CAM B STRASSE");
  EXPECT_TRUE(fp.overlays[1]->caption_visible);
  EXPECT_EQ(fp.overlays[0]->caption, "");
  // Beginning a session gives its number; gen + 1 does not match it, so the caption is refused and
  // the old one stays.
  uint64_t gen = ok("native_session_begin").get<uint64_t>();
  EXPECT_EQ(hint({{"target", "tile"}, {"index", 3}, {"text", "y"}, {"visible", true}, {"sessionGen", gen + 1}}),
            "hint refused (9): superseded");
  // Hiding takes no generation.
  ok("native_hint", {{"target", "tile"}, {"index", 3}, {"visible", false}, {"sessionGen", gen + 1}});
  // Hiding only switches visibility; the text stays on the tile.
  EXPECT_FALSE(fp.overlays[1]->caption_visible);
  EXPECT_EQ(fp.overlays[1]->caption, "CAM B STRASSE");
}

TEST_F(GridCommands, LoadVideoOpensTheCanonicalPathThatWasChecked) {
  fs::path allowed = dir / "allowed.mov", other = dir / "other.mov", link = dir / "link.mov";
  test::write_text(allowed, "moov");
  test::write_text(other, "moov");
  fs::create_symlink(allowed, link);
  auto load = [&](uint64_t index, const fs::path& p) {
    return error_of("native_group_load_video",
                    {{"index", index}, {"path", p.string()}, {"mediaStartSecs", 0}, {"videoDelaySecs", 0}});
  };
  // Nothing is registered yet, so the answer shows that the index is checked before the file.
  EXPECT_EQ(load(16, allowed), "tile index out of range");
  EXPECT_EQ(load(0, other), "this file is not open for playback");
  EXPECT_EQ(load(0, dir / "gone.mov"), "no such file: " + (dir / "gone.mov").string());
  // Registering the link covers the file it leads to at that moment, which is "allowed.mov".
  ASSERT_EQ(register_playable_paths({link.string()}), 1u);
  // The file check passes now, and the refusal comes from the player because the tile is not
  // mounted.
  EXPECT_EQ(load(0, link), "tile load failed (2): mount this tile first");
  // The position counts from 0, so it equals the length of the text before the nul byte. Cut off
  // at that byte, the path would have been the registered link.
  EXPECT_EQ(load(0, link.string() + std::string(1, '\0') + "x"),
            "nul byte found in provided data at position: " + std::to_string(link.string().size()));
  EXPECT_TRUE(fp.opened.empty());

  ok("native_group_mount", rect(0, 0, 0, 320, 180));
  // The hook runs between the check and the opening, the moment in which a path could come to mean
  // another file.
  set_after_playable_check([&] {  // the link is repointed after the check
    fs::remove(link);
    fs::create_symlink(other, link);
  });
  EXPECT_EQ(load(0, link), "(no error)");
  ASSERT_EQ(fp.opened.size(), 1u);
  // What is opened is the resolved path from the check. Opening by the link's name would have
  // reached "other.mov", which was never registered.
  EXPECT_EQ(fp.opened[0], fs::canonical(allowed).string());
  // Tiles play silently; the sound comes from the separately loaded lanes.
  EXPECT_TRUE(fp.movies[0]->muted);
  EXPECT_EQ(fp.movies[0]->volume, 0);
  EXPECT_EQ(fp.overlays[0]->movie != nullptr, true);

  uint64_t gen = ok("native_session_begin").get<uint64_t>();
  EXPECT_EQ(error_of("native_group_load_video", {{"index", 0},
                                                 {"path", allowed.string()},
                                                 {"mediaStartSecs", 0},
                                                 {"videoDelaySecs", 0},
                                                 {"sessionGen", gen + 1}}),
            "tile load failed (9): superseded");
}

TEST_F(GridCommands, ReadinessWaitsForEveryTileBeforeReportingAFailure) {
  // An empty group is not ready, even though no tile is outstanding.
  EXPECT_EQ(ok("native_group_ready"),
            Json::parse(R"({"ready":false,"failed":false,"readyCount":0,"total":0,"error":null})"));
  auto& a = load_tile(0);
  auto& b = load_tile(1);
  auto& c = load_tile(2);
  // In the fake 1 means ready, -1 failed and 0 still opening.
  a.status = 1;
  b.status = -1;
  b.error = "decoder gone";
  c.status = 0;
  // Tile 1 has failed already, but tile 2 is still undecided, so the group reports neither ready
  // nor failed.
  Json r = ok("native_group_ready");
  EXPECT_EQ(r["ready"], false);
  EXPECT_EQ(r["failed"], false);
  EXPECT_EQ(r["readyCount"], 1);
  EXPECT_EQ(r["total"], 3);
  // Every tile has now settled, and only then does the failure of tile 1 come out, with its own
  // text.
  c.status = 1;
  EXPECT_EQ(ok("native_group_ready"),
            Json::parse(R"({"ready":false,"failed":true,"readyCount":2,"total":3,"error":"decoder gone"})"));
  // Without a text from the movie the message is made from the tile's index.
  b.error.reset();
  EXPECT_EQ(ok("native_group_ready")["error"], "tile 1 could not be opened");
  b.status = 1;
  EXPECT_EQ(ok("native_group_ready"),
            Json::parse(R"({"ready":true,"failed":false,"readyCount":3,"total":3,"error":null})"));
}

TEST_F(GridCommands, LoadAudioClampsGainAndWindow) {
  std::string wav = tone("lane.wav");
  struct Row {
    Json gain;  // null: the key is absent
    double window;
    double sent_gain, sent_window;
  };
  // Gain is held between 0 and 1 and defaults to 1. A window that is zero, negative or above 30
  // becomes 30, so -3 gives 30 and not a small value; 12.5 passes unchanged.
  const Row rows[] = {{2, 2, 1, 2},          {Json(), 2, 1, 2},     {-1, 2, 0, 2},      {0, 2, 0, 2},
                      {0.25, 0, 0.25, 30},   {0.5, -3, 0.5, 30},    {0.5, 45, 0.5, 30}, {0.5, 12.5, 0.5, 12.5}};
  for (const Row& row : rows) {
    Json args = lane_args(2, wav);
    args["windowSecs"] = row.window;
    if (!row.gain.is_null()) args["gain"] = row.gain;
    ok("native_group_load_audio", args);
    // Loading the same lane again makes a new player at the end of the list, so the last one
    // belongs to this row.
    const auto& player = fp.engines.back()->players.back();
    EXPECT_EQ(player.volume, row.sent_gain) << row.gain.dump();
    // The length follows the window and not the two-second file: 12.5 s at 48000 frames a second
    // is 600000 frames.
    EXPECT_EQ(player.format.frames(), static_cast<size_t>(row.sent_window * 48000)) << row.window;
  }
  Json args = lane_args(2, wav);
  // An explicit null is treated like a missing key and gives full gain.
  args["gain"] = nullptr;
  ok("native_group_load_audio", args);
  EXPECT_EQ(fp.engines.back()->players.back().volume, 1);
  EXPECT_EQ(fp.engines.size(), 1u);  // one group engine for every lane load

  EXPECT_EQ(error_of("native_group_load_audio", lane_args(16, wav)), "lane index out of range");
  EXPECT_EQ(error_of("native_group_load_audio", lane_args(0, wav + std::string(1, '\0'))),
            "nul byte found in provided data at position: " + std::to_string(wav.size()));
  EXPECT_EQ(error_of("native_group_load_audio", lane_args(0, "")), "lane load failed (3): empty lane path");
  test::write_text(dir / "bad.wav", "not a wav");
  // Only the start of the message is fixed; the text after the code is left open.
  EXPECT_TRUE(error_of("native_group_load_audio", lane_args(0, (dir / "bad.wav").string())).starts_with("lane load failed (4): "));
}

TEST_F(GridCommands, StartSchedulesEveryLaneAndTileOnOneInstant) {
  EXPECT_EQ(error_of("native_group_start"), "group start failed (1): nothing loaded");
  auto& a = load_tile(0, 12.5, 0.2);
  auto& b = load_tile(1, 0, 3600);  // a delay of an hour or more is no delay
  std::string wav = tone("lane.wav");
  // Lanes 0 and 5 become players[0] and players[1], in the order of loading and not by lane
  // number.
  ok("native_group_load_audio", lane_args(0, wav));
  ok("native_group_load_audio", lane_args(5, wav));
  // One tile that is still opening holds back the whole start, so tiles and lanes never begin
  // apart.
  b.status = 0;
  EXPECT_EQ(error_of("native_group_start"), "group start failed (2): a tile is not ready — await vpg_ready first");
  b.status = 1;

  struct Row {
    Json lead;
    double sent;
  };
  // A lead out of range falls back to 0.35 and is not moved to the nearest limit: both 0.05 and 5
  // give 0.35, while 0.06 is used as it is.
  for (const Row& row : {Row{0.05, 0.35}, Row{5, 0.35}, Row{Json(), 0.35}, Row{0.06, 0.06}}) {
    Json args = Json::object();
    if (!row.lead.is_null()) args["leadSecs"] = row.lead;
    Json started = ok("native_group_start", args);
    EXPECT_DOUBLE_EQ(started["leadRemainingSecs"].get<double>(), row.sent) << row.lead.dump();
    EXPECT_EQ(started["windowSecs"], 30);
    // The fake clock moves only when told to, so the instant can be worked out exactly: a lead of
    // 0.35 s is now + 350,000,000 ns.
    const uint64_t t0 = fp.now + static_cast<uint64_t>(std::llround(row.sent * 1e9));
    const auto& players = fp.engines.back()->players;
    EXPECT_EQ(players[0].once_at, t0);
    EXPECT_EQ(players[1].once_at, t0);
    // Lanes are scheduled to play once and not to loop.
    EXPECT_FALSE(players[0].loop_at);
    ASSERT_FALSE(a.plays.empty());
    EXPECT_EQ(a.plays.back().movie_secs, 12.5);
    // A delay moves the host time and not the place in the movie: tile 0 still begins at 12.5 s,
    // but 0.2 s after the lanes.
    EXPECT_EQ(a.plays.back().host, t0 + 200'000'000);
    EXPECT_EQ(b.plays.back().host, t0);
  }
  EXPECT_EQ(ok("native_group_start", {{"windowSecs", 12.5}})["windowSecs"], 12.5);

  Json report = ok("native_group_report");
  EXPECT_EQ(report["tiles"], 2);
  EXPECT_EQ(report["lanes"], 2);
  // Two tiles and two lanes together.
  EXPECT_EQ(report["playing"], 4);
  EXPECT_EQ(report["note"], "one clock domain — there is no correction loop for these to drive");
  Json dump = ok("native_group_audible_dump");
  EXPECT_EQ(dump["enginesAlive"], 1);
  EXPECT_EQ(dump["lanes"].size(), 2u);
  EXPECT_EQ(dump["players"][1]["muted"], true);

  uint64_t gen = ok("native_session_begin").get<uint64_t>();
  EXPECT_EQ(error_of("native_group_start", {{"sessionGen", gen + 1}}), "group start failed (9): superseded");
}

TEST_F(GridCommands, RelockBringsEveryTileBackToTheStartInstant) {
  EXPECT_EQ(error_of("native_group_relock"), "no group session");
  auto& a = load_tile(0, 10, 0.5);
  auto& b = load_tile(1, 0, 0);
  ok("native_group_start", {{"leadSecs", 0.4}});
  // Tile 0 is scheduled 0.5 s after the shared instant because of its delay, so taking that off
  // gives the instant itself.
  const uint64_t t0 = a.plays.back().host - 500'000'000;

  // During the lead the elapsed time counts as 0.
  ok("native_group_relock");
  EXPECT_EQ(a.seeks.back(), 10);
  // Playing resumes only when the seek reports back, so the test has to finish each seek by hand.
  a.finish_seek();
  EXPECT_EQ(a.plays.back().movie_secs, 10);
  b.finish_seek();

  // The start had a lead of 0.4 s, which leaves 2 s of the 2.4.
  fp.advance_secs(2.4);  // 2 s after the start instant
  ok("native_group_rect", rect(0, 0, 0, 640, 360));
  ok("native_group_relock", {{"leadSecs", 0.1}});
  // Media start, plus 2 s elapsed and 0.1 s lead, less the 0.5 s delay: 11.6 s. Tile 1 has no
  // start offset and no delay, so it goes to 2.1 s.
  EXPECT_DOUBLE_EQ(a.seeks.back(), 10 + 2.1 - 0.5);
  EXPECT_DOUBLE_EQ(b.seeks.back(), 2.1);
  // The movie stands still while its seek is under way.
  EXPECT_EQ(a.rate, 0);
  const uint64_t host = t0 + 2'100'000'000;
  fp.advance_secs(0.01);  // the seek lands well before its host time
  a.finish_seek(false);   // a seek cut short still restarts
  EXPECT_EQ(a.plays.back().host, host);
  EXPECT_DOUBLE_EQ(a.plays.back().movie_secs, 11.6);
  // The clock is now 2.21 s past the start instant, but the restart was due at 2.1 s. So tile 1
  // begins at 2.26 s, and its movie position moves on by the same 0.16 s, from 2.1 to 2.26, which
  // keeps it in step.
  fp.advance_secs(0.2);  // this one lands late: 0.05 s from now, as far into the movie
  b.finish_seek();
  EXPECT_EQ(b.plays.back().host, fp.now + 50'000'000);
  EXPECT_NEAR(b.plays.back().movie_secs, 2.1 + (fp.now + 50'000'000 - host) / 1e9, 1e-9);
  EXPECT_EQ(ok("native_group_report")["relocks"], 2);

  // A restart pending across a teardown does nothing.
  ok("native_group_relock");
  size_t plays = a.plays.size();
  // The callbacks are taken out before the teardown so that they can still be called after it, as
  // a late seek would do.
  auto pending = std::move(a.pending_seeks);
  ok("native_group_teardown");
  for (auto& done : pending) done(true);
  EXPECT_EQ(a.plays.size(), plays);
  EXPECT_FALSE(a.alive);
}

TEST_F(GridCommands, HoldSilencesTheLanesAndSeeksTilesToStills) {
  // With nothing loaded, both calls succeed and return null.
  EXPECT_EQ(ok("native_group_hold_audio"), nullptr);
  EXPECT_EQ(ok("native_group_teardown"), nullptr);
  auto& a = load_tile(0);
  ok("native_group_load_audio", lane_args(0, tone("lane.wav")));
  ok("native_group_start");
  // Kept in hand because the hold stops this engine and the test has to look at it afterwards.
  auto engine = fp.engines.back();

  EXPECT_EQ(error_of("native_group_hold_seek", {{"index", 0}, {"mediaSecs", -0.5}}),
            "hold time is not a position in this clip");
  EXPECT_TRUE(a.seeks.empty());
  ok("native_group_hold_audio");
  EXPECT_TRUE(engine->stopped);
  EXPECT_EQ(ok("native_group_report")["lanes"], 0);
  EXPECT_EQ(a.rate, 0);
  EXPECT_TRUE(a.muted);

  // Negative zero is not below zero, so it passes the check that refused -0.5.
  ok("native_group_hold_seek", {{"index", 0}, {"mediaSecs", -0.0}});
  ASSERT_EQ(a.seeks.size(), 1u);
  EXPECT_EQ(a.seeks[0], 0);
  a.current = 3.2;
  ok("native_group_hold_seek", {{"index", 0}, {"mediaSecs", 3.2}});
  Json state = ok("native_group_hold_state", {{"index", 0}});
  EXPECT_EQ(state, Json::parse(R"({"hasPlayer":true,"active":true,"done":false,"targetSecs":3.2,"actualSecs":3.2})"));
  // Two seeks are waiting, to 0 and to 3.2, and both are finished before the hold is asked whether
  // it is done.
  a.finish_seek();
  a.finish_seek();
  EXPECT_EQ(ok("native_group_hold_state", {{"index", 0}})["done"], true);

  // Asking for the state never fails on the index: 20 gives an empty answer, while a seek on 16 is
  // an error.
  EXPECT_EQ(ok("native_group_hold_state", {{"index", 20}}),
            Json::parse(R"({"hasPlayer":false,"active":true,"done":false,"targetSecs":0,"actualSecs":0})"));
  EXPECT_EQ(error_of("native_group_hold_seek", {{"index", 16}, {"mediaSecs", 1}}), "tile index out of range");
  EXPECT_EQ(error_of("native_group_hold_seek", {{"index", 1}, {"mediaSecs", 1}}), "no player on that tile");
  // A tile that is no longer ready refuses the seek, even though it has a player.
  a.status = 0;
  EXPECT_EQ(error_of("native_group_hold_seek", {{"index", 0}, {"mediaSecs", 1}}),
            "tile not ready — the still grab is the renderer here");
}

TEST_F(GridCommands, MetersReadTheLanesSlots) {
  Json empty = ok("native_group_meters");
  // The answer has a row for each of the sixteen lanes, loaded or not, so a row's place is its
  // lane number.
  ASSERT_EQ(empty["lanes"].size(), 16u);
  EXPECT_EQ(empty["laneCount"], 0);
  for (int j = 0; j < 16; ++j)
    EXPECT_EQ(empty["lanes"][j], Json({{"index", j}, {"present", false}, {"rms", 0}, {"peak", 0}}));

  std::string wav = tone("lane.wav");
  ok("native_group_load_audio", lane_args(1, wav));
  ok("native_group_load_audio", lane_args(4, wav));
  auto engine = fp.engines.back();
  // For a constant signal of 0.5 the mean level and the peak are both 0.5, which makes the result
  // exact.
  std::vector<float> block(2048, 0.5f);
  const float* chans[] = {block.data()};
  // players[1] is lane 4, the second one loaded. Lane 1 gets no samples and must stay at 0 while
  // still counting as present.
  engine->players[1].tap(chans, 1, block.size());
  Json m = ok("native_group_meters");
  EXPECT_EQ(m["laneCount"], 2);
  EXPECT_EQ(m["lanes"][4], Json({{"index", 4}, {"present", true}, {"rms", 0.5}, {"peak", 0.5}}));
  EXPECT_EQ(m["lanes"][1], Json({{"index", 1}, {"present", true}, {"rms", 0}, {"peak", 0}}));
  // Read once: nothing new since.
  EXPECT_EQ(ok("native_group_meters")["lanes"][4]["rms"], 0);
  ok("native_group_teardown");
  EXPECT_EQ(ok("native_group_meters")["laneCount"], 0);
}

// What the commands' clamps keep from the native side: a start window of 0, a meter count past
// the lanes, a start with sound alone.
TEST_F(GridCommands, NativeStartKeepsTheLaneWindowAndMetersStopAtSixteen) {
  char msg[512] = {};
  ASSERT_EQ(vpg_load_audio(3, tone("lane.wav").c_str(), 0, msg, sizeof msg, 2.5, 0, 0, 1), 0) << msg;
  double lead = -1;
  // A start window of 0 means no new window: the 2.5 s given with the lane stays in force, as the
  // dump shows.
  ASSERT_EQ(vpg_start(0, &lead, msg, sizeof msg, 0.2, 0), 0) << msg;
  EXPECT_EQ(lead, 0.2);
  EXPECT_EQ(ok("native_group_audible_dump")["windowSecs"], 2.5);
  EXPECT_TRUE(fp.engines.back()->players.back().once_at);
  EXPECT_TRUE(fp.movies.empty());

  double rms[20], peak[20];
  int present[20];
  // 7 is a value the call would not write, so entries it left alone can be told apart.
  std::fill(std::begin(present), std::end(present), 7);
  int count = 0;
  // The arrays have room for 20, but there are only sixteen lanes, so the last four entries must
  // stay as they were.
  vpg_meters(rms, peak, present, 20, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(present[3], 1);
  EXPECT_EQ(present[15], 0);
  EXPECT_EQ(present[16], 7);  // past the sixteen lanes nothing is written

  int hold = -1, landed = 5;
  // Index 16 is past the tiles: the call returns 1 and clears the first value, leaves the second
  // as it was, and accepts null for the outputs not wanted.
  EXPECT_EQ(vpg_hold_state(16, &hold, &landed, nullptr, nullptr), 1);
  EXPECT_EQ(hold, 0);
  EXPECT_EQ(landed, 5);
}

}  // namespace
}  // namespace tobrel::playback
