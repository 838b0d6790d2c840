#pragma once
// The two transcript analyses the service computes: every subject's themes and soundbites, and
// which lines of one transcript the interviewer speaks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/service_client.hpp"
#include "json/describe.hpp"

namespace tobrel::analysis {

struct AnalyzeArgs {
  std::vector<json::Value> subjects;  // as the page built them; read leniently
  std::vector<std::string> brief_questions;
  std::string project_brief;
  std::vector<std::string> thematic_anchors;
  std::optional<std::string> session_token;
  std::optional<std::string> run_id;
};

struct DetectArgs {
  std::vector<std::string> transcript_lines;
  uint64_t line_count = 0;
  std::optional<std::string> session_token;
  std::optional<std::string> run_id;
};

struct InterviewerFlags {
  std::vector<bool> line_flags;
  uint64_t interviewer_count = 0;
  uint64_t subject_count = 0;
};

// The answer text with a leading fenced code block's markers taken off (only when it opens so).
std::string strip_code_fences(std::string_view answer);

// Each subject's analysis keyed by subject key, positions in transcript lines.
Result<json::Value> analyze_all_transcripts(const AnalysisService& service, const AnalyzeArgs& args);
Result<InterviewerFlags> detect_interviewers(const AnalysisService& service, const DetectArgs& args);

}  // namespace tobrel::analysis

template <> struct tobrel::json::Describe<tobrel::analysis::AnalyzeArgs> {
  using T = tobrel::analysis::AnalyzeArgs;
  static constexpr auto fields = std::make_tuple(
      required("subjects", &T::subjects), optional("briefQuestions", &T::brief_questions),
      optional("projectBrief", &T::project_brief), optional("thematicAnchors", &T::thematic_anchors),
      optional("sessionToken", &T::session_token), optional("runId", &T::run_id));
};

template <> struct tobrel::json::Describe<tobrel::analysis::DetectArgs> {
  using T = tobrel::analysis::DetectArgs;
  static constexpr auto fields = std::make_tuple(
      required("transcriptLines", &T::transcript_lines), required("lineCount", &T::line_count),
      optional("sessionToken", &T::session_token), optional("runId", &T::run_id));
};

template <> struct tobrel::json::Describe<tobrel::analysis::InterviewerFlags> {
  using T = tobrel::analysis::InterviewerFlags;
  static constexpr auto fields = std::make_tuple(required("line_flags", &T::line_flags),
                                                 required("interviewer_count", &T::interviewer_count),
                                                 required("subject_count", &T::subject_count));
};
