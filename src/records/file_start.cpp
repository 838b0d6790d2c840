/*
 * Turns media records into the facts the timebase works from, singly or for a group.
 */
#include "records/file_start.hpp"

#include <vector>

namespace tobrel::media {

timebase::StartFacts start_facts(const FileMetadata& file) {
  // A missing sample rate is passed on as 0.
  return {file.timecode_start, file.frame_rate, file.time_reference_samples, file.sample_rate.value_or(0),
          file.file_type == "video"};
}

timebase::Rate group_label_rate(std::span<const FileMetadata> files) {
  std::vector<timebase::StartFacts> facts;
  facts.reserve(files.size());
  for (const auto& f : files) facts.push_back(start_facts(f));
  return timebase::group_label_rate(facts);
}

}  // namespace tobrel::media
