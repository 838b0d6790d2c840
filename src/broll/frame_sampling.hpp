#pragma once
// One B-roll clip turned into picture vectors: its length, the sample times, one JPEG frame per
// time (ffmpeg, or a camera-RAW bridge), one embedding request per frame, and the pictures and
// vectors kept in the B-roll cache so that a clip is embedded once per state of its file.
// Blocking; callers run it on the blocking pool.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tobrel::broll {

enum class BrollClipKind { braw, r3d, prores_raw, xocn, other };

struct EmbeddedClip {
  std::string path;  // as passed in
  uint32_t frames = 0;
  bool cached = false;  // the vectors came from the cache; nothing was sampled
  double extract_secs = 0;
  double embed_secs = 0;
};

// Long side of every grabbed frame.
inline constexpr uint32_t k_broll_frame_long_side = 896;
// Most frames embedded per clip.
inline constexpr size_t k_broll_max_samples = 24;

// From the lower-case extension; a .mov or .mxf is looked into to tell RAW from the rest.
BrollClipKind broll_clip_kind(const std::string& path);
// 10 s for the RAW kinds, 5 s for the rest.
double broll_sample_step(BrollClipKind kind);
// Ordered times, at most k_broll_max_samples, the clip's middle always among them.
std::vector<double> broll_sample_times(double duration_secs, double step_secs);
// The RAW grabbers' target width from a resolution text such as "2160 x 3840": portrait clips
// keep their shape inside the long side; anything else, or an unreadable text, gets the long side.
uint32_t broll_target_width(std::string_view resolution);

// One frame's JPEG bytes at a time; the default grabs through ffmpeg or the RAW bridges.
using BrollFrameGrab = std::function<Result<std::string>(const std::string& path, BrollClipKind kind,
                                                         uint32_t target_width, double time_secs)>;
Result<std::string> grab_broll_frame(const std::string& path, BrollClipKind kind, uint32_t target_width,
                                     double time_secs);

Result<EmbeddedClip> classify_broll_clip(const std::string& path, std::optional<double> duration_secs);
// The same with another grabber (tests inject failing samples through it).
Result<EmbeddedClip> classify_broll_clip(const std::string& path, std::optional<double> duration_secs,
                                         const BrollFrameGrab& grab);

}  // namespace tobrel::broll
