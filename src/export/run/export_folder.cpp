#include "export/run/export_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "common/files.hpp"
#include "common/unique_fd.hpp"

namespace tobrel::export_ {

namespace fs = std::filesystem;

namespace {

// Written last into a staging folder: the list of its files. A staging folder that holds it is
// a whole export, one without it was cut short.
constexpr const char* k_whole_list = ".whole";
// Written first into a staging folder: what tells a later run that this program made it.
constexpr const char* k_own_mark = ".tobrel-staging";
constexpr std::string_view k_own_mark_text = "A staging folder of one Tobrel export; the export removes it.\n";
// In a staging folder, where the previous export's files wait while the new ones move in.
constexpr const char* k_aside = ".previous";
constexpr std::string_view k_move_failed = "Failed to move the new export into place: ";

std::string cause(int err) { return std::error_code(err, std::generic_category()).message(); }

std::optional<struct stat> lstat_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool stands(const fs::path& p) { return lstat_of(p).has_value(); }

// The nearest of `dir` and its parents that exists, or `dir` when none does.
fs::path existing_ancestor(const fs::path& dir) {
  std::error_code ec;
  fs::path p = dir;
  while (!p.empty() && !fs::exists(fs::symlink_status(p, ec)) && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Why `dir` cannot be made or written into, naming the path in the way; none when it can.
std::optional<std::string> folder_blocked(const fs::path& dir) {
  std::error_code ec;
  const fs::path at = existing_ancestor(dir);
  if (at.empty()) return std::nullopt;
  if (!fs::is_directory(at, ec)) return fmt::format("{}: {}", at.string(), cause(ENOTDIR));
  if (::access(at.c_str(), W_OK | X_OK) != 0) return fmt::format("{}: {}", at.string(), cause(errno));
  return std::nullopt;
}

// Removes a staging folder so that a kill at any point of it leaves one the next run knows as
// its own: the whole list first (what is left is no longer an export to finish), then
// everything else, the mark last, and the emptied folder. No link in it is followed.
void remove_staging(const fs::path& staging) {
  const files::UniqueFd fd{files::open_folder_at(AT_FDCWD, staging.c_str())};
  if (!fd.open()) return;
  ::unlinkat(fd.get(), k_whole_list, 0);
  for (const auto& e : files::folder_entries_at(fd.get()))
    if (e.name != k_own_mark) files::remove_tree_at(fd.get(), e.name.c_str());
  ::unlinkat(fd.get(), k_own_mark, 0);
  ::unlinkat(AT_FDCWD, staging.c_str(), AT_REMOVEDIR);
}

// What a run killed before its mark was written, or after its cleanup had removed it, leaves:
// an empty folder, or one holding only the mark's temporary.
bool only_unmarked_leftovers(const fs::path& staging) {
  const files::UniqueFd fd{files::open_folder_at(AT_FDCWD, staging.c_str())};
  if (!fd.open()) return false;
  const std::string temp_prefix = std::string(".") + k_own_mark + ".";
  for (const auto& e : files::folder_entries_at(fd.get()))
    if (!S_ISREG(e.st.st_mode) || !e.name.starts_with(temp_prefix) || !e.name.ends_with(".tmp")) return false;
  return true;
}

bool is_control_file(const fs::path& rel) {
  const std::string first = rel.begin()->string();
  return first == k_whole_list || first == k_own_mark || first == k_aside;
}

std::vector<fs::path> files_under(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() != fs::file_type::regular) continue;
    const fs::path rel = it->path().lexically_relative(root);
    const std::string name = rel.filename().string();
    // A replacing write's temporary that a failure left is no file of the export.
    if (!is_control_file(rel) && !(name.starts_with(".") && name.ends_with(".tmp"))) out.push_back(rel);
  }
  return out;
}

Result<void> write_whole_list(const fs::path& staging, const std::vector<fs::path>& files) {
  std::string text;
  for (const auto& f : files) text += f.string() + '\n';
  return files::write_file_atomically(staging / k_whole_list, text);
}

// Whether `rel` is a file an export writes: its report or manifest, a timeline document, the
// routing file, a marker list or a track. A whole list names nothing else.
bool is_export_file(const fs::path& rel) {
  std::vector<std::string> parts;
  for (const auto& part : rel) parts.push_back(part.string());
  const std::string& name = parts.back();
  switch (parts.size()) {
    case 1: return name.ends_with("_report.txt") || name == "_manifest.json";
    case 2:
      return (parts[0] == "FinalCutPro" && name.ends_with(".fcpxml")) ||
             (parts[0] == "DaVinciResolve" && (name.ends_with(".fcpxml") || name == "_routing.json")) ||
             (parts[0] == "Premiere" && name.ends_with(".xml"));
    case 3:
      return (parts[0] == "DaVinciResolve" && parts[1] == "markers" && name.ends_with("_markers.edl")) ||
             (parts[0] == k_track_folder_root && name.ends_with(".wav"));
    default: return false;
  }
}

// The whole list read back from the disk: every line a file of an export, inside the folder.
Result<std::vector<fs::path>> read_whole_list(const fs::path& staging) {
  auto text = files::read_file(staging / k_whole_list);
  if (!text) return fail(fmt::format("its list of files cannot be read: {}", text.error()));
  std::vector<fs::path> out;
  size_t at = 0;
  while (at < text->size()) {
    const size_t end = std::min(text->find('\n', at), text->size());
    const std::string line = text->substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const fs::path rel = line;
    const bool inside = rel.is_relative() && std::none_of(rel.begin(), rel.end(), [](const fs::path& part) {
      return part.empty() || part == "." || part == "..";
    });
    if (!inside || !is_export_file(rel)) return fail(fmt::format("its list names {}, which is no file of an export", line));
    out.push_back(rel);
  }
  return out;
}

// Why `staging` is not a staging folder that this program made, whole or cut short, or holds a
// file the export reads; none when it is one to finish or remove.
std::optional<std::string> not_ours(const fs::path& staging, const SourceFiles& sources) {
  const auto st = lstat_of(staging);
  if (!st) return "it is gone";
  if (S_ISLNK(st->st_mode)) return "it is a link";
  if (!S_ISDIR(st->st_mode)) return "it is no folder";
  const auto mark = lstat_of(staging / k_own_mark);
  const bool marked = mark && S_ISREG(mark->st_mode) && files::read_file(staging / k_own_mark).value_or("") == k_own_mark_text;
  if (!marked) return "it holds no mark of this program";
  std::error_code ec;
  fs::recursive_directory_iterator it(staging, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (type != fs::file_type::regular && type != fs::file_type::directory)
      return fmt::format("it holds {}, which is neither a plain file nor a folder", it->path().string());
    if (type == fs::file_type::regular && sources.holds(it->path()))
      return fmt::format("it holds {}, a file this export reads", it->path().string());
  }
  if (ec) return fmt::format("it cannot be read: {}", ec.message());
  return std::nullopt;
}

// Follows the folders of `rel_dir` down from `export_dir`, making what is missing (recorded in
// `made`, when given). A link to a folder counts as one only when `follow_links`. Gives the
// deepest folder that stands, or names what is in the way.
Result<fs::path> walk_folders(const fs::path& export_dir, const fs::path& rel_dir, bool follow_links,
                              std::vector<fs::path>* made) {
  fs::path at = export_dir;
  for (const auto& part : rel_dir) {
    const fs::path next = at / part;
    const auto st = lstat_of(next);
    struct stat target {};
    if (!st) {
      if (!made) return at;
      if (::mkdir(next.c_str(), 0777) != 0) return fail(fmt::format("{}: {}", next.string(), cause(errno)));
      made->push_back(next);
    } else if (!S_ISDIR(st->st_mode) &&
               !(follow_links && S_ISLNK(st->st_mode) && ::stat(next.c_str(), &target) == 0 && S_ISDIR(target.st_mode))) {
      return fail(fmt::format("{}: {}", next.string(), cause(ENOTDIR)));
    }
    at = next;
  }
  return at;
}

// Why the new file `rel` cannot take its place in the export folder, naming the path in the way.
std::optional<std::string> move_blocked(const fs::path& export_dir, const fs::path& staging, const fs::path& rel,
                                        const SourceFiles& sources, bool follow_links) {
  if (const auto from = lstat_of(staging / rel); !from || !S_ISREG(from->st_mode))
    return fmt::format("{}: {}", (staging / rel).string(), files::k_not_regular_text);
  auto at = walk_folders(export_dir, rel.parent_path(), follow_links, nullptr);
  if (!at) return at.error();
  if (::access(at->c_str(), W_OK | X_OK) != 0) return fmt::format("{}: {}", at->string(), cause(errno));
  struct stat here {}, stage {};
  if (::stat(at->c_str(), &here) == 0 && ::stat(staging.c_str(), &stage) == 0 && here.st_dev != stage.st_dev)
    return fmt::format("{}: {}", at->string(), cause(EXDEV));
  const fs::path to = export_dir / rel;
  const auto st = lstat_of(to);
  if (!st) return std::nullopt;
  if (S_ISDIR(st->st_mode)) return fmt::format("{}: {}", to.string(), cause(EISDIR));
  if (sources.holds(to)) return fmt::format("{}: a file this export reads stands there", to.string());
  if (stands(staging / k_aside / rel)) return fmt::format("{}: {}", to.string(), cause(EEXIST));
  return std::nullopt;
}

// One file moved in: whether a previous file stood in its place (and went aside).
struct MovedIn {
  fs::path rel;
  bool replaced = false;
};

// Takes the files of `moved` out again and puts the previous ones back, the last first; false
// when something could not be put back (it stays in the staging folder).
bool put_back(const fs::path& export_dir, const fs::path& staging, const std::vector<MovedIn>& moved,
              const std::vector<fs::path>& made) {
  bool whole = true;
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    const fs::path from = staging / it->rel, to = export_dir / it->rel, aside = staging / k_aside / it->rel;
    if (stands(to) && ::rename(to.c_str(), from.c_str()) != 0) {
      whole = false;
      continue;
    }
    if (it->replaced && ::rename(aside.c_str(), to.c_str()) != 0) whole = false;
  }
  // Folders the moves made go again when they are empty.
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
  return whole;
}

// Moves the listed files in, whole or not at all: nothing moves while anything stands in the
// way, and a move that fails all the same puts back what went before it. A file already moved by
// an earlier, killed attempt is passed over. Then clears what the previous export left that the
// new one does not hold. `kept` is set when a failure could not put everything back.
Result<void> move_in(const fs::path& export_dir, const fs::path& staging, const std::vector<fs::path>& files,
                     const SourceFiles& sources, bool follow_links, std::vector<std::string>& notes, bool& kept) {
  kept = false;
  for (const auto& rel : files)
    if (stands(staging / rel))
      if (auto why = move_blocked(export_dir, staging, rel, sources, follow_links))
        return fail(fmt::format("{}{}", k_move_failed, *why));
  std::vector<MovedIn> moved;
  std::vector<fs::path> made;
  auto failed = [&](std::string why) -> Result<void> {
    if (put_back(export_dir, staging, moved, made)) return fail(fmt::format("{}{}", k_move_failed, why));
    kept = true;
    return fail(fmt::format("{}{}; what could not be put back is kept in {}", k_move_failed, why, staging.string()));
  };
  for (const auto& rel : files) {
    const fs::path from = staging / rel, to = export_dir / rel, aside = staging / k_aside / rel;
    if (!stands(from)) continue;
    if (auto dir = walk_folders(export_dir, rel.parent_path(), follow_links, &made); !dir) return failed(dir.error());
    MovedIn one{rel, stands(to)};
    if (one.replaced) {
      std::error_code ec;
      fs::create_directories(aside.parent_path(), ec);
      if (ec || ::rename(to.c_str(), aside.c_str()) != 0)
        return failed(fmt::format("{}: {}", to.string(), ec ? ec.message() : cause(errno)));
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
      const int err = errno;
      if (one.replaced) ::rename(aside.c_str(), to.c_str());
      return failed(fmt::format("{}: {}", to.string(), cause(err)));
    }
    moved.push_back(std::move(one));
  }
  std::set<fs::path> keep;
  for (const auto& rel : files) keep.insert(export_dir / rel);
  remove_previous_export(export_dir, keep, sources, notes);
  return {};
}

// What a killed run left: a whole export is moved in, a partial one removed. Anything this
// program did not make, or that cannot be finished, is left as it is, with a note.
void settle_left_over(const fs::path& export_dir, const fs::path& staging, const SourceFiles& sources,
                      std::vector<std::string>& notes) {
  const auto left_alone = [&](std::string_view why) {
    notes.push_back(fmt::format("{} was left as it is: it is named like an export's staging folder, but {}",
                                staging.string(), why));
  };
  if (only_unmarked_leftovers(staging)) {
    files::remove_tree_at(AT_FDCWD, staging.c_str());
    return;
  }
  if (auto why = not_ours(staging, sources)) return left_alone(*why);
  if (stands(staging / k_whole_list)) {
    auto files = read_whole_list(staging);
    if (!files) return left_alone(files.error());
    bool kept = false;
    // The links a killed run could have met are its own; one found now is followed nowhere.
    if (auto moved = move_in(export_dir, staging, *files, sources, false, notes, kept); !moved) {
      notes.push_back(fmt::format("The export cut short in {} could not be finished: {}", staging.string(), moved.error()));
      return;
    }
  }
  remove_staging(staging);
}

}  // namespace

