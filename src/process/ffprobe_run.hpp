#pragma once
// Running ffprobe on one media file: the program from resolve_sidecar_path, the common leading
// arguments, a time limit, and the path as a file: URL so that a name such as "concat:x" or
// "http://..." is always opened as a file.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "process/process.hpp"

namespace tobrel::media {

// The form in which a media path is handed to ffmpeg and ffprobe.
std::string ffmpeg_input_url(const std::string& path);

// ffprobe -v quiet -analyzeduration 100M -probesize 100M {args} file:{path}
process::Output run_ffprobe(const std::vector<std::string>& args, const std::string& path);

// The sentences of a JSON probe's three ways to fail; "{}" holds the cause.
struct ProbeFailureTexts {
  std::string_view could_not_start;  // the system's error text
  std::string_view failed;           // ffprobe's standard error
  std::string_view not_json;         // the parser's message
};

// run_ffprobe, then its standard output parsed as JSON.
Result<nlohmann::json> run_ffprobe_json(const std::vector<std::string>& args, const std::string& path,
                                        const ProbeFailureTexts& texts);

}  // namespace tobrel::media
