/*
 * Finds chunks in RIFF/WAVE bytes and turns their audio into float samples, one array per channel.
 * Decoding validates the format chunk before it touches the data chunk, then converts interleaved
 * samples one by one. The duration query uses the same chunk walk on just the head of a file and
 * takes the real length from the file system. Declared chunk sizes are not relied on: they are cut
 * to the bytes present.
 */
#include "common/riff_wav.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/files.hpp"

namespace tobrel::riff {
namespace {

// Assembles a little-endian number byte by byte, whatever the machine's own order. The caller must
// have checked that the bytes lie within b, and at most four fit the result.
uint32_t le(std::string_view b, uint64_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

constexpr uint16_t k_format_pcm = 1, k_format_float = 3, k_format_extensible = 0xFFFE;

float sample_at(const char* p, uint16_t format, uint16_t bits) {
  if (format == k_format_float) {
    if (bits == 32) {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return static_cast<float>(d);
  }
  // 8-bit PCM is unsigned with silence at 128, so 0 becomes -1.0 and 255 becomes 0.9921875; the
  // wider sizes are signed.
  if (bits == 8) return (static_cast<unsigned char>(*p) - 128) / 128.0f;
  const int bytes = bits / 8;
  // Shifting the sample to the top of the word puts its sign bit at bit 31, so one divisor serves
  // 16, 24 and 32 bits. The 16-bit value 0xC000 becomes 0xC0000000, which is -0.5.
  uint32_t u = le(std::string_view(p, bytes), 0, bytes) << (32 - bits);
  return static_cast<float>(static_cast<int32_t>(u) / 2147483648.0);
}

}  // namespace

bool is_wave(std::string_view b) { return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WAVE"; }

std::optional<Chunk> find_chunk(std::string_view b, std::string_view id) {
  const uint64_t len = b.size();
  if (!is_wave(b)) return std::nullopt;
  // The position is 64 bits wide, so adding a declared 32-bit size cannot wrap it round to an
  // earlier chunk. A size past the end just ends the walk.
  uint64_t at = 12;
  while (at + 8 <= len) {
    uint64_t size = le(b, at + 4, 4);
    if (b.substr(at, 4) == id) return Chunk{at + 8, size};
    // The header takes 8 bytes and an odd body one pad byte: a body of 3 moves the walk on by 12.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

Result<WavSamples> decode_wav(std::string_view b) {
  if (!is_wave(b)) return fail("not a WAVE file");
  auto fmt = find_chunk(b, "fmt ");
  if (!fmt || fmt->size < 16 || fmt->body_at + 16 > b.size()) return fail("no format chunk");
  uint16_t format = static_cast<uint16_t>(le(b, fmt->body_at, 2));
  const uint16_t channels = static_cast<uint16_t>(le(b, fmt->body_at + 2, 2));
  const uint32_t rate = le(b, fmt->body_at + 4, 4);
  const uint16_t bits = static_cast<uint16_t>(le(b, fmt->body_at + 14, 2));
  if (format == k_format_extensible) {
    // An extensible header names its real encoding at offset 24 of the body, so 26 bytes must be
    // both declared and present.
    if (fmt->size < 26 || fmt->body_at + 26 > b.size()) return fail("no format chunk");
    format = static_cast<uint16_t>(le(b, fmt->body_at + 24, 2));
  }
  const bool pcm = format == k_format_pcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool flt = format == k_format_float && (bits == 32 || bits == 64);
  if (!pcm && !flt) return fail("unsupported WAV encoding");
  if (channels == 0 || rate == 0) return fail("unsupported WAV encoding");
  auto data = find_chunk(b, "data");
  if (!data) return fail("no data chunk");
  const uint64_t frame_bytes = static_cast<uint64_t>(channels) * (bits / 8);
  const uint64_t body = std::min<uint64_t>(data->size, b.size() - std::min<uint64_t>(data->body_at, b.size()));
  // Channels and bits were checked above, so the divisor is not zero. A partial last frame is
  // dropped: 10 bytes of 16-bit stereo give 2 frames.
  const uint64_t frames = body / frame_bytes;
  if (frames == 0) return fail("no audio frames");
  WavSamples out;
  out.sample_rate = rate;
  out.channels.assign(channels, std::vector<float>(frames));
  const char* p = b.data() + data->body_at;
  for (uint64_t f = 0; f < frames; ++f)
    for (uint16_t c = 0; c < channels; ++c, p += bits / 8) out.channels[c][f] = sample_at(p, format, bits);
  return out;
}

Result<WavSamples> read_wav_file(const std::string& path) {
  auto bytes = files::read_file(path);
  if (!bytes) return fail(bytes.error());
  return decode_wav(*bytes);
}

std::optional<double> wav_duration_secs(const std::string& path) {
  // The header lies in the first few kilobytes; the file itself may be hours of audio.
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened leaves the head empty, and the chunk searches then find nothing.
  // The data chunk's header must begin within these 64 KiB for a duration to be given.
  std::string head(64 << 10, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  auto fmt = find_chunk(head, "fmt ");
  auto data = find_chunk(head, "data");
  if (!fmt || !data || fmt->size < 16 || fmt->body_at + 16 > head.size()) return std::nullopt;
  const uint32_t byte_rate = le(head, fmt->body_at + 8, 4);
  std::error_code ec;
  const uint64_t length = std::filesystem::file_size(path, ec);
  if (ec || byte_rate == 0 || length < data->body_at) return std::nullopt;
  // A size past the end (or the RF64 placeholder) counts only the bytes that are there.
  return static_cast<double>(std::min<uint64_t>(data->size, length - data->body_at)) / byte_rate;
}

}  // namespace tobrel::riff
