/* The C interface the Blackmagic RAW bridge expects of the SDK library it loads at run time.
 * The library (BRAW_SDK_LIBRARY_FILE in the SDK folder) exports the loader
 * CreateBlackmagicRawFactoryInstanceFromPath, which answers a factory whose first member is the
 * operation table below. Results are 0 for success, anything else an SDK failure code shown
 * in messages as hr=0x%08X. Objects handed out are released by the caller through the table.
 * Jobs run on the SDK's own threads; flush_jobs returns once every submitted job and its
 * notifications have completed. */
#ifndef TOBREL_BRAW_SDK_ABI_H
#define TOBREL_BRAW_SDK_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BRAW_SDK_LIBRARY_FILE "libBlackmagicRawAPI.so"
#define BRAW_SDK_LOADER_SYMBOL "CreateBlackmagicRawFactoryInstanceFromPath"
#define BRAW_SDK_ABI_VERSION 1u

/* Four-character codes of resolution scales and resource formats. */
#define BRAW_FOURCC(a, b, c, d) \
  ((uint32_t)(a) << 24 | (uint32_t)(b) << 16 | (uint32_t)(c) << 8 | (uint32_t)(d))
#define BRAW_SCALE_EIGHTH BRAW_FOURCC('e', 'i', 't', 'h')
#define BRAW_SCALE_QUARTER BRAW_FOURCC('q', 'r', 't', 'r')
#define BRAW_SCALE_HALF BRAW_FOURCC('h', 'a', 'l', 'f')
#define BRAW_FORMAT_RGBA_U8 BRAW_FOURCC('r', 'g', 'b', 'a')

typedef int32_t braw_result;
typedef struct braw_factory braw_factory;
typedef struct braw_codec braw_codec;
typedef struct braw_clip braw_clip;
typedef struct braw_audio braw_audio;
typedef struct braw_job braw_job;
typedef struct braw_frame braw_frame;
typedef struct braw_image braw_image;

/* Notifications, run on the SDK's threads. */
typedef struct braw_callback {
  void (*read_complete)(void* context, braw_job* job, braw_result result, braw_frame* frame);
  void (*process_complete)(void* context, braw_job* job, braw_result result, braw_image* image);
} braw_callback;

typedef struct braw_api {
  uint32_t abi_version;
  void (*release_factory)(braw_factory*);
  braw_result (*create_codec)(braw_factory*, braw_codec** out);
  void (*release_codec)(braw_codec*);
  braw_result (*open_clip)(braw_codec*, const char* path, braw_clip** out);
  void (*release_clip)(braw_clip*);
  braw_result (*set_callback)(braw_codec*, const braw_callback* callback, void* context);
  braw_result (*flush_jobs)(braw_codec*);

  braw_result (*clip_width)(braw_clip*, uint32_t* out);
  braw_result (*clip_height)(braw_clip*, uint32_t* out);
  braw_result (*clip_frame_rate)(braw_clip*, float* out);
  braw_result (*clip_frame_count)(braw_clip*, uint64_t* out);
  /* NUL-terminated timecode text of a frame into the buffer. */
  braw_result (*clip_timecode)(braw_clip*, uint64_t frame, char* out, size_t size);

  /* The clip's audio interface; a failure means the clip has none. */
  braw_result (*clip_audio)(braw_clip*, braw_audio** out);
  void (*release_audio)(braw_audio*);
  braw_result (*audio_bit_depth)(braw_audio*, uint32_t* out);
  braw_result (*audio_channel_count)(braw_audio*, uint32_t* out);
  braw_result (*audio_sample_rate)(braw_audio*, uint32_t* out);
  braw_result (*audio_sample_count)(braw_audio*, uint64_t* out);
  /* Interleaved integer samples of the clip's bit depth from sample frame start. */
  braw_result (*audio_samples)(braw_audio*, uint64_t start, void* buffer, uint32_t buffer_bytes,
                               uint32_t max_frames, uint32_t* frames_read, uint32_t* bytes_read);

  braw_result (*create_read_job)(braw_clip*, uint64_t frame, braw_job** out);
  braw_result (*submit_job)(braw_job*);
  void (*release_job)(braw_job*);

  braw_result (*frame_set_resolution_scale)(braw_frame*, uint32_t scale);
  braw_result (*frame_set_resource_format)(braw_frame*, uint32_t format);
  braw_result (*frame_create_decode_job)(braw_frame*, braw_job** out);

  braw_result (*image_width)(braw_image*, uint32_t* out);
  braw_result (*image_height)(braw_image*, uint32_t* out);
  braw_result (*image_size_bytes)(braw_image*, uint32_t* out);
  braw_result (*image_data)(braw_image*, void** out);
} braw_api;

struct braw_factory {
  const braw_api* api;
};

typedef braw_factory* (*braw_loader_fn)(const char* sdk_folder);

#ifdef __cplusplus
}
#endif

#endif
