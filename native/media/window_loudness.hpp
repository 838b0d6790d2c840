#pragma once
// The mean volume of a window of a file's first audio stream, measured in this process with the
// figures ffmpeg's volumedetect prints for
//   ffmpeg -ss START -t DURATION -i FILE -map 0:a:0 -af volumedetect -f null -
// so that listening to hundreds of windows costs no process start and no reading of the file's
// index per window. The same window (START after the file's start time, both read to the
// microsecond, rounded to the nearest sample; a DURATION under half a sample reaches the end), the
// same conversion to 16-bit samples as the null output asks for, and the same arithmetic: every
// sample of every channel squared, the mean rounded to a whole number, 10·log10(mean / 32768²) in
// dB, −91 for a mean of zero, to one decimal.
//
// Sound whose samples decode alone (PCM: broadcast WAVs, camera originals) is measured here. A
// few files stay open (demuxer and stream index, no decoded audio), so memory does not grow with
// the length of the media; one file's windows are measured one at a time.
#include <cstdint>
#include <optional>
#include <string>

namespace tobrel::media {

struct WindowVolume {
  // False for compressed sound (AAC and the like), whose first samples after ffmpeg's seek this
  // decoding does not reproduce: that window is for ffmpeg to measure.
  bool measured_here = true;
  std::optional<double> db;  // none: no such file, no audio, or no sample in the window
};

// START and DURATION in whole microseconds, as ffmpeg reads its time arguments.
WindowVolume window_mean_volume(const std::string& path, int64_t start_us, int64_t duration_us);

}  // namespace tobrel::media
