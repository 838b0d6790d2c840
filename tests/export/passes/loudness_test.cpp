#include "export/passes/loudness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>

#include "common/test_support.hpp"
#include "export/support/level_media.hpp"
#include "media/window_loudness.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;

using test::sine_amplitude;
using test::write_levels;

// What ffmpeg's volumedetect prints for the window, run as a child with the window's arguments.
std::optional<double> ffmpeg_mean_volume(const fs::path& f, double start, double duration) {
  auto out = process::run({"/usr/bin/ffmpeg",
                           {"-hide_banner", "-nostats", "-v", "info", "-ss", seconds_argument(start), "-t",
                            seconds_argument(duration), "-i", "file:" + f.string(), "-map", "0:a:0", "-af",
                            "volumedetect", "-f", "null", "-"}});
  const std::string err = out.err_text();
  const size_t at = err.find("mean_volume:");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(err.substr(at + 12));
}

TEST(Loudness, MeanVolumeAgreesWithTheMeanSquareOfTheSamples) {
  test::TempDir dir;
  const fs::path f = dir / "levels.wav";
  write_levels(f, {{1.0, -30.0}, {2.0, -12.0}, {1.0, -45.0}});
  const char* numpy = R"(
import sys, wave, numpy as np
w = wave.open(sys.argv[1])
x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
for a, d in zip(sys.argv[2::2], sys.argv[3::2]):
    s = x[round(float(a) * 48000):round((float(a) + float(d)) * 48000)]
    print(10 * np.log10(np.mean(s * s)))
)";
  const std::vector<std::pair<double, double>> windows = {{0.5, 1.0}, {0.25, 2.0}, {2.9, 0.2}, {3.2, 0.7}};
  std::vector<std::string> args = {"-c", numpy, f.string()};
  for (auto [a, d] : windows) {
    args.push_back(seconds_argument(a));
    args.push_back(seconds_argument(d));
  }
  auto np = process::run({"/usr/bin/python3", args});
  ASSERT_TRUE(np.ok()) << np.err_tail();
  std::istringstream want(np.out_text());
  for (auto [a, d] : windows) {
    double expected = 0;
    want >> expected;
    auto got = mean_volume(f.string(), a, d);
    ASSERT_TRUE(got) << a;
    EXPECT_NEAR(*got, expected, 0.1) << a << " + " << d;
  }
  EXPECT_FALSE(mean_volume(f.string(), 1.0, 0.0));
  EXPECT_FALSE(mean_volume((dir / "missing.wav").string(), 0.0, 1.0));
  ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
  EXPECT_FALSE(mean_volume((dir / "fifo.wav").string(), 0.0, 1.0));  // would hold ffmpeg for ever
  // Digital silence: this ffmpeg reports its floor, which is far below any speech.
  const fs::path silence = dir / "silence.wav";
  ASSERT_EQ(test::sh("sox -D -n -r 48000 -b 16 '" + silence.string() + "' trim 0 2"), 0);
  auto floor = mean_volume(silence.string(), 0.5, 1.0);
  ASSERT_TRUE(floor);
  EXPECT_LE(*floor, -90.0);
}