ExportLayout export_layout(std::string_view base_view) {
  const std::string base(base_view);
  ExportLayout l;
  l.fcp = fs::path("FinalCutPro") / (base + ".fcpxml");
  l.resolve = fs::path("DaVinciResolve") / (base + "_resolve.fcpxml");
  l.premiere = fs::path("Premiere") / (base + "_premiere.xml");
  l.report = base + "_report.txt";
  l.manifest = "_manifest.json";
  l.routing = fs::path("DaVinciResolve") / "_routing.json";
  l.markers = fs::path("DaVinciResolve") / "markers";
  return l;
}

Result<void> check_export_destination(const fs::path& export_dir, const ExportLayout& layout) {
  const std::pair<fs::path, const char*> folders[] = {
      {"FinalCutPro", "FinalCutPro"},
      {"DaVinciResolve", "DaVinciResolve"},
      {layout.markers, "markers"},
      {"Premiere", "Premiere"},
  };
  // The export folder itself first: what is in the way of it is in the way of every folder.
  if (auto blocked = folder_blocked(export_dir))
    return fail(fmt::format("Failed to create FinalCutPro directory: {}", *blocked));
  for (const auto& [rel, name] : folders)
    if (auto blocked = folder_blocked(export_dir / rel))
      return fail(fmt::format("Failed to create {} directory: {}", name, *blocked));
  const std::pair<const fs::path*, const char*> files[] = {
      {&layout.fcp, "FCPXML file"},         {&layout.resolve, "Resolve FCPXML file"},
      {&layout.premiere, "Premiere XML file"}, {&layout.report, "export report"},
      {&layout.manifest, "export manifest"}, {&layout.routing, "_routing.json"},
  };
  for (const auto& [rel, what] : files) {
    std::error_code ec;
    const fs::path p = export_dir / *rel;
    if (fs::is_directory(fs::symlink_status(p, ec)))
      return fail(fmt::format("Failed to write {}: {}: {}", what, p.string(), cause(EISDIR)));
  }
  return {};
}

