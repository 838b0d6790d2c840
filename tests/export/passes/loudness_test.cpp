#include "export/passes/loudness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "common/test_support.hpp"
#include "export/support/level_media.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;

using test::sine_amplitude;
using test::write_levels;

std::vector<std::vector<std::string>> logged_runs(const fs::path& log) {
  std::vector<std::vector<std::string>> runs;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) runs.push_back(nlohmann::json::parse(line));
  return runs;
}

struct StandIn {
  explicit StandIn(const fs::path& dir) : bin(dir / "bin") {
    fs::create_directories(bin);
    fs::create_symlink(test::fixture_program("ffmpeg_standin"), bin / "ffmpeg");
  }
  fs::path bin;
  test::ScopedEnv path{"PATH", bin.string() + ":" + std::getenv("PATH")};
};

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

TEST(Loudness, StandInArgumentsAndReports) {
  test::TempDir dir;
  StandIn ffmpeg(dir.path());
  const fs::path log = dir / "argv.log";
  test::ScopedEnv log_env("FAKE_FFMPEG_LOG", log.string());
  struct Case {
    const char* stderr_text;
    std::optional<double> db;
  } cases[] = {{"[Parsed_volumedetect_0 @ 0x1] n_samples: 9600\n[Parsed_volumedetect_0 @ 0x1] mean_volume: -23.5 dB\n"
                "[x] mean_volume: -1.0 dB\n",
                -23.5},
               {"mean_volume: -INF dB", -std::numeric_limits<double>::infinity()},
               {"mean_volume:\t-7\n", -7.0},
               {"mean_volume: loud dB", std::nullopt},
               {"max_volume: -3.0 dB", std::nullopt}};
  for (const auto& c : cases) {
    test::ScopedEnv err("FAKE_FFMPEG_STDERR", c.stderr_text);
    test::ScopedEnv status("FAKE_FFMPEG_EXIT", "1");  // the exit status is not looked at
    EXPECT_EQ(mean_volume("-x.wav", 1.5, 0.2), c.db) << c.stderr_text;
  }
  auto runs = logged_runs(log);
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"-hide_banner", "-nostats", "-v", "info", "-ss", "1.5", "-t", "0.2", "-i",
                                               "file:-x.wav", "-map", "0:a:0", "-af", "volumedetect", "-f", "null",
                                               "-"}));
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

TEST(Loudness, GapCacheKeepsAnswersOnlyAndNoticesAReplacedFile) {
  test::TempDir dir;
  StandIn ffmpeg(dir.path());
  const fs::path log = dir / "argv.log";
  test::ScopedEnv log_env("FAKE_FFMPEG_LOG", log.string());
  const fs::path f = dir / "roll.wav";
  test::write_text(f, "first");

  {
    // The audio cannot be read yet (an offline volume): unknown, and nothing kept.
    test::ScopedEnv exit("FAKE_FFMPEG_EXIT", "1");
    EXPECT_EQ(gap_silence_verdict(f.string(), 10, 20).verdict, 2);
  }
  EXPECT_EQ(logged_runs(log).size(), 1u);
  {
    test::ScopedEnv err("FAKE_FFMPEG_STDERR", "mean_volume: -60.0 dB\n");
    EXPECT_EQ(gap_silence_verdict(f.string(), 10, 20), (GapLoudness{-60.0, -60.0, 0}));
    const auto runs = logged_runs(log);
    ASSERT_EQ(runs.size(), 4u);  // inside, before, after
    EXPECT_EQ(std::vector<std::string>(runs[1].begin() + 4, runs[1].begin() + 8),
              (std::vector<std::string>{"-ss", "10.5", "-t", "9"}));
    EXPECT_EQ(std::vector<std::string>(runs[2].begin() + 4, runs[2].begin() + 8),
              (std::vector<std::string>{"-ss", "6", "-t", "4"}));
    EXPECT_EQ(std::vector<std::string>(runs[3].begin() + 4, runs[3].begin() + 8),
              (std::vector<std::string>{"-ss", "20", "-t", "4"}));
    // The same key to the millisecond: no ffmpeg at all.
    EXPECT_EQ(gap_silence_verdict(f.string(), 10.0004, 19.9996).verdict, 0);
    EXPECT_EQ(logged_runs(log).size(), 4u);
  }
  // Replaced under the same name: measured afresh.
  test::write_text(f, "second, longer");
  {
    test::ScopedEnv err("FAKE_FFMPEG_STDERR", "mean_volume: -inf dB\n");
    EXPECT_EQ(gap_silence_verdict(f.string(), 10, 20).verdict, 1);
    EXPECT_EQ(logged_runs(log).size(), 7u);
  }
  EXPECT_EQ(gap_silence_verdict(f.string(), 10, 10.9).verdict, 2);
  EXPECT_EQ(logged_runs(log).size(), 7u);
}

TEST(Loudness, TwoMeasurementsOfOneGapAtOnce) {
  test::TempDir dir;
  StandIn ffmpeg(dir.path());
  const fs::path f = dir / "roll.wav";
  test::write_text(f, "x");
  test::ScopedEnv err("FAKE_FFMPEG_STDERR", "mean_volume: -70.0 dB\n");
  GapLoudness first, second;
  std::thread t([&] { first = gap_silence_verdict(f.string(), 30, 40); });
  second = gap_silence_verdict(f.string(), 30, 40);
  t.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(gap_silence_verdict(f.string(), 30, 40), first);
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
