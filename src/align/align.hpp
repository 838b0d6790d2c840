#pragma once
// Listening to our own media: CTC acoustic models and forced alignment, and voice activity.
// Everything here is synchronous and meant for worker threads; a session serves one run at a
// time (its owner holds it or a lock around it).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "align/onnx.hpp"
#include "common/result.hpp"

namespace tobrel::align {

// --- CTC models --------------------------------------------------------------------------------

// The rate the speech models hear, in samples per second (mono).
inline constexpr double k_model_sample_rate = 16000.0;

// Per-frame natural-log probabilities over a model's vocabulary, row by row.
struct Emission {
  std::vector<double> values;
  size_t frames = 0;
  size_t vocabulary = 0;
  double frame_secs = 0;
};

struct AlignedSpan {
  uint32_t start_frame = 0;
  uint32_t end_frame = 0;  // exclusive
  double score = 0;        // mean log-probability over its frames
};

struct AlignedWord {
  std::string text;
  uint32_t start_frame = 0;
  uint32_t end_frame = 0;
  double score = 0;
};

inline constexpr size_t english_vocabulary_size = 29;
inline constexpr size_t spanish_vocabulary_size = 41;
inline constexpr uint32_t english_separator = 1;
inline constexpr uint32_t spanish_separator = 4;

std::filesystem::path english_aligner_model_path();
std::filesystem::path spanish_aligner_model_path();

// TOBREL_ALIGN_THREADS as an unsigned decimal ("+" allowed); 8 when unset or not a number.
unsigned align_thread_count();

Result<onnx::Session> load_wav2vec2_session(const std::filesystem::path& model);
Result<Emission> run_wav2vec2(onnx::Session& session, std::span<const float> samples);

// The Spanish run counts its runs and tells a progress sink (count, expected total).
struct SpanishRun {
  onnx::Session* session = nullptr;
  size_t runs = 0;
  size_t expected_total = 0;
  std::function<void(size_t done, size_t total)> progress;
};
Result<Emission> run_xlsr53_es(SpanishRun& run, std::span<const float> samples);

// Viterbi placement of targets (blank = 0) over a T x V emission.
Result<std::vector<AlignedSpan>> forced_align(std::span<const double> emission, size_t frames, size_t vocabulary,
                                              std::span<const uint32_t> targets);

using CharLookup = std::function<std::optional<uint32_t>(char32_t)>;
Result<std::vector<AlignedWord>> align_words(std::span<const double> emission, size_t frames, size_t vocabulary,
                                             std::span<const std::string> words, const CharLookup& lookup,
                                             uint32_t separator);

// The same placement with each word's characters kept, for callers that weigh every letter.
struct AlignedLetters {
  std::string text;
  std::vector<AlignedSpan> letters;
};
Result<std::vector<AlignedLetters>> align_word_letters(std::span<const double> emission, size_t frames,
                                                      size_t vocabulary, std::span<const std::string> words,
                                                      const CharLookup& lookup, uint32_t separator);

// The English target form of a word ("’Tis" -> "TIS"); none when nothing is left.
std::optional<std::string> normalize_for_alphabet(std::string_view word);
// Index in the English vocabulary of a character (upper-case letters, "'", "|", "-").
std::optional<uint32_t> english_char_index(char32_t c);
std::optional<uint32_t> spanish_char_index(char32_t c);

// A word's spans in seconds on the caller's timeline.
struct TimedWord {
  std::string text;
  double start_secs = 0;
  double end_secs = 0;
  double score = 0;
};
std::vector<TimedWord> words_to_seconds(std::span<const AlignedWord> words, double frame_secs, double window_start);

// Line starts of a transcript, in seconds, for carrying a time between two transcripts.
// Carries `time` from the second transcript's timeline onto the first's through the line pair
// whose second line starts nearest (the earliest on ties); unchanged without lines on both.
double nearest_boundary_shift(double time, const std::vector<double>* first_line_starts,
                              const std::vector<double>* second_line_starts);

// --- voice activity ----------------------------------------------------------------------------

struct SpeechRegion {
  double start = 0;
  double end = 0;
};

enum class ChannelMode { stream, channel };

// resources/silero_vad.onnx beside bin/, else the build's copy.
std::filesystem::path silero_model_path();
Result<onnx::Session> load_silero_session(const std::filesystem::path& model);

// ffmpeg's 16 kHz mono decode of one channel's window; none on any failure or bad window.
std::optional<std::vector<float>> extract_channel_window(const std::string& media_path, ChannelMode mode,
                                                         unsigned channel, double start_secs, double duration_secs);
// The ffmpeg arguments of that window (without the program).
std::vector<std::string> channel_window_args(const std::string& media_path, ChannelMode mode, unsigned channel,
                                             double start_secs, double duration_secs);
// Little-endian s16 to floats scaled by 2^-15; an odd trailing byte is ignored.
std::vector<float> s16le_to_floats(std::string_view bytes);

Result<std::vector<float>> run_silero_vad(onnx::Session& session, std::span<const float> samples);
std::vector<SpeechRegion> vad_speech_regions(std::span<const float> probabilities, double offset_secs);

}  // namespace tobrel::align
