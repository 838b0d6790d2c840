#pragma once
// The mono tracks an export extracts from broadcast WAVs. The track extraction fills the map;
// the asset registry and the writers read it.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tobrel::export_ {

// The extraction writes every track as 24-bit PCM.
inline constexpr uint32_t k_track_bit_depth = 24;

struct BwfTrack {
  std::string path;          // the extracted mono file
  std::string channel_name;  // "Boom", "Lav2", "Ch1", ...
  uint32_t channel = 0;      // from 1
  bool is_transcription_channel = false;
  // Where the file is while the export is built, when that is not yet `path`; empty otherwise.
  std::string written_path;
  bool operator==(const BwfTrack&) const = default;
};

// (group id, source file path) -> its extracted tracks in channel order. A source is present
// only when at least one of its channels was extracted.
using ExtractedTrackMap = std::map<std::pair<std::string, std::string>, std::vector<BwfTrack>>;

}  // namespace tobrel::export_
