#pragma once
// Camera-RAW clips (Blackmagic RAW, RED R3D, Sony X-OCN): the SDK folders, R3D identification
// and sidecars, the media-file records of RAW clips, their sound as cached WAV files, X-OCN clip
// facts and why a clip has no preview. Blocking; callers run these on worker threads.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "records/file_metadata.hpp"
#include "common/result.hpp"

namespace tobrel::media {

namespace fs = std::filesystem;

// SDK folders beside the application (never the working directory or a build path).
std::string braw_sdk_libraries_dir();
std::string r3d_sdk_libraries_dir();

std::optional<std::string> find_r3d_audio_sidecar(const std::string& clip_path);
// 1 for an R3D clip; 0 when a path cannot be handed over or the SDK cannot start.
int identify_r3d_file(const std::string& path);
// Why R3D metadata cannot be read at all on this computer (the SDK is missing or did not
// start); none when it can. A folder scan lists .r3d files with this reason instead of
// dropping them.
std::optional<std::string> r3d_metadata_unavailable_reason();

// Media-file records of RAW clips from the SDK bridges.
Result<FileMetadata> read_braw_metadata(const std::string& path);
Result<FileMetadata> read_r3d_metadata(const std::string& path);

// The clip's sound as a WAV in the private cache (written once, reused by later calls), in these
// folders of it.
inline constexpr std::string_view k_r3d_audio_folder = "tobrel_red_audio";
inline constexpr std::string_view k_braw_audio_folder = "tobrel_braw_audio";
Result<std::string> extract_r3d_audio_wav(const std::string& clip_path);
Result<std::string> extract_braw_audio_wav(const std::string& clip_path);
Result<std::string> extract_xocn_audio_wav(const std::string& clip_path);

// Cache keys of every camera-RAW kind: SipHash-1-3 (zero key) of the path's bytes, 0xFF, the
// clip's size and its modification time in whole seconds (8 bytes little-endian each), so a
// clip replaced at the same path gets a new name.
uint64_t raw_audio_cache_key(const std::string& path, uint64_t size, int64_t mtime_secs);
// The key of the clip as stat found it.
uint64_t clip_audio_cache_key(const std::string& path, const struct stat& st);
// "{stem}_{key:016x}_audio.wav"; the stem falls back to the kind's name.
std::string raw_audio_cache_name(const fs::path& clip, std::string_view fallback_stem, uint64_t key);
// A private folder (mode 0700) of the cache folder, created with its missing parents.
Result<fs::path> private_cache_folder(std::string_view name);
// "{cache}.{pid}.{n}.tmp" in the same folder: a WAV is written there and renamed onto its cache
// name only when whole (n counts this process's publications).
fs::path audio_publication_path(const fs::path& cache);

struct XocnClipInfo {
  std::optional<int64_t> encoded_sample_count;
  std::optional<std::pair<int64_t, int32_t>> tc_frame_duration;  // value, timescale
  std::optional<int64_t> start_frame_number;
  std::string codec;
  int64_t track_duration_value = 0;
  int32_t track_duration_timescale = 0;
  uint32_t width = 0, height = 0;
  uint32_t tc_frame_quanta = 0, tc_flags = 0;
  int32_t audio_track_count = 0, audio_channel_sum = 0;
};

std::optional<XocnClipInfo> read_xocn_clip_info(const std::string& path);
// The record of a clip whose codec is XOCN; the ffprobe reader's record without a timecode track.
Result<FileMetadata> read_xocn_metadata(const std::string& path, const XocnClipInfo& info);

struct XocnDecoderPresent {};
struct XocnDecoderAbsent {
  int64_t code = 0;
};
struct XocnDecoderUnknown {
  int64_t code = 0;
  std::string message;
};
using XocnDecoderProbe = std::variant<XocnDecoderPresent, XocnDecoderAbsent, XocnDecoderUnknown>;

// Whether the operating system could decode X-OCN at all. No distribution version gates it on
// Linux: the decoder probe alone decides.
bool macos_supports_xocn();
// Computed once per process from the first caller's path.
XocnDecoderProbe xocn_decoder_probe_result(const std::string& path);
std::string describe(const XocnDecoderProbe& probe);

struct PreviewAbsence {
  std::string kind;  // "undecodable", "xocn_decoder_missing", "xocn_os_too_old"
  std::string headline;
  std::string message;
};
PreviewAbsence preview_absence_reason(const std::string& path);
std::string xocn_guidance_text();

}  // namespace tobrel::media
