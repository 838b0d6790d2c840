// The single player's sound logic and the WAV reader, against the fake platform and numpy
// references (tests/fixtures/playback_refs.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/riff_wav.hpp"
#include "common/test_support.hpp"
#include "playback/vpn_fake.hpp"

namespace tobrel::vpn {
namespace {

using fake::FakePlatform;

// The reference files, made once for the whole program.
const test::TempDir& refs_dir() {
  // The lambda runs the script on the first call only. If the script fails, that is charged to
  // whichever test asked first, and the folder is returned all the same.
  static test::TempDir* dir = [] {
    auto* d = new test::TempDir();
    std::string cmd = "/usr/bin/python3 " + (test::source_dir() / "tests/fixtures/playback_refs.py").string() + " " +
                      d->path().string();
    if (test::sh(cmd) != 0) ADD_FAILURE() << "playback_refs.py failed";
    return d;
  }();
  return *dir;
}
std::string ref_path(const std::string& name) { return (refs_dir() / name).string(); }
// Reads raw 32-bit floats in the machine's byte order. A missing file gives an empty vector, which
// expect_samples then reports as a size mismatch.
std::vector<float> ref_floats(const std::string& name) {
  std::ifstream in(ref_path(name + ".f32"), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}
nlohmann::json refs() { return nlohmann::json::parse(test::read_text(refs_dir() / "refs.json")); }

// Compares sample by sample within tol. The ASSERT leaves only this helper, so the calling test
// carries on after a size mismatch.
void expect_samples(const std::vector<float>& got, const std::vector<float>& want, double tol, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  // Counts every sample out of tolerance, but just the first three are reported one by one, which
  // keeps a wholly wrong buffer from flooding the output.
  size_t bad = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (std::fabs(got[i] - want[i]) > tol && bad++ < 3) ADD_FAILURE() << what << " sample " << i;
  EXPECT_EQ(bad, 0u) << what;
}

TEST(RiffWav, ReadsEveryEncodingAndDamagedFiles) {
  struct Row {
    const char* file;
    int channels;
  };
  for (Row r : {Row{"s16", 2}, Row{"s24", 1}, Row{"f32", 1}, Row{"odd", 1}, Row{"truncated", 1}}) {
    auto wav = riff::read_wav_file(ref_path(std::string(r.file) + ".wav"));
    ASSERT_TRUE(wav) << r.file << ": " << wav.error();
    EXPECT_EQ(wav->sample_rate, 48000u);
    ASSERT_EQ(static_cast<int>(wav->channels.size()), r.channels);
    // The channels are laid end to end, the order in which the reference file has them, not
    // interleaved.
    std::vector<float> all;
    for (auto& ch : wav->channels) all.insert(all.end(), ch.begin(), ch.end());
    expect_samples(all, ref_floats(r.file), 1e-7, r.file);
  }
  auto header_only = riff::read_wav_file(ref_path("header_only.wav"));
  ASSERT_FALSE(header_only);
  EXPECT_EQ(header_only.error(), "no format chunk");
  // The length is given because the literal holds zero bytes; without it the view would stop after
  // the fifth character.
  EXPECT_EQ(riff::decode_wav(std::string_view("RIFF\x04\0\0\0WAVE", 12)).error(), "no format chunk");
  EXPECT_EQ(riff::decode_wav("not a wav at all").error(), "not a WAVE file");
  // A chunk that claims 4 GiB ends the walk without reading past the bytes.
  std::string absurd = std::string("RIFF\0\0\0\0WAVEjunk\xff\xff\xff\xff", 20) + std::string(16, '\0');
  EXPECT_FALSE(riff::find_chunk(absurd, "data"));
  EXPECT_FALSE(riff::read_wav_file("/no/such.wav"));
}

class VpnAudio : public ::testing::Test {
 protected:
  // The fake goes in first, so that the teardown already works against it.
  void SetUp() override {
    install_platform(&fp);
    vpn_teardown();
  }
  void TearDown() override {
    // Torn down while fp is still installed and alive, since the player's engines belong to it;
    // the platform is taken out only afterwards.
    vpn_teardown();
    install_platform(nullptr);
  }
  FakePlatform fp;
  char msg[512] = {};
};

TEST_F(VpnAudio, WindowLayoutMatchesNumpy) {
  std::string err;
  auto clip = vpn_read_wav(ref_path("clip.wav"), &err);
  ASSERT_TRUE(clip) << err;
  // The arguments after the clip are window length, offset and trim, all in seconds.
  auto w = vpn_place_in_window(&*clip, 2, -1, 0.5);
  ASSERT_TRUE(w);
  expect_samples(w->channels[0], ref_floats("window"), 1e-7, "offset -1 trim 0.5");
  auto late = vpn_place_in_window(&*clip, 1, 0.25, 0);
  expect_samples(late->channels[0], ref_floats("window_late"), 1e-7, "offset 0.25");
  // Outside the window, or trimmed away: a silent window of the full length.
  for (auto [offset, trim] : {std::pair{5.0, 0.0}, std::pair{0.0, 4.0}, std::pair{-3.5, 0.0}}) {
    auto silent = vpn_place_in_window(&*clip, 1, offset, trim);
    ASSERT_TRUE(silent);
    // One second at 48000 Hz.
    ASSERT_EQ(silent->frames(), 48000u);
    // ASSERT stops at the first sample that is not zero, where EXPECT could report 48000 of them.
    for (float s : silent->channels[0]) ASSERT_EQ(s, 0.0f);
  }
  EXPECT_FALSE(vpn_place_in_window(nullptr, 1, 0, 0));
  // 0.00001 s is 0.48 of a frame at 48000 Hz, too little for a window.
  EXPECT_FALSE(vpn_place_in_window(&*clip, 0.00001, 0, 0));
  EXPECT_FALSE(vpn_place_in_window(&*clip, std::nan(""), 0, 0));
}

TEST_F(VpnAudio, ClickGrainFadesAndMeterMeasureMatchNumpy) {
  auto r = refs();
  auto click = click_buffer(48000);
  ASSERT_TRUE(click);
  expect_samples(click->channels[0], ref_floats("click"), 1e-6, "click");
  // Ends up one past the last sample that is not zero, which is the audible length in frames;
  // 0.307 s is about 14736 of them.
  size_t last = 0;
  for (size_t i = 0; i < click->frames(); ++i)
    if (click->channels[0][i] != 0) last = i + 1;
  EXPECT_NEAR(last / 48000.0, r["click_audible_secs"].get<double>(), 1e-9);
  // A check against a fixed number as well, so that an error shared by the code and the reference
  // script would still show.
  EXPECT_NEAR(last / 48000.0, 0.307, 0.001);
  EXPECT_FALSE(click_buffer(0));

  // The grain is 1920 frames, or 40 ms. Fades of 5 and 10 ms take 240 and 480 frames and fit.
  // Fades of 30 and 50 ms would need 1440 + 2400 = 3840, twice what there is, so the second row
  // covers fades that must share the grain.
  for (auto [fade_in, fade_out, name] : {std::tuple{0.005, 0.01, "grain"}, std::tuple{0.03, 0.05, "grain_shared"}}) {
    PcmBuffer g;
    g.sample_rate = 48000;
    // With every input sample at 1 the result is the fade curve itself.
    g.channels.assign(2, std::vector<float>(1920, 1.0f));
    apply_grain_fades(g, fade_in, fade_out);
    expect_samples(g.channels[0], ref_floats(name), 1e-7, name);
    expect_samples(g.channels[1], ref_floats(name), 1e-7, name);
  }
  // These two look at the reference script's own numbers, 0.005 and 0.01 s at 48000 Hz.
  EXPECT_EQ(r["grain_fade_in"], 240);
  EXPECT_EQ(r["grain_fade_out"], 480);

  auto meter = ref_floats("meter");
  // Neither measure can be negative, so a value left unwritten would be noticed.
  double rms = -1, peak = -1;
  ASSERT_EQ(vpn_meter_measure(meter.data(), static_cast<long long>(meter.size()), &rms, &peak), 0);
  EXPECT_NEAR(rms, r["meter_rms"].get<double>(), 1e-9);
  EXPECT_NEAR(peak, r["meter_peak"].get<double>(), 1e-9);
  EXPECT_EQ(vpn_meter_measure(nullptr, 4, &rms, &peak), 1);
  // Refused input still sets the output, here to 0, so the caller does not see the old reading.
  EXPECT_EQ(rms, 0);
  EXPECT_EQ(vpn_meter_measure(meter.data(), 0, &rms, &peak), 1);
}

TEST_F(VpnAudio, LaneLoadChecksAndEngines) {
  // A window of exactly 0.05 s is refused with 5; the 0.051 s used further down is accepted.
  EXPECT_EQ(vpn_audio_load(nullptr, nullptr, 0, msg, sizeof msg, 0.05, 0, 0), 5);
  EXPECT_STREQ(msg, "bad window length");
  EXPECT_EQ(vpn_audio_load(nullptr, nullptr, 0, msg, sizeof msg, std::nan(""), 0, 0), 5);
  int created0, alive;
  // Taken as a baseline, so the test does not depend on how many engines were made before it.
  vpn_engine_counts(&created0, &alive);
  // A null path and an empty one both mean no lane. With neither lane the load succeeds without
  // making an engine, and the mix call then returns 1.
  EXPECT_EQ(vpn_audio_load(nullptr, "", 0, msg, sizeof msg, 0.051, 0, 0), 0);
  int created;
  vpn_engine_counts(&created, &alive);
  EXPECT_EQ(created, created0);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(vpn_audio_mix(1, 1, 0, 0), 1);

  // The code tells which file failed, 6 for the first and 7 for the second, and the message is the
  // WAV reader's own.
  EXPECT_EQ(vpn_audio_load(ref_path("nothing.wav").c_str(), nullptr, 0, msg, sizeof msg, 1, 0, 0), 6);
  EXPECT_EQ(vpn_audio_load(ref_path("s16.wav").c_str(), ref_path("header_only.wav").c_str(), 0, msg, sizeof msg, 1,
                           0, 0),
            7);
  EXPECT_STREQ(msg, "no format chunk");
  EXPECT_EQ(fp.engines.size(), 0u);  // a failed load leaves no lanes at all

  uint64_t old_gen = vpn_session_begin();
  // Beginning a second session makes old_gen stale, so a load that carries it is turned away with
  // 9. Generation 0 is not held against the current session: a later load passes it and succeeds.
  uint64_t gen = vpn_session_begin();
  EXPECT_EQ(vpn_audio_load(nullptr, nullptr, old_gen, msg, sizeof msg, 1, 0, 0), 9);
  ASSERT_EQ(vpn_audio_load(ref_path("s16.wav").c_str(), ref_path("clip.wav").c_str(), gen, msg, sizeof msg, 2, -1,
                           0.5),
            0)
      << msg;
  auto& e = *fp.engines.back();
  ASSERT_EQ(e.players.size(), 2u);
  EXPECT_TRUE(e.running);
  expect_samples(e.players[1].format.channels[0], ref_floats("window"), 1e-7, "clip lane");
  // Lanes are as long as the window, whatever the file's length: 2 s at 48000 Hz.
  EXPECT_EQ(e.players[0].format.frames(), 96000u);
  int installed, removed, live;
  vpn_tap_counts(&installed, &removed, &live);
  EXPECT_EQ(live, 2);
  EXPECT_EQ(vpn_audio_mix(0.5, 2, -3, 0.25), 0);  // not clamped here
  EXPECT_EQ(e.players[1].volume, 2);
  EXPECT_EQ(e.players[0].pan, -3);

  // Meter: two channels, one all 0.5 and one all 0.
  std::vector<float> half(2048, 0.5f), zero(2048, 0.0f);
  const float* chans[] = {half.data(), zero.data()};
  // Calls the tap by hand, as the audio engine would with 2048 new frames.
  e.players[0].tap(chans, 2, 2048);
  double ref_rms, ref_peak, clip_rms, clip_peak;
  vpn_meters(&ref_rms, &ref_peak, &clip_rms, &clip_peak, &live);
  // The mean of the squares runs over both channels, (0.25 + 0) / 2 = 0.125, while the peak is the
  // largest single value.
  EXPECT_DOUBLE_EQ(ref_rms, std::sqrt(0.125));
  EXPECT_EQ(ref_peak, 0.5);
  EXPECT_EQ(clip_rms, 0);
  vpn_meters(&ref_rms, &ref_peak, nullptr, nullptr, nullptr);
  EXPECT_EQ(ref_rms, 0);  // nothing new since the last read
  EXPECT_EQ(ref_peak, 0);

  // A second load tears the first down, taps included.
  ASSERT_EQ(vpn_audio_load(ref_path("s16.wav").c_str(), nullptr, 0, msg, sizeof msg, 1, 0, 0), 0);
  EXPECT_TRUE(e.stopped);
  int installed2;
  vpn_tap_counts(&installed2, &removed, &live);
  // The installed count only grows, so one more lane adds 1, whereas the live count falls from 2
  // to 1.
  EXPECT_EQ(installed2, installed + 1);
  EXPECT_EQ(live, 1);
  vpn_engine_counts(&created, &alive);
  // Two loads got as far as an engine; the empty, failed and stale ones made none.
  EXPECT_EQ(created, created0 + 2);
  EXPECT_EQ(alive, 1);

  fp.next_engine_start_error = "no sound device";
  EXPECT_EQ(vpn_audio_load(ref_path("s16.wav").c_str(), nullptr, 0, msg, sizeof msg, 1, 0, 0), 4);
  EXPECT_STREQ(msg, "no sound device");
  vpn_engine_counts(&created, &alive);
  // An engine that fails to start is not kept, and the one from the load before is gone too.
  EXPECT_EQ(alive, 0);
}

TEST_F(VpnAudio, StartSchedulesLanesAndClickAtTheStartInstantAndThePictureAfterTheDelay) {
  char m[512];
  ASSERT_EQ(vpn_mount(reinterpret_cast<void*>(1), m, sizeof m, 0, 0, 100, 100), 0);
  // Any existing file will do as the movie under the fake platform.
  ASSERT_EQ(vpn_load((test::source_dir() / "CMakeLists.txt").c_str(), m, sizeof m), 0);
  ASSERT_EQ(vpn_audio_load(ref_path("s16.wav").c_str(), ref_path("clip.wav").c_str(), 0, msg, sizeof msg, 4, 0, 0),
            0);
  ASSERT_EQ(vpn_audio_click(msg, sizeof msg), 0);
  ASSERT_EQ(vpn_audio_click(msg, sizeof msg), 0);  // a second click changes nothing
  auto& e = *fp.engines.back();
  ASSERT_EQ(e.players.size(), 3u);
  EXPECT_FALSE(e.players[2].own_mixer);
  EXPECT_EQ(e.players[2].format.channels.size(), 1u);
  // 0.35 s in nanoseconds, worked out from the fake clock before the start is called.
  const uint64_t t0 = fp.now + 350'000'000;
  ASSERT_EQ(vpn_start(0, nullptr, msg, sizeof msg, 0.35, 2, 4, 0.5), 0);
  for (auto& p : e.players) {
    ASSERT_TRUE(p.loop_at);
    EXPECT_EQ(*p.loop_at, t0);
  }
  // The last argument of vpn_start, 0.5 s, delays the picture only; the lanes and the click stay
  // at t0.
  EXPECT_EQ(fp.movies.back()->plays.back().host, t0 + 500'000'000);
  int attached, playing;
  vpn_audio_node_counts(&attached, &playing);
  EXPECT_EQ(attached, 3);
  EXPECT_EQ(playing, 3);
  char dump[4096];
  ASSERT_EQ(vpn_audible_dump(dump, sizeof dump), 0);
  auto j = nlohmann::json::parse(dump);
  EXPECT_EQ(j["lanes"][2]["name"], "click");
  EXPECT_EQ(j["engineRunning"], true);
  // The movie's own sound is off while the lanes are heard.
  EXPECT_EQ(j["player"]["muted"], true);
  // A hold tears the lanes down; a start then plays the picture alone.
  ASSERT_EQ(vpn_hold(0, msg, sizeof msg, 1), 0);
  EXPECT_TRUE(e.stopped);
  EXPECT_EQ(vpn_start(0, nullptr, msg, sizeof msg, 0.35, 2, 4, 0.5), 0);

  // A volume of 3 is brought down to 1. Below, NaN mutes, and switching the sound off gives volume
  // 0 whatever was passed.
  EXPECT_EQ(vpn_set_video_audio(true, 3), 0);
  int muted;
  double volume;
  vpn_video_audio_state(&muted, &volume);
  EXPECT_EQ(muted, 0);
  EXPECT_EQ(volume, 1);
  vpn_set_video_audio(true, std::nan(""));
  vpn_video_audio_state(&muted, &volume);
  EXPECT_EQ(muted, 1);
  vpn_set_video_audio(false, 0.5);
  vpn_video_audio_state(&muted, &volume);
  EXPECT_EQ(muted, 1);
  EXPECT_EQ(volume, 0);
}

TEST_F(VpnAudio, ClickWithoutLanesMakesItsOwnEngine) {
  // Emptied so that index 0 is sure to be the engine the click makes.
  fp.engines.clear();
  ASSERT_EQ(vpn_audio_click(msg, sizeof msg), 0);
  ASSERT_EQ(fp.engines.size(), 1u);
  EXPECT_EQ(fp.engines[0]->players.size(), 1u);
  EXPECT_TRUE(fp.engines[0]->running);
  EXPECT_EQ(fp.engines[0]->players[0].format.frames(), 48000u);
  // Loading lanes afterwards loses the click.
  ASSERT_EQ(vpn_audio_load(ref_path("s16.wav").c_str(), nullptr, 0, msg, sizeof msg, 1, 0, 0), 0);
  EXPECT_EQ(fp.engines.back()->players.size(), 1u);
  EXPECT_TRUE(fp.engines[0]->stopped);
}

TEST_F(VpnAudio, ScrubGrainsTakeEightLanesSkipSilentOnesAndDieOnTime) {
  std::string s16 = ref_path("s16.wav"), clip = ref_path("clip.wav");
  std::vector<const char*> wavs(9, clip.c_str());
  wavs[1] = "";
  // A pan of 7 is out of range on purpose and must come out as 1.
  std::vector<double> gains(9, 0.5), pans(9, 7), reads(9, 0.5);
  gains[2] = 0;  // skipped
  gains[3] = 3;  // plays at 1
  pans[4] = std::nan("");
  EXPECT_EQ(vpn_scrub_grain(wavs.data(), reads.data(), nullptr, gains.data(), pans.data(), 9, 0, msg, 0.001, 0, 0,
                            sizeof msg),
            5);
  EXPECT_STREQ(msg, "grain length is not a duration");
  ASSERT_EQ(vpn_scrub_grain(wavs.data(), reads.data(), nullptr, gains.data(), pans.data(), 9, 0, msg, 0.04, 0.005,
                            0.01, sizeof msg),
            0)
      << msg;
  int created, alive, lanes;
  vpn_grain_counts(&created, &alive, &lanes);
  // Players are numbered without gaps, so players 0 to 5 are lanes 0, 3, 4, 5, 6 and 7. Player 1
  // below is thus lane 3 with its gain of 3, and player 2 is lane 4 with the NaN pan, which
  // becomes 0.
  EXPECT_EQ(lanes, 6);  // lanes 0 and 3..7: the empty path, gain 0 and the ninth are left out
  EXPECT_EQ(alive, 1);
  auto& e = *fp.engines.back();
  EXPECT_EQ(e.players[1].volume, 1);
  EXPECT_EQ(e.players[0].pan, 1);
  EXPECT_EQ(e.players[2].pan, 0);
  // 0.04 s at 48000 Hz.
  EXPECT_EQ(e.players[0].buffer->frames(), 1920u);
  // A second grain stops the first at once; the first's late completion kills nothing.
  auto first_done = e.players[0].done;
  // The arrays for read positions, gains and pans may be null.
  ASSERT_EQ(vpn_scrub_grain(wavs.data(), nullptr, nullptr, nullptr, nullptr, 1, 0, msg, 0.04, 0, 0, sizeof msg), 0);
  EXPECT_TRUE(e.stopped);
  first_done();
  vpn_grain_counts(&created, &alive, &lanes);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(lanes, 1);
  // The timer kills it 0.3 s after its length.
  fp.advance_secs(0.33);
  fp.run_due();
  vpn_grain_counts(&created, &alive, &lanes);
  EXPECT_EQ(alive, 1);
  fp.advance_secs(0.02);
  fp.run_due();
  vpn_grain_counts(&created, &alive, &lanes);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(lanes, 0);
  // A grain past the end of its file has nothing to play.
  std::vector<double> far{100};
  EXPECT_EQ(vpn_scrub_grain(wavs.data(), far.data(), nullptr, nullptr, nullptr, 1, 0, msg, 0.04, 0, 0, sizeof msg), 0);
  vpn_grain_counts(&created, &alive, &lanes);
  EXPECT_EQ(alive, 0);
  uint64_t gen = vpn_session_begin();
  // A generation that was not issued yet is refused just like a stale one.
  EXPECT_EQ(vpn_scrub_grain(wavs.data(), nullptr, nullptr, nullptr, nullptr, 1, gen + 1, msg, 0.04, 0, 0, sizeof msg),
            9);
}

}  // namespace
}  // namespace tobrel::vpn
