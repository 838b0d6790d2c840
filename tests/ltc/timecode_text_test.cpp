/*
 * Checks the conversions between timecode labels, seconds and frame numbers. Results are compared
 * bit for bit with Python's exact fractions, against tables of accepted and refused texts, and by
 * sending frame numbers through frame_label and back through timecode_frames_to_secs. Drop-frame
 * counting depends on both the separator and the rate, so the cases pair the two. The last test
 * covers timecode_to_secs, which applies the rate to the frame field alone.
 */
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
    // Labels count whole frames, 30 to a second at 29.97, while the division into seconds keeps
    // the fractional rate.
    const auto whole = static_cast<uint64_t>(std::llround(fps));
    const uint64_t day = whole * 86400;
    // These are the edges of a second and of the day, plus a label past the hour: at 29.97, 30 *
    // 3600 + 12 is 108012, written 01:00:00:12. The colons keep the count free of drop-frame
    // skips.
    std::vector<uint64_t> frames{0, 1, whole - 1, whole, whole * 3600 + 12, day - 1};
    std::uniform_int_distribution<uint64_t> pick(0, day - 1);
    for (int i = 0; i < 60; ++i) frames.push_back(pick(rng));
    for (uint64_t f : frames)
      cases.push_back({f, fps,
                       fmt::format("{:02}:{:02}:{:02}:{:02}", f / (whole * 3600), f / (whole * 60) % 60, f / whole % 60,
                                   f % whole)});
  }
  process::Invocation job{.program = "/usr/bin/python3", .args = {"-c", k_reference}};
  // fmt prints the shortest text that reads back as the same double, so Python divides by the same
  // rate. One process answers every case, and its output lines must stay in the order of the
  // arguments.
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
    // Comparing bits leaves no tolerance; repr and strtod carry the reference double over
    // unchanged.
    EXPECT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(want)) << c.text << " at " << c.fps << ": " << line;
  }
}

TEST(TimecodeFrames, ReadingsAndRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rate is rounded to get the frames in a label's second, so 0.49 gives none and is refused,
  // while 0.5 gives one and 00:00:01:00 lasts 1 / 0.5 = 2 seconds. The frame field may have a
  // fraction: 25 + 12.5 frames at 25 make 1.5 seconds.
  const struct {
    const char* text;
    double fps;
    std::optional<double> secs;
  } rows[] = {
      {"01:00:00;12", 29.97, (107892.0 + 12) / 29.97},
      {"01:00:00;12", 25.0, (25.0 * 3600 + 12) / 25.0},  // ';' means drop frame only where there is one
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

// Frame numbers of labels that cameras write, against counts worked out by hand: drop frame
// skips two numbers (four at 59.94) at each minute but every tenth.
TEST(TimecodeFrames, DropAndNonDropLabelsCountTheirFrames) {
  // For 14:00:01;02 at 29.97, 50401 * 30 + 2 is 1512032; 756 of the 840 minutes skip two numbers
  // each, which leaves 1510520.
  const struct {
    const char* label;
    double fps;
    int64_t frame;
  } rows[] = {
      {"14:00:01;02", 29.97, 1510520},  {"14:00:01:02", 29.97, 1512032}, {"00:00:59;29", 29.97, 1799},
      {"00:01:00;02", 29.97, 1800},     {"00:10:00;00", 29.97, 17982},   {"01:00:00;00", 29.97, 107892},
      {"23:59:59;29", 29.97, 2589407},  {"00:01:00;04", 59.94, 3600},    {"01:00:00;00", 59.94, 215784},
      {"14:00:01;02", 59.94, 3021038},  {"14:00:01:02", 59.94, 3024062}, {"14:00:11:15", 25.0, 1260290},
      {"01:00:00:00", 23.976, 86400},
  };
  for (const auto& r : rows) {
    const auto secs = timecode_frames_to_secs(r.label, r.fps);
    ASSERT_TRUE(secs) << r.label;
    EXPECT_EQ(std::llround(*secs * r.fps), r.frame) << r.label << " at " << r.fps;
    EXPECT_EQ(frame_label(r.frame, r.fps, is_drop_frame_label(r.label, r.fps)), r.label) << r.frame << " at " << r.fps;
  }
}

// Every frame of a day written as a label reads back as itself, and no drop-frame label names a
// number drop frame skips.
TEST(TimecodeFrames, LabelsOfEveryFrameReadBack) {
  for (double fps : {29.97, 59.94, 25.0}) {
    const bool drop = is_drop_frame_rate(fps);
    const int64_t day = std::llround(fps * 86400.0);
    // A step of 7 shares no factor with the 17982 frames of ten drop-frame minutes at 29.97, so
    // successive blocks are hit at different positions, minute starts included.
    for (int64_t f = 0; f < day; f += drop ? 7 : 997) {
      const std::string label = frame_label(f, fps, drop);
      ASSERT_EQ(std::llround(*timecode_frames_to_secs(label, fps) * fps), f) << label << " at " << fps;
      // Characters 3, 6 and 9 begin the minutes, seconds and frames. In second 00 of a minute not
      // ending in 0, the frame must be at least 30 / 15 = 2, or 60 / 15 = 4.
      if (drop && label.substr(6, 2) == "00" && label.substr(3, 2).back() != '0') {
        ASSERT_GE(std::stoi(label.substr(9)), std::llround(fps) / 15) << label;
      }
    }
  }
  // Negative frames clamp to zero, and a zero rate yields the zero label with a colon even when
  // drop frame is requested.
  EXPECT_EQ(frame_label(-5, 29.97, true), "00:00:00;00");
  EXPECT_EQ(frame_label(5, 0.0, true), "00:00:00:00");
  EXPECT_EQ(frame_label(1799, 29.97, false), "00:00:59:29");
}

// Here hours, minutes and seconds count as real time: 1:2:3:4 at 25 is 3723 seconds plus 4 / 25.
// Either separator works in any position, but there must be exactly four fields.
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
