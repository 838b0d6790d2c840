// The commands with which the page keeps the open project on disk and finds it again.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "commands/app_commands.hpp"
#include "commands/metadata/media_files.hpp"
#include "commands/project_save.hpp"
#include "commands/recents.hpp"
#include "common/files.hpp"
#include "common/heap.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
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

// Where the value of the top-level "updated_at" member lies in a project's indented text, from
// its opening quote to past its closing one; none while the text holds no such string.
std::optional<std::pair<size_t, size_t>> updated_at_value(std::string_view text) {
  constexpr std::string_view key = "\n  \"updated_at\": \"";
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t open = at + key.size() - 1;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') ++i;
    else if (c == '"') return std::pair{open, i + 1};
    else if (c < 0x20) return std::nullopt;
  }
  return std::nullopt;
}

// The old file read forward in pieces only as far as the new text goes: a file much larger than
// the new text is found different without being read, and never sits whole in memory.
class FileAhead {
 public:
  explicit FileAhead(int fd) : fd_(fd), buf_(size_t{64} << 10) {}

  // Whether the file's next bytes are `piece`; they are passed.
  bool next_is(std::string_view piece) {
    while (!piece.empty()) {
      if (at_ == end_ && !fill()) return false;
      const size_t n = std::min(piece.size(), end_ - at_);
      if (std::string_view(buf_.data() + at_, n) != piece.substr(0, n)) return false;
      at_ += n;
      piece.remove_prefix(n);
    }
    return true;
  }
  // Passes one JSON string (its quotes included) of at most `limit` bytes, within its line.
  bool pass_string(size_t limit) {
    bool escaped = false;
    for (size_t n = 0; n < limit; ++n) {
      if (at_ == end_ && !fill()) return false;
      const unsigned char c = static_cast<unsigned char>(buf_[at_++]);
      if (n == 0) {
        if (c != '"') return false;
      } else if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        return true;
      } else if (c < 0x20) {
        return false;
      }
    }
    return false;
  }
  bool at_end() { return at_ == end_ && !fill(); }

 private:
  bool fill() {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buf_.data(), buf_.size());
      if (n < 0 && errno == EINTR) continue;
      at_ = 0;
      end_ = n > 0 ? static_cast<size_t>(n) : 0;
      return n > 0;
    }
  }
  files::UniqueFd fd_;
  std::vector<char> buf_;
  size_t at_ = 0, end_ = 0;
};

// Whether the file already holds what the writer would put there, but for the value of its
// "updated_at": a save that changes nothing then writes nothing, so the file and its time stay as
// they were. The new text is compared as it is made, never held whole, and the old file is read
// only as far as the new text goes.
bool holds_same_project(const fs::path& path, const DocumentText& text) {
  auto fd = files::open_regular_file(path);
  if (!fd) return false;
  FileAhead old(*fd);
  constexpr size_t k_head_limit = 4096;   // the members before "updated_at" are short
  constexpr size_t k_value_limit = 256;   // a time stamp, quoted
  std::string head;  // the new text up to the end of its updated_at value
  bool head_done = false, same = true;
  auto put = [&](std::string_view piece) {
    if (head_done) return same = old.next_is(piece);
    head.append(piece);
    const auto value = updated_at_value(head);
    if (!value) return head.size() < k_head_limit || (same = false);
    head_done = true;
    const std::string_view h = head;
    return same = old.next_is(h.substr(0, value->first)) && old.pass_string(k_value_limit) && old.next_is(h.substr(value->second));
  };
  if (auto w = text(put); !w) return false;
  return same && head_done && old.at_end();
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

// The names this process handed out for projects not yet placed, each under an exclusive lock
// held for as long as it runs: an empty file in that folder that no live process holds is a name
// a window took and never saved (it ended first), free to hand out again.
std::mutex g_reserved_mutex;
std::vector<files::UniqueFd> g_reserved;

// `candidate` taken: made empty and exclusively, never through a link, or an empty file there
// that no live process holds. None when the name is taken.
Result<std::optional<files::UniqueFd>> take_project_name(const fs::path& candidate) {
  files::UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.open()) {
    if (errno != EEXIST) return fail("Could not create " + candidate.string() + ": " + files::os_error_text(errno));
    fd.reset(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.open()) return std::nullopt;
  }
  // Its maker takes the lock at once; a name another process locked first is that one's.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  struct stat held {}, named {};
  if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_size != 0 ||
      ::lstat(candidate.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    return std::nullopt;
  return std::optional<files::UniqueFd>(std::move(fd));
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
  // The name is taken as it is handed out, so two windows placing projects at once never get the
  // same one, and no project is replaced.
  for (int n = 1; n < 10000; ++n) {
    const fs::path candidate = folder / (n == 1 ? std::string("Untitled Project.stp") : "Untitled Project " + std::to_string(n) + ".stp");
    auto taken = TOBREL_TRY(take_project_name(candidate));
    if (!taken) continue;
    std::lock_guard lock(g_reserved_mutex);
    g_reserved.push_back(std::move(*taken));
    return candidate.string();
  }
  return fail("Could not create a project in " + folder.string() + ": every name up to Untitled Project 9999.stp is taken");
}

// After Save As has written the project to `newPath`, its copy in the folder of unplaced projects
// goes: the project moved. Only a plain file directly in that folder goes, reached through no
// link, and only while `newPath` is another file: the new path may be the old file under another
// spelling (the folder through a link, a link to the file, a doubled "/"), and that file is the
// only copy. A path anywhere else is never touched.
Result<Json> remove_unplaced_project(const ipc::CommandCall& call) {
  auto path = TOBREL_TRY(ipc::arg<std::string>(call, "path"));
  auto new_path = TOBREL_TRY(ipc::arg<std::string>(call, "newPath"));
  const fs::path folder = paths::unplaced_projects_dir();
  const std::string name = fs::path(path).lexically_normal().filename().string();
  if (!paths::is_unplaced_project(path) || !name.ends_with(".stp")) return false;
  // The folder as the program writes it (it may be a link), its entry as it stands.
  files::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat here {}, there {};
  if (!dir.open() || ::fstatat(dir.get(), name.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(here.st_mode))
    return false;
  if (::stat(new_path.c_str(), &there) != 0 || !S_ISREG(there.st_mode)) return false;
  if (here.st_dev == there.st_dev && here.st_ino == there.st_ino) return false;
  // Out of Recent first, under every spelling that names it: a process killed between the two
  // steps leaves a spare copy in the program's folder, never a Recent entry that names no file.
  const auto listed = load_recent_projects();
  auto list = listed;
  const bool was_listed = std::erase_if(list, [&](const std::string& entry) {
    struct stat st {};
    return entry == path || (::stat(entry.c_str(), &st) == 0 && st.st_dev == here.st_dev && st.st_ino == here.st_ino);
  }) > 0;
  if (was_listed) save_recent_projects(list);
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
    const int err = errno;
    if (was_listed) save_recent_projects(listed);
    return fail("Could not remove " + path + ": " + files::os_error_text(err));
  }
  if (was_listed) platform::current().rebuild_menu();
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
