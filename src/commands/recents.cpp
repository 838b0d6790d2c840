/*
 * Keeps the recent projects as a JSON array of paths, newest first, and builds their menu texts.
 * Changes go through the file: the list is loaded, altered in memory and written back whole, with
 * no copy kept between calls and no lock held across the two steps. Labels are worked out from the
 * list passed in, without touching the disk.
 */
#include "commands/recents.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/text.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::commands {
namespace {

constexpr size_t k_max_recent = 10;

std::string last_component(const std::filesystem::path& p) {
  auto name = p.filename().string();
  return process::utf8_lossy(name);
}

}  // namespace

std::filesystem::path recent_projects_path() { return paths::app_data_dir() / "recent_projects.json"; }
std::filesystem::path last_project_path() { return paths::app_data_dir() / "last_project.txt"; }

std::vector<std::string> load_recent_projects() {
  std::vector<std::string> list;
  auto text = files::read_file(recent_projects_path());
  // One invalid UTF-8 byte anywhere discards the whole list, not just the entry holding it.
  if (!text || process::utf8_lossy(*text) != *text) return list;
  // With exceptions off, broken JSON gives a discarded value, which fails the array test below and
  // so reads as empty.
  auto v = nlohmann::json::parse(*text, nullptr, false);
  if (!v.is_array()) return list;
  for (const auto& e : v) {
    // Counts accepted entries, so skipped blanks, duplicates and non-strings use up no places.
    if (list.size() >= k_max_recent) break;
    if (!e.is_string()) continue;
    auto p = text::trim_unicode(e.get<std::string>());
    if (p.empty() || std::find(list.begin(), list.end(), p) != list.end()) continue;
    list.push_back(std::move(p));
  }
  return list;
}

std::string recent_projects_text(const std::vector<std::string>& list) {
  if (list.empty()) return "[]";
  std::string out = "[\n";
  for (size_t i = 0; i < list.size(); ++i) {
    // The replace handler keeps dump from throwing on a path that is not valid UTF-8, and keeps
    // the file readable for load_recent_projects.
    out += "  " + nlohmann::json(list[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += i + 1 < list.size() ? ",\n" : "\n";
  }
  out += "]";
  return out;
}

void save_recent_projects(const std::vector<std::string>& list) {
  std::error_code ec;
  std::filesystem::create_directories(paths::app_data_dir(), ec);
  // Replaced whole, as the project is: a process killed at any step leaves the old list or the new.
  (void)files::write_file_atomically(recent_projects_path(), recent_projects_text(list));
}

bool add_recent_project(const std::string& path) {
  auto p = text::trim_unicode(path);
  if (p.empty()) return false;
  auto old = load_recent_projects();
  // The path goes to the front and its older entry is skipped below; with ten other entries
  // already listed, the last one drops off.
  std::vector<std::string> list = {p};
  for (const auto& e : old)
    if (e != p && list.size() < k_max_recent) list.push_back(e);
  // Already at the front: nothing is written, and callers skip rebuilding the menu.
  if (list == old) return false;
  save_recent_projects(list);
  return true;
}

bool clear_recent_projects() {
  if (load_recent_projects().empty()) return false;
  save_recent_projects({});
  return true;
}

std::string recent_item_label(const std::string& path, int level) {
  std::filesystem::path p(path);
  std::string name = last_component(p);
  if (name.empty()) name = process::utf8_lossy(path);
  if (level <= 1) return name;
  auto parent = p.parent_path();
  // A trailing separator leaves no file name; such a path has no meaningful parent here.
  if (p.filename().empty() || parent.empty()) return name;
  if (level == 2) {
    auto pname = last_component(parent);
    // A file directly under the root, such as "/a.stp", has no folder name to show.
    if (pname.empty() || parent == parent.root_path()) return name;
    return name + " \u2014 " + pname;
  }
  std::string shown = process::utf8_lossy(parent.string());
  const char* home = std::getenv("HOME");
  if (home && *home && shown.rfind(home, 0) == 0) shown = "~" + shown.substr(std::strlen(home));
  return name + " \u2014 " + shown;
}

std::vector<std::string> recent_menu_labels(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  // Compares labels made at the same level. For /a/x/p.stp, /b/x/p.stp and /c/y/p.stp, level 1 is
  // shared by all; level 2 settles only the third, as "p.stp — y", and the first two go on to
  // level 3.
  auto unique_at = [&](size_t i, int level, const std::string& label) {
    for (size_t j = 0; j < list.size(); ++j)
      if (j != i && recent_item_label(list[j], level) == label) return false;
    return true;
  };
  for (size_t i = 0; i < list.size(); ++i) {
    auto l1 = recent_item_label(list[i], 1);
    if (unique_at(i, 1, l1)) {
      out.push_back(l1);
      continue;
    }
    auto l2 = recent_item_label(list[i], 2);
    out.push_back(unique_at(i, 2, l2) ? l2 : recent_item_label(list[i], 3));
  }
  return out;
}

void register_project_ltc_channels(const std::vector<media::FileMetadata>& files) {
  for (const auto& f : files)
    if (f.ltc_channels) sync::remember_ltc_channels(f.path, *f.ltc_channels);
}

}  // namespace tobrel::commands
