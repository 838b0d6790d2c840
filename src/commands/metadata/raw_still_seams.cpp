// The bridges are not linked into this build yet: every RAW still fails as it would without
// the SDK, and the routes that depend on a bridge's answer take their ordinary path.
#include "commands/metadata/raw_still_seams.hpp"

#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace tobrel::media {

namespace {
int not_linked(StillBridge bridge, char* message, size_t message_size) {
  const char* name = bridge == StillBridge::braw ? "Blackmagic RAW" : bridge == StillBridge::r3d ? "R3D" : "AVFoundation";
  if (message && message_size) std::snprintf(message, message_size, "the %s bridge is not in this build", name);
  return -1;
}
}  // namespace

std::string still_bridge_sdk_folder(StillBridge) { return {}; }

int bridge_extract_thumbnail(StillBridge bridge, const char*, const char*, const char*, char* message,
                             size_t message_size) {
  return not_linked(bridge, message, message_size);
}

int bridge_extract_frame_jpeg(StillBridge bridge, const char*, const char*, uint32_t, const char*, char* message,
                              size_t message_size, double) {
  return not_linked(bridge, message, message_size);
}

void route_libav_messages() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

void register_pro_workflow() {}

bool is_xocn_picture(const std::string&) { return false; }

std::string xocn_decoder_status(const std::string&) { return "unknown (the X-OCN probe is not in this build)"; }

int identify_r3d(const std::string&) { return 0; }

}  // namespace tobrel::media
