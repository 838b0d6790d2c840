#pragma once
// The recent-projects list and the last saved project, two small files in the data folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/file_metadata.hpp"

namespace tobrel::commands {

std::filesystem::path recent_projects_path();
std::filesystem::path last_project_path();
// The project last_project.txt names, trimmed, when something still exists there; none else.
std::optional<std::string> last_project();

// Never fails: a missing or damaged file reads as the empty list.
std::vector<std::string> load_recent_projects();
// Failures are ignored. The file is replaced whole (a temporary, then a rename), so a reader or a
// process killed meanwhile finds the old list or the new, never a part.
void save_recent_projects(const std::vector<std::string>& list);
// True when the file was rewritten.
bool add_recent_project(const std::string& path);
bool clear_recent_projects();

// The text of one recent project in the menu at level 1, 2 or 3.
std::string recent_item_label(const std::string& path, int level);
// The labels of a whole list: each entry takes the shortest level that no other entry shares.
std::vector<std::string> recent_menu_labels(const std::vector<std::string>& list);

// Records each file's confirmed LTC channels (an empty list too) in the process-wide registry;
// files without a scan result are skipped.
void register_project_ltc_channels(const std::vector<media::FileMetadata>& files);

// The list written as the file holds it.
std::string recent_projects_text(const std::vector<std::string>& list);

}  // namespace tobrel::commands
