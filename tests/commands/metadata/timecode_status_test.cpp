/*
 * Checks when a timecode is accepted as a time of day, by comparing it with the clock time a file
 * was last modified. The first two tests pass the file time in as a number, so they need no files;
 * the third stamps a real file and goes through the form that takes a path. Since the file time is
 * turned into local time, each of these tests fixes TZ first. The last test covers the text parser
 * on its own.
 */
#include "commands/metadata/timecode_status.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "common/test_support.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::media {
namespace {

// The machine's zone for the scope of a test.
class Zone {
 public:
  explicit Zone(const char* tz) : env_("TZ", tz) { ::tzset(); }
  ~Zone() { ::tzset(); }

 private:
  test::ScopedEnv env_;
};

constexpr int64_t k_day0 = 1709596800;  // 2024-03-05 00:00 UTC
int64_t at(int h, int m) { return k_day0 + h * 3600 + m * 60; }

TEST(TimecodeStatus, TimeOfDayAgainstTheFileTime) {
  Zone utc("UTC");
  struct Case {
    std::string status;
    std::optional<std::string> tc;
    std::optional<double> rate;
    std::optional<int64_t> mtime;
    std::optional<std::string> source;
    bool valid;
  };
  // Half an hour from the file time passes and two and a half hours fails; 23:30 against 00:30 is
  // one hour across midnight, not 23.
  const Case cases[] = {
      {"ok", "10:00:00:00", std::nullopt, at(9, 30), std::nullopt, true},
      {"ok", "10:00:00:00", std::nullopt, at(12, 30), std::nullopt, false},
      {"ok", "00:30:00:00", std::nullopt, at(23, 30), std::nullopt, true},  // around midnight
      {"ok", "10:00:00:00", std::nullopt, at(12, 30), "ltc", true},
      {"ok", "10:00:00:00", std::nullopt, std::nullopt, std::nullopt, true},  // no file time
      {"zero", "10:00:00:00", std::nullopt, at(10, 0), std::nullopt, false},
      {"ok", std::nullopt, std::nullopt, at(10, 0), std::nullopt, false},
      {"ok", "", std::nullopt, at(10, 0), std::nullopt, false},
      {"ok", "10:00:00", std::nullopt, at(10, 0), std::nullopt, false},
      {"ok", "00:00:00:00", 25.0, std::nullopt, std::nullopt, false},
      {"ok", "00:00:00:01", 25.0, std::nullopt, std::nullopt, true},
      // A rate of zero gives no seconds to compare, never an infinite time of day.
      {"ok", "10:00:00:01", 0.0, at(20, 0), std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(apply_timecode_status_at(c.status, c.tc, c.rate, c.mtime, c.source), c.valid)
        << c.status << " " << c.tc.value_or("-") << " " << c.mtime.value_or(-1);
}

TEST(TimecodeStatus, ComparesWithTheLocalTimeOfDay) {
  // 08:00 UTC is 10:00 on a machine two hours east: a camera clock set to local time of day
  // stamped 10:00:00:00.
  Zone east("UTC-2");
  EXPECT_TRUE(apply_timecode_status_at("ok", "10:00:00:00", 25.0, at(8, 0), std::nullopt));
  // One hour from 08:00 UTC but three from local 10:00, so a comparison made in UTC would wrongly
  // pass.
  EXPECT_FALSE(apply_timecode_status_at("ok", "07:00:00:00", 25.0, at(8, 0), std::nullopt));
  // In a POSIX TZ the number is what must be added to local time to reach UTC: EST5 makes 08:00
  // UTC 03:00 local, and 03:30 is near it.
  Zone west("EST5");
  EXPECT_TRUE(apply_timecode_status_at("ok", "03:30:00:00", 25.0, at(8, 0), std::nullopt));
}

TEST(TimecodeStatus, ReadsTheFileTime) {
  Zone utc("UTC");
  test::TempDir dir;
  auto p = dir / "a.mov";
  test::write_text(p, "x");
  std::filesystem::last_write_time(
      p, std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(at(9, 30)))));
  EXPECT_EQ(file_mtime_unix(p.string()), at(9, 30));
  EXPECT_TRUE(apply_timecode_status("ok", "10:00:00:00", std::nullopt, p.string(), std::nullopt));
  EXPECT_FALSE(apply_timecode_status("ok", "14:00:00:00", std::nullopt, p.string(), std::nullopt));
  // No file means no time to compare with, so the 14:00 just refused is accepted.
  EXPECT_TRUE(apply_timecode_status("ok", "14:00:00:00", std::nullopt, (dir / "gone").string(), std::nullopt));
}

TEST(TimecodeText, WallClockSeconds) {
  struct Case {
    std::string text;
    double rate;
    std::optional<double> secs;
  };
  // At 25 fps 00:00:75:40 is 75 + 40/25 = 76.6 s: fields past their usual range are summed, not
  // refused, while a wrong field count or an inner space gives no value.
  const Case cases[] = {
      {"01:00:00:12", 24, 3600.5}, {"01;00:00;12", 24, 3600.5}, {"00:00:75:40", 25, 76.6},
      {"+1:-0:0:0", 25, 3600},     {"01:00:00", 24, std::nullopt}, {"01:00:00:00:00", 24, std::nullopt},
      {"01:00: 00:00", 24, std::nullopt}, {"aa:00:00:00", 24, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(timebase::timecode_to_secs(c.text, c.rate), c.secs) << c.text;
}

}  // namespace
}  // namespace tobrel::media
