#pragma once
// Reading timecode text as wall-clock seconds: the one rule every subsystem uses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::timecode {

// "HH:MM:SS:FF" (any ';' read as ':') as hours*3600 + minutes*60 + seconds + frames/rate.
// Exactly four numeric fields or no answer; fields are not range-checked. Callers pass a
// positive rate.
std::optional<double> timecode_to_secs(std::string_view text, double rate);

// The same text read by counting frames at the rate rounded to whole frames per second, then
// divided by the true rate: where media land on an NLE's frame grid. A drop-frame label (see
// is_drop_frame_label) skips the frame numbers drop frame never shows. No answer for a rate
// that cannot count frames (not finite, or under half a frame per second).
std::optional<double> timecode_frames_to_secs(std::string_view text, double rate);

// Drop frame exists only at 29.97 and 59.94 frames per second.
bool is_drop_frame_rate(double rate);
// ';' before the frames marks a drop-frame label; at any other rate it is read as ':'.
bool is_drop_frame_label(std::string_view text, double rate);

// Frame `frame` (negative counts as 0) as "HH:MM:SS:FF" at the rate rounded to whole frames,
// or, with `drop` at a drop-frame rate, as the drop-frame label "HH:MM:SS;FF". Hours do not
// wrap. "00:00:00:00" for a rate that cannot count frames.
std::string frame_label(int64_t frame, double rate, bool drop);

}  // namespace tobrel::timecode