// The same windows measured by ffmpeg and in process, to its printed decimal: tones, speech,
// room tone, digital silence, 24-bit and float samples, several channels, a camera clip with
// picture, AAC in MOV, MP4 and M4A (48 and 44.1 kHz, one and two channels, with and without
// picture), starts between samples and between packets, windows running past the end.
TEST(Loudness, MeasuresWhatFfmpegReportsForTheSameWindow) {
  test::TempDir dir;
  const std::string d = dir.path().string();
  struct Media {
    const char* name;
    std::string make;
  } media[] = {
      {"levels.wav", ""},
      {"speech.wav", "espeak-ng -w '" + d + "/speech.wav' 'The harbour was quiet when the boats came in.'"},
      {"silence.wav", "sox -D -n -r 48000 -b 16 '" + d + "/silence.wav' trim 0 3"},
      {"stereo24.wav", "sox -D -n -r 48000 -b 24 -c 2 '" + d + "/stereo24.wav' synth 3 pinknoise sine 300 vol 0.3 fade 0 3 1"},
      {"float3.wav", "ffmpeg -v error -y -f lavfi -i 'sine=f=220:d=3:sample_rate=44100' -f lavfi -i "
                     "'anoisesrc=d=3:r=44100:a=0.02' -f lavfi -i 'sine=f=660:d=3:sample_rate=44100' "
                     "-filter_complex amerge=inputs=3 -c:a pcm_f32le '" + d + "/float3.wav'"},
      {"camera.mov", "ffmpeg -v error -y -f lavfi -i testsrc2=s=64x36:r=25:d=3 -i '" + d +
                     "/speech.wav' -map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le -ar 48000 -timecode 10:00:00:00 '" +
                     d + "/camera.mov'"},
      {"camera_aac.mp4", "ffmpeg -v error -y -f lavfi -i testsrc2=s=64x36:r=25:d=3 -i '" + d +
                         "/stereo24.wav' -map 0:v -map 1:a -c:v mpeg4 -c:a aac -b:a 128k '" + d + "/camera_aac.mp4'"},
      // Room tone and tone bursts at 44.1 kHz in one channel, keyframes 2 s apart, B-frames (ffmpeg seeks
      // 3/23 s early), a timecode track: windows land on shared and separate decodes, in any order.
      {"camera_aac.mov", "ffmpeg -v error -y -f lavfi -i testsrc2=s=64x36:r=25:d=9 -f lavfi -i "
                         "'anoisesrc=d=9:r=44100:a=0.004' -f lavfi -i 'sine=f=330:d=9:sample_rate=44100' "
                         "-filter_complex '[2:a]volume=volume=2*between(mod(t\\,3)\\,1\\,2.2):eval=frame[t];"
                         "[1:a][t]amix=inputs=2:normalize=0[a]' -map 0:v -map '[a]' -c:v mpeg4 -g 50 -bf 2 "
                         "-c:a aac -ac 1 -timecode 01:00:00:00 '" + d + "/camera_aac.mov'"},
      // Sound alone in two channels (a phone's voice memo): ffmpeg's seek lands on the window's own packet.
      {"memo.m4a", "ffmpeg -v error -y -i '" + d + "/speech.wav' -i '" + d + "/stereo24.wav' -filter_complex "
                   "'[0:a]aresample=44100,apad[s];[1:a]aresample=44100[n];[s][n]amix=inputs=2:duration=shortest' "
                   "-c:a aac -ac 2 -b:a 96k '" + d + "/memo.m4a'"},
  };
  write_levels(dir / "levels.wav", {{1.0, -30.0}, {0.5, -12.0}, {1.0, -45.0}});
  for (const auto& m : media) {
    if (!m.make.empty()) {
      ASSERT_EQ(test::sh(m.make), 0) << m.name;
    }
  }
  const std::pair<double, double> windows[] = {
      {0.0, 4.0},       {0.5, 0.2},         {1.23456789, 0.2}, {0.333333, 0.1}, {1.0000105, 0.2000105},
      {0.9, 1.7},       {2.2, 4.0},         {2.95, 0.2},       {1.7, 0.35},     {0.00002, 0.00001},
      {2.0 / 3.0, 0.3}, {1.0 / 44100, 0.2}, {10.0, 0.2},       {4.1, 0.2},      {4.2, 0.2},
      {3.97, 0.35},     {6.01, 4.0},        {4.0, 0.2},        {8.9, 0.2},      {7.3, 1.0}};
  for (const auto& m : media) {
    const fs::path f = dir / m.name;
    for (auto [start, duration] : windows) {
      const auto want = ffmpeg_mean_volume(f, start, duration);
      const auto got = mean_volume(f.string(), start, duration);
      EXPECT_EQ(got, want) << m.name << " " << start << " + " << duration;
    }
    // Every one of these is measured without starting ffmpeg.
    EXPECT_TRUE(media::window_mean_volume(f.string(), 500'000, 200'000).measured_here) << m.name;
  }
  EXPECT_EQ(mean_volume((dir / "silence.wav").string(), 0.5, 1.0), -91.0);  // volumedetect's floor
  EXPECT_EQ(seconds_argument(4.0), "4");
  EXPECT_EQ(seconds_argument(-2.0), "0");
  EXPECT_EQ(seconds_argument(0.00001), "0.00001");
  EXPECT_EQ(seconds_argument(3600.1), "3600.1");
}

