#pragma once
// What the still and audio routes need to know of a clip before they start ffmpeg, read in
// process with libavformat (a probe child costs as much as the ffmpeg run it would steer).
#include <optional>
#include <string>

namespace tobrel::media {

struct ClipProbe {
  std::optional<double> duration_secs;  // the container's duration, when it reports one
  std::string video_codec;              // first video stream: codec name ("" without video)
  std::string video_tag;                // and its codec tag as text ("aprn", "avc1", ...)
};

// None when the file cannot be opened as media.
std::optional<ClipProbe> probe_clip(const std::string& path);

// True when the probe's video codec name or codec tag is ProRes RAW.
bool is_prores_raw_clip(const ClipProbe& probe);
// True when the first video stream's codec name or codec tag is ProRes RAW; false for every
// failure.
bool probe_video_codec(const std::string& path);

}  // namespace tobrel::media
