/* The C interface the RED bridge expects of the R3D SDK library it loads at run time.
 * The library (RED_SDK_LIBRARY_FILE in the SDK folder) exports RED_SDK_API_SYMBOL, a function
 * answering the operation table below. Statuses are 0 for success. The GPU part mirrors the
 * SDK's split: asynchronous decompression of a frame into a caller buffer, completed on the
 * SDK's own threads, then a debayer job on a GPU queue into 16-bit RGB. */
#ifndef TOBREL_RED_SDK_ABI_H
#define TOBREL_RED_SDK_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RED_SDK_LIBRARY_FILE "libREDR3D.so"
#define RED_SDK_API_SYMBOL "tobrel_red_sdk_api"
#define RED_SDK_ABI_VERSION 1u

#define RED_OPTION_NONE 0u
#define RED_OPTION_GPU 8u /* the SDK's Metal option: load the GPU decoder */

#define RED_MODE_EIGHTH_GOOD 1u
#define RED_MODE_QUARTER_GOOD 2u
#define RED_MODE_HALF_GOOD 3u

#define RED_PIXEL_BGRA_8BIT 1u
#define RED_PIXEL_RGB_16BIT_INTERLEAVED 2u

#define RED_FILE_KIND_AUDIO 5

typedef struct red_clip red_clip;
typedef struct red_gpu_decoder red_gpu_decoder;
typedef struct red_gpu_device red_gpu_device;
typedef struct red_gpu_queue red_gpu_queue;
typedef struct red_debayer red_debayer;
typedef struct red_debayer_job red_debayer_job;

typedef void (*red_decompress_done_fn)(void* context, int32_t status);

typedef struct red_decompress_job {
  red_clip* clip;
  uint32_t mode;
  uint64_t frame;
  void* buffer;
  size_t buffer_size;
  volatile int32_t abort_requested; /* set by the caller to stop a job early */
  red_decompress_done_fn done;
  void* done_context;
} red_decompress_job;

typedef struct red_api {
  uint32_t abi_version;
  int32_t (*initialize_sdk)(const char* sdk_folder, uint32_t options);
  void (*finalize_sdk)(void);
  int32_t (*identify_file)(const char* path);

  red_clip* (*clip_open)(const char* path);
  void (*clip_close)(red_clip*);
  int32_t (*clip_status)(red_clip*);
  size_t (*clip_width)(red_clip*);
  size_t (*clip_height)(red_clip*);
  size_t (*clip_video_frame_count)(red_clip*);
  float (*clip_video_audio_framerate)(red_clip*);
  /* Timecode texts of a frame; null when there is none. Valid until the clip is closed. */
  const char* (*clip_absolute_timecode)(red_clip*, size_t frame);
  const char* (*clip_edge_timecode)(red_clip*, size_t frame);
  int32_t (*clip_metadata_exists)(red_clip*, const char* key);
  uint32_t (*clip_metadata_int)(red_clip*, const char* key);
  const char* (*clip_metadata_string)(red_clip*, const char* key);
  size_t (*clip_audio_channel_count)(red_clip*);
  uint64_t (*clip_audio_sample_count)(red_clip*);
  /* Up to *samples sample frames from start as big-endian 32-bit words, all channels
   * interleaved; *samples is set to the number delivered. */
  int32_t (*clip_decode_audio)(red_clip*, uint64_t start, size_t* samples, void* buffer,
                               size_t buffer_bytes);
  int32_t (*clip_decode_video_frame)(red_clip*, size_t frame, uint32_t mode, uint32_t pixel_type,
                                     void* buffer, size_t buffer_bytes);
  size_t (*clip_file_list_count)(red_clip*);
  int32_t (*clip_file_list)(red_clip*, size_t index, char* path, size_t path_size, int32_t* kind);

  /* GPU decompression. */
  int32_t (*gpu_decode_supported_for_clip)(red_clip*);
  size_t (*gpu_size_buffer_needed)(const red_decompress_job* job);
  red_gpu_decoder* (*gpu_open)(void);
  void (*gpu_close)(red_gpu_decoder*);
  int32_t (*gpu_decode)(red_gpu_decoder*, red_decompress_job* job);
  /* The clip's default image processing: its colour version. */
  uint32_t (*clip_default_color_version)(red_clip*);

  /* GPU debayer. */
  red_gpu_device* (*gpu_create_device)(void);
  red_gpu_queue* (*gpu_create_queue)(red_gpu_device*);
  red_debayer* (*debayer_create)(red_gpu_device*);
  void (*debayer_destroy)(red_debayer*);
  int32_t (*debayer_check_compatibility)(red_debayer*, red_gpu_queue*, int32_t* error);
  red_debayer_job* (*debayer_create_job)(red_debayer*, const void* input, size_t input_size,
                                         uint32_t mode, uint32_t pixel_type, red_clip* clip);
  size_t (*debayer_job_result_frame_size)(red_debayer_job*);
  int32_t (*debayer_process)(red_debayer*, red_gpu_queue*, red_debayer_job*, void* output,
                             size_t output_size, int32_t* error);
  void (*debayer_release_job)(red_debayer*, red_debayer_job*);
} red_api;

typedef const red_api* (*red_api_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