TEST(Loudness, GapVerdicts) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> levels;
    double a, b;
    uint8_t verdict;
  } cases[] = {
      {"quiet pause in speech", {{4, -25}, {3, -50}, {4, -25}}, 4, 7, 1},
      {"room tone too loud", {{4, -25}, {3, -40}, {4, -25}}, 4, 7, 0},
      {"not 20 dB under the speech", {{4, -40}, {3, -50}, {4, -40}}, 4, 7, 0},
      {"at the start of the file, judged by what follows", {{3, -50}, {4, -25}}, 0, 3, 1},
      {"one second is too short to tell", {{4, -25}, {1, -50}, {4, -25}}, 4, 5, 2},
  };
  for (const auto& c : cases) {
    const fs::path f = dir / (std::string(c.name) + ".wav");
    write_levels(f, c.levels);
    const auto v = gap_silence_verdict(f.string(), c.a, c.b);
    EXPECT_EQ(v.verdict, c.verdict) << c.name;
    if (c.verdict != 2) {
      EXPECT_NEAR(v.inside_db, c.levels[c.a == 0 ? 0 : 1].second, 0.5) << c.name;
      EXPECT_NEAR(v.reference_db, c.levels[c.a == 0 ? 1 : 0].second, 0.5) << c.name;
    }
  }
}

