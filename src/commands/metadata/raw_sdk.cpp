// SDK folders, R3D identification and sidecars.
#include <vector>

#include "commands/metadata/camera_raw.hpp"
#include "media/bridge_common.hpp"
#include "media/red_bridge.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"

namespace tobrel::media {

namespace {

// The SDKs ship beside the executable; without a known executable folder there is none (a
// library is never looked for in the working directory or a build tree).
std::string beside_executable(const char* relative) {
  fs::path dir = paths::executable_dir();
  if (dir.empty()) return {};
  return (dir / relative).string();
}

}  // namespace

std::string braw_sdk_libraries_dir() { return beside_executable("vendor/braw/Libraries"); }
std::string r3d_sdk_libraries_dir() { return beside_executable("vendor/red/Redistributable/linux"); }

std::optional<std::string> find_r3d_audio_sidecar(const std::string& clip_path) {
  const std::string folder = r3d_sdk_libraries_dir();
  if (has_nul(clip_path) || has_nul(folder)) return std::nullopt;
  std::vector<char> buf(1024, '\0');
  if (red_find_audio_sidecar(clip_path.c_str(), folder.c_str(), buf.data(), buf.size()) != 0) return std::nullopt;
  std::string text = process::utf8_lossy(buf.data());
  if (text.empty()) return std::nullopt;
  return text;
}

int identify_r3d_file(const std::string& path) {
  const std::string folder = r3d_sdk_libraries_dir();
  if (has_nul(path) || has_nul(folder)) return 0;
  return red_identify_file(path.c_str(), folder.c_str());
}

std::optional<std::string> r3d_metadata_unavailable_reason() {
  const std::string folder = r3d_sdk_libraries_dir();
  if (has_nul(folder)) return "R3D libraries dir contains null byte";
  char msg[512] = "";
  if (red_sdk_unavailable(folder.c_str(), msg, sizeof msg) == 0) return std::nullopt;
  return process::utf8_lossy(msg);
}

}  // namespace tobrel::media
