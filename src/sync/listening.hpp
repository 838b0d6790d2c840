#pragma once
// Listening services of the sync view: short WAV segments of any clip to audition or play, the
// moment a clip's sound becomes active, a suggested offset of a clip against a reference, and
// waveform pictures. Every operation waits on ffmpeg: callers run them on the blocking pool.
//
// Cached outputs live in folders of this process's private temporary folder, named by a
// SipHash-1-3 (zero key) of the request, and are written under a partial name and renamed, so
// a file at a cached name is always whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "json/describe.hpp"
#include "process/process.hpp"

namespace tobrel::sync {

namespace fs = std::filesystem;

// --- shared pieces ---------------------------------------------------------------------------

// Folder of the segment WAVs and the activity scans, created when missing.
Result<fs::path> playback_cache_folder();

// 0 when the path has no registered LTC channels, else SipHash-1-3 over each (stream, channel)
// as two u32 little-endian, in stored order. A registry change changes every key built on it.
uint64_t ltc_channel_set_hash(const std::string& path);

// "tobrel_{label}_{pid}_{n}.raw" in the private temporary folder; n is one process-wide
// counter, so concurrent callers never share a name.
fs::path temp_raw_path(std::string_view label);
// Deletes each file; every error (a missing file included) is ignored.
void remove_temp_files(const std::vector<fs::path>& paths);

// ffmpeg's error output as one line: blank lines, the indented banner and the version line
// dropped, lines joined with one blank, at most 240 characters.
std::string ffmpeg_stderr_summary(std::string_view stderr_bytes);
// Why an ffmpeg run failed, none when it succeeded: "FFmpeg failed to run: ..." when it could
// not start, else the summary of its error output, after how it ended when it did not exit.
std::optional<std::string> ffmpeg_run_failure(const process::Output& out);

// The camera-RAW kind of a path and the WAV its bridge wrote for it; both none for other files.
struct RawAudio {
  std::optional<std::string> kind;
  std::optional<std::string> wav;
};
Result<RawAudio> raw_audio_of(const std::string& path);

// The audio stream to decode (the N of "-map 0:a:N", always named) and the filter that leaves
// LTC channels out (none when there is nothing to leave out).
struct AudioInputChoice {
  uint32_t map_stream = 0;
  std::optional<std::string> filter;
};
// raw_wav: the WAV a camera-RAW bridge wrote for path (one stream).
AudioInputChoice choose_audio_input(const std::string& path, const std::optional<std::string>& raw_wav);

// The bytes a cache key is hashed over, appended field by field.
class KeyBytes {
 public:
  KeyBytes& text(std::string_view s);  // the bytes, then one 0xFF
  KeyBytes& millis(double secs);       // round(secs * 1000), half away from zero, i64 LE
  KeyBytes& u32(uint32_t v);
  KeyBytes& u64(uint64_t v);
  const std::string& bytes() const { return bytes_; }
  uint64_t key() const;  // SipHash-1-3, zero key

 private:
  std::string bytes_;
};

// --- audition and playback segments ----------------------------------------------------------

inline constexpr double k_audition_longest_secs = 95;
inline constexpr double k_playback_longest_secs = 30;

struct SegmentSpan {
  double start = 0;
  double duration = 0;
};
// start: 0 when not finite, never negative; duration: within [0.05, longest] (longest when
// not finite).
SegmentSpan clamp_segment_span(double start, double duration, double longest);

// The ffmpeg arguments of one segment: a fast seek to 10 s before the start, an accurate
// seek for the rest, the chosen stream mapped, 48 kHz mono s16le out.
std::vector<std::string> segment_ffmpeg_args(const std::string& input, const AudioInputChoice& choice,
                                             const SegmentSpan& span, const std::string& out_path);

// Whether a written file holds samples: a RIFF/WAVE file with a non-empty "data" chunk that
// has at least one byte after its header; any other file of more than 44 bytes.
bool wav_has_audio(std::string_view bytes);

// The path of a 48 kHz mono 16-bit WAV of [start, start + duration] of the file's sound.
Result<std::string> extract_playback_audio(const std::string& path, double start, double duration, double longest);

// --- active-audio start ----------------------------------------------------------------------

// The number right after the first `marker` in line (its longest prefix of 0-9 + - .).
std::optional<double> parse_number_after(std::string_view line, std::string_view marker);

// From silencedetect's report of a span starting at `start`: start + the end of the first
// silence when the span opens with one, else the midpoint; within [start, start + duration].
struct SilenceFacts {
  std::optional<double> silence_start, silence_end;
};
SilenceFacts first_silence(std::string_view report);
double active_time(const SilenceFacts& facts, double start, double duration);

// Seconds from the start of the file at which sound becomes active within the span.
Result<double> find_active_audio_start(const std::string& path, double start, double duration);

// --- offset suggestion -----------------------------------------------------------------------

struct OffsetSuggestion {
  double offset_secs = 0;  // reference seconds at which the clip's first sample lines up
  double ncc = 0;          // peak height of the final measurement, 0..1
  double prominence = 0;   // coarse peak over the best competitor, 0..999
};

// Where the reference excerpt starts (ws), how long it is, and the lag window searched in it
// (relative to ws), for a clip of clip_secs expected at center_secs.
struct SuggestionWindow {
  double half = 0;
  double ws = 0;
  double lo = 0, hi = 0;
  double ref_secs = 0;
};
SuggestionWindow suggestion_window(double center_secs, double half_window_secs, double clip_secs);

// The correlation itself, on sync PCM samples: the coarse peak in the window, its best
// competitor outside ±0.25 s, then the refinement on the reference slice 2 s around it.
struct SuggestionMeasure {
  OffsetSuggestion answer;
  double coarse_offset = 0;
  double coarse_ncc = 0;
  std::vector<std::string> debug;  // the peak searches' lines
  bool too_wide = false;           // the reference could not be correlated: no answer
};
SuggestionMeasure measure_suggestion(std::span<const double> clip, std::span<const double> ref,
                                     const SuggestionWindow& w);

// The -filter_complex graph that mixes a file's n audio streams into [a], LTC channels and
// entirely-LTC streams left out.
std::string suggestion_mix_graph(const std::string& path, uint32_t stream_count);
// Sync PCM of the stretch with every audio stream of the file mixed in.
Result<void> extract_suggestion_pcm(const std::string& path, const fs::path& out_path, double start_secs,
                                    double duration_secs);
Result<OffsetSuggestion> suggest_offset(const std::string& clip_path, const std::string& reference_path,
                                        double center_secs, double half_window_secs);

// --- waveform inspection ---------------------------------------------------------------------

inline constexpr std::string_view k_default_wave_colour = "#3ddc84";
// The largest picture drawn: it is held whole in memory and sent to the page as a data URL.
inline constexpr uint32_t k_max_inspect_width = 8192;
inline constexpr uint32_t k_max_inspect_height = 2048;

struct WaveformRequest {
  std::string path;
  double start_secs = 0;
  double duration_secs = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<std::string> color;
  std::optional<uint32_t> gain;
};
// "data:image/png;base64,..." of the stretch drawn by showwavespic.
Result<std::string> inspect_waveform(const WaveformRequest& request);

}  // namespace tobrel::sync

template <>
struct tobrel::json::Describe<tobrel::sync::OffsetSuggestion> {
  using T = tobrel::sync::OffsetSuggestion;
  static constexpr std::string_view name = "OffsetSuggestion";
  static constexpr auto fields = std::make_tuple(required("offset_secs", &T::offset_secs), required("ncc", &T::ncc),
                                                 required("prominence", &T::prominence));
};
