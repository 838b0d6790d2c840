#pragma once
// The camera-RAW bridges as thumbnails, frame grabs and folder scans use them: one call shape
// for the three still bridges, and the X-OCN and R3D questions those routes ask.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace tobrel::media {

enum class StillBridge { braw, r3d, avf };

// The SDK folder a bridge is loaded from; empty for the system-media layer.
std::string still_bridge_sdk_folder(StillBridge bridge);

// What a still call answers when a text it would hand to the bridge holds a NUL byte.
struct StillNulTexts {
  const char* clip;
  const char* sdk;
  const char* out;
};
// The bridge's SDK folder, or the refusal of the first of clip, folder and out_path that holds
// a NUL byte.
Result<std::string> still_call_folder(StillBridge bridge, const std::string& clip, const std::string& out_path,
                                      const StillNulTexts& texts);

// Status 0 or a bridge status with a message in the caller's buffer; the JPEG is written at
// jpeg_path (the system-media layer takes no SDK folder and ignores sdk_folder).
int bridge_extract_thumbnail(StillBridge bridge, const char* clip, const char* sdk_folder, const char* jpeg_path,
                             char* message, size_t message_size);
int bridge_extract_frame_jpeg(StillBridge bridge, const char* clip, const char* sdk_folder, uint32_t width,
                              const char* jpeg_path, char* message, size_t message_size, double time_secs);

// avf_register_pro_workflow.
void register_pro_workflow();
// True when the clip information of an MXF reads and its codec FourCC is "XOCN".
bool is_xocn_picture(const std::string& path);
// The X-OCN decoder probe's outcome as a line of text.
std::string xocn_decoder_status(const std::string& path);

}  // namespace tobrel::media
