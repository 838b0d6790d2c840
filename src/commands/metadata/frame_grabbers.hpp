#pragma once
// Frames of camera-RAW clips at a time, as JPEG files in a folder the caller names: the B-roll
// sorter and the frame-at-time command share these. A JPEG already in the folder for the same
// clip, time and width is answered without decoding.
#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace tobrel::media {

Result<std::string> grab_r3d_frame(const std::string& clip, const std::string& out_dir, uint32_t width, double time_secs);
Result<std::string> grab_braw_frame(const std::string& clip, const std::string& out_dir, uint32_t width, double time_secs);
Result<std::string> grab_prores_raw_frame(const std::string& clip, const std::string& out_dir, uint32_t width,
                                          double time_secs);
Result<std::string> grab_xocn_frame(const std::string& clip, const std::string& out_dir, uint32_t width, double time_secs);

// "{stem}_{key}_t{time, three decimals}_w{width}.jpg" ("frame" when the path has no stem).
std::string raw_frame_name(const std::string& clip, uint32_t width, double time_secs);

}  // namespace tobrel::media
