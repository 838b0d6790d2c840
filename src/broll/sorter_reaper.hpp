#pragma once
// Clean-up of a llama-server sorter left running by an earlier run of the program.
#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace tobrel::broll {

// The B-roll cache folder: $TOBREL_BROLL_CACHE_DIR, else "broll" beside the proxy cache.
std::filesystem::path broll_cache_dir();

// Reads the sorter state of this process (none at start-up) and stops a stale sorter.
void reap_stale_sorter();

// Reads llama-server.pid in the B-roll cache; a pid that is not this process's own child and whose
// command line is a llama-server of this program is killed. The pid file is removed in every case
// where it could be read. Failures are ignored.
void stop_stale_sorter(std::optional<pid_t> own_child);

}  // namespace tobrel::broll
