#include "process/ffprobe_run.hpp"

#include <chrono>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "paths/paths.hpp"

namespace tobrel::media {
namespace {

// Generous: a 100M probe of a file on a slow network share can take a while, but a hung probe
// must not hold a blocking-pool thread for ever.
constexpr std::chrono::seconds k_probe_limit{120};

}  // namespace

std::string ffmpeg_input_url(const std::string& path) { return "file:" + path; }

process::Output run_ffprobe(const std::vector<std::string>& args, const std::string& path) {
  if (auto regular = files::check_not_special_file(path); !regular) {
    process::Output refused;  // a FIFO would hold ffprobe until its limit
    refused.start_error = path + ": " + regular.error();
    return refused;
  }
  process::Invocation job;
  job.program = paths::resolve_sidecar_path("ffprobe");
  job.args = {"-v", "quiet", "-analyzeduration", "100M", "-probesize", "100M"};
  job.args.insert(job.args.end(), args.begin(), args.end());
  job.args.push_back(ffmpeg_input_url(path));
  job.time_limit = k_probe_limit;
  return process::run(job);
}

Result<nlohmann::json> run_ffprobe_json(const std::vector<std::string>& args, const std::string& path,
                                        const ProbeFailureTexts& texts) {
  // ffprobe would wait on a FIFO until its time limit.
  if (auto regular = files::check_regular_file(path); !regular)
    return fail(fmt::format(fmt::runtime(texts.failed), regular.error()));
  auto out = run_ffprobe(args, path);
  if (out.outcome == process::Outcome::could_not_start)
    return fail(fmt::format(fmt::runtime(texts.could_not_start), out.start_error));
  if (!out.ok()) {
    std::string err = out.err_text();
    // ffprobe is quiet at this log level; its status or our stopping it says why.
    if (err.empty()) err = "ffprobe " + out.describe();
    return fail(fmt::format(fmt::runtime(texts.failed), err));
  }
  try {
    return nlohmann::json::parse(out.out_text());
  } catch (const std::exception& e) {
    return fail(fmt::format(fmt::runtime(texts.not_json), e.what()));
  }
}

}  // namespace tobrel::media
