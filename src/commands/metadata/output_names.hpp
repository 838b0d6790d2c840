#pragma once
// Names and folders of the files made from a source clip (previews, embedded WAVs, thumbnails,
// frames, waveform pictures), and the one way those commands run ffmpeg. Camera cards reuse
// file names (every card starts at C0001.MP4), so every output name carries a key of the
// source's full path beside its stem.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "process/process.hpp"

namespace tobrel::media {

namespace fs = std::filesystem;

// 16 lower-case hexadecimal digits: the first 8 bytes of SHA-256 over the path's bytes.
std::string source_key(std::string_view path);
// The path's last component without its extension, or fallback when it has none; cut to a
// length that leaves room for the rest of a file name.
std::string source_stem(const std::string& path, std::string_view fallback);
// "{stem}_{key}": how every output name made from this source begins.
std::string output_base(const std::string& path, std::string_view fallback);

// A folder of this process's private temporary folder, created when missing.
Result<fs::path> scratch_folder(std::string_view name);
// Creates a folder with its missing parents; false (and a logged line) when that fails.
bool ensure_folder(const fs::path& dir);

// True when child lies at or below root (both compared in their lexically normal form).
bool path_inside(const fs::path& child, const fs::path& root);

// A unique sibling of target with the same extension: ffmpeg writes there and the result is
// renamed over target, so a reader never meets a half-written file.
fs::path partial_sibling(const fs::path& target);
// Renames a finished partial file over its target; the partial is removed when that fails.
Result<void> publish_partial(const fs::path& partial, const fs::path& target);

// A number with exactly `decimals` digits after the point ("12.50").
std::string fixed_decimals(double v, int decimals);

// Runs ffmpeg (resolve_sidecar_path) with -nostdin -hide_banner before args, within a limit.
// Its log holds only errors unless the caller reads what a filter reports there.
enum class FfmpegLog { errors, filter_reports };
process::Output run_ffmpeg(std::vector<std::string> args, std::chrono::seconds limit, FfmpegLog log = FfmpegLog::errors);
// The text of a failed run: the system's error when it could not start, else its whole stderr.
std::string ffmpeg_failure_text(const process::Output& out);
// The first n Unicode characters of text.
std::string first_chars(const std::string& text, size_t n);

}  // namespace tobrel::media
