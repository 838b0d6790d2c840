// The bridges are not joined yet: nothing here reads a RAW clip.
#include "commands/metadata/raw_seams.hpp"

namespace tobrel::media {

Result<ProResRawFacts> read_prores_raw_facts(const std::string&) {
  return fail("AVFoundation metadata read failed (-1): ProRes RAW is not readable in this build");
}

std::optional<Result<FileMetadata>> read_raw_clip_metadata(RawReader, const std::string&) { return std::nullopt; }

std::optional<std::filesystem::path> r3d_audio_sidecar(const std::string&) { return std::nullopt; }

}  // namespace tobrel::media
