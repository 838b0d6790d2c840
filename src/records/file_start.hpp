#pragma once
// Where a media file starts, from its record: the facts timebase::media_start_of reads, and the
// rate a group's sound counts its labels at. Sync, transcription and the interview's other
// commands read every file's start through these and timebase::media_start_of, with the group's
// files, so one file starts at one moment in each of them and in the export.
#include <span>

#include "records/file_metadata.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::media {

// The record's start label, own frame rate and broadcast-WAV time reference; the label is the
// record's own text, so the facts live no longer than the record.
timebase::StartFacts start_facts(const FileMetadata& file);

// timebase::group_label_rate of the group's records.
timebase::Rate group_label_rate(std::span<const FileMetadata> files);

}  // namespace tobrel::media
