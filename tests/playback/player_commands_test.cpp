// The single-view player's command rows through the real handlers, over the fake platform and a
// fake 1400 x 900 main window.
#include "playback/player_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "lib/main_thread.hpp"
#include "playback/media_access.hpp"
#include "playback/player_dispatch.hpp"
#include "playback/vpn_fake.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::playback {
namespace {

using ipc::Json;
using test::call_command;
// Commands only need a handle that is not null, since a window with a null handle counts as no
// window at all.
void* const k_window = reinterpret_cast<void*>(0x1);
const double k_nan = std::nan("");

// A mono 16-bit WAV of the given number of frames at 48 kHz, all at one level.
void write_wav(const fs::path& path, uint32_t frames, int16_t level) {
  // Appends the low `bytes` bytes of v, least significant first, as RIFF wants its numbers: 48000
  // is 0xBB80, so as four bytes it becomes 80 BB 00 00.
  auto le = [](std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string b = "RIFF";
  // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of
  // the data header make 36, then two bytes per frame. For 48000 frames that is 96036.
  le(b, 36 + frames * 2, 4);
  b += "WAVEfmt ";
  // In order: chunk size 16, format 1 (PCM), one channel, 48000 frames a second, 96000 bytes a
  // second, 2 bytes a frame, 16 bits a sample. The byte rate and frame size follow from the
  // others, so change them together.
  le(b, 16, 4), le(b, 1, 2), le(b, 1, 2), le(b, 48000, 4), le(b, 96000, 4), le(b, 2, 2), le(b, 16, 2);
  b += "data";
  le(b, frames * 2, 4);
  for (uint32_t i = 0; i < frames; ++i) le(b, static_cast<uint16_t>(level), 2);
  test::write_text(path, b);
}

// Each test starts unmounted, with a main thread that runs closures at once, the fake platform and
// the fake window installed. What is installed is global to the process, so TearDown has to take
// it out again before the fixture's members are destroyed.
class PlayerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs the closure inside the post itself, so a command's answer is there by the time
    // call_command returns, without an event loop.
    main_thread::install([](std::function<void()> fn) {
      fn();
      return true;
    });
    vpn::install_platform(&fp);
    install_main_window_lookup([] { return MainWindow{k_window, 1400, 900, 1}; });
    // Needs the platform and the window lookup installed above. The assertion stops a test that
    // could not start from a clean state.
    ASSERT_TRUE(call_command("native_spike_teardown", Json::object()));
  }
  void TearDown() override {
    // Comes first because the teardown command still has to reach the overlay through the fake
    // platform.
    call_command("native_spike_teardown", Json::object());
    // A test's hook may hold references to its local variables, which are gone by now, so it must
    // not stay installed.
    set_after_playable_check(nullptr);
    clear_playable();
    install_main_window_lookup(nullptr);
    // `fp` is a member and dies with the fixture, so the global pointer to it is cleared while it
    // is still alive.
    vpn::install_platform(nullptr);
  }
  // Success gives the text "(no error)", which makes a comparison with an expected error fail
  // readably instead of reading an error that is not there.
  std::string error_of(const std::string& cmd, Json args) {
    auto r = call_command(cmd, std::move(args));
    return r ? "(no error)" : r.error();
  }
  // Mounts at the place the other tests reckon with: top edge 50 and height 360 in a window 900
  // high, so the flipped y is 900 - 50 - 360 = 490.
  Json mount() {
    auto r = call_command("native_spike_mount", {{"x", 100}, {"y", 50}, {"w", 640}, {"h", 360}});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // Uses EXPECT because a gtest ASSERT can't be used in a function that returns a value. After a
  // failure the caller goes on with a null Json.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto r = call_command(cmd, std::move(args));
    EXPECT_TRUE(r) << cmd << ": " << r.error();
    return r ? *r : Json();
  }

  vpn::fake::FakePlatform fp;
  test::TempDir dir;
};

