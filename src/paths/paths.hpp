#pragma once
// The application's folders (XDG on Linux) and the helpers that find its helper programs. None
// of these creates anything or reports an error: what cannot be read counts as absent.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::paths {

namespace fs = std::filesystem;

// The one data folder: $XDG_DATA_HOME/com.velmora.tobrel (default ~/.local/share/...): logs,
// diagnostics, recent projects, the device identifier, the models, the page's web storage.
// Relative to the working directory when HOME is unusable.
fs::path app_data_dir();
// app_data_dir()/models: the downloaded speech, alignment and picture models.
fs::path default_models_dir();
// app_data_dir()/webkit: the web view's storage (local storage, its own caches of data).
fs::path web_data_dir();
// Where a project goes that the editor has not placed yet (its first save panel was cancelled):
// "Tobrel Projects" in the user's documents folder when there is one, else app_data_dir()/Projects.
// Never beside the media: a card is the original media, often read-only, copied and wiped.
fs::path unplaced_projects_dir();
// Whether path names an entry directly inside unplaced_projects_dir() (compared as written, no
// links followed): the only places a project not yet placed is ever kept.
bool is_unplaced_project(const fs::path& path);

// Earlier builds kept data in two more folders beside the data folder: $XDG_DATA_HOME/Tobrel
// (device identifier, models) and $XDG_DATA_HOME/tobrel (the web view's storage, named after
// the program). Moves what they hold into the data folder (the first into app_data_dir(), the
// second into web_data_dir()) and removes each once empty. Nothing is lost: an entry whose name
// is taken at the destination is set aside under earlier-builds/, and one that cannot be renamed
// stays where it is. Only a real folder of this user's is gathered, walked without following a
// link: an earlier name that is a link (or anything else) is left as it is and said so, and a
// link inside one moves as the link it is. Answers one line per entry moved or left, for the launch log.
std::vector<std::string> gather_earlier_data_folders();
// Cache folder: $XDG_CACHE_HOME/com.velmora.tobrel (default ~/.cache/...).
fs::path cache_dir();
// $TOBREL_PROXY_CACHE_DIR when set and not empty, else cache_dir()/vp-proxies. Its parent is
// the base of the emission and B-roll caches.
fs::path proxy_cache_dir();

// The path to run for a helper program: "{name}-{triple}" beside the executable, then "{name}"
// beside it, else the bare name for a search of PATH.
std::string resolve_sidecar_path(std::string_view name);
std::string resolve_sidecar_in(const fs::path& dir, std::string_view name);

// The first executable file of that name in the folders of $PATH; none without one.
std::optional<fs::path> find_on_path(std::string_view name);

// The folder of the running executable; empty when it cannot be read.
fs::path executable_dir();

// A file of the installed tree's resources/ (beside bin/), when its metadata can be read.
std::optional<fs::path> installed_resource_path(std::string_view name);
// That file, else the source tree's resources/ (a build run in place).
fs::path resource_path(std::string_view name);

// Length of the file at path, following links; none when its metadata cannot be read.
std::optional<uint64_t> file_length(const fs::path& path);

}  // namespace tobrel::paths
