#pragma once
// What the ingest workspace is shown of a clip: its sound as a mono WAV for transcription, a
// few seconds of a track to audition, a thumbnail, a frame at a time and a waveform picture.
// Every function waits on ffmpeg or a bridge: callers run them on the blocking pool.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "json/describe.hpp"

namespace tobrel::media {

// --- embedded audio ----------------------------------------------------------------------

struct EmbeddedAudioWav {
  std::string wav_path;
  std::string filename;
  std::string timecode_start;
  double duration_secs = 0;
  double frame_rate = 0;
};

// One audio track of a picture clip as mono 16 kHz PCM in the group's folder of the private
// temporary folder. track counts from 0: a channel of a camera-RAW clip's WAV, else an audio
// stream.
Result<EmbeddedAudioWav> extract_embedded_audio_wav(const std::string& path, uint32_t track, const std::string& group_id,
                                                    const std::string& timecode_start, double duration_secs,
                                                    double frame_rate);
// "tobrel_concat_{id}": the id itself when it is a safe file name, else its safe form and a
// key of the id, so two ids never share a folder.
std::string concat_folder_name(const std::string& group_id);

// --- audio previews ----------------------------------------------------------------------

// Channel track - 1 (track counts from 1) of a sound recording; answers the preview's path.
Result<std::string> extract_audio_preview(const std::string& path, uint32_t track);
// Audio stream stream_index (from 0) of a picture clip, or a channel of a camera-RAW clip.
Result<std::string> extract_preview_audio(const std::string& path, uint32_t stream_index);

// Where the preview starts and how long it lasts, from the first silence end (if any), the
// start used without one, and the probe copy's length in seconds (0 when unknown).
struct PreviewWindow {
  double start = 0;
  double length = 10;
};
PreviewWindow preview_window(std::optional<double> silence_end, double default_start, double probe_secs);
// The first "silence_end: " value of silencedetect's output that parses (negative as 0).
std::optional<double> first_silence_end(const std::string& log_text);

// --- stills ------------------------------------------------------------------------------

enum class StillRoute { ffmpeg, braw, r3d, prores_raw, xocn };
StillRoute still_route_for(const std::string& path);

// The clip's 240-pixel thumbnail in cache_dir (reused once made); none when none can be made.
Result<std::optional<std::string>> extract_thumbnail(const std::string& path, const std::string& cache_dir);
// "{stem}_{key}_thumb.jpg".
std::string thumbnail_name(const std::string& path);
// The frame at time_secs as "data:image/jpeg;base64,...".
Result<std::string> extract_frame_at_time(const std::string& path, double time_secs, std::optional<uint32_t> max_width);
// 320 when absent or 0, else clamped to 64..3840.
uint32_t frame_width_for(std::optional<uint32_t> max_width);

// --- waveform picture --------------------------------------------------------------------

inline constexpr uint32_t k_max_waveform_width = 8192;
inline constexpr uint32_t k_max_waveform_height = 2048;
// Five seconds around time_secs drawn as a width x height PNG, as a data URL.
Result<std::string> extract_waveform_at_time(const std::string& path, double time_secs, uint32_t width, uint32_t height);
// The five-second window's start: the time less 2.5 s, never before 0.
double waveform_window_start(double time_secs);

}  // namespace tobrel::media

// The keys under which the transcription flow answers an embedded WAV to the page.
template <>
struct tobrel::json::Describe<tobrel::media::EmbeddedAudioWav> {
  using T = tobrel::media::EmbeddedAudioWav;
  static constexpr std::string_view name = "EmbeddedAudioWav";
  static constexpr auto fields =
      std::make_tuple(required("wav_path", &T::wav_path), required("filename", &T::filename),
                      required("timecode_start", &T::timecode_start), required("duration_secs", &T::duration_secs),
                      required("frame_rate", &T::frame_rate));
};
