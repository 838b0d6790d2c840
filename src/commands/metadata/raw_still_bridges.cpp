/*
 * Gives thumbnail and frame-grab code one way to call three separate media bridges, chosen by a
 * StillBridge value. A caller first gets the SDK folder from still_call_folder, which also refuses
 * texts with a NUL byte, and then passes the same texts as C strings to an extract call. Status
 * and message come back just as the chosen bridge gave them, and no state is kept between calls.
 */
#include "commands/metadata/raw_still_bridges.hpp"

#include "commands/metadata/camera_raw.hpp"
#include "media/avf_bridge.hpp"
#include "media/braw_bridge.hpp"
#include "media/red_bridge.hpp"

namespace tobrel::media {

std::string still_bridge_sdk_folder(StillBridge bridge) {
  switch (bridge) {
    case StillBridge::braw: return braw_sdk_libraries_dir();
    case StillBridge::r3d: return r3d_sdk_libraries_dir();
    case StillBridge::avf: break;
  }
  return {};
}

// The system-media layer has an empty folder, so its sdk refusal text is never returned. The
// caller must keep the returned string alive while a bridge uses its c_str().
Result<std::string> still_call_folder(StillBridge bridge, const std::string& clip, const std::string& out_path,
                                      const StillNulTexts& texts) {
  if (has_nul(clip)) return fail(texts.clip);
  std::string sdk = still_bridge_sdk_folder(bridge);
  if (has_nul(sdk)) return fail(texts.sdk);
  if (has_nul(out_path)) return fail(texts.out);
  return sdk;
}

int bridge_extract_thumbnail(StillBridge bridge, const char* clip, const char* sdk_folder, const char* jpeg_path,
                             char* message, size_t message_size) {
  switch (bridge) {
    case StillBridge::braw: return braw_extract_thumbnail(clip, sdk_folder, jpeg_path, message, message_size);
    case StillBridge::r3d: return red_extract_thumbnail(clip, sdk_folder, jpeg_path, message, message_size);
    case StillBridge::avf: break;
  }
  // Reached by the avf case. This bridge takes the buffer size as a signed long long, hence the
  // cast.
  return avf_extract_thumbnail(clip, jpeg_path, message, static_cast<long long>(message_size));
}

int bridge_extract_frame_jpeg(StillBridge bridge, const char* clip, const char* sdk_folder, uint32_t width,
                              const char* jpeg_path, char* message, size_t message_size, double time_secs) {
  switch (bridge) {
    case StillBridge::braw:
      return braw_extract_frame_jpeg(clip, sdk_folder, width, jpeg_path, message, message_size, time_secs);
    case StillBridge::r3d:
      return red_extract_frame_jpeg(clip, sdk_folder, width, jpeg_path, message, message_size, time_secs);
    case StillBridge::avf: break;
  }
  return avf_extract_frame_at_time(clip, width, jpeg_path, message, static_cast<long long>(message_size), time_secs);
}

void register_pro_workflow() {
  uint64_t micros = 0;
  // The call needs somewhere to write its number; the value is then dropped.
  avf_register_pro_workflow(&micros);
}

bool is_xocn_picture(const std::string& path) {
  auto info = read_xocn_clip_info(path);
  // Clip information that does not read counts as "no", so the caller cannot tell it from another
  // codec.
  return info && info->codec == "XOCN";
}

std::string xocn_decoder_status(const std::string& path) { return describe(xocn_decoder_probe_result(path)); }

}  // namespace tobrel::media
