#pragma once
// Pieces every camera-media bridge shares: status messages into caller buffers, the canonical
// WAV header, the reduced decode scale, whole writes to a descriptor, and JPEG stills.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" {
// Progress of a frame sequence; a non-zero answer asks the decoder to stop.
typedef int (*FrameProgressFn)(void* context, uint64_t frames_done, uint64_t frames_total);
}

namespace tobrel::media {

bool is_utf8_text(std::string_view text);

// A text holding a NUL byte would be cut short as a C string: such a path or folder is refused
// before it reaches a bridge.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Copies at most size - 1 bytes of text and always terminates; nothing when the buffer is null
// or its size is 0 or less. A text that is not UTF-8 is copied as "unknown error".
void copy_bridge_message(std::string_view text, char* buffer, long long size);

// printf-style message into a caller buffer (null buffer or size 0: nothing).
void format_bridge_message(char* buffer, size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// The 44-byte canonical header of integer PCM.
std::string wav_header(uint16_t channels, uint32_t sample_rate, uint16_t bits, uint32_t data_bytes);

// Reduced decode scale for a clip of width W asked for R pixels: 8 (eighth) when R is 0 or
// W / 8 >= R, 4 when W / 4 >= R, else 2. Full resolution is never decoded.
uint32_t pick_raw_decode_scale(uint32_t clip_width, uint32_t requested_width);

// The width of a frame grab asked for requested_width pixels: 320 for 0, else the request
// clamped to 64..3840.
uint32_t frame_grab_width(uint32_t requested_width);

// The frame shown at time_secs of a clip of `frames` frames (at least one) at fps: the nearest
// frame number, halves up, kept within 0..frames - 1.
uint64_t frame_at_time(double time_secs, double fps, uint64_t frames);

// Writes every byte, repeating on interruption. Returns 0 or an errno: 9 for a negative
// descriptor, 5 when a write returns nothing.
int write_all_fd(int fd, const void* data, size_t size);

enum class PixelLayout { rgba, rgbx, bgrx };

// Writes packed 8-bit pixels as a JPEG at lossy quality 0.8 through libavcodec's mjpeg
// encoder, under a temporary name renamed over the target. Empty on success, else the cause.
std::string write_jpeg(const std::string& path, const uint8_t* pixels, uint32_t width,
                       uint32_t height, size_t stride, PixelLayout layout);

}  // namespace tobrel::media