// Sets a file's modification time back, so a rewrite of the same size looks untouched.
void keep_mtime(const fs::path& f, const struct stat& was) {
  const struct timespec times[2] = {was.st_atim, was.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
}

TEST(Loudness, GapCacheKeepsAnswersOnlyAndNoticesAReplacedFile) {
  test::TempDir dir;
  const fs::path f = dir / "roll.wav";
  // Not audio yet (a volume still coming online): unknown, and nothing kept.
  test::write_text(f, "first");
  EXPECT_EQ(gap_silence_verdict(f.string(), 4, 7).verdict, 2);
  write_levels(f, {{4, -25}, {3, -50}, {4, -25}});
  const GapLoudness quiet = gap_silence_verdict(f.string(), 4, 7);
  EXPECT_EQ(quiet.verdict, 1);

  // Loud where it was quiet, same size and time: the same key to the millisecond is not measured.
  struct stat was {};
  ASSERT_EQ(::stat(f.c_str(), &was), 0);
  write_levels(f, {{4, -25}, {3, -25}, {4, -25}});
  keep_mtime(f, was);
  EXPECT_EQ(gap_silence_verdict(f.string(), 4.0004, 6.9996), quiet);

  // Replaced under the same name: measured afresh.
  write_levels(f, {{4, -25}, {3, -40}, {4, -25}, {1, -25}});
  const GapLoudness loud = gap_silence_verdict(f.string(), 4, 7);
  EXPECT_EQ(loud.verdict, 0);
  EXPECT_NEAR(loud.inside_db, -40.0, 0.5);
  EXPECT_EQ(gap_silence_verdict(f.string(), 4, 4.9).verdict, 2);
}

// Two threads on one file at once: the same gap, and different windows of the one open file,
// for PCM and for AAC, whose decodes the windows share.
TEST(Loudness, MeasurementsOfOneFileAtOnce) {
  test::TempDir dir;
  const fs::path wav = dir / "roll.wav";
  write_levels(wav, {{4, -25}, {3, -50}, {4, -20}, {2, -35}});
  ASSERT_EQ(test::sh("ffmpeg -v error -y -f lavfi -i testsrc2=s=64x36:r=25:d=13 -i '" + wav.string() +
                     "' -map 0:v -map 1:a -c:v mpeg4 -g 40 -c:a aac '" + (dir / "roll.mov").string() + "'"),
            0);
  for (const fs::path& f : {wav, dir / "roll.mov"}) {
    GapLoudness first, second;
    std::vector<std::optional<double>> levels(40), alone(40);
    std::thread t([&] {
      first = gap_silence_verdict(f.string(), 4, 7);
      for (size_t i = 0; i < levels.size(); i += 2) levels[i] = mean_volume(f.string(), 0.3 * i, 0.2);
    });
    second = gap_silence_verdict(f.string(), 4, 7);
    for (size_t i = 1; i < levels.size(); i += 2) levels[i] = mean_volume(f.string(), 0.3 * i, 0.2);
    t.join();
    EXPECT_EQ(first, second) << f;
    EXPECT_EQ(first.verdict, 1) << f;
    EXPECT_EQ(gap_silence_verdict(f.string(), 4, 7), first) << f;
    for (size_t i = 0; i < alone.size(); ++i) alone[i] = mean_volume(f.string(), 0.3 * i, 0.2);
    EXPECT_EQ(levels, alone) << f;
  }
}

// A decode runs long when the picture's keyframes are far apart: windows late in it, then early
// in it again (the samples let go of, decoded afresh), and a window longer than the decode keeps.
TEST(Loudness, LongDecodesMeasureWhatFfmpegReports) {
  test::TempDir dir;
  const fs::path f = dir / "one_keyframe.mov";
  ASSERT_EQ(test::sh("ffmpeg -v error -y -f lavfi -i testsrc2=s=64x36:r=25:d=50 -f lavfi -i "
                     "'anoisesrc=d=50:r=48000:a=0.05:c=pink' -f lavfi -i 'sine=f=250:d=50' -filter_complex "
                     "'[1:a][2:a]amerge=inputs=2,volume=volume=0.2+0.8*gt(mod(t\\,7)\\,3):eval=frame[a]' "
                     "-map 0:v -map '[a]' -c:v mpeg4 -g 2000 -c:a aac '" + f.string() + "'"),
            0);
  const std::pair<double, double> windows[] = {{45.5, 0.2}, {1.23456, 0.2}, {30.0, 4.0}, {0.75, 45.0},
                                               {2.0, 0.35},  {44.99, 10.0},  {3.3, 1.0}};
  for (auto [start, duration] : windows) {
    const auto want = ffmpeg_mean_volume(f, start, duration);
    ASSERT_TRUE(want) << start;
    EXPECT_EQ(mean_volume(f.string(), start, duration), want) << start << " + " << duration;
  }
}

// A copy of `from` whose audio packets starting in [a, b) are zeros, as a damaged card gives them:
// the decoder refuses each, and the sound around them decodes as before.
void zero_audio_packets(const fs::path& from, const fs::path& to, double a, double b) {
  const char* python = R"(
import json, subprocess, sys
src, dst, a, b = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
data = bytearray(open(src, "rb").read())
probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time,pos,size",
                        "-of", "json", src], capture_output=True, text=True, check=True).stdout
zeroed = 0
for p in json.loads(probe)["packets"]:
    if a <= float(p["pts_time"]) < b:
        data[int(p["pos"]):int(p["pos"]) + int(p["size"])] = bytes(int(p["size"]))
        zeroed += 1
open(dst, "wb").write(data)
sys.exit(0 if zeroed else 1)
)";
  auto out = process::run({"/usr/bin/python3", {"-c", python, from.string(), to.string(), seconds_argument(a),
                                                seconds_argument(b)}});
  ASSERT_TRUE(out.ok()) << out.err_tail();
}

