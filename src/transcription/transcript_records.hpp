#pragma once
// Transcript records as the transcription writes them into a group: lines with their speaker,
// interviewer flag and timed words. Times are seconds on the group's transcript clock.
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
  std::vector<TranscriptWord> words;
  bool operator==(const TranscriptLine&) const = default;
};

}  // namespace tobrel::transcription