Result<ExportStaging> ExportStaging::open(const fs::path& export_dir, SourceFiles sources,
                                          std::vector<std::string>& notes) {
  std::error_code ec;
  fs::create_directories(export_dir, ec);
  if (ec) return fail(fmt::format("Failed to create FinalCutPro directory: {}: {}", export_dir.string(), ec.message()));
  const int fd = ::open(export_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Failed to create FinalCutPro directory: {}: {}", export_dir.string(), cause(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return fail(fmt::format("Another export into {} is still running; try again when it has finished",
                            export_dir.string()));
  }
  std::vector<fs::path> left;
  for (fs::directory_iterator it(export_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(k_staging_prefix)) left.push_back(it->path());
  std::sort(left.begin(), left.end());
  for (const auto& p : left) settle_left_over(export_dir, p, sources, notes);
  std::string name = (export_dir / k_staging_prefix).string() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    const int err = errno;
    ::close(fd);
    return fail(fmt::format("Failed to create FinalCutPro directory: {}: {}", export_dir.string(), cause(err)));
  }
  ExportStaging staging(export_dir, fs::path(name), fd, std::move(sources));
  if (auto w = files::write_file_atomically(staging.staging_ / k_own_mark, k_own_mark_text); !w)
    return fail(fmt::format("Failed to create FinalCutPro directory: {}: {}", export_dir.string(), w.error()));
  return staging;
}

ExportStaging::ExportStaging(ExportStaging&& o) noexcept
    : export_dir_(std::move(o.export_dir_)), staging_(std::exchange(o.staging_, {})),
      lock_fd_(std::exchange(o.lock_fd_, -1)), sources_(std::move(o.sources_)) {}

ExportStaging::~ExportStaging() {
  if (!staging_.empty()) remove_staging(staging_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<void> ExportStaging::install(std::vector<std::string>& notes) {
  const std::vector<fs::path> files = files_under(staging_);
  if (auto w = write_whole_list(staging_, files); !w)
    return fail(fmt::format("Failed to write the export's list of files: {}", w.error()));
  bool kept = false;
  auto moved = move_in(export_dir_, staging_, files, sources_, true, notes, kept);
  // What could not be put back stays in the staging folder, for the next run to finish.
  if (!moved && kept) staging_.clear();
  return moved;
}

}  // namespace tobrel::export_
