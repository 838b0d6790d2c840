// run_sync_check: syncs one interview group. The LTC channel registry is filled first, so that
// every extraction of the engine leaves timecode channels out of the mix.
#include <fmt/format.h>

#include "records/file_metadata_json.hpp"
#include "common/guarded.hpp"
#include "common/log.hpp"
#include "lib/command_table.hpp"
#include "lib/events.hpp"
#include "ltc/ltc.hpp"
#include "sync/sync_audio.hpp"
#include "records/sync_result_json.hpp"
#include "sync/unified_sync.hpp"

namespace tobrel::sync {

struct SyncCheckArgs {
  std::vector<media::FileMetadata> files;
  // May be absent from the call; the engine then receives nullopt.
  std::optional<std::string> reference_path;
};

}  // namespace tobrel::sync

template <>
struct tobrel::json::Describe<tobrel::sync::SyncCheckArgs> {
  using T = tobrel::sync::SyncCheckArgs;
  static constexpr auto fields =
      std::make_tuple(required("files", &T::files), optional("referencePath", &T::reference_path));
};

namespace tobrel::sync {
namespace {

// Channels given in the record are taken as they are. Otherwise a file is probed only if it has
// two or more audio tracks and the registry does not know its path yet: a one-track file is not
// probed, and a known two-track file is not probed again.
void register_ltc_channels(const std::vector<media::FileMetadata>& files) {
  for (const auto& f : files) {
    if (f.ltc_channels) {
      remember_ltc_channels(f.path, *f.ltc_channels);
    } else if (f.audio_track_count >= 2 && !ltc_channels_known(f.path)) {
      remember_ltc_channels(f.path, ltc::detect_ltc_channels(f.path, false, std::nullopt).channels);
    }
  }
}

// The event goes out before the channel detection, so the page can show progress while files are
// still being probed. Detection runs inside guarded() together with the engine, so both share the
// same failure text.
Result<SyncResult> sync_check(const SyncCheckArgs& a) {
  events::emit("sync-progress", {{"phase", "preparing_audio"}, {"file_count", a.files.size()}});
  return media::guarded("sync task failed to run: {}", [&]() -> Result<SyncResult> {
    register_ltc_channels(a.files);
    logf("[SYNC ENTRY]", "dispatching to v2::run_unified_sync");
    return run_unified_sync(a.files, a.reference_path);
  });
}

using ipc::CommandKind;
const ipc::CommandRow k_sync_rows[] = {
    {"run_sync_check", CommandKind::async_blocking, &ipc::with_args<SyncCheckArgs, sync_check>},
};

}  // namespace

std::span<const ipc::CommandRow> sync_commands() { return k_sync_rows; }

}  // namespace tobrel::sync
