/*
 * Turns one moment of a camera-RAW clip into a JPEG on disk and returns its path. The four public
 * grabbers differ only in the GrabberTexts they pass to grab, which picks the decoding bridge and
 * the wording of errors. grab derives the file name from clip, time and width, returns at once if
 * that file exists, and otherwise decodes to a partial file that is renamed when complete. The
 * folder itself is thus the cache, and no state is kept in memory.
 */
#include "commands/metadata/frame_grabbers.hpp"

#include <filesystem>
#include <fmt/format.h>

#include "commands/metadata/output_names.hpp"
#include "commands/metadata/raw_still_bridges.hpp"
#include "process/process.hpp"

namespace tobrel::media {

namespace {

namespace fs = std::filesystem;
using media::StillBridge;

// The two format strings go through fmt::runtime, so the compiler does not check them. dir_failed
// gets one argument and failed gets two, status then message; a text with more placeholders would
// throw just when an error is being reported.
struct GrabberTexts {
  StillBridge bridge;
  const char* dir_failed;
  media::StillNulTexts nul;
  const char* failed;
};

constexpr GrabberTexts k_r3d{StillBridge::r3d, "Failed to create R3D frame cache dir: {}",
                             {"R3D path contains null byte", "R3D libraries dir contains null byte",
                              "R3D output path contains null byte"},
                             "R3D frame extraction failed ({}): {}"};
constexpr GrabberTexts k_braw{StillBridge::braw, "Failed to create BRAW frame cache dir: {}",
                              {"BRAW path contains null byte", "BRAW libraries dir contains null byte",
                               "BRAW output path contains null byte"},
                              "BRAW frame extraction failed ({}): {}"};
constexpr GrabberTexts k_prores{StillBridge::avf, "Failed to create ProRes RAW frame cache dir: {}",
                                {"ProRes RAW path contains null byte", "", "thumbnail output path contains null byte"},
                                "ProRes RAW frame extraction failed ({}): {}"};
// Same bridge as k_prores; only the texts differ.
constexpr GrabberTexts k_xocn{StillBridge::avf, "Failed to create X-OCN frame cache dir: {}",
                              {"X-OCN path contains null byte", "", "frame output path contains null byte"},
                              "X-OCN frame extraction failed ({}): {}"};

Result<std::string> grab(const GrabberTexts& t, const std::string& clip, const std::string& out_dir, uint32_t width,
                         double time_secs) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  // An error code alone does not end the grab: if the folder is there anyway, the work goes on.
  if (ec && !fs::is_directory(out_dir)) return fail(fmt::format(fmt::runtime(t.dir_failed), ec.message()));
  fs::path jpeg = fs::path(out_dir) / raw_frame_name(clip, width, time_secs);
  if (fs::exists(jpeg, ec)) return process::utf8_lossy(jpeg.string());

  // This comes before the c_str() calls below, where an embedded null byte would silently cut a
  // path short.
  auto sdk = TOBREL_TRY(media::still_call_folder(t.bridge, clip, jpeg.string(), t.nul));

  // The bridge writes beside the final name; only a whole JPEG ever carries that name.
  fs::path partial = media::partial_sibling(jpeg);
  char message[256] = {0};
  int status = media::bridge_extract_frame_jpeg(t.bridge, clip.c_str(), sdk.c_str(), width, partial.c_str(), message,
                                                sizeof message, time_secs);
  if (status != 0) {
    fs::remove(partial, ec);
    return fail(fmt::format(fmt::runtime(t.failed), status, process::utf8_lossy(message)));
  }
  // The bridge has already reported 0 here, so -1 fills the status slot for a failed rename.
  if (auto moved = media::publish_partial(partial, jpeg); !moved)
    return fail(fmt::format(fmt::runtime(t.failed), -1, moved.error()));
  return process::utf8_lossy(jpeg.string());
}

}  // namespace

std::string raw_frame_name(const std::string& clip, uint32_t width, double time_secs) {
  // At 12.5 seconds and width 640 the name ends in "_t12.500_w640.jpg". Times equal to three
  // decimals, such as 1.0001 and 1.0004, share one file.
  return fmt::format("{}_t{}_w{}.jpg", media::output_base(clip, "frame"), media::fixed_decimals(time_secs, 3), width);
}

Result<std::string> grab_r3d_frame(const std::string& clip, const std::string& out_dir, uint32_t width, double t) {
  return grab(k_r3d, clip, out_dir, width, t);
}
Result<std::string> grab_braw_frame(const std::string& clip, const std::string& out_dir, uint32_t width, double t) {
  return grab(k_braw, clip, out_dir, width, t);
}
Result<std::string> grab_prores_raw_frame(const std::string& clip, const std::string& out_dir, uint32_t width, double t) {
  return grab(k_prores, clip, out_dir, width, t);
}
Result<std::string> grab_xocn_frame(const std::string& clip, const std::string& out_dir, uint32_t width, double t) {
  // Runs on every call, even when the JPEG already exists, because that lookup happens inside
  // grab.
  media::register_pro_workflow();
  return grab(k_xocn, clip, out_dir, width, t);
}

}  // namespace tobrel::media
