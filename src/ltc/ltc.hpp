#pragma once
// LTC (SMPTE linear timecode carried as audio): which channels of a media file carry it, and the
// timecode of the file's first frame read from it. The decoder works on short windows of 48 kHz
// samples; its steps are pure functions so tests and benchmarks can run them on any samples.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/file_metadata.hpp"
#include "common/result.hpp"

namespace tobrel::ltc {

using media::LtcChannelRef;

// Sample rate of every decoded window.
inline constexpr double k_window_rate = 48000.0;

// One audio stream as ffprobe reports it, in the order of the file's audio streams.
struct ProbedAudioStream {
  uint32_t channels = 1;
  bool decodable = false;
  bool operator==(const ProbedAudioStream&) const = default;
};

// One decoded, valid frame of a window; position is the sample index (in the window) of the
// crossing where the frame's bit 0 begins.
struct LtcFrame {
  uint64_t position = 0;
  uint32_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  bool drop_frame = false;
  bool operator==(const LtcFrame&) const = default;
};

// What one channel decoded in one window.
struct LtcWindowEvidence {
  uint32_t stream = 0;
  uint32_t channel = 0;
  double window_start = 0.0;
  std::vector<LtcFrame> frames;
};

struct LtcDetection {
  std::vector<LtcChannelRef> channels;
  std::optional<std::string> timecode_start;
  // The fields below mean something only when timecode_start is present.
  double exact_start_frames = 0.0;
  double exact_start_secs = 0.0;
  double rate = 0.0;
  uint64_t windows = 0;
  double spread_frames = 0.0;
  uint32_t stream = 0;
  uint32_t channel = 0;
  uint32_t nominal_fps = 0;
  bool drop_frame = false;
};

// --- the decoder's steps (pure) ---------------------------------------------------------------

// Largest absolute sample value (0 for none).
double peak_magnitude(std::span<const double> samples);
// Indexes where a hysteresis comparator (threshold 0.2 x peak) flips; none below peak 1e-4.
std::vector<uint64_t> ltc_zero_crossings(std::span<const double> samples);
// Differences between consecutive crossings.
std::vector<uint64_t> ltc_crossing_intervals(std::span<const uint64_t> crossings);

enum class IntervalClass : uint8_t { half_bit, full_bit, invalid };
// ratio = interval / unit: below 1.5 half a bit, below 2.75 a whole bit, else invalid.
std::vector<IntervalClass> ltc_classify_intervals(std::span<const uint64_t> intervals, double unit);
// Bits i..i+15 read the sync word 0011111111111101.
bool ltc_sync_word_at(std::span<const uint8_t> bits, size_t i);

// The best run of one window: its valid frames, sync-word count and successor count.
struct LtcRun {
  std::vector<LtcFrame> frames;
  uint64_t sync_words = 0;
  uint64_t successors = 0;
};
// Bit recovery and frame decoding of one channel's window; none when nothing decodes.
std::optional<LtcRun> ltc_decode_window(std::span<const double> samples);

// Largest frames value over the evidence.
uint32_t ltc_max_frame_number(std::span<const LtcWindowEvidence> evidence);

// The file-start timecode agreed by the windows of one channel.
struct LtcFileStart {
  std::string text;
  double exact_start_frames = 0.0;
  double rate = 0.0;
  uint64_t windows = 0;
  double spread_frames = 0.0;
  uint32_t nominal_fps = 0;
  bool drop_frame = false;
};
// None when fewer than 2 distinct windows, drop-frame flags disagree, or no rate agrees within
// a frame. file_rate only breaks ties between candidate rates.
std::optional<LtcFileStart> ltc_file_start(std::span<const LtcWindowEvidence> evidence,
                                           std::optional<double> file_rate);

// "LTC…", "TIMECODE…", "SMPTE…", or "TC" followed by no letter (trimmed, case-insensitive).
bool is_ltc_label(std::string_view label);

// --- the scan of a file (runs ffprobe and ffmpeg) ---------------------------------------------

// The audio the scan reads for a path: the cached WAV of a camera-RAW clip, else the file.
Result<std::string> ltc_audio_source(const std::string& path);
// The file's audio streams; empty when ffprobe fails or answers nothing usable.
std::vector<ProbedAudioStream> probe_ltc_streams(const std::string& path);
// The same, or none when the probe itself failed (ffprobe could not start, failed, ran out of
// time or answered no stream list): a failure says nothing of the file's streams.
std::optional<std::vector<ProbedAudioStream>> try_probe_ltc_streams(const std::string& path);

// Scans the file's audio for LTC channels; with collect_timecode also derives the file-start
// timecode. Never fails: problems give fewer channels or no timecode.
LtcDetection detect_ltc_channels(const std::string& path, bool collect_timecode,
                                 std::optional<double> file_rate);

// Ffmpeg window extraction, split out so benchmarks and tests read the same samples: the
// channels of audio stream `stream` from start_secs for 2 s at 48 kHz; none on failure.
std::optional<std::vector<std::vector<double>>> read_ltc_window(const std::string& source,
                                                                uint32_t stream,
                                                                uint32_t channels,
                                                                double start_secs);

}  // namespace tobrel::ltc
