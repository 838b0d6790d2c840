#pragma once
// The RIFF/WAVE chunk walk and a reader of whole WAV files into float samples (integer PCM of
// 8 to 32 bits, 32- and 64-bit float, plain or extensible headers).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tobrel::riff {

struct Chunk {
  uint64_t body_at = 0;  // offset of the chunk's body in the bytes
  uint64_t size = 0;     // as declared; the body may be cut short by the end of the bytes
};

bool is_wave(std::string_view bytes);

// The first chunk of that id after the RIFF/WAVE header; chunk bodies of odd size carry one pad
// byte. None when the walk ends first.
std::optional<Chunk> find_chunk(std::string_view bytes, std::string_view id);

struct WavSamples {
  uint32_t sample_rate = 0;
  std::vector<std::vector<float>> channels;  // one array per channel
};

// Every whole frame the data chunk holds (a file cut short gives the frames that are there).
// Errors: not a WAVE file, no "fmt " or "data" chunk, an encoding it does not read, no frames.
Result<WavSamples> decode_wav(std::string_view bytes);
Result<WavSamples> read_wav_file(const std::string& path);

// The audio's length by its header and the file's size, without reading the samples; none when
// the file is no WAV it can read.
std::optional<double> wav_duration_secs(const std::string& path);

}  // namespace tobrel::riff
