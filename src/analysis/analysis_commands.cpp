// analyze_all_transcripts and detect_interviewers on the blocking pool: the exchange with the
// service can take minutes.
#include "analysis/transcript_analysis.hpp"
#include "common/guarded.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"

namespace tobrel::analysis {
namespace {

// The service is fetched inside the lambda, so that step runs under guarded too, and the command
// table needs a function of the arguments alone.
Result<json::Value> analyze(const AnalyzeArgs& a) {
  return media::guarded("Analysis couldn't start ({}). Please try again.",
                        [&] { return analyze_all_transcripts(analysis_service(), a); });
}

Result<InterviewerFlags> detect(const DetectArgs& a) {
  return media::guarded("Interviewer detection couldn't start ({}). Please try again.",
                        [&] { return detect_interviewers(analysis_service(), a); });
}

// The argument type named in with_args must be the one the wrapper takes: DetectArgs with detect,
// AnalyzeArgs with analyze.
const ipc::CommandRow k_analysis_rows[] = {
    {"detect_interviewers", ipc::CommandKind::async_blocking, &ipc::with_args<DetectArgs, detect>},
    {"analyze_all_transcripts", ipc::CommandKind::async_blocking, &ipc::with_args<AnalyzeArgs, analyze>},
};

}  // namespace

// The rows have static storage, so the span stays valid for the whole process.
std::span<const ipc::CommandRow> analysis_commands() { return k_analysis_rows; }

}  // namespace tobrel::analysis
