// The LTC decoder is not joined yet: records pass through unchanged.
#include "commands/metadata/ltc_stage.hpp"

namespace tobrel::media {

FileMetadata run_ltc_stage(FileMetadata record) { return record; }

}  // namespace tobrel::media
