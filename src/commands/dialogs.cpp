// The open and save panels the page asks for. Cancelling is an ordinary answer: null, or an
// empty list for the multi-file panels.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/app_commands.hpp"
#include "lib/platform.hpp"
#include "process/process.hpp"

namespace tobrel::commands {
namespace {

using ipc::Json;
using platform::PanelKind;
using platform::PanelRequest;

// Extensions are written in lower case and without the dot, and they serve as one filter of the
// Add Media Files panel.
const std::vector<std::string> k_media_extensions = {
    "mov", "mp4", "mxf", "avi", "mkv", "m4v", "mpg", "mpeg", "ts",  "mts", "m2ts", "r3d", "braw",
    "ari", "dng", "cine", "wav", "bwf", "aif", "aiff", "mp3", "aac", "flac", "m4a", "ogg", "wma"};
// Both Add Media Files and Add Script offer this list, so a change here reaches both panels.
const std::vector<std::string> k_script_extensions = {"docx", "doc", "txt", "md"};

// A panel opens beside the project or its media, as the page names them in `nearPath` (a file or
// a folder), else in the home folder: left to itself, GTK opens it in the working folder.
std::optional<std::string> panel_start_folder(const ipc::CommandCall& call) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto near = ipc::arg<std::optional<std::string>>(call, "nearPath");  // a hint: a mistyped one is ignored
  // Only an absolute path counts as a hint; a relative one would be resolved against the working
  // folder.
  if (near && *near && !(*near)->empty() && (**near)[0] == '/') {
    // Works on the text alone: "/a/b/../c" becomes "/a/c" without a look at the disk.
    fs::path p = fs::path(**near).lexically_normal();
    // The path itself comes first, then one level up: for the file "/jobs/a.stp" the first test
    // fails and "/jobs" is returned. The error_code form makes a missing or unreadable path a
    // plain no instead of an exception.
    for (const fs::path& folder : {p, p.parent_path()})
      if (fs::is_directory(folder, ec)) return folder.string();
  }
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/' && fs::is_directory(home, ec)) return std::string(home);
  return std::nullopt;
}

// Takes the request by value and sets its start folder here, so the pickers leave that field
// empty.
std::optional<std::vector<std::string>> ask(const ipc::CommandCall& call, PanelRequest request) {
  request.start_folder = panel_start_folder(call);
  auto answer = platform::current().show_panel(request);
  // File names on Linux can hold any bytes, while JSON text must be UTF-8, so each path is
  // converted before it goes to the page. No answer passes through unchanged.
  if (answer)
    for (auto& p : *answer) p = process::utf8_lossy(p);
  return answer;
}

// No answer and an empty list both become null; of several paths only the first is kept.
Json single(const std::optional<std::vector<std::string>>& answer) {
  if (!answer || answer->empty()) return nullptr;
  return answer->front();
}

// The result is an array even after a cancel, so the page can loop over it without a null test.
Json many(const std::optional<std::vector<std::string>>& answer) {
  Json out = Json::array();
  if (answer)
    for (const auto& p : *answer) out.push_back(p);
  return out;
}

Result<Json> pick_stp_file(const ipc::CommandCall& call) {
  return single(ask(call, {PanelKind::open_one, "Open Tobrel Project", {{"Tobrel Project", {"stp"}}}, std::nullopt,
                           std::nullopt}));
}

Result<Json> pick_save_location(const ipc::CommandCall& call) {
  // An argument that cannot be read ends the command here, before a panel opens.
  auto name = TOBREL_TRY(ipc::arg<std::string>(call, "suggestedName"));
  return single(ask(call, {PanelKind::save, "Save Project As", {{"Tobrel Project", {"stp"}}}, name, std::nullopt}));
}

Result<Json> pick_media_files(const ipc::CommandCall& call) {
  return many(ask(call, {PanelKind::open_many_or_folders, "Add Media Files",
                         {{"Media Files", k_media_extensions}, {"Scripts", k_script_extensions}}, std::nullopt,
                         std::nullopt}));
}

Result<Json> pick_script_document(const ipc::CommandCall& call) {
  return many(
      ask(call, {PanelKind::open_many, "Add Script", {{"Scripts", k_script_extensions}}, std::nullopt, std::nullopt}));
}

Result<Json> pick_script_docs_folder(const ipc::CommandCall& call) {
  return single(ask(call, {PanelKind::choose_folder, "Add Script & Documents Folder", {}, std::nullopt, std::nullopt}));
}

Result<Json> pick_export_location(const ipc::CommandCall& call) {
  auto name = TOBREL_TRY(ipc::arg<std::string>(call, "suggestedName"));
  Json path = single(ask(call, {PanelKind::save, "Export Project", {{"FCPXML", {"fcpxml"}}}, name, std::nullopt}));
  // A cancelled panel gave null, which is returned as it is.
  if (path.is_string()) {
    auto s = path.get<std::string>();
    // The page gets the path without its extension: "/jobs/Cut.fcpxml" becomes "/jobs/Cut". The
    // test is case-sensitive, so "/jobs/Cut.FCPXML" stays whole.
    if (s.size() >= 7 && s.ends_with(".fcpxml")) path = s.substr(0, s.size() - 7);
  }
  return path;
}

// The text in each row is the name a command is called by; renaming one means changing its callers
// too.
const ipc::CommandRow k_dialog_rows[] = {
    {"pick_stp_file", ipc::CommandKind::sync, &pick_stp_file},
    {"pick_media_files", ipc::CommandKind::sync, &pick_media_files},
    {"pick_script_document", ipc::CommandKind::sync, &pick_script_document},
    {"pick_export_location", ipc::CommandKind::sync, &pick_export_location},
    {"pick_save_location", ipc::CommandKind::sync, &pick_save_location},
    {"pick_script_docs_folder", ipc::CommandKind::sync, &pick_script_docs_folder},
};

}  // namespace

// The span points at an array with static storage, so it stays valid while the program runs.
std::span<const ipc::CommandRow> dialog_commands() { return k_dialog_rows; }

}  // namespace tobrel::commands
