#include "ltc/timecode_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <random>
#include <sstream>

#include "process/process.hpp"

namespace tobrel::timecode {
namespace {

// Python's exact rational reading of frames over the rate, rounded once to a double.
constexpr const char* k_reference = R"PY(
import sys
from fractions import Fraction
for arg in sys.argv[1:]:
    frames, fps = arg.split(':')
    print(repr(float(Fraction(int(frames)) / Fraction(float(fps)))))
)PY";

TEST(TimecodeFrames, MatchesExactDivisionAcrossADay) {
  struct Case {
    uint64_t frames;
    double fps;
    std::string text;
  };
  std::vector<Case> cases;
  std::mt19937_64 rng(38);
  for (double fps : {23.976, 25.0, 29.97, 59.94}) {
    const auto whole = static_cast<uint64_t>(std::llround(fps));
    const uint64_t day = whole * 86400;
    std::vector<uint64_t> frames{0, 1, whole - 1, whole, whole * 3600 + 12, day - 1};
    std::uniform_int_distribution<uint64_t> pick(0, day - 1);
    for (int i = 0; i < 60; ++i) frames.push_back(pick(rng));
    for (uint64_t f : frames) {
      const char sep = fps == 29.97 || fps == 59.94 ? ';' : ':';
      cases.push_back({f, fps,
                       fmt::format("{:02}:{:02}:{:02}{}{:02}", f / (whole * 3600), f / (whole * 60) % 60, f / whole % 60,
                                   sep, f % whole)});
    }
  }
  process::Invocation job{.program = "/usr/bin/python3", .args = {"-c", k_reference}};
  for (const auto& c : cases) job.args.push_back(fmt::format("{}:{}", c.frames, c.fps));
  auto out = process::run(job);
  ASSERT_TRUE(out.ok()) << out.describe() << out.err_text();
  std::istringstream lines(out.out);
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const double want = std::strtod(line.c_str(), nullptr);
    const auto got = timecode_frames_to_secs(c.text, c.fps);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(want)) << c.text << " at " << c.fps << ": " << line;
  }
}

TEST(TimecodeFrames, ReadingsAndRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* text;
    double fps;
    std::optional<double> secs;
  } rows[] = {
      {"01:00:00;12", 29.97, (30.0 * 3600 + 12) / 29.97},
      {"01:00:00:00", 23.976, 24.0 * 3600 / 23.976},
      {"00:00:01:12.5", 25.0, 37.5 / 25.0},
      {"01:00:00", 29.97, std::nullopt},
      {"01:00:00:xx", 29.97, std::nullopt},
      {"01:00::00", 29.97, std::nullopt},
      {"01:00:00:00:00", 29.97, std::nullopt},
      {" 01:00:00:00", 29.97, std::nullopt},  // callers trim
      {"01:00:00:00", 0.0, std::nullopt},      // rates that count no frames
      {"01:00:00:00", 0.49, std::nullopt},
      {"01:00:00:00", -25.0, std::nullopt},
      {"01:00:00:00", nan, std::nullopt},
      {"01:00:00:00", INFINITY, std::nullopt},
      {"00:00:01:00", 0.5, 1.0 / 0.5},
  };
  for (const auto& r : rows) EXPECT_EQ(timecode_frames_to_secs(r.text, r.fps), r.secs) << r.text << " at " << r.fps;
}

TEST(TimecodeWallClock, SeparatorsFieldsAndSpaces) {
  const struct {
    const char* text;
    double rate;
    std::optional<double> secs;
  } rows[] = {
      {"01:00:00:12", 24, 3600.5}, {"01;00:00:12", 24, 3600.5}, {"01:00;00:12", 24, 3600.5},
      {"01:00:00;12", 24, 3600.5}, {"01;00;00;12", 24, 3600.5}, {"1:2:3:4", 25, 3723 + 4 / 25.0},
      {"01:00:00", 24, std::nullopt}, {"01:00:00:00:12", 24, std::nullopt}, {" 01:00:00:12", 24, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(timecode_to_secs(r.text, r.rate), r.secs) << r.text;
}

}  // namespace
}  // namespace tobrel::timecode
