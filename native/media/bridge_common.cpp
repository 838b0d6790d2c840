/*
 * Text and number helpers behind the camera bridges, holding no state between calls. The message
 * functions bound and terminate what they put in a caller's buffer, the WAV header is built byte
 * by byte in memory, and the scale and frame functions are plain arithmetic on clip figures. The
 * descriptor writer reports failure as an errno value in its return, so a caller can put it
 * straight into a message.
 */
#include "media/bridge_common.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace tobrel::media {

bool is_utf8_text(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes. A stray continuation
    // byte such as 0x80 matches no pattern and gets 0, which also keeps the loop from standing
    // still.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

namespace {

// Low byte first by shifting, so the output is little-endian on any host.
void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

void copy_bridge_message(std::string_view text, char* buffer, long long size) {
  if (!buffer || size <= 0) return;
  if (!is_utf8_text(text)) text = "unknown error";
  size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void format_bridge_message(char* buffer, size_t size, const char* fmt, ...) {
  if (!buffer || size == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buffer, size, fmt, ap);
  va_end(ap);
}

std::string wav_header(uint16_t channels, uint32_t sample_rate, uint16_t bits, uint32_t data_bytes) {
  std::string h;
  h.reserve(44);
  uint16_t block_align = static_cast<uint16_t>(channels * (bits / 8));
  h += "RIFF";
  // The RIFF size leaves out its own 8 bytes: 44 - 8 = 36 plus the samples. The caller must keep
  // data_bytes + 36 within 32 bits.
  put_u32(h, data_bytes + 36);
  h += "WAVEfmt ";
  put_u32(h, 16);
  put_u16(h, 1);
  put_u16(h, channels);
  put_u32(h, sample_rate);
  put_u32(h, sample_rate * block_align);
  put_u16(h, block_align);
  put_u16(h, bits);
  h += "data";
  put_u32(h, data_bytes);
  return h;
}

uint32_t pick_raw_decode_scale(uint32_t clip_width, uint32_t requested_width) {
  // A clip 8192 wide asked for 1920 gives 1024 at an eighth, too small, then 2048 at a quarter, so
  // 4 is returned.
  if (requested_width == 0 || clip_width / 8 >= requested_width) return 8;
  if (clip_width / 4 >= requested_width) return 4;
  return 2;
}

uint32_t frame_grab_width(uint32_t requested_width) {
  return requested_width == 0 ? 320 : std::clamp<uint32_t>(requested_width, 64, 3840);
}

uint64_t frame_at_time(double time_secs, double fps, uint64_t frames) {
  const double pos = std::trunc(time_secs * fps + 0.5);
  // Written as a negation so that NaN also lands on frame 0.
  if (!(pos > 0)) return 0;
  return pos >= static_cast<double>(frames - 1) ? frames - 1 : static_cast<uint64_t>(pos);
}

int write_all_fd(int fd, const void* data, size_t size) {
  if (fd < 0) return EBADF;
  auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // A write may take only part of the data, so the pointer and the remaining size advance by
    // what was accepted.
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace tobrel::media
