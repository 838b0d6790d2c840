// The commands with which the page keeps the open project on disk and finds it again.
#include <sys/stat.h>

#include <cstdlib>

#include "commands/app_commands.hpp"
#include "commands/metadata/media_files.hpp"
#include "commands/project_save.hpp"
#include "commands/recents.hpp"
#include "common/files.hpp"
#include "common/heap.hpp"
#include "common/text.hpp"
#include "lib/platform.hpp"
#include "lib/runtime.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"
#include "project/stp_project.hpp"

namespace tobrel::commands {
namespace {

namespace fs = std::filesystem;
using ipc::Json;

// The open project's media folders are where the page may read media back as data URIs.
void note_project_media(const project::StpProject& project) {
  std::vector<std::string> paths;
  for (const auto& f : project.ungrouped_files) paths.push_back(f.path);
  for (const auto& group : project.groups)
    for (const auto& f : group.files) paths.push_back(f.path);
  media::set_project_media_files(paths);
}

bool exists_following_links(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The top-level "updated_at" line of a project's indented text, from its line start to its end;
// none when the text has none before its first nested member.
std::optional<std::pair<size_t, size_t>> updated_at_line(std::string_view text) {
  constexpr std::string_view key = "\n  \"updated_at\": ";
  size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  size_t end = text.find('\n', at + key.size());
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{at, end};
}

// Whether the file already holds what the writer would put there, but for its "updated_at": a
// save that changes nothing then writes nothing, so the file and its time stay as they were.
// The new text is compared as it is made, never held whole.
bool holds_same_project(const fs::path& path, const std::function<Result<void>(const std::function<bool(std::string_view)>&)>& text) {
  auto file = files::FileText::open(path);
  if (!file) return false;
  const std::string_view old = file->text();
  const auto old_line = updated_at_line(old);
  if (!old_line) return false;
  std::string head;  // the new text up to the end of its updated_at line
  bool head_done = false, same = true;
  size_t at = 0;     // how far into old the new text has matched
  auto matches = [&](std::string_view piece) {
    if (old.substr(at, piece.size()) != piece) return false;
    at += piece.size();
    return true;
  };
  auto put = [&](std::string_view piece) {
    if (!head_done) {
      head.append(piece);
      auto line = updated_at_line(head);
      if (!line) return head.size() < 4096 || (same = false);
      head_done = true;
      if (old.substr(0, old_line->first) != std::string_view(head).substr(0, line->first)) return same = false;
      at = old_line->second;
      return same = matches(std::string_view(head).substr(line->second));
    }
    return same = matches(piece);
  };
  if (auto w = text(put); !w) return false;
  return same && head_done && at == old.size();
}

Result<Json> save_project(const ipc::CommandCall& call) {
  auto path = TOBREL_TRY(ipc::arg<std::string>(call, "path"));
  // The document is read where it lies in the arguments: a copy of a large project costs more
  // than writing it.
  auto raw = call.args.is_object() ? call.args.find("project") : call.args.end();
  if (call.bytes_payload || !call.args.is_object() || raw == call.args.end())
    return fail(ipc::arg<Json>(call, "project").error());
  // When the arguments are ours to take, the document's strings and held values move across.
  Json* owned = call.owned_args && call.owned_args->is_object() ? &call.owned_args->at("project") : nullptr;
  auto project = owned ? project::deserialize_stp_project(std::move(*owned)) : project::deserialize_stp_project(*raw);
  if (!project) return fail(ipc::invalid_args_text("project", call.name, project.error()));
  auto text = [&](const std::function<bool(std::string_view)>& put) -> Result<void> {
    if (auto w = project::write_stp_project_pretty(*project, put); !w) return fail("Failed to serialize project: " + w.error());
    return {};
  };
  const bool unchanged = holds_same_project(path, text);
  if (!unchanged)
    if (auto saved = save_document(path, text); !saved) return fail(saved.error());
  note_project_media(*project);

  std::error_code ec;
  fs::create_directories(paths::app_data_dir(), ec);
  (void)files::write_file_atomically(last_project_path(), path);
  if (add_recent_project(path)) platform::current().rebuild_menu();
  // As costly to free as to read: freed off the page's way.
  runtime::post_blocking([freed = std::move(*project)]() mutable {
    { auto gone = std::move(freed); }
    heap::give_back_free_memory();
  });
  // The page keeps the time its "Saved" shows when nothing was written.
  if (unchanged) return Json{{"unchanged", true}};
  return Json(nullptr);
}

Result<Json> load_project(const ipc::CommandCall& call) {
  auto path = TOBREL_TRY(ipc::arg<std::string>(call, "path"));
  // The text's memory is handed back as the reader passes it: a large project's text never sits
  // whole in memory beside the document.
  auto file = files::FileText::open(path);
  if (!file) return fail("Failed to read project file: " + file.error());
  if (process::utf8_valid_prefix(file->text()) != file->text().size()) return fail("Failed to read project file: stream did not contain valid UTF-8");
  auto project = project::read_stp_project_to_answer(*file);
  if (!project) return fail("Failed to parse project file: " + project.error());

  register_project_ltc_channels(project->ungrouped_files);
  note_project_media(*project);
  for (const auto& group : project->groups) {
    std::vector<media::FileMetadata> records;
    records.reserve(group.files.size());
    for (const auto& f : group.files) records.push_back(project::clone_file_record(f));
    register_project_ltc_channels(records);
  }
  // Opening writes nothing into the project, so the open itself records it as the one to reopen
  // at the next start (and after the page's web process ends).
  std::error_code ec;
  fs::create_directories(paths::app_data_dir(), ec);
  (void)files::write_file_atomically(last_project_path(), path);
  if (add_recent_project(path)) platform::current().rebuild_menu();
  std::string answer = project::write_stp_project_compact(*project, file->text().size());
  // The document is not kept: the page holds the project from here on.
  { auto gone = std::move(*project); }
  heap::give_back_free_memory();
  return ipc::raw_json(std::move(answer));
}

// Where the first save goes when its panel was cancelled: the program's own folder for projects
// not yet placed, never beside the media (a card is the original media, often read-only, and is
// copied and wiped). The media path is still taken, for the callers that send it.
Result<Json> get_default_project_path(const ipc::CommandCall& call) {
  (void)TOBREL_TRY(ipc::arg<std::string>(call, "mediaPath"));
  const fs::path folder = paths::unplaced_projects_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Could not create " + folder.string() + ": " + files::os_error_text(ec.value()));
  // Never hand back a path that would silently replace another project.
  fs::path candidate = folder / "Untitled Project.stp";
  for (int n = 2; exists_following_links(candidate) && n < 10000; ++n)
    candidate = folder / ("Untitled Project " + std::to_string(n) + ".stp");
  return candidate.string();
}

// After Save As has written the project elsewhere, its copy in the folder of unplaced projects
// goes: the project moved. A path anywhere else is never touched.
Result<Json> remove_unplaced_project(const ipc::CommandCall& call) {
  auto path = TOBREL_TRY(ipc::arg<std::string>(call, "path"));
  std::error_code ec;
  if (!paths::is_unplaced_project(path) || !path.ends_with(".stp") || !fs::is_regular_file(fs::symlink_status(path, ec)))
    return false;
  if (!fs::remove(path, ec) || ec) return fail("Could not remove " + path + ": " + files::os_error_text(ec.value()));
  auto list = load_recent_projects();
  if (std::erase(list, path) > 0) {
    save_recent_projects(list);
    platform::current().rebuild_menu();
  }
  return true;
}

}  // namespace

std::optional<std::string> last_project() {
  auto text = files::read_file(last_project_path());
  if (!text || process::utf8_lossy(*text) != *text) return std::nullopt;
  auto path = text::trim_unicode(*text);
  if (!exists_following_links(path)) return std::nullopt;
  return path;
}

namespace {

Result<Json> get_last_project_path(const ipc::CommandCall&) {
  auto path = last_project();
  return path ? Json(*path) : Json(nullptr);
}

Result<Json> get_local_cache_dir(const ipc::CommandCall& call) {
  auto stem = TOBREL_TRY(ipc::arg<std::string>(call, "projectStem"));
  const char* home = std::getenv("HOME");
  if (!home) return fail("Failed to get HOME: environment variable not found");
  if (process::utf8_lossy(home) != home)
    return fail(std::string("Failed to get HOME: environment variable was not valid unicode: ") +
                Json(process::utf8_lossy(home)).dump());
  // The stem stays one folder inside the cache, whatever the project is called.
  return (paths::cache_dir() / files::safe_component(stem)).string();
}

Result<Json> recent_project_check(const ipc::CommandCall& call) {
  auto path = TOBREL_TRY(ipc::arg<std::string>(call, "path"));
  if (exists_following_links(path)) return true;
  auto list = load_recent_projects();
  auto kept = list;
  std::erase(kept, path);
  if (kept.size() != list.size()) {
    save_recent_projects(kept);
    platform::current().rebuild_menu();
  }
  return false;
}

Result<Json> get_recent_projects(const ipc::CommandCall&) { return Json(load_recent_projects()); }

const ipc::CommandRow k_project_file_rows[] = {
    {"save_project", ipc::CommandKind::sync, &save_project},
    {"load_project", ipc::CommandKind::sync, &load_project},
    {"get_default_project_path", ipc::CommandKind::sync, &get_default_project_path},
    {"get_last_project_path", ipc::CommandKind::sync, &get_last_project_path},
    {"remove_unplaced_project", ipc::CommandKind::sync, &remove_unplaced_project},
    {"get_local_cache_dir", ipc::CommandKind::sync, &get_local_cache_dir},
    {"recent_project_check", ipc::CommandKind::sync, &recent_project_check},
    {"get_recent_projects", ipc::CommandKind::sync, &get_recent_projects},
};

}  // namespace

std::span<const ipc::CommandRow> project_file_commands() { return k_project_file_rows; }

}  // namespace tobrel::commands
