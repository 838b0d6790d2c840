#pragma once
// Reading timecode text as wall-clock seconds: the one rule every subsystem uses.
#include <optional>
#include <string_view>

namespace tobrel::timecode {

// "HH:MM:SS:FF" (any ';' read as ':') as hours*3600 + minutes*60 + seconds + frames/rate.
// Exactly four numeric fields or no answer; fields are not range-checked. Callers pass a
// positive rate.
std::optional<double> timecode_to_secs(std::string_view text, double rate);

// The same text read by counting frames at the rate rounded to whole frames per second, then
// divided by the true rate: where media land on an NLE's frame grid. No answer for a rate that
// cannot count frames (not finite, or under half a frame per second).
std::optional<double> timecode_frames_to_secs(std::string_view text, double rate);

}  // namespace tobrel::timecode
