#pragma once
// The process-wide R3D SDK state shared by the CPU and GPU halves of the RED bridge.
#include <string>

#include "media/bridge_common.hpp"
#include "media/red_sdk_abi.h"

namespace tobrel::media::red {

struct SdkState {
  const red_api* api = nullptr;
  std::string folder;        // the folder of the first initialisation
  int32_t status = -1;       // of the last InitializeSdk call
  bool cpu_only = false;
  bool gpu_loaded = false;
  std::string missing;       // why the library could not be loaded, when it could not
};

// Initialises the SDK once, with the first caller's folder.
const SdkState& ensure_red_sdk(const char* folder);

}  // namespace tobrel::media::red

extern "C" int red_metal_decode_sequence(const red_api* api, red_clip* clip, uint32_t mode,
                                         uint32_t out_width, uint32_t out_height, uint64_t frames,
                                         int fd, void* context, FrameProgressFn progress,
                                         uint64_t* frames_written, char* message, size_t size);
