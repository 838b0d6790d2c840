#include "paths/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common/build_settings.hpp"
#include "common/files.hpp"
#include "common/unique_fd.hpp"

namespace tobrel::paths {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// HOME unset: relative to the working directory. An empty HOME counts as set.
fs::path xdg_base(const char* var, const char* fallback) {
  auto v = env(var);
  if (v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v);
  auto home = env("HOME");
  if (!home) return fs::path(".") / fallback;
  if (home->empty()) return fs::path(fallback);
  return fs::path(*home) / fallback;
}

}  // namespace

fs::path app_data_dir() { return xdg_base("XDG_DATA_HOME", ".local/share") / build::bundle_identifier; }
fs::path default_models_dir() { return app_data_dir() / "models"; }
fs::path web_data_dir() { return app_data_dir() / "webkit"; }

namespace {

// XDG_DOCUMENTS_DIR of user-dirs.dirs ("$HOME/Documents" or an absolute path); none when the
// file does not name one, or names the home folder itself (the desktop's way of saying none).
std::optional<fs::path> user_documents_dir() {
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  fs::path config = xdg_base("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs";
  std::ifstream in(config);
  std::string line;
  std::optional<fs::path> named;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
    std::string value = line.substr(at + key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = *home + value.substr(5);
    if (!fs::path(value).is_absolute()) continue;
    named = fs::path(value).lexically_normal();
  }
  if (!named) {
    std::error_code ec;
    fs::path plain = fs::path(*home) / "Documents";
    if (fs::is_directory(plain, ec)) named = plain;
  }
  if (named && (*named == fs::path(*home).lexically_normal() || *named == (fs::path(*home) / "").lexically_normal()))
    return std::nullopt;
  return named;
}

}  // namespace

fs::path unplaced_projects_dir() {
  if (auto docs = user_documents_dir()) return *docs / "Tobrel Projects";
  return app_data_dir() / "Projects";
}

bool is_unplaced_project(const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  return path.is_absolute() && normal.has_filename() && normal.parent_path() == unplaced_projects_dir().lexically_normal();
}
fs::path cache_dir() { return xdg_base("XDG_CACHE_HOME", ".cache") / build::bundle_identifier; }

fs::path proxy_cache_dir() {
  auto v = env("TOBREL_PROXY_CACHE_DIR");
  if (v && !v->empty()) return fs::path(*v);
  return cache_dir() / "vp-proxies";
}

fs::path executable_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return {};
  return exe.parent_path();
}

std::optional<fs::path> installed_resource_path(std::string_view name) {
  auto exe = executable_dir();
  if (exe.empty() || !exe.has_parent_path()) return std::nullopt;
  auto installed = exe.parent_path() / "resources" / name;
  std::error_code ec;
  if (!fs::exists(installed, ec) || ec) return std::nullopt;
  return installed;
}

fs::path resource_path(std::string_view name) {
  if (auto installed = installed_resource_path(name)) return *installed;
  return fs::path(build::source_resources_dir()) / name;
}

std::string resolve_sidecar_path(std::string_view name) { return resolve_sidecar_in(executable_dir(), name); }

std::string resolve_sidecar_in(const fs::path& dir, std::string_view name) {
  if (!dir.empty()) {
    struct stat st;
    auto triple = dir / (std::string(name) + "-" + std::string(build::target_triple));
    if (::stat(triple.c_str(), &st) == 0) return triple.string();
    auto plain = dir / std::string(name);
    if (::stat(plain.c_str(), &st) == 0) return plain.string();
  }
  return std::string(name);
}

