#pragma once
// One lane of the sync engine: the files of one camera or recorder, in lane order.
#include <string>
#include <vector>

#include "records/file_metadata.hpp"

namespace tobrel::sync {

struct SyncLane {
  std::string id;  // the lane key: lane_id, or "file:{path}"
  std::vector<media::FileMetadata> files;
};

}  // namespace tobrel::sync
