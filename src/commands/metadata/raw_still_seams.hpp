#pragma once
// Where the camera-RAW bridges join thumbnails, frame grabs and folder scans. Until the
// bridges are linked into this build each seam answers as a computer without the SDK would:
// the bridge calls fail with a status and a message, no MXF is X-OCN picture, and no .r3d
// file is identified as a clip.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tobrel::media {

enum class StillBridge { braw, r3d, avf };

// The SDK folder a bridge is loaded from; empty for the system-media layer.
std::string still_bridge_sdk_folder(StillBridge bridge);

// Status 0 or a bridge status with a message in the caller's buffer; the JPEG is written at
// jpeg_path (the AVFoundation layer takes no SDK folder and ignores sdk_folder).
int bridge_extract_thumbnail(StillBridge bridge, const char* clip, const char* sdk_folder, const char* jpeg_path,
                             char* message, size_t message_size);
int bridge_extract_frame_jpeg(StillBridge bridge, const char* clip, const char* sdk_folder, uint32_t width,
                              const char* jpeg_path, char* message, size_t message_size, double time_secs);

// Sends libav's own messages to the program's log instead of standard error (the media
// layer's route once it is linked; until then they are silenced).
void route_libav_messages();

// avf_register_pro_workflow, once per process.
void register_pro_workflow();
// True when the clip information of an MXF reads and its codec FourCC is "XOCN".
bool is_xocn_picture(const std::string& path);
// The X-OCN decoder probe's outcome as a line of text.
std::string xocn_decoder_status(const std::string& path);
// identify_r3d_file: 1 for an R3D clip, 4 for a file to keep as an ordinary file, 0 when the
// SDK cannot start, other values for files that are not R3D clips.
int identify_r3d(const std::string& path);

}  // namespace tobrel::media
