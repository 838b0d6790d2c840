#pragma once
// Telling B-roll from talking heads by listening: each clip's fingerprint finds copies within a
// request and of clips already filed, a probe finds its sound, and the voice-activity model
// measures how much of the middle two minutes someone talks. Blocking; the command runs it on
// the blocking pool.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "align/align.hpp"
#include "common/result.hpp"

namespace tobrel::broll {

struct ClassifyInput {
  std::string path;
  std::optional<double> duration_secs;
  std::optional<uint32_t> audio_track_count;
};

struct ClassifyVerdict {
  std::string path;
  std::string verdict;  // "broll" or "needs_input"
  std::optional<double> speech_fraction;
  bool has_audio = false;
  bool silent = false;
  double analysed_secs = 0;
  std::optional<std::string> duplicate_of;
  bool operator==(const ClassifyVerdict&) const = default;
};

// A file's size and the SHA-256 of its first MiB and, past that, of its last MiB (never
// overlapping): equal fingerprints mean copies.
struct FileFingerprint {
  uint64_t size = 0;
  std::string digest;  // 64 lower-case hexadecimal digits
  bool operator==(const FileFingerprint&) const = default;
};
inline constexpr uint64_t k_fingerprint_part_bytes = 1024 * 1024;

// None when the file cannot be opened, measured, read or positioned, or is not a regular file.
std::optional<FileFingerprint> hash_file_sha256(const std::string& path);

// At most 120 s centred on the clip's middle.
struct ListeningSpan {
  double start_secs = 0;
  double length_secs = 0;
};
ListeningSpan broll_listening_span(double duration_secs);
// 16 kHz mono samples of the first audio stream over that span; none when the span is empty or
// the decode fails.
std::optional<std::vector<float>> broll_listening_window(const std::string& path, double duration_secs);

// Speech regions in seconds from the window's start; a failure counts as no model.
using SpeechDetector = std::function<Result<std::vector<align::SpeechRegion>>(std::span<const float> samples)>;
using ClassifyProgress = std::function<void(size_t done, size_t total)>;

// One verdict per clip, in order; never fails for a clip's sake. Without a detector every
// audible, non-silent clip asks the editor.
std::vector<ClassifyVerdict> broll_classify(const std::vector<ClassifyInput>& clips, const std::vector<std::string>& known,
                                            const SpeechDetector* detector, const ClassifyProgress& progress);
// The same with the Silero model loaded for the request, and progress sent to the page.
std::vector<ClassifyVerdict> broll_classify(const std::vector<ClassifyInput>& clips, const std::vector<std::string>& known);

// "broll-classify-progress" {done, total}; a failed emission is ignored.
void emit_broll_classify_progress(size_t done, size_t total);

}  // namespace tobrel::broll