TEST_F(PlayerCommands, MountPlacesTheOverlayAndReportsGeometry) {
  Json m = mount();
  EXPECT_EQ(m["mounted"], true);
  EXPECT_EQ(m["layerInTree"], true);
  EXPECT_EQ(m["appkitRect"], Json::parse(R"({"x":100,"y":490,"w":640,"h":360})"));
  EXPECT_EQ(m["contentSize"], Json::parse(R"({"w":1400.0,"h":900.0})"));
  ASSERT_EQ(fp.overlays.size(), 1u);
  EXPECT_EQ(fp.overlays[0]->frame.y, 490);

  // One point more than the content area is still accepted, so 1401.5 is refused against 1400
  // while 1401 passes below.
  EXPECT_EQ(error_of("native_spike_mount", {{"x", 0}, {"y", 0}, {"w", 1401.5}, {"h", 100}}),
            "rect 1401.5x100 is not sane against a 1400x900 content view");
  EXPECT_EQ(error_of("native_spike_rect", {{"x", 0}, {"y", 0}, {"w", 7.9}, {"h", 100}}), "rect not sane");
  // Both limits at once: the widest accepted width, 1401, and the least accepted height, 8.
  ok("native_spike_rect", {{"x", 0}, {"y", 0}, {"w", 1401}, {"h", 8}});
  EXPECT_EQ(fp.overlays[0]->frame.w, 1401);

  // `wouldApply` is worked out without moving anything: the asked rectangle flips to y = 900 - 10
  // = 890, while `lastAppliedRect` keeps 892 from the rectangle of height 8 set above.
  Json g = ok("native_geometry_probe", {{"css", {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}}, {"innerHeight", 900}});
  EXPECT_EQ(g["js"]["innerHeight"], 900.0);
  // A value the caller left out is answered as null and does not fail the probe.
  EXPECT_TRUE(g["js"]["devicePixelRatio"].is_null());
  EXPECT_EQ(g["core"]["innerSizePhysical"], Json::parse(R"({"w":1400,"h":900})"));
  EXPECT_EQ(g["core"]["lastAppliedRect"], Json::parse(R"({"x":0,"y":892,"w":1401,"h":8})"));
  EXPECT_EQ(g["core"]["wouldApply"], Json::parse(R"({"x":0,"y":890,"w":10,"h":10})"));
  EXPECT_EQ(g["appkit"]["layerInTree"], true);
  EXPECT_EQ(g["appkit"]["windowFrame"], nullptr);
  // Until the platform has a window probe to give, the appkit part answers null for the frame.
  // From here on it reports these numbers, with frames as [x,y,w,h] arrays and not as objects.
  fp.window_probe = vpn::WindowProbe{{10, 20, 1400, 928}, 2, vpn::Rect{0, 0, 1400, 900}, "GtkOverlay",
                                     {{"WebKitWebView", {0, 0, 1400, 900}}, {"GtkBox", {0, 892, 1401, 8}}}};
  Json a = ok("native_geometry_probe", Json::object())["appkit"];
  EXPECT_EQ(a["windowFrame"], Json::parse("[10,20,1400,928]"));
  EXPECT_EQ(a["backingScale"], 2);
  EXPECT_EQ(a["styleMask"], 0);
  EXPECT_EQ(a["fullSizeContentView"], false);
  EXPECT_EQ(a["contentClass"], "GtkOverlay");
  EXPECT_EQ(a["contentBounds"], Json::parse("[0,0,1400,900]"));
  EXPECT_EQ(a["subviews"][1], Json::parse(R"({"class":"GtkBox","frame":[0,892,1401,8],"flipped":false})"));
  // A `css` that is not an object is no error either: the rest of the probe still answers and only
  // `wouldApply` is null.
  EXPECT_TRUE(ok("native_geometry_probe", {{"css", "nope"}})["core"]["wouldApply"].is_null());

  Json ready = ok("native_layer_ready");
  EXPECT_EQ(ready["placed"], true);
  EXPECT_EQ(ready["viewFrame"], ready["layerFrame"]);

  ok("native_spike_teardown");
  EXPECT_TRUE(ok("native_spike_report")["appkitRect"].is_null());
  // After the teardown the report still answers, with a null rectangle, but a command that acts on
  // the overlay is refused.
  EXPECT_EQ(error_of("native_spike_hidden", {{"hidden", true}}), "not mounted");

  // The window is asked for by the mount itself, so taking the lookup away now is enough to refuse
  // it, although earlier mounts in this test worked.
  install_main_window_lookup(nullptr);
  EXPECT_EQ(error_of("native_spike_mount", {{"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}}), "no main window");
}

// A corner must be a finite position on some screen, named when it is not: the overlay rounds it
// to whole pixels. A player scrolled far out of view is still placed.
TEST_F(PlayerCommands, RectanglesRefusePositionsPastAnyScreen) {
  mount();
  const double inf = std::numeric_limits<double>::infinity();
  // `placed` is the expected outcome. The limit of 1e6 is inclusive: 1e6 is placed and 1e6 + 1 is
  // refused. Mount and reattach are held to the same rule as a plain move.
  struct Row {
    const char* cmd;
    const char* field;
    double value;
    bool placed;
  } rows[] = {
      {"native_spike_rect", "x", k_nan, false},      {"native_spike_rect", "y", inf, false},
      {"native_spike_rect", "y", 1e300, false},      {"native_spike_rect", "x", -1e300, false},
      {"native_spike_rect", "x", 1e6 + 1, false},    {"native_spike_mount", "x", k_nan, false},
      {"native_spike_mount", "y", 1e300, false},     {"native_layer_reattach", "x", -inf, false},
      {"native_layer_reattach", "y", -1e300, false}, {"native_spike_rect", "y", -20000, true},
      {"native_spike_rect", "x", 1e6, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.cmd) + " " + row.field + "=" + std::to_string(row.value));
    // Copied by value before the call, since a refused command must leave the overlay exactly
    // where it was.
    const vpn::Rect before = fp.overlays.back()->frame;
    Json args = {{"x", 10}, {"y", 20}, {"w", 320}, {"h", 180}};
    // Only one field of a good rectangle is replaced, so a refusal can come from nothing but that
    // field.
    args[row.field] = row.value;
    auto r = call_command(row.cmd, args);
    if (row.placed) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(std::string("`") + row.field + "`"), std::string::npos) << r.error();
    const vpn::Rect after = fp.overlays.back()->frame;
    EXPECT_TRUE(after.x == before.x && after.y == before.y) << after.x << "," << after.y;
  }
  EXPECT_EQ(error_of("native_spike_rect", {{"x", 0}, {"y", -1e300}, {"w", 320}, {"h", 180}}),
            "rect `y` -1e+300 is not a position in the content view (at most ±1000000 points)");
}

TEST_F(PlayerCommands, ZoomClampsLevelAndPans) {
  mount();
  // `want` is the level after clamping to the range 1 to 4: 8 becomes 4, while 0.5 and -2 become
  // 1.
  struct Row {
    double level;
    double want;
  };
  for (Row r : {Row{8, 4}, Row{0.5, 1}, Row{-2, 1}, Row{2.5, 2.5}})
    EXPECT_EQ(ok("native_zoom", {{"level", r.level}})["level"], r.want) << r.level;
  // A level that is no number is refused by name, never read as some level.
  for (double level : {k_nan, double(INFINITY)})
    EXPECT_NE(error_of("native_zoom", {{"level", level}}).find("`level` for command `native_zoom`: invalid value"),
              std::string::npos)
        << level;

  // At level 2 half of the picture shows, so s = 1/2. With no pan given it is centred: u = (1 -
  // 0.5) x 0.5 = 0.25, and the offset in view widths is -0.25 x 2 = -0.5.
  Json z = ok("native_zoom", {{"level", 2}});
  EXPECT_EQ(z["s"], 0.5);
  EXPECT_EQ(z["u"], 0.25);
  EXPECT_EQ(z["v"], 0.25);
  EXPECT_EQ(z["offXFrac"], -0.5);
  EXPECT_EQ(z["offYBottomFrac"], -0.5);
  EXPECT_EQ(ok("native_zoom_state")["level"], 2.0);

  ZoomView one = zoom_view(1, std::nullopt, std::nullopt);
  EXPECT_EQ(one.u, 0);
  EXPECT_EQ(one.s, 1);
  // Offsets at level 1 are negative zero. EXPECT_EQ takes -0.0 and 0.0 as equal, so only the sign
  // bit can tell them apart.
  EXPECT_TRUE(std::signbit(one.off_x));
  EXPECT_TRUE(std::signbit(one.off_y_bottom));
  ZoomView panned = zoom_view(4, 5, k_nan);  // pan 1 clamps, NaN centres
  EXPECT_EQ(panned.pan_x, 1);
  // At level 4 a quarter shows, leaving 0.75 to pan over: pan 1 gives u = 0.75, and the centre
  // gives v = 0.75 x 0.5 = 0.375.
  EXPECT_EQ(panned.u, 0.75);
  EXPECT_EQ(panned.v, 0.375);

  // The second begin makes the first generation stale. A zoom that still carries it is answered as
  // superseded, with its own level, and is not an error.
  uint64_t gen = ok("native_session_begin").get<uint64_t>();
  ok("native_session_begin");
  Json stale = ok("native_zoom", {{"level", 3}, {"sessionGen", gen}});
  EXPECT_EQ(stale, Json::parse(R"({"superseded":true,"level":3.0})"));
}

TEST_F(PlayerCommands, HintCleansTextAndChecksTargets) {
  mount();
  // Each run of blanks becomes one space. The capitals are added on the way to the overlay, as
  // clean_caption keeps lower case in the checks below.
  ok("native_hint", {{"target", "panel"}, {"text", "a\tb\n\nc"}, {"visible", true}});
  EXPECT_EQ(fp.overlays[0]->caption, "A B C");
  EXPECT_EQ(clean_caption(std::string(100, 'x')), std::string(64, 'x'));
  // Blanks outside ASCII and control characters count as blanks too: they vanish at both ends, and
  // the DEL and U+009F between the words become one space. The literal is split before "d" because
  // the hex escape would otherwise take it in as a digit.
  EXPECT_EQ(clean_caption("\xC2\x85 \xE2\x80\x83 \xC3\xA9t\xC3\xA9\x7F\xC2\x9F" "d\xE3\x80\x80"), "\xC3\xA9t\xC3\xA9 d");
  std::string accents;
  for (int i = 0; i < 70; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(clean_caption(accents).size(), 128u);  // 64 scalar values, not bytes

  EXPECT_EQ(error_of("native_hint", {{"target", "tile"}, {"index", 16}, {"visible", true}}),
            "tile index 16 is out of range");
  EXPECT_EQ(error_of("native_hint", {{"target", "tile"}, {"visible", true}}), "a tile hint needs an index");
  // Target names are matched by case, so "Panel" is not "panel".
  EXPECT_EQ(error_of("native_hint", {{"target", "Panel"}, {"visible", true}}), "unknown hint target 'Panel'");
  ok("native_spike_teardown");
  // The arguments are good here. The refusal comes from the missing layer, and so has the status
  // form "refused (1)".
  EXPECT_EQ(error_of("native_hint", {{"target", "expanded"}, {"visible", false}}),
            "hint refused (1): no picture layer");
}

TEST_F(PlayerCommands, LoadOpensTheCanonicalPathThatWasChecked) {
  mount();
  fs::path allowed = dir / "allowed.mov", other = dir / "other.mov", link = dir / "link.mov";
  test::write_text(allowed, "moov");
  test::write_text(other, "moov");
  fs::create_symlink(allowed, link);
  EXPECT_EQ(error_of("native_spike_load", {{"path", other.string()}}), "this file is not open for playback");
  // A missing file gets its own message, although this path was never registered either.
  EXPECT_EQ(error_of("native_spike_load", {{"path", (dir / "gone.mov").string()}}),
            "no such file: " + (dir / "gone.mov").string());
  EXPECT_TRUE(fp.opened.empty());

  ASSERT_EQ(register_playable_paths({link.string()}), 1u);
  // The file system stops at a NUL: the part before it is allowed, the path as sent is not.
  EXPECT_EQ(error_of("native_spike_load", {{"path", link.string() + std::string(1, '\0') + "x"}}),
            "nul byte found in provided data at position: " + std::to_string(link.string().size()));
  EXPECT_TRUE(fp.opened.empty());
  set_after_playable_check([&] {  // the link is repointed after the check
    fs::remove(link);
    fs::create_symlink(other, link);
  });
  ok("native_spike_load", {{"path", link.string()}});
  ASSERT_EQ(fp.opened.size(), 1u);
  // By now the link leads to other.mov. Opening the path as sent would play a file that was never
  // registered, so the path resolved for the check must be the one that is opened.
  EXPECT_EQ(fp.opened[0], fs::canonical(allowed).string());

  Json ready = ok("native_ready");
  EXPECT_EQ(ready, Json::parse(R"({"ready":true,"failed":false,"error":null})"));
  // Changes the opened movie behind the command's back: native_ready looks at its status on each
  // call and passes its error text on.
  fp.movies.back()->status = -1;
  fp.movies.back()->error = "decoder gone";
  EXPECT_EQ(ok("native_ready"), Json::parse(R"({"ready":false,"failed":true,"error":"decoder gone"})"));
}

TEST_F(PlayerCommands, TransportDefaultsHoldAndReport) {
  mount();
  fs::path movie = dir / "m.mov";
  test::write_text(movie, "moov");
  register_playable_paths({movie.string()});
  ok("native_spike_load", {{"path", movie.string()}});

  Json started = ok("native_spike_start");
  EXPECT_EQ(started["mediaStartSecs"], 0.0);
  EXPECT_EQ(started["videoDelaySecs"], 0.0);
  EXPECT_EQ(started["windowSecs"], 0.0);
  // The start is set 0.35 seconds ahead and that lead is still whole, to within rounding.
  EXPECT_NEAR(started["leadRemainingSecs"].get<double>(), 0.35, 1e-9);

  // A negative time is a number but no position in the clip, while NaN is refused earlier, as an
  // argument. Zero is the first time that can be held.
  EXPECT_EQ(error_of("native_hold_paused", {{"mediaSecs", -0.1}}), "hold time is not a position in this clip");
  EXPECT_NE(error_of("native_hold_paused", {{"mediaSecs", k_nan}}).find("expected a finite"), std::string::npos);
  ok("native_hold_paused", {{"mediaSecs", 0}});
  EXPECT_EQ(ok("native_hold_state")["active"], true);

  Json v = ok("native_set_video_audio", {{"enabled", true}});
  EXPECT_EQ(v["volume"], 1.0);
  EXPECT_EQ(v["muted"], false);

  Json report = ok("native_spike_report");
  EXPECT_EQ(report["mounted"], true);
  EXPECT_EQ(report["appkitRect"], Json::parse(R"({"x":100,"y":490,"w":640,"h":360})"));
  EXPECT_EQ(report["note"], "informational only — the verdict is the eye/ear, not this number");
  // Exact equality works because the host time comes from the fake platform's own clock.
  EXPECT_EQ(report["hostNow"], fp.now);

  Json meters = ok("native_meters");
  EXPECT_TRUE(meters["ref"].contains("rms"));
  EXPECT_TRUE(meters["taps"].contains("installed"));
  // No audio session is open in this test: the meters still answer, but a change of the mix is
  // refused.
  EXPECT_EQ(error_of("native_audio_mix", {{"refGain", 1}, {"clipGain", 1}, {"refPan", 0}, {"clipPan", 0}}),
            "no audio session");
}

TEST_F(PlayerCommands, ScrubGrainClampsAndPicksLanes) {
  mount();
  struct Row {
    double asked, used;
  };
  EXPECT_NE(error_of("native_scrub_grain", {{"lanes", Json::array()}, {"grainSecs", k_nan}}).find("expected a finite"),
            std::string::npos);
  // The grain length is clamped to 0.04 to 0.25 seconds, even with no lanes to play. NaN is
  // refused above because it can't be clamped.
  for (Row r : {Row{1, 0.25}, Row{0.01, 0.04}, Row{-1, 0.04}, Row{0.1, 0.1}}) {
    Json a = ok("native_scrub_grain", {{"lanes", Json::array()}, {"grainSecs", r.asked}});
    EXPECT_EQ(a["grainSecs"], r.used) << r.asked;
    EXPECT_EQ(a["lanes"], 0);
    EXPECT_EQ(a["fadeInSecs"], 0.005);
    EXPECT_EQ(a["fadeOutSecs"], 0.01);
  }
  // Neither lane can be heard: one has gain 0, the other no file. x.wav is never written, so its
  // lane has to be dropped without an error about the file.
  Json silent = {{{"wav", (dir / "x.wav").string()}, {"gain", 0}}, {{"wav", ""}}};
  EXPECT_EQ(ok("native_scrub_grain", {{"lanes", silent}, {"grainSecs", 0.1}})["lanes"], 0);
  EXPECT_EQ(ok("native_audio_nodes")["grainsCreated"], 0);  // no native call was made

  fs::path wav = dir / "tone.wav";
  write_wav(wav, 48000, 8000);
  Json ten = Json::array();
  // Ten lanes are asked and eight are used. The pan of -7 does not refuse a lane.
  for (int i = 0; i < 10; ++i) ten.push_back({{"wav", wav.string()}, {"gain", 3}, {"pan", -7}});
  EXPECT_EQ(ok("native_scrub_grain", {{"lanes", ten}, {"grainSecs", 0.1}})["lanes"], 8);
  EXPECT_EQ(ok("native_audio_nodes")["grainLanes"], 8);
  // A lane without the `wav` key is an error, unlike one whose `wav` is empty, which is skipped.
  EXPECT_NE(error_of("native_scrub_grain", {{"lanes", {{{"gain", 1}}}}, {"grainSecs", 0.1}}), "(no error)");

  // The first lane is mended and kept: its offsets, -1 and NaN, both become 0, and its pan of 2
  // becomes 1.
  std::vector<ScrubLane> lanes = {{"a.wav", -1.0, k_nan, 0.5, 2.0}, {"", {}, {}, {}, {}}, {"b.wav", 2.0, 0.5, k_nan, {}}};
  // The cursor carries over between calls, so the second call goes on behind the lane the first
  // one returned.
  size_t cursor = 0;
  auto first = next_lane_mix_entry(lanes, cursor);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->file_offset_secs, 0);
  EXPECT_EQ(first->window_offset_secs, 0);
  EXPECT_EQ(first->pan, 1);
  EXPECT_FALSE(next_lane_mix_entry(lanes, cursor));  // the empty and the NaN-gain lanes are skipped
}

TEST_F(PlayerCommands, LtcMaskCountIsAnExactPathMatch) {
  fs::path wav = dir / "ltc.wav";
  test::write_text(wav, "RIFF");
  sync::remember_ltc_channels(wav.string(), {{0, 1}, {0, 2}});
  EXPECT_EQ(ok("playback_ltc_mask_count", {{"path", wav.string()}}), 2);
  // The "." names the same file, yet the count is 0: the lookup compares the path text as it was
  // remembered and does not resolve it.
  EXPECT_EQ(ok("playback_ltc_mask_count", {{"path", (dir / "." / "ltc.wav").string()}}), 0);
  EXPECT_EQ(ok("playback_ltc_mask_count", {{"path", (dir / "never.wav").string()}}), 0);
}

}  // namespace
}  // namespace tobrel::playback