std::optional<fs::path> find_on_path(std::string_view name) {
  auto search = env("PATH");
  if (!search || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  size_t start = 0;
  while (start <= search->size()) {
    size_t colon = search->find(':', start);
    if (colon == std::string::npos) colon = search->size();
    // An empty entry is the working folder, as execvp reads it.
    fs::path dir = colon == start ? fs::path(".") : fs::path(search->substr(start, colon - start));
    auto candidate = dir / std::string(name);
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = colon + 1;
  }
  return std::nullopt;
}

std::optional<uint64_t> file_length(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

namespace {

using files::UniqueFd;

// Moves `name` of from_fd onto `to_name` in to_fd only while nothing stands there: a name taken
// meanwhile is never replaced. 0, else the errno (EEXIST when the name is taken).
int move_entry(int from_fd, const std::string& name, int to_fd, const std::string& to_name) {
  if (::renameat2(from_fd, name.c_str(), to_fd, to_name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system that cannot refuse a taken name itself: looked at first.
  struct stat st {};
  if (::fstatat(to_fd, to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(from_fd, name.c_str(), to_fd, to_name.c_str()) == 0 ? 0 : errno;
}

// The folder `name` in dir_fd, made when missing; a link there is not gone through.
UniqueFd made_folder_at(int dir_fd, const std::string& name) {
  if (::mkdirat(dir_fd, name.c_str(), 0777) != 0 && errno != EEXIST) return UniqueFd();
  return UniqueFd(files::open_folder_at(dir_fd, name.c_str()));
}

// One gathering: the data folder, open, and the lines for the launch log.
struct Gathering {
  int data_fd;
  fs::path data;
  std::vector<std::string>& said;
};

// `aside` under the data folder (its names relative to it), each level made when missing.
UniqueFd open_aside(const Gathering& g, const std::vector<std::string>& aside) {
  UniqueFd at(::dup(g.data_fd));
  for (const auto& part : aside) {
    if (!at.open()) break;
    at = made_folder_at(at.get(), part);
  }
  return at;
}

fs::path joined(fs::path base, const std::vector<std::string>& parts) {
  for (const auto& part : parts) base /= part;
  return base;
}

// Moves every entry of the open folder `from` into `to`, folders into folders of the same name;
// an entry whose name is taken otherwise goes to the same place under `aside`. Every step is
// taken from a folder already open, so no link met on the way is gone through; a link is moved
// as the entry it is. Folders emptied are removed.
void merge_folder(const Gathering& g, int from_fd, const fs::path& from, int to_fd, const fs::path& to,
                  const std::vector<std::string>& aside) {
  for (const auto& entry : files::folder_entries_at(from_fd)) {
    const std::string& name = entry.name;
    const fs::path here = from / name, target = to / name;
    const int err = move_entry(from_fd, name, to_fd, name);
    if (err == 0) {
      g.said.push_back("moved " + here.string() + " to " + target.string());
      continue;
    }
    if (err != EEXIST && err != ENOTEMPTY) {
      g.said.push_back("left " + here.string() + ": " + files::os_error_text(err));
      continue;
    }
    struct stat there {};
    if (S_ISDIR(entry.st.st_mode) && ::fstatat(to_fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(there.st_mode)) {
      UniqueFd inner_from(files::open_folder_at(from_fd, name.c_str()));
      UniqueFd inner_to(files::open_folder_at(to_fd, name.c_str()));
      if (!inner_from.open() || !inner_to.open()) {
        g.said.push_back("left " + here.string() + ": " + files::os_error_text(errno));
        continue;
      }
      auto deeper = aside;
      deeper.push_back(name);
      merge_folder(g, inner_from.get(), here, inner_to.get(), target, deeper);
      ::unlinkat(from_fd, name.c_str(), AT_REMOVEDIR);  // only when empty
      continue;
    }
    const fs::path aside_path = joined(g.data, aside);
    UniqueFd aside_fd = open_aside(g, aside);
    if (!aside_fd.open()) {
      g.said.push_back("left " + here.string() + ": " + aside_path.string() + " cannot be made: " + files::os_error_text(errno));
      continue;
    }
    // The name itself, else "name 2", "name 3" …; a name found taken is never moved onto, and a
    // folder that answers every move alike ends the search.
    std::string said = "left " + here.string() + ": no free name under " + aside_path.string();
    for (int n = 1; n < 10000; ++n) {
      const std::string kept = n == 1 ? name : name + " " + std::to_string(n);
      const int moved = move_entry(from_fd, name, aside_fd.get(), kept);
      if (moved == EEXIST || moved == ENOTEMPTY) continue;
      said = moved ? "left " + here.string() + ": " + files::os_error_text(moved)
                   : "set " + here.string() + " aside as " + (aside_path / kept).string() + " (" + target.string() + " was there)";
      break;
    }
    g.said.push_back(said);
  }
}

// Why the entry `name` of base_fd is not an earlier data folder to gather; none when it is one.
std::optional<std::string> not_gathered(int base_fd, const char* name, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    std::string to(4096, '\0');
    const ssize_t n = ::readlinkat(base_fd, name, to.data(), to.size());
    to.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return "a link (to " + to + "), not a folder";
  }
  if (!S_ISDIR(st.st_mode)) return std::string("not a folder");
  if (st.st_uid != ::geteuid()) return std::string("a folder of another user");
  return std::nullopt;
}

}  // namespace

std::vector<std::string> gather_earlier_data_folders() {
  std::vector<std::string> said;
  const fs::path base = xdg_base("XDG_DATA_HOME", ".local/share");
  const fs::path data = app_data_dir();
  UniqueFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd.open()) return said;
  struct Earlier {
    std::string name;
    const char* into;  // a folder of the data folder, or the data folder itself
  };
  const Earlier earlier[] = {{std::string(build::product_name), nullptr}, {"tobrel", "webkit"}};
  for (const auto& [name, into] : earlier) {
    const fs::path from = base / name;
    struct stat st {};
    if (::fstatat(base_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only a real folder of ours: a link may lead to the editor's footage, their documents, the
    // data home or the whole disk, none of which is ours to move.
    if (auto why = not_gathered(base_fd.get(), name.c_str(), st)) {
      said.push_back("left " + from.string() + " where it is: " + *why);
      continue;
    }
    UniqueFd from_fd(files::open_folder_at(base_fd.get(), name.c_str()));
    if (!from_fd.open()) {
      said.push_back("left " + from.string() + ": " + files::os_error_text(errno));
      continue;
    }
    // The data folder is used as the program uses it: it may itself be a link.
    std::error_code ec;
    fs::create_directories(data, ec);
    UniqueFd data_fd(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat data_st {}, from_st {};
    if (!data_fd.open() || ::fstat(data_fd.get(), &data_st) != 0 || ::fstat(from_fd.get(), &from_st) != 0) {
      said.push_back("left " + from.string() + ": " + data.string() + " cannot be opened: " + files::os_error_text(errno));
      continue;
    }
    // On a case-insensitive file system the name may be the data folder's own: never merge a
    // folder into itself.
    if (data_st.st_dev == from_st.st_dev && data_st.st_ino == from_st.st_ino) continue;
    const fs::path to = into ? data / into : data;
    UniqueFd to_fd = into ? made_folder_at(data_fd.get(), into) : UniqueFd(::dup(data_fd.get()));
    if (!to_fd.open()) {
      said.push_back("left " + from.string() + ": " + to.string() + " cannot be opened: " + files::os_error_text(errno));
      continue;
    }
    const Gathering g{data_fd.get(), data, said};
    merge_folder(g, from_fd.get(), from, to_fd.get(), to, {"earlier-builds", name});
    ::unlinkat(base_fd.get(), name.c_str(), AT_REMOVEDIR);  // only when empty
  }
  return said;
}

}  // namespace tobrel::paths
