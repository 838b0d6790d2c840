#include "transcription/whisper_run.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "commands/metadata/clip_outputs.hpp"
#include "commands/metadata/clip_probe.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/riff_wav.hpp"
#include "common/text.hpp"
#include "json/record.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"
#include "transcription/interview_audio.hpp"
#include "transcription/whisper_model.hpp"
#include "transcription/whisper_transcript.hpp"

namespace tobrel::transcription {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto k_help_limit = 3s;
// whisper-cli prints every segment on standard output, which nothing reads; its errors lead
// standard error.
constexpr size_t k_kept_output = 256 << 10;

// The model decodes at most 448 tokens for each 30 s window of audio, and the full JSON spends
// a few hundred bytes on a token and on a segment: under 10 KiB a second. Past the bound the
// output is no transcript of this audio, and read whole it would cost ten times its size.
constexpr uint64_t k_output_base_bytes = 1 << 20;
constexpr uint64_t k_output_bytes_per_sec = 32 << 10;

std::atomic<uint64_t> g_cancel_generation{0};

// The audio's length, read once for the time limit and the clamping of the answer's times: from
// the header of a WAV (the interview audio is one), else probed.
std::optional<double> audio_length_secs(const std::string& path) {
  if (auto secs = riff::wav_duration_secs(path)) return secs;
  const auto probe = media::probe_clip(path);
  return probe ? probe->duration_secs : std::nullopt;
}

// Medium on a CPU runs at about real time: three times the audio's length, and a start-up
// allowance for loading the model, is far more than a run that works needs.
std::chrono::milliseconds whisper_time_limit(std::optional<double> audio_secs) {
  const double secs = audio_secs.value_or(0.0);
  return std::chrono::minutes(20) + std::chrono::milliseconds(static_cast<int64_t>(std::min(secs, 1e7) * 3000.0));
}

uint64_t whisper_output_bound(std::optional<double> audio_secs) {
  const double secs = std::clamp(audio_secs.value_or(0.0), 0.0, 1e7);
  return k_output_base_bytes + static_cast<uint64_t>(secs * static_cast<double>(k_output_bytes_per_sec));
}

// The JSON output, read whole unless it is larger than the audio's length allows.
Result<std::string> read_whisper_output(const fs::path& json_path, std::optional<double> audio_secs) {
  const uint64_t bound = whisper_output_bound(audio_secs);
  if (auto stamp = files::file_stamp(json_path); stamp && stamp->size > bound) {
    const std::string audio = audio_secs ? fmt::format("{:.1f} s of audio", *audio_secs) : "audio of unknown length";
    return fail(fmt::format("Failed to read Whisper output: {} holds {} bytes, more than the {} bytes that {} can "
                            "give; it was not read.",
                            json_path.string(), stamp->size, bound, audio));
  }
  auto text = files::read_file(json_path);
  if (!text) return fail(fmt::format("Failed to read Whisper output: {}", text.error()));
  return text;
}

bool found(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Beside the WAV, which sits in its group's own folder; a bare name has no folder of its own,
// so it gets the group's work folder rather than a shared one.
Result<fs::path> output_folder(const WhisperRequest& r) {
  const fs::path audio = r.audio_path;
  if (audio.has_parent_path()) return audio.parent_path();
  return media::scratch_folder(media::concat_folder_name(r.interview_id));
}

// whisper-cli's own words for a failed exit. With "--no-prints" a model it cannot load leaves
// only its context error (status 3), which names neither the model nor what to do.
std::string failure_cause(const process::Output& out, const fs::path& model) {
  const std::string err = out.err_text();
  if (out.outcome == process::Outcome::exited && out.exit_status == 3 &&
      err.find("failed to initialize whisper context") != std::string::npos) {
    return fmt::format("the speech model could not be loaded from {} (whisper-cli: {}). Delete that file and reopen "
                       "Tobrel to download it again.",
                       model.string(), text::trim_unicode(err));
  }
  return media::first_chars(out.outcome == process::Outcome::exited ? err : out.describe() + ": " + err, 500);
}

// A run that exits 0 without its output (an unknown language, audio it cannot decode): the
// "error:" lines of its standard error say why, without the usage text that follows them.
std::string silent_failure_cause(const process::Output& out, const fs::path& json_path) {
  std::vector<std::string> errors;
  const std::string err = out.err_text();
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string_view line = text::trim_unicode_view(std::string_view(err).substr(at, end - at));
    if (line.starts_with("error: ")) errors.emplace_back(line.substr(7));
    at = end + 1;
  }
  if (!errors.empty()) return media::first_chars(fmt::format("{}", fmt::join(errors, "; ")), 500);
  const std::string_view said = text::trim_unicode_view(err);
  if (!said.empty()) return media::first_chars(std::string(said), 500);
  return fmt::format("whisper-cli ended without writing {}", json_path.string());
}

}  // namespace

std::vector<std::string> whisper_arguments(const fs::path& model, const fs::path& output_base,
                                           const WhisperRequest& request) {
  std::vector<std::string> args = {"-m",  model.string(), "--output-json-full", "--no-prints", "-mc",
                                   "0",   "-of",          output_base.string()};
  if (request.language && *request.language != "en") args.insert(args.end(), {"-l", *request.language});
  if (request.subject_count > 1) args.push_back("--diarize");
  args.push_back(request.audio_path);
  return args;
}

