#pragma once
// Whether a record's start timecode can be trusted (has_valid_tc), the rule every reader and
// the LTC synthesis apply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::media {

// "none" without a timecode, "zero" for 00:00:00:00 / 00:00:00;00, else "ok".
std::string timecode_status_for(const std::optional<std::string>& timecode_start);
bool is_zero_timecode(std::string_view tc);

// A usable "ok" timecode that came from LTC, or whose time of day lies within two hours (around
// the clock) of the file's local modification time of day, or whose file time is unreadable.
bool apply_timecode_status(std::string_view timecode_status, const std::optional<std::string>& timecode_start,
                           std::optional<double> frame_rate, const std::string& path,
                           const std::optional<std::string>& timecode_source);

// The same with the file's modification time already read (seconds since 1970 UTC; none when
// unreadable), so one probe needs one stat.
bool apply_timecode_status_at(std::string_view timecode_status, const std::optional<std::string>& timecode_start,
                              std::optional<double> frame_rate, std::optional<int64_t> mtime_unix,
                              const std::optional<std::string>& timecode_source);

// Modification time of a file in whole seconds since 1970 UTC; none when unreadable or before 1970.
std::optional<int64_t> file_mtime_unix(const std::string& path);

}  // namespace tobrel::media
