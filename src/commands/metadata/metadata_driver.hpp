#pragma once
// read_file_metadata: one media file's path to its record. The reader is chosen by extension
// (camera RAW through the bridges, .mxf X-OCN through its clip reader, everything else through
// ffprobe), then the record goes through the LTC stage.
#include <string>

#include "records/file_metadata.hpp"
#include "common/result.hpp"

namespace tobrel::media {

Result<FileMetadata> read_file_metadata(const std::string& path);

}  // namespace tobrel::media
