#pragma once
// The RED R3D bridge: flat functions over the R3D SDK library loaded at run time from the
// folder the first caller passes (r3d_sdk_libraries_dir). The SDK is initialised once per
// process; every call opens its own clip and releases it before returning, so calls may run on
// several threads at once. Returns 0 or a negative status with a message in the caller's
// buffer. Sequence decoding tries the GPU first (red_metal_decode_sequence) and falls back to
// the CPU while nothing has been written.
#include <cstddef>
#include <cstdint>

#include "media/bridge_common.hpp"

extern "C" {

struct R3dMetadataRecord {
  uint32_t width;
  uint32_t height;
  float fps;
  uint64_t frame_count;
  uint32_t audio_channels;
  uint32_t audio_sample_rate;
  uint32_t audio_sample_size;
  char start_timecode[32];
  char camera_id[64];
  char reel_id_full[64];
  char reel_id[64];
  char error_text[256];
};

int red_read_metadata(const char* clip, const char* sdk_folder, R3dMetadataRecord* out);
int red_validate(const char* clip, const char* sdk_folder);
int red_identify_file(const char* clip, const char* sdk_folder);
int red_extract_thumbnail(const char* clip, const char* sdk_folder, const char* jpeg_path,
                          char* message, size_t message_size);
int red_extract_frame_jpeg(const char* clip, const char* sdk_folder, uint32_t requested_width,
                           const char* jpeg_path, char* message, size_t message_size, double time_secs);
int red_probe_decode_plan(const char* clip, const char* sdk_folder, uint32_t requested_width,
                          uint32_t* out_width, uint32_t* out_height, double* out_fps,
                          uint64_t* out_frame_count, uint32_t* out_divisor, char* message,
                          size_t message_size);
int red_decode_sequence_bgra(const char* clip, const char* sdk_folder, uint32_t requested_width,
                             uint64_t frame_limit, int fd, void* context, FrameProgressFn progress,
                             char* message, size_t message_size);
int red_extract_audio_wav(const char* clip, const char* sdk_folder, const char* wav_path,
                          char* message, size_t message_size);
int red_find_audio_sidecar(const char* clip, const char* sdk_folder, char* out_path, size_t size);
int red_decoder_plan(int cpu_only, int metal_loaded);
int red_gpu_fallback_allowed(uint64_t frames_written);

// 0 when the SDK is loaded and initialised (initialising it with this folder when no call has
// yet); else -5 with the initialisation message.
int red_sdk_unavailable(const char* sdk_folder, char* message, size_t message_size);

}  // extern "C"

namespace tobrel::media {
// Decompression slots in flight: TOBREL_RED_GPU_WINDOW when it reads as an integer above 0
// (at most 8), else 2.
int red_metal_decode_window();
}  // namespace tobrel::media
