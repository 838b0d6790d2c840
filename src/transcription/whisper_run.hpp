#pragma once
// The transcription engine: whisper-cli (whisper.cpp) with the ggml speech model, run once per
// interview WAV, its full JSON output read into the group's transcript.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "json/describe.hpp"
#include "records/transcript_records.hpp"

namespace tobrel::transcription {

struct WhisperRequest {
  std::string audio_path;
  double interview_start_secs = 0.0;
  std::string interview_start_tc;
  std::string interview_id;
  uint32_t subject_count = 1;
  std::optional<std::string> language;
};

// whisper-cli's arguments for one run: output base, then the language unless English, then
// "--diarize" for more than one subject, the audio last.
std::vector<std::string> whisper_arguments(const std::filesystem::path& model, const std::filesystem::path& output_base,
                                           const WhisperRequest& request);

// Waits for whisper-cli: callers run it on the blocking pool. The JSON output is deleted after a
// good read and kept after a bad one, for the diagnostics.
Result<InterviewTranscript> run_whisper(const WhisperRequest& request);
// The same with the program to run given (run_whisper's is the one resolve_sidecar_path finds).
Result<InterviewTranscript> run_whisper_with(const std::string& program, const WhisperRequest& request);

// Ends every whisper-cli run under way; each answers "Transcription was cancelled."
void cancel_whisper_runs();

struct WhisperStatus {
  bool whisper_installed = false;
  bool model_exists = false;
  std::string model_path;
  uint64_t model_size_mb = 0;
};

// Answered on the main thread, so whisper-cli gets a few seconds to answer "--help"; a child
// that started but hangs counts as installed.
WhisperStatus check_whisper_status();
WhisperStatus check_whisper_status_with(const std::string& program);

}  // namespace tobrel::transcription

template <> struct tobrel::json::Describe<tobrel::transcription::WhisperRequest> {
  using T = tobrel::transcription::WhisperRequest;
  static constexpr auto fields = std::make_tuple(
      required("audioPath", &T::audio_path), required("interviewStartSecs", &T::interview_start_secs),
      required("interviewStartTc", &T::interview_start_tc), required("interviewId", &T::interview_id),
      required("subjectCount", &T::subject_count), optional("language", &T::language));
};

template <> struct tobrel::json::Describe<tobrel::transcription::WhisperStatus> {
  using T = tobrel::transcription::WhisperStatus;
  static constexpr std::string_view name = "WhisperStatus";
  static constexpr auto fields = std::make_tuple(
      required("whisper_installed", &T::whisper_installed), required("model_exists", &T::model_exists),
      required("model_path", &T::model_path), required("model_size_mb", &T::model_size_mb));
};
