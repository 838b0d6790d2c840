// Five seconds of a file's sound around one moment, drawn by ffmpeg's showwavespic.
#include <fmt/format.h>

#include "diagnostics/diagnostics.hpp"
#include "commands/metadata/clip_outputs.hpp"
#include "process/ffprobe_run.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/files.hpp"

namespace tobrel::media {

using namespace std::chrono_literals;

double waveform_window_start(double time_secs) {
  if (!std::isfinite(time_secs)) return 0;
  return std::max(time_secs - 2.5, 0.0);
}

Result<std::string> extract_waveform_at_time(const std::string& path, double time_secs, uint32_t width, uint32_t height) {
  // The picture is held whole in memory and in the answer: keep it to a sane size.
  if (width == 0 || height == 0 || width > k_max_waveform_width || height > k_max_waveform_height)
    return fail(fmt::format("FFmpeg waveform failed: the picture must be between 1x1 and {}x{} pixels, not {}x{}",
                            k_max_waveform_width, k_max_waveform_height, width, height));
  auto dir = scratch_folder("tobrel_sync_frames");
  if (!dir) return fail("FFmpeg waveform failed: " + dir.error());
  fs::path png = partial_sibling(
      *dir / fmt::format("{}_wave_{}.png", output_base(path, "wave"), fixed_decimals(time_secs, 2)));
  auto out = run_ffmpeg({"-y", "-ss", fixed_decimals(waveform_window_start(time_secs), 3), "-t", "5", "-i",
                         ffmpeg_input_url(path), "-filter_complex",
                         fmt::format("showwavespic=s={}x{}:colors=#3ddc84", width, height), "-frames:v", "1", "-update",
                         "1", ffmpeg_input_url(png.string())},
                        2min);
  std::error_code ec;
  if (!out.ok()) {
    fs::remove(png, ec);  // a failed run may have left part of a picture
    return fail("FFmpeg waveform failed: " + ffmpeg_failure_text(out));
  }
  auto bytes = files::read_file(png);
  fs::remove(png, ec);
  if (!bytes) return fail("Failed to read waveform: " + bytes.error());
  return "data:image/png;base64," + commands::encode_base64(*bytes);
}

}  // namespace tobrel::media
