// The playable allowlist: canonical paths of the movies the page opened for playback.
#include <mutex>
#include <set>

#include "common/text_parse.hpp"
#include "playback/media_access.hpp"
#include "process/process.hpp"

namespace tobrel::playback {
namespace {

// Functions that read or change paths hold the mutex for the whole operation, since commands and
// request threads share this one list.
struct Allowlist {
  std::mutex mutex;
  std::set<std::string> paths;
};

Allowlist& allowlist() {
  static Allowlist* list = new Allowlist();  // request threads may outlive static destruction
  return *list;
}

// Lower-cased extension without the dot; empty when there is none or it is not UTF-8.
std::string extension_of(const fs::path& path) {
  // "Clip.MOV" ends up as "mov". "clip." yields just ".", which is under two characters and so
  // counts as no extension.
  std::string ext = path.extension().string();
  if (ext.size() < 2) return {};
  ext.erase(0, 1);
  if (process::utf8_valid_prefix(ext) != ext.size()) return {};
  return lower_ascii(ext);
}

}  // namespace

bool is_playable_container(const fs::path& path) {
  std::string ext = extension_of(path);
  return ext == "mov" || ext == "mp4" || ext == "m4v";
}

// Adds to the list without clearing it, and skips what it cannot accept instead of failing. The
// result counts accepted inputs, not stored paths: one file given twice counts 2 and is stored
// once.
size_t register_playable_paths(const std::vector<std::string>& paths) {
  auto& list = allowlist();
  std::lock_guard lock(list.mutex);
  size_t accepted = 0;
  for (const auto& given : paths) {
    std::error_code ec;
    fs::path canonical = fs::canonical(given, ec);
    if (ec || !fs::is_regular_file(canonical, ec)) continue;
    // The test is on the resolved name, so a link called a.mov that leads to b.txt is skipped.
    if (!is_playable_container(canonical) && extension_of(canonical) != "mxf") continue;
    list.paths.insert(canonical.string());
    ++accepted;
  }
  return accepted;
}

void clear_playable() {
  auto& list = allowlist();
  std::lock_guard lock(list.mutex);
  list.paths.clear();
}

// Expects a path that fs::canonical has resolved: the lookup compares text, so a relative path or
// a link would miss.
bool is_playable_path(const fs::path& canonical) {
  auto& list = allowlist();
  std::lock_guard lock(list.mutex);
  return list.paths.contains(canonical.string());
}

Result<fs::path> checked_playable_path(const std::string& given) {
  std::error_code ec;
  fs::path canonical = fs::canonical(given, ec);
  if (ec) return fail("no such file: " + process::utf8_lossy(given));
  if (!is_playable_path(canonical)) return fail("this file is not open for playback");
  return canonical;
}

}  // namespace tobrel::playback
