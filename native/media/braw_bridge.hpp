#pragma once
// The Blackmagic RAW bridge: flat functions over the SDK library loaded at run time from the
// folder the caller passes (braw_sdk_libraries_dir). Each call opens its own factory, codec and
// clip and releases them before returning; calls may run on several threads at once. Returns 0
// or a negative status with a message in the caller's buffer.
#include <cstddef>
#include <cstdint>

#include "media/bridge_common.hpp"

extern "C" {

struct BrawMetadataRecord {
  uint32_t width;
  uint32_t height;
  float fps;
  uint64_t frame_count;
  uint32_t audio_channels;
  uint32_t audio_sample_rate;
  uint32_t audio_bit_depth;
  char start_timecode[32];
  char error_text[256];
};

int braw_read_metadata(const char* clip, const char* sdk_folder, BrawMetadataRecord* out);
int braw_validate(const char* clip, const char* sdk_folder);
int braw_extract_audio_wav(const char* clip, const char* sdk_folder, const char* wav_path,
                           char* message, size_t message_size);
int braw_extract_thumbnail(const char* clip, const char* sdk_folder, const char* jpeg_path,
                           char* message, size_t message_size);
int braw_extract_frame_jpeg(const char* clip, const char* sdk_folder, uint32_t requested_width,
                            const char* jpeg_path, char* message, size_t message_size,
                            double time_secs);
int braw_probe_decode_plan(const char* clip, const char* sdk_folder, uint32_t requested_width,
                           uint32_t* out_width, uint32_t* out_height, double* out_fps,
                           uint64_t* out_frame_count, char* message, size_t message_size);
int braw_decode_sequence_rgba(const char* clip, const char* sdk_folder, uint32_t requested_width,
                              uint64_t frame_limit, int fd, void* context, FrameProgressFn progress,
                              char* message, size_t message_size);

}  // extern "C"
