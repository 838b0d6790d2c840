#pragma once
// A coarse per-second map of an interview WAV: where the subject speaks, where it is silent for
// a long stretch and where the level drops enough to suggest the quieter interviewer. Three
// ffmpeg passes (mean level, long silences, per-frame loudness) with thresholds relative to the
// recording's own level; the readers of their output are separate so recorded output tests them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "json/describe.hpp"

namespace tobrel::transcription {

struct SpeechMapEntry {
  double start_secs = 0.0;
  double end_secs = 0.0;
  std::string classification;  // "subject_speech", "silence", "likely_interviewer"
  bool operator==(const SpeechMapEntry&) const = default;
};

struct SpeechMap {
  std::string interview_id;
  double mean_rms_db = 0.0;
  double silence_threshold_secs = 0.0;
  double volume_threshold_pct = 0.0;
  std::vector<SpeechMapEntry> entries;
  double duration_secs = 0.0;
};

struct SpeechMapRequest {
  std::string audio_path;
  std::string interview_id;
  double interview_start_secs = 0.0;
  double duration_secs = 0.0;
  double silence_threshold_secs = 0.0;
  double volume_threshold_pct = 0.0;  // a ratio (0.45), whatever its name says
};

struct TimeSpan {
  double start_secs = 0.0;
  double end_secs = 0.0;
  bool operator==(const TimeSpan&) const = default;
};
struct LevelSample {
  double time_secs = 0.0;
  double level_db = 0.0;  // -inf for digital silence
};

// volumedetect's "mean_volume:" in dB.
std::optional<double> parse_mean_volume(std::string_view log_text);
// silencedetect's start/end pairs; an end without a start adds nothing.
std::vector<TimeSpan> parse_silences(std::string_view log_text);
// ametadata's per-frame RMS levels, each at the last "pts_time:" read.
std::vector<LevelSample> parse_levels(std::string_view text);
// Runs of samples below cutoff_db lasting 2 s or more; a run open at the end lasts to 1 s past
// the last sample.
std::vector<TimeSpan> quiet_runs(const std::vector<LevelSample>& samples, double cutoff_db);
// One label per second merged into entries on the interview clock; silence wins over quiet.
std::vector<SpeechMapEntry> speech_map_entries(double interview_start_secs, double duration_secs,
                                               const std::vector<TimeSpan>& silences,
                                               const std::vector<TimeSpan>& quiet);
// The console table written after each map.
std::string speech_map_table(const SpeechMap& map);

// Waits on ffmpeg: callers run it on the blocking pool.
Result<SpeechMap> build_speech_map(const SpeechMapRequest& request);

}  // namespace tobrel::transcription

template <> struct tobrel::json::Describe<tobrel::transcription::SpeechMapEntry> {
  using T = tobrel::transcription::SpeechMapEntry;
  static constexpr std::string_view name = "SpeechMapEntry";
  static constexpr auto fields = std::make_tuple(required("start_secs", &T::start_secs),
                                                 required("end_secs", &T::end_secs),
                                                 required("classification", &T::classification));
};

template <> struct tobrel::json::Describe<tobrel::transcription::SpeechMap> {
  using T = tobrel::transcription::SpeechMap;
  static constexpr std::string_view name = "SpeechMap";
  static constexpr auto fields = std::make_tuple(
      required("interview_id", &T::interview_id), required("mean_rms_db", &T::mean_rms_db),
      required("silence_threshold_secs", &T::silence_threshold_secs),
      required("volume_threshold_pct", &T::volume_threshold_pct), required("entries", &T::entries),
      required("duration_secs", &T::duration_secs));
};

template <> struct tobrel::json::Describe<tobrel::transcription::SpeechMapRequest> {
  using T = tobrel::transcription::SpeechMapRequest;
  static constexpr auto fields = std::make_tuple(
      required("audioPath", &T::audio_path), required("interviewId", &T::interview_id),
      required("interviewStartSecs", &T::interview_start_secs), required("durationSecs", &T::duration_secs),
      required("silenceThresholdSecs", &T::silence_threshold_secs),
      required("volumeThresholdPct", &T::volume_threshold_pct));
};