Result<InterviewTranscript> run_whisper(const WhisperRequest& request) {
  return run_whisper_with(paths::resolve_sidecar_path("whisper-cli"), request);
}

Result<InterviewTranscript> run_whisper_with(const std::string& program, const WhisperRequest& request) {
  const fs::path model = whisper_model_path();
  if (!found(model)) return fail("The speech model is missing. Quit and reopen Tobrel to download it.");
  // A FIFO or a device would hold the run for ever, in the length probe and in whisper-cli alike.
  if (!files::check_regular_file(model))
    return fail(fmt::format("The speech model is not a regular file: {}. Delete it and reopen Tobrel to download it "
                            "again.",
                            model.string()));
  if (!found(request.audio_path)) return fail(fmt::format("Audio file not found: {}", request.audio_path));
  if (!files::check_regular_file(request.audio_path))
    return fail(fmt::format("Audio file is not a regular file: {}", request.audio_path));
  auto folder = output_folder(request);
  if (!folder) return fail(fmt::format("Failed to run whisper-cli: {}", folder.error()));
  const fs::path base = *folder / "whisper_output";
  const fs::path json_path = base.string() + ".json";

  auto held = hold_work_folder(*folder);
  // whisper-cli exits 0 without writing for some failures: an earlier run's file left here would
  // be read as this run's transcript.
  std::error_code removed;
  fs::remove(json_path, removed);
  if (removed) {
    return fail(fmt::format("Failed to run whisper-cli: the earlier output {} could not be removed: {}",
                            json_path.string(), removed.message()));
  }
  logf("[WHISPER]", "transcribing {} ({} subject(s))", request.audio_path, request.subject_count);
  const uint64_t generation = g_cancel_generation.load();
  const std::optional<double> audio_secs = audio_length_secs(request.audio_path);
  const auto limit = whisper_time_limit(audio_secs);
  const auto out = process::run({.program = program,
                                 .args = whisper_arguments(model, base, request),
                                 .time_limit = limit,
                                 .cancelled = [generation] { return g_cancel_generation.load() != generation; },
                                 .keep_bytes = k_kept_output});
  if (out.outcome == process::Outcome::could_not_start)
    return fail(fmt::format("Failed to run whisper-cli: {}", out.start_error));
  if (out.outcome == process::Outcome::cancelled) return fail("Transcription was cancelled.");
  if (out.outcome == process::Outcome::timed_out)
    return fail(fmt::format("Whisper transcription was stopped after {} minutes without finishing.",
                            std::chrono::duration_cast<std::chrono::minutes>(limit).count()));
  if (!out.ok()) return fail(fmt::format("Whisper transcription failed: {}", failure_cause(out, model)));

  struct stat st {};
  if (::lstat(json_path.c_str(), &st) != 0 && errno == ENOENT) {
    return fail(fmt::format("Whisper transcription failed: {}", silent_failure_cause(out, json_path)));
  }
  auto text = read_whisper_output(json_path, audio_secs);
  if (!text) return fail(text.error());
  auto doc = json::parse(*text);
  if (!doc) {
    // whisper.cpp escapes only quotes and backslashes, so a token holding a tab or a line break
    // leaves raw control characters in a string, and a character split over two tokens leaves
    // invalid UTF-8: neither may lose the whole transcript.
    const std::string& valid = process::utf8_valid_prefix(*text) == text->size() ? *text : process::utf8_lossy(*text);
    doc = json::parse(escape_raw_controls(valid));
  }
  if (!doc) return fail(fmt::format("Failed to parse Whisper JSON: {}", doc.error()));
  auto lines = parse_whisper_json(*doc, request.interview_start_secs, request.subject_count, audio_secs);
  if (!lines) return fail(lines.error());
  std::error_code ec;
  fs::remove(json_path, ec);

  InterviewTranscript t;
  t.interview_id = request.interview_id;
  t.lines = std::move(*lines);
  t.interview_start_tc = request.interview_start_tc;
  t.interview_start_secs = request.interview_start_secs;
  t.duration_secs = t.lines.empty() ? 0.0 : t.lines.back().end_secs - request.interview_start_secs;
  t.subject_count = request.subject_count;
  if (doc->is_object()) {
    auto result = doc->find("result");
    if (result != doc->end() && result->is_object()) {
      auto language = result->find("language");
      if (language != result->end() && language->is_string()) t.detected_language = language->get<std::string>();
    }
  }
  logf("[WHISPER]", "{} line(s), language {}", t.lines.size(), t.detected_language.value_or("unknown"));
  return t;
}

void cancel_whisper_runs() { g_cancel_generation.fetch_add(1); }

WhisperStatus check_whisper_status() { return check_whisper_status_with(paths::resolve_sidecar_path("whisper-cli")); }

WhisperStatus check_whisper_status_with(const std::string& program) {
  WhisperStatus status;
  const auto out = process::run({.program = program, .args = {"--help"}, .time_limit = k_help_limit});
  status.whisper_installed = out.outcome != process::Outcome::could_not_start;
  const fs::path model = whisper_model_path();
  status.model_path = model.string();
  const auto state = whisper_model_state(model);
  status.model_exists = state.model_exists;
  status.model_size_mb = state.model_size_mb;
  return status;
}

}  // namespace tobrel::transcription
