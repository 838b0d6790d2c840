/*
 * Labels a start timecode and decides whether it counts as valid by holding it against the file's
 * modification time of day. The version that takes a path turns away unusable input first, then
 * reads the file time and passes everything to the version that takes the time, which holds the
 * whole rule. Nothing is kept between calls, but the answer depends on the machine's time zone.
 */
#include "commands/metadata/timecode_status.hpp"

#include <sys/stat.h>

#include <cmath>
#include <ctime>

#include "timebase/timebase.hpp"

namespace tobrel::media {
namespace {

constexpr int64_t k_day = 86400;

// Seconds east of UTC at that instant in the machine's zone: a camera stamps time-of-day
// timecode from its local clock, and the file system time is compared on the same clock.
int64_t local_offset_at(int64_t unix_secs) {
  time_t t = static_cast<time_t>(unix_secs);
  struct tm local{};
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace

bool is_zero_timecode(std::string_view tc) { return tc == "00:00:00:00" || tc == "00:00:00;00"; }

std::string timecode_status_for(const std::optional<std::string>& timecode_start) {
  if (!timecode_start) return "none";
  if (is_zero_timecode(*timecode_start)) return "zero";
  return "ok";
}

std::optional<int64_t> file_mtime_unix(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

bool apply_timecode_status_at(std::string_view timecode_status, const std::optional<std::string>& timecode_start,
                              std::optional<double> frame_rate, std::optional<int64_t> mtime_unix,
                              const std::optional<std::string>& timecode_source) {
  if (timecode_status != "ok") return false;
  if (!timecode_start || timecode_start->empty()) return false;
  auto secs = timebase::timecode_to_secs(*timecode_start, frame_rate.value_or(timebase::k_default_rate_figure));
  if (!secs || !std::isfinite(*secs)) return false;
  // The label comes from the caller, so a value that works out to zero seconds is refused here
  // even when labelled "ok".
  if (std::abs(*secs) < 0.001) return false;
  if (timecode_source && *timecode_source == "ltc") return true;
  if (!mtime_unix) return true;
  int64_t local = *mtime_unix + local_offset_at(*mtime_unix);
  // The second modulo handles negative local times: 3600 at offset -18000 gives -14400, and adding
  // a day makes it 72000, which is 20:00.
  double time_of_day = static_cast<double>(((local % k_day) + k_day) % k_day);
  double d = std::abs(time_of_day - *secs);
  // The shorter way round the clock counts: 23:30 (84600) against 00:30 (1800) gives d = 82800,
  // but 86400 - 82800 = 3600, so it passes.
  return std::min(d, static_cast<double>(k_day) - d) < 7200.0;
}

bool apply_timecode_status(std::string_view timecode_status, const std::optional<std::string>& timecode_start,
                           std::optional<double> frame_rate, const std::string& path,
                           const std::optional<std::string>& timecode_source) {
  // The file time is read only when the rule gets that far.
  if (timecode_status != "ok" || !timecode_start || timecode_start->empty()) return false;
  return apply_timecode_status_at(timecode_status, timecode_start, frame_rate, file_mtime_unix(path), timecode_source);
}

}  // namespace tobrel::media
