#pragma once
// Transcript records as the transcription writes them into a group: lines with their speaker,
// interviewer flag and timed words. Times are seconds on the day clock, counted from the joined
// audio's first sample (`interview_start_secs`: its first roll's media start).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tobrel::transcription {

struct TranscriptWord {
  std::string text;
  double start_secs = 0.0;
  double end_secs = 0.0;
  bool operator==(const TranscriptWord&) const = default;
};

struct TranscriptLine {
  double start_secs = 0.0;
  double end_secs = 0.0;
  std::string text;
  std::string speaker;
  bool is_interviewer = false;
  bool flagged_for_review = false;  // the speaker wants a human look (the interviewer's lines)
  std::vector<TranscriptWord> words;
  bool operator==(const TranscriptLine&) const = default;
};

// A group's transcript as the transcription answers it and the project keeps it.
struct InterviewTranscript {
  std::string interview_id;
  std::vector<TranscriptLine> lines;
  std::string interview_start_tc;
  double interview_start_secs = 0.0;
  double duration_secs = 0.0;  // last line's end less the interview start; 0 without lines
  uint32_t subject_count = 1;
  std::string status = "complete";
  std::optional<std::string> error;
  bool words_merged = true;
  std::optional<uint32_t> pipeline_version = 1;
  std::optional<std::string> detected_language;
  bool operator==(const InterviewTranscript&) const = default;
};

}  // namespace tobrel::transcription
