// The place_by_timecode command: decodes the group's records and runs the placement with the
// sync engine on the blocking pool.
#include "records/file_metadata_json.hpp"
#include "common/guarded.hpp"
#include "commands/sync/place_by_timecode.hpp"
#include "lib/ipc.hpp"

namespace tobrel::sync {

struct PlaceByTimecodeArgs {
  std::vector<media::FileMetadata> files;
};

}  // namespace tobrel::sync

template <>
struct tobrel::json::Describe<tobrel::sync::PlaceByTimecodeArgs> {
  using T = tobrel::sync::PlaceByTimecodeArgs;
  static constexpr auto fields = std::make_tuple(required("files", &T::files));
};

namespace tobrel::sync {
namespace {

Result<nlohmann::json> place_by_timecode_body(const PlaceByTimecodeArgs& a) {
  return media::guarded("placement task failed to run: {}",
                        [&]() -> Result<nlohmann::json> { return place_by_timecode(a.files, &run_unified_sync); });
}

const ipc::CommandRow k_place_by_timecode_rows[] = {
    {"place_by_timecode", ipc::CommandKind::async_blocking, &ipc::with_args<PlaceByTimecodeArgs, place_by_timecode_body>},
};

}  // namespace

std::span<const ipc::CommandRow> timecode_placement_commands() { return k_place_by_timecode_rows; }

}  // namespace tobrel::sync
