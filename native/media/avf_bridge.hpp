#pragma once
// The system-media layer: clip facts, decoder checks and JPEG stills for the formats the core
// cannot learn from ffprobe, on libavformat, libavcodec and libswscale. Flat functions with
// caller-owned records and message buffers; nothing is kept between calls except the one-time
// registration guard. Every function may be called from any thread.
#include <cstdint>

extern "C" {

struct AvfMetadataRecord {
  uint32_t width;
  uint32_t height;
  float nominal_fps;
  uint64_t frame_count;
  uint32_t audio_channels;
  uint32_t audio_sample_rate;
  uint32_t audio_bits;
  char start_timecode[32];
};

struct AvfClipInfo {
  char codec_fourcc[5];
  int32_t width;
  int32_t height;
  int64_t duration_value;
  int32_t duration_timescale;
  int64_t encoded_sample_count;  // -1 when absent
  int64_t tc_frame_duration_value;
  int32_t tc_frame_duration_timescale;
  uint32_t tc_frame_quanta;
  uint32_t tc_flags;  // bit 0: drop frame
  int64_t start_frame_number;  // -1 when absent
  int32_t audio_track_count;
  int32_t audio_channel_sum;
};

// The code of "no decoder for this video format" in avf_probe_video_decoder's error output.
constexpr int64_t k_avf_decoder_missing_code = -11869;

int avf_register_pro_workflow(uint64_t* out_micros);
int avf_read_metadata(const char* path, AvfMetadataRecord* out, char* message, long long message_len);
int avf_read_clip_info(const char* path, AvfClipInfo* out, char* message, long long message_len);
int avf_probe_video_decoder(const char* path, int64_t* out_error_code, char* message,
                            long long message_len);
// The operating system's version; on Linux the distribution's VERSION_ID from /etc/os-release.
int avf_macos_version(int32_t* major, int32_t* minor, int32_t* patch);
int avf_extract_thumbnail(const char* path, const char* jpeg_path, char* message, long long message_len);
int avf_extract_frame_at_time(const char* path, uint32_t width, const char* jpeg_path, char* message,
                              long long message_len, double time_secs);

// Frame number n of a timecode track counting q frames a second, as its label (timebase's
// Timecode::text): drop frame, with ';', only at 30 and 60; hours do not wrap.
void format_frame_timecode(int64_t frame_number, uint32_t quanta, bool drop_frame, char out[32]);

}  // extern "C"

namespace tobrel::media {
// Output width of a frame grab: 320 for 0, else the request clamped to 64..3840, never more
// than the decoded image's width.
uint32_t avf_frame_output_width(uint32_t requested_width, uint32_t image_width);
}  // namespace tobrel::media
