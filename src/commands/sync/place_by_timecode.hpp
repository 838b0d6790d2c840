#pragma once
// place_by_timecode: a group whose rolls come from one device with trusted timecode and do not
// overlap needs no audio sync; each roll goes where its own timecode says. The sync engine is
// run with audio reading switched off, and its answer is accepted only when every roll was
// placed by its own timecode and nothing was measured; otherwise the command refuses and the
// group goes through the normal sync.
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/file_metadata.hpp"
#include "common/result.hpp"
#include "lib/ipc.hpp"
#include "records/sync_result.hpp"
#include "sync/unified_sync.hpp"

namespace tobrel::sync {

using SyncEngine = Result<SyncResult> (*)(const std::vector<media::FileMetadata>&,
                                          const std::optional<std::string>&, const SyncOptions&);

// The engine's result in its JSON value form with `placement` "timecode" added, or the reason
// the group needs sync.
Result<nlohmann::json> place_by_timecode(const std::vector<media::FileMetadata>& files, SyncEngine engine);

// The command's row: place_by_timecode with the sync engine.
std::span<const ipc::CommandRow> timecode_placement_commands();

}  // namespace tobrel::sync
