// Thumbnails and frames of picture clips: camera-RAW clips through their bridges, every other
// clip through one input-seeking ffmpeg run.
#include <fmt/format.h>

#include "commands/metadata/frame_grabbers.hpp"
#include "commands/metadata/clip_outputs.hpp"
#include "commands/metadata/clip_probe.hpp"
#include "process/ffprobe_run.hpp"
#include "commands/metadata/media_files.hpp"
#include "commands/metadata/media_kind.hpp"
#include "commands/metadata/output_names.hpp"
#include "commands/metadata/raw_still_bridges.hpp"
#include "common/log.hpp"
#include "media/bridge_common.hpp"
#include "paths/paths.hpp"

namespace tobrel::media {

namespace {

using namespace std::chrono_literals;

// The page names the thumbnail folder; it must stay inside the program's cache.
Result<fs::path> thumbnail_folder(const std::string& cache_dir) {
  auto refuse = [&] { return fail("The thumbnail folder must be inside Tobrel's cache folder: " + cache_dir); };
  fs::path dir(cache_dir);
  fs::path root = paths::cache_dir();
  // A relative path would depend on the working directory, so it is refused along with an empty
  // one and one outside the cache.
  if (cache_dir.empty() || !dir.is_absolute() || !path_inside(dir, root)) return refuse();
  // Links inside the cache must not lead out of it either: checked before any folder is made,
  // so a refused path creates nothing, and again once the folders exist.
  auto leads_out = [&] {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists and accepts a tail that
    // does not, so the check works before the folder is made. The root is resolved too; otherwise
    // a cache folder that is itself a link would not match its own contents.
    fs::path real_dir = fs::weakly_canonical(dir, ec);
    fs::path real_root = fs::weakly_canonical(root, ec);
    return !path_inside(real_dir, real_root);
  };
  if (leads_out()) return refuse();
  ensure_folder(dir);
  if (leads_out()) return refuse();
  return dir;
}

// What differs between the bridge routes of a thumbnail. failed_line is a format string filled
// with the path, the status and the message, in that order, so each new line needs those three
// places.
struct BridgeTexts {
  StillBridge bridge;
  StillNulTexts nul;
  const char* failed_line;
};

BridgeTexts bridge_texts(StillRoute route) {
  switch (route) {
    case StillRoute::braw:
      return {StillBridge::braw,
              {"BRAW path contains null byte", "BRAW libraries dir contains null byte", "BRAW output path contains null byte"},
              "BRAW thumbnail failed for {}: ({}) {}"};
    case StillRoute::r3d:
      return {StillBridge::r3d,
              {"R3D path contains null byte", "R3D libraries dir contains null byte", "R3D output path contains null byte"},
              "R3D thumbnail failed for {}: ({}) {}"};
    case StillRoute::prores_raw:
      // The sdk text is empty because the system-media layer has no SDK folder that could be
      // refused.
      return {StillBridge::avf, {"ProRes RAW path contains null byte", "", "thumbnail output path contains null byte"},
              "ProRes RAW thumbnail failed for {}: ({}) {}"};
    // Serves X-OCN, which shares the system-media bridge with ProRes RAW. The ffmpeg route would
    // land here too, but extract_thumbnail sends it elsewhere.
    default:
      return {StillBridge::avf, {"X-OCN path contains null byte", "", "thumbnail output path contains null byte"},
              "[xocn] thumbnail failed for {}: ({}) {}"};
  }
}

// Has three outcomes: a NUL byte in a text is an error, a bridge or publishing failure is an empty
// optional, and success is the thumbnail's path.
Result<std::optional<std::string>> bridge_thumbnail(StillRoute route, const std::string& path, const fs::path& thumb) {
  BridgeTexts t = bridge_texts(route);
  auto sdk = TOBREL_TRY(still_call_folder(t.bridge, path, thumb.string(), t.nul));
  // The bridge writes to a sibling name, and only a finished picture is published as thumb. A
  // half-written file under the final name would be found by the exists check in extract_thumbnail
  // and returned on every later call.
  fs::path partial = partial_sibling(thumb);
  char message[256] = {0};
  int status = bridge_extract_thumbnail(t.bridge, path.c_str(), sdk.c_str(), partial.c_str(), message, sizeof message);
  std::error_code ec;
  if (status != 0) {
    // The bridge may have failed before it wrote anything, so the outcome of the removal is
    // ignored.
    fs::remove(partial, ec);
    log_line(route == StillRoute::xocn ? "[xocn]" : "[THUMBNAIL]",
             fmt::format(fmt::runtime(t.failed_line), path, status, process::utf8_lossy(message)));
    // The decoder is probed only after a failure, to put its state in the log beside the bridge's
    // message.
    if (route == StillRoute::xocn)
      log_line("[xocn]", "decoder status after a failed thumbnail: " + xocn_decoder_status(path));
    return std::optional<std::string>();
  }
  if (!publish_partial(partial, thumb)) return std::optional<std::string>();
  return std::optional<std::string>(process::utf8_lossy(thumb.string()));
}

std::optional<std::string> ffmpeg_thumbnail(const std::string& path, const fs::path& thumb,
                                            const std::optional<ClipProbe>& probe) {
  // Aims at the middle of the clip, so a 12-second clip is sought at 6.00. Five seconds is the
  // guess when the duration is unknown.
  double seek = 5.0;
  if (probe && probe->duration_secs) seek = *probe->duration_secs / 2;
  fs::path partial = partial_sibling(thumb);
  // Placing -ss before -i makes ffmpeg seek in the input instead of decoding up to the time. A
  // height of -1 keeps the picture's proportions at 240 pixels wide, and -update 1 lets the image
  // writer use a plain file name without a number pattern.
  auto out = run_ffmpeg({"-y", "-ss", fixed_decimals(seek, 2), "-i", ffmpeg_input_url(path), "-frames:v", "1", "-q:v", "5",
                         "-vf", "scale=240:-1", "-update", "1", ffmpeg_input_url(partial.string())},
                        2min);
  std::error_code ec;
  if (!out.ok()) {
    fs::remove(partial, ec);
    return std::nullopt;
  }
  // ffmpeg exits 0 without writing when the seek lands past the last frame.
  if (!publish_partial(partial, thumb)) return std::nullopt;
  return process::utf8_lossy(thumb.string());
}

// A .mov's route is read from its probe, which is kept in `probe` so that the ffmpeg route does
// not open the clip a second time.
StillRoute route_of(const std::string& path, std::optional<ClipProbe>& probe) {
  // The extension decides first, so a clip is opened only where it is not enough: a .mov for its
  // probe, an .mxf for its codec. Either one falls through to ffmpeg when it turns out not to be
  // RAW or cannot be read.
  std::string ext = lower_extension(path);
  if (ext == "braw") return StillRoute::braw;
  if (ext == "r3d") return StillRoute::r3d;
  if (ext == "mov") {
    probe = probe_clip(path);
    if (probe && is_prores_raw_clip(*probe)) return StillRoute::prores_raw;
  }
  if (ext == "mxf" && is_xocn_picture(path)) return StillRoute::xocn;
  return StillRoute::ffmpeg;
}

}  // namespace

// For callers that need the route alone; a probe made on the way is discarded.
StillRoute still_route_for(const std::string& path) {
  std::optional<ClipProbe> probe;
  return route_of(path, probe);
}

// extract_thumbnail finds earlier thumbnails by this name alone, so changing its form makes it
// miss those already in the cache.
std::string thumbnail_name(const std::string& path) { return output_base(path, "frame") + "_thumb.jpg"; }

// The folder is checked before anything else, even before an existing thumbnail is returned. A
// refused folder is an error, while a clip that yields no picture is an empty optional.
Result<std::optional<std::string>> extract_thumbnail(const std::string& path, const std::string& cache_dir) {
  auto dir = TOBREL_TRY(thumbnail_folder(cache_dir));
  fs::path thumb = dir / thumbnail_name(path);
  std::error_code ec;
  // A thumbnail made before is answered without looking into the clip at all.
  if (fs::exists(thumb, ec)) return std::optional<std::string>(process::utf8_lossy(thumb.string()));
  std::optional<ClipProbe> probe;
  StillRoute route = route_of(path, probe);
  // Only the X-OCN route asks for this registration, and it has to come before the bridge call
  // that decodes the clip.
  if (route == StillRoute::xocn) register_pro_workflow();
  if (route != StillRoute::ffmpeg) return bridge_thumbnail(route, path, thumb);
  // Uses the probe that route_of made for a .mov; a clip that has none yet is probed here for its
  // duration.
  return ffmpeg_thumbnail(path, thumb, probe ? probe : probe_clip(path));
}

// No limit and a limit of 0 are the same request; frame_grab_width settles the width for it.
uint32_t frame_width_for(std::optional<uint32_t> max_width) { return frame_grab_width(max_width.value_or(0)); }

// Unlike a thumbnail, a frame that cannot be made is an error here, and no earlier picture is
// looked for. Each route leaves a JPEG path in jpeg, and the one conversion at the end turns it
// into the answer.
Result<std::string> extract_frame_at_time(const std::string& path, double time_secs, std::optional<uint32_t> max_width) {
  auto dir = scratch_folder("tobrel_sync_frames");
  if (!dir) return fail("Failed to create sync frame cache dir: " + dir.error());
  uint32_t width = frame_width_for(max_width);
  // On ffmpeg's -q:v scale a lower number is better quality, so a caller that names a nonzero
  // width gets the finer picture. Only the ffmpeg route uses this value.
  const char* quality = max_width && *max_width ? "2" : "5";
  std::string jpeg;
  switch (still_route_for(path)) {
    case StillRoute::braw: jpeg = TOBREL_TRY(grab_braw_frame(path, dir->string(), width, time_secs)); break;
    case StillRoute::r3d: jpeg = TOBREL_TRY(grab_r3d_frame(path, dir->string(), width, time_secs)); break;
    case StillRoute::prores_raw: jpeg = TOBREL_TRY(grab_prores_raw_frame(path, dir->string(), width, time_secs)); break;
    case StillRoute::xocn: jpeg = TOBREL_TRY(grab_xocn_frame(path, dir->string(), width, time_secs)); break;
    case StillRoute::ffmpeg: {
      // One name per call: the sync drawer grabs every camera's frame at once.
      fs::path frame = partial_sibling(
          *dir / fmt::format("{}_{}_w{}.jpg", output_base(path, "frame"), fixed_decimals(time_secs, 2), width));
      // The seek keeps milliseconds although the file name shows two decimals: 1.234 is sought as
      // 1.234 and named 1.23.
      auto out = run_ffmpeg({"-y", "-ss", fixed_decimals(time_secs, 3), "-i", ffmpeg_input_url(path), "-frames:v", "1",
                             "-q:v", quality, "-vf", fmt::format("scale={}:-1", width), "-update", "1",
                             ffmpeg_input_url(frame.string())},
                            2min);
      if (!out.ok()) {
        std::error_code ec;
        fs::remove(frame, ec);
        return fail("FFmpeg frame grab failed: " + ffmpeg_failure_text(out));
      }
      // ffmpeg ends well but writes nothing when the time lies past the last frame.
      std::error_code ec;
      // The exit status alone does not prove that there is a picture, so the file itself is
      // checked before its path is passed on.
      if (!fs::is_regular_file(frame, ec))
        return fail("FFmpeg frame grab failed: the clip has no frame at " + fixed_decimals(time_secs, 3) + " s");
      jpeg = frame.string();
      break;
    }
  }
  return frame_jpeg_to_data_url(jpeg);
}

}  // namespace tobrel::media
