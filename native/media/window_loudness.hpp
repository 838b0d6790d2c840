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
// Sound whose samples decode alone (PCM: broadcast WAVs, camera originals) is read from the
// window's own packet. Compressed sound in QuickTime and ISO files (AAC from cameras and phones,
// in MOV, MP4, M4A) is decoded as ffmpeg's run for the window decodes it: its seek (to the
// picture's keyframe before the window), a fresh decoder from the packet that seek lands on, the
// priming samples the file asks that packet to drop. Windows whose seek lands on the same packet
// share one such decode, kept while the windows go on through it, so a file's sound is decoded
// about once however many windows are measured. A few files stay open, each with a few decodes
// holding a bounded part of their samples (4 MB each); one file's windows are measured one at a
// time.
#include <cstdint>
#include <optional>
#include <string>

namespace tobrel::media {

struct WindowVolume {
  // False for compressed sound in other containers (MP3, Matroska, MPEG transport streams), whose
  // seeks and timestamps ffmpeg treats in ways not repeated here: that window is ffmpeg's to measure.
  bool measured_here = true;
  std::optional<double> db;  // none: no such file, no audio, or no sample in the window
};

// START and DURATION in whole microseconds, as ffmpeg reads its time arguments.
WindowVolume window_mean_volume(const std::string& path, int64_t start_us, int64_t duration_us);

}  // namespace tobrel::media
