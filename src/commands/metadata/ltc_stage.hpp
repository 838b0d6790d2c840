#pragma once
// The LTC stage of metadata extraction: a record with two or more audio channels is scanned for
// LTC, its confirmed channels go to the LTC channel registry, and a video without usable
// timecode of its own takes the start decoded from LTC.
#include "records/file_metadata.hpp"

namespace tobrel::media {

// Never fails: a failed scan leaves an empty channel list.
FileMetadata apply_ltc_stage(FileMetadata record);

// "23.976", "29.97", "24", "25", "30", with " DF" under drop frame.
std::string ltc_rate_label(double rate, bool drop_frame);

}  // namespace tobrel::media
