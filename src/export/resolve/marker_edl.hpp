#pragma once
// Marker EDLs for DaVinci Resolve: one small CMX 3600-shaped text per timeline, whose events are
// one-frame cuts and whose comment lines carry a marker's colour, name and duration. The Resolve
// setup script reads them back and lays each marker on the timeline named by the title. Pure;
// nothing fails.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::export_ {

struct MarkerEdlEntry {
  std::string value;      // the marker's name
  std::string record_in;  // "HH:MM:SS:FF", "HH:MM:SS;FF" for drop frame
  std::string colour;     // "Red", "Cyan", "Blue", "Green", "Cream", "Yellow" or "Purple"
  uint64_t duration = 1;  // frames; 0 is written as 1
  bool operator==(const MarkerEdlEntry&) const = default;
};

// The whole file: TITLE and FCM lines, then an event and a comment line per entry. Timecodes
// count whole frames at the rounded rate, drop frame at 29.97 and 59.94 as the FCM line says
// (the setup script reads them so). A rate that rounds to no frames has no timecode: the title
// and FCM lines alone.
std::string write_marker_edl(std::string_view title, const std::vector<MarkerEdlEntry>& entries, double fps);

// Frames as "HH:MM:SS:FF" at the rounded rate, "HH:MM:SS;FF" drop frame at 29.97 and 59.94;
// hours run past 24. "00:00:00:00" when the rate rounds to no frames.
std::string format_frames_timecode(int64_t frames, double fps);

// A string-out marker kind as a colour word: 0 Yellow, 1 Cyan, 2 Red, 3 Purple, else `fallback`.
std::string marker_color_name(uint8_t kind, std::string_view fallback);

// A file-name stem: ASCII letters, digits and '-' kept, every other character '_', '_' trimmed
// at both ends, at most 50 characters; "untitled" when nothing is left.
std::string edl_file_stem(std::string_view name);

}  // namespace tobrel::export_