// AAC with packets zeroed before a pause, across its start, inside the speech and at a seek
// point: every window measured in process is ffmpeg's figure for it, or unknown, never another
// decode's; and the pause after the damage is judged silent as on the whole file.
TEST(Loudness, DamagedCompressedSoundMeasuresWhatFfmpegReportsOrNothing) {
  test::TempDir dir;
  const fs::path wav = dir / "roll.wav", whole = dir / "roll.mov";
  write_levels(wav, {{4, -20}, {3, -50}, {4, -20}});
  ASSERT_EQ(test::sh("ffmpeg -v error -y -f lavfi -i testsrc2=s=64x36:r=25:d=11 -i '" + wav.string() +
                     "' -map 0:v -map 1:a -c:v mpeg4 -g 50 -c:a aac '" + whole.string() + "'"),
            0);
  ASSERT_EQ(gap_silence_verdict(whole.string(), 4, 7).verdict, 1);
  const struct {
    const char* name;
    double a, b;
  } damages[] = {{"before the pause", 3.5, 4.0}, {"across the pause's start", 3.9, 4.6},
                 {"one packet in the speech", 2.5, 2.52}, {"at a seek point", 1.95, 2.1}};
  const std::pair<double, double> windows[] = {{4.5, 2.0}, {3.5, 0.2}, {3.9, 0.2}, {4.0, 0.2}, {4.1, 0.2}, {4.0, 3.0},
                                               {0.5, 4.0}, {7.0, 4.0}, {2.4, 0.3}, {1.9, 0.3}, {2.05, 0.2}, {0.0, 11.0}};
  for (const auto& damage : damages) {
    const fs::path f = dir / (std::string(damage.name) + ".mov");
    zero_audio_packets(whole, f, damage.a, damage.b);
    for (auto [start, duration] : windows) {
      const auto want = ffmpeg_mean_volume(f, start, duration);
      const auto got = mean_volume(f.string(), start, duration);
      EXPECT_TRUE(got == want || !got) << damage.name << ": " << start << " + " << duration << ": "
                                       << (got ? std::to_string(*got) : "none") << " where ffmpeg says "
                                       << (want ? std::to_string(*want) : "none");
    }
  }
  const auto pause = gap_silence_verdict((dir / "before the pause.mov").string(), 4, 7);
  EXPECT_EQ(pause.verdict, 1) << pause.inside_db << " against " << pause.reference_db;
}

TEST(Loudness, TailQuietPoint) {
  test::TempDir dir;
  const fs::path f = dir / "speech.wav";
  write_levels(f, {{4.3, -20}, {1.0, -40}});
  auto t = tail_quiet_point(f.string(), 0.0, 4.0, 0.6);
  ASSERT_EQ(t.outcome, TailOutcome::quiet_point);
  EXPECT_NEAR(t.measure->extension, 0.3, 1e-9);
  EXPECT_NEAR(t.measure->tail_db, -40.0, 0.5);
  EXPECT_NEAR(t.measure->reference_db, -20.0, 0.5);

  const fs::path on = dir / "on.wav";
  write_levels(on, {{6.0, -20}});
  EXPECT_EQ(tail_quiet_point(on.string(), 0.0, 4.0, 0.6).outcome, TailOutcome::no_quiet_window);
  EXPECT_EQ(tail_quiet_point(on.string(), 0.0, 4.0, 0.19).outcome, TailOutcome::no_quiet_window);
  EXPECT_EQ(tail_quiet_point((dir / "offline.wav").string(), 0.0, 4.0, 0.6).outcome, TailOutcome::unmeasured);
}

