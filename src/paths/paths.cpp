#include "paths/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common/build_settings.hpp"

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
  if (!path.is_absolute()) return false;
  fs::path folder = unplaced_projects_dir().lexically_normal();
  fs::path rel = path.lexically_normal().lexically_relative(folder);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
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

// A free name for an entry set aside: the name itself, else "name 2", "name 3" …; none when no
// free name is found (a folder that cannot be read answers every look alike), since a move onto
// a name that is taken would replace what stands there.
std::optional<fs::path> free_name(const fs::path& folder, const fs::path& name) {
  for (int n = 1; n < 10000; ++n) {
    std::error_code ec;
    fs::path candidate = n == 1 ? folder / name : folder / (name.string() + " " + std::to_string(n));
    auto type = fs::symlink_status(candidate, ec).type();
    if (type == fs::file_type::not_found) return candidate;
    if (ec) return std::nullopt;
  }
  return std::nullopt;
}

// Moves every entry of from into to, folders into folders of the same name; an entry whose name
// is taken by a file goes to the same place under aside. Empty folders left behind are removed.
void merge_folder(const fs::path& from, const fs::path& to, const fs::path& aside, std::vector<std::string>& said) {
  std::error_code ec;
  fs::create_directories(to, ec);
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  for (const auto& entry : entries) {
    fs::path target = to / entry.filename();
    auto here = fs::symlink_status(entry, ec).type();
    auto there = fs::symlink_status(target, ec).type();
    if (there == fs::file_type::not_found) {
      fs::rename(entry, target, ec);
      said.push_back(ec ? "left " + entry.string() + ": " + ec.message() : "moved " + entry.string() + " to " + target.string());
      continue;
    }
    if (here == fs::file_type::directory && there == fs::file_type::directory) {
      merge_folder(entry, target, aside / entry.filename(), said);
      continue;
    }
    fs::create_directories(aside, ec);
    auto kept = free_name(aside, entry.filename());
    if (!kept) {
      said.push_back("left " + entry.string() + ": no free name under " + aside.string());
      continue;
    }
    fs::rename(entry, *kept, ec);
    said.push_back(ec ? "left " + entry.string() + ": " + ec.message()
                      : "set " + entry.string() + " aside as " + kept->string() + " (" + target.string() + " was there)");
  }
  fs::remove(from, ec);  // only when empty
}

}  // namespace

std::vector<std::string> gather_earlier_data_folders() {
  std::vector<std::string> said;
  fs::path base = xdg_base("XDG_DATA_HOME", ".local/share");
  fs::path data = app_data_dir();
  const std::pair<fs::path, fs::path> earlier[] = {
      {base / build::product_name, data},
      {base / "tobrel", web_data_dir()},
  };
  for (const auto& [from, to] : earlier) {
    std::error_code ec;
    // On a case-insensitive file system the two names may be the data folder's own: never merge
    // a folder into itself.
    if (!fs::is_directory(from, ec) || fs::equivalent(from, data, ec)) continue;
    merge_folder(from, to, data / "earlier-builds" / from.filename(), said);
  }
  return said;
}

}  // namespace tobrel::paths
