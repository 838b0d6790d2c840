#pragma once
// Where the camera-RAW bridges (native/media: AVFoundation layer, Blackmagic RAW, RED, X-OCN
// clip info) join metadata extraction.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "records/file_metadata.hpp"
#include "common/result.hpp"

namespace tobrel::media {

// What the AVFoundation layer measures of a ProRes RAW clip (avf_read_metadata).
struct ProResRawFacts {
  float nominal_fps = 0;
  int64_t frame_count = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string start_timecode;  // empty when the clip has none
  uint32_t audio_channels = 0;
};

// Fails with "AVFoundation metadata read failed ({}): {}" (the bridge's code and message).
Result<ProResRawFacts> read_prores_raw_facts(const std::string& path);

enum class RawReader { braw, r3d, xocn };

// The record of a camera-RAW clip through its bridge; none for an MXF whose clip info does not
// read as X-OCN (the driver then asks ffprobe). A bridge's failure is the read's failure.
std::optional<Result<FileMetadata>> read_raw_clip_metadata(RawReader reader, const std::string& path);

// The audio sidecar WAV of an R3D clip without embedded sound; none when there is none.
std::optional<std::filesystem::path> r3d_audio_sidecar(const std::string& clip_path);

}  // namespace tobrel::media
