#include "paths/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
fs::path product_dir() { return xdg_base("XDG_DATA_HOME", ".local/share") / build::product_name; }
fs::path default_models_dir() { return product_dir() / "models"; }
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

}  // namespace tobrel::paths
