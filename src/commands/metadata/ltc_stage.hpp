#pragma once
// The LTC stage of metadata extraction: scans files with two or more audio channels for linear
// timecode, records confirmed LTC channels, and gives a video without timecode a start
// decoded from LTC. It never fails.
#include "commands/metadata/file_metadata.hpp"

namespace tobrel::media {

FileMetadata run_ltc_stage(FileMetadata record);

}  // namespace tobrel::media