TEST(Loudness, TailCacheAndSpanRegistry) {
  test::TempDir dir;
  const fs::path f = dir / "roll.wav";
  test::write_text(f, "one");
  EXPECT_FALSE(tail_cache_key((dir / "offline.wav").string(), 1.0));
  auto key = tail_cache_key(f.string(), 12.3456);
  ASSERT_TRUE(key);
  EXPECT_EQ(std::get<3>(*key), 12346);
  store_tail(*key, {TailOutcome::unmeasured, std::nullopt});
  EXPECT_FALSE(cached_tail(*key));  // could not measure: asked again next time
  store_tail(*key, {TailOutcome::no_quiet_window, std::nullopt});
  ASSERT_TRUE(cached_tail(*key));
  EXPECT_FALSE(*cached_tail(*key));
  store_tail(*key, {TailOutcome::quiet_point, TailMeasure{0.2, -50, -20}});
  EXPECT_EQ(*cached_tail(*key), (TailMeasure{0.2, -50, -20}));
  test::write_text(f, "replaced");
  EXPECT_FALSE(cached_tail(*tail_cache_key(f.string(), 12.3456)));

  clear_tail_registry();
  register_tail_span("g1", {10.0, 10.4, -50, -20, 0});
  EXPECT_TRUE(span_registry_contains("g1", 10.0));
  EXPECT_TRUE(span_registry_contains("g1", 10.45));  // 0.05 s after the tail's end
  EXPECT_FALSE(span_registry_contains("g1", 10.6));  // 0.2 s after
  EXPECT_FALSE(span_registry_contains("g1", 9.9));
  EXPECT_FALSE(span_registry_contains("g2", 10.2));
  with_audio_tail_state([](AudioTailState& s) {
    s.measurement_count = 200;
    s.ceiling_reached = true;
  });
  clear_tail_registry();
  EXPECT_FALSE(span_registry_contains("g1", 10.2));
  with_audio_tail_state([](AudioTailState& s) {
    EXPECT_EQ(s.measurement_count, 0u);
    EXPECT_FALSE(s.ceiling_reached);
    EXPECT_FALSE(s.tail_cache.empty());  // measurements outlive an export
  });
}

// Two runs side by side, each on its own thread: neither sees the other's tails, count or
// ceiling, nor are they left behind; their answers are.
TEST(Loudness, RunsKeepTheirTailsToThemselves) {
  test::TempDir dir;
  const fs::path f = dir / "roll.wav";
  test::write_text(f, "one");
  const auto key = *tail_cache_key(f.string(), 3.0);
  clear_tail_registry();
  register_tail_span("g1", {1.0, 1.4, -50, -20, 0});

  std::mutex m;
  std::condition_variable cv;
  int step = 0;  // 1: the first run has registered; 2: the second has looked
  auto advance_to = [&](int n) {
    std::lock_guard lock(m);
    step = n;
    cv.notify_all();
  };
  auto wait_for = [&](int n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return step >= n; });
  };
  bool first_saw_process_tail = true, second_saw_first = true, second_count_clean = false;
  std::thread first([&] {
    const TailRun run;
    first_saw_process_tail = span_registry_contains("g1", 1.2);
    register_tail_span("g1", {10.0, 10.4, -50, -20, 0});
    with_audio_tail_state([](AudioTailState& s) {
      s.measurement_count = 200;
      s.ceiling_reached = true;
    });
    store_tail(key, {TailOutcome::quiet_point, TailMeasure{0.2, -50, -20}});
    advance_to(1);
    wait_for(2);
  });
  std::thread second([&] {
    wait_for(1);
    {
      const TailRun run;
      second_saw_first = span_registry_contains("g1", 10.2);
      with_audio_tail_state(
          [&](AudioTailState& s) { second_count_clean = s.measurement_count == 0 && !s.ceiling_reached; });
    }
    advance_to(2);
  });
  first.join();
  second.join();
  EXPECT_FALSE(first_saw_process_tail);
  EXPECT_FALSE(second_saw_first);
  EXPECT_TRUE(second_count_clean);
  EXPECT_FALSE(span_registry_contains("g1", 10.2));
  EXPECT_TRUE(span_registry_contains("g1", 1.2));
  with_audio_tail_state([](AudioTailState& s) { EXPECT_FALSE(s.ceiling_reached); });
  EXPECT_EQ(*cached_tail(key), (TailMeasure{0.2, -50, -20}));
  clear_tail_registry();
}

}  // namespace
}  // namespace tobrel::export_
