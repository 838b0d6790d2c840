// Projects the editor has not placed yet: the name a cancelled first save is given in the
// program's own folder, and Save As moving the project out of it, whatever spelling the new path
// has and whatever links stand in the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "commands/recents.hpp"
#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "lib/ipc.hpp"

namespace tobrel::commands {
namespace {

namespace fs = std::filesystem;
using ipc::Json;
using test::call_command;

Json project_named(const std::string& name) {
  return {{"version", 1},          {"project_name", name}, {"created_at", "2026-01-01T00:00:00.000Z"},
          {"updated_at", "2026-01-01T00:00:00.000Z"}, {"groups", Json::array()}, {"ungrouped_files", Json::array()}};
}

std::string project_name_in(const fs::path& path) {
  auto r = call_command("load_project", {{"path", path.string()}});
  return r ? (*r)["project_name"].get<std::string>() : "failed: " + r.error();
}

class Placement : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv env_home{"HOME", home.path().string()};
  test::ScopedEnv env_data{"XDG_DATA_HOME", std::nullopt};
  test::ScopedEnv env_config{"XDG_CONFIG_HOME", std::nullopt};

  fs::path folder() const { return home / ".local/share/com.velmora.tobrel/Projects"; }
  fs::path place() {
    auto r = call_command("get_default_project_path", {{"mediaPath", "/Volumes/CARD_A/A001.mov"}});
    EXPECT_TRUE(r) << r.error();
    return r ? fs::path(r->get<std::string>()) : fs::path();
  }
  Result<Json> save(const fs::path& path, const std::string& name) {
    return call_command("save_project", {{"path", path.string()}, {"project", project_named(name)}});
  }
  Result<Json> remove(const fs::path& old, const fs::path& moved_to) {
    return call_command("remove_unplaced_project", {{"path", old.string()}, {"newPath", moved_to.string()}});
  }
};

// A first save whose panel was cancelled goes to the program's own folder, whatever media it
// holds, under a name taken as it is handed out: never one that is there already, not even a
// dangling link, which is not followed.
TEST_F(Placement, EachNameIsTakenAsItIsHandedOutNeverBesideTheMedia) {
  const fs::path first = place();
  EXPECT_EQ(first, folder() / "Untitled Project.stp");
  EXPECT_TRUE(fs::is_regular_file(first));
  EXPECT_EQ(fs::file_size(first), 0u);
  fs::create_symlink(home / "elsewhere/Planted.stp", folder() / "Untitled Project 2.stp");
  fs::create_directories(folder() / "Untitled Project 3.stp");
  for (const std::string media : {"clip.mov", "/clip.mov", "", "/"}) {
    auto r = call_command("get_default_project_path", {{"mediaPath", media}});
    ASSERT_TRUE(r) << media << ": " << r.error();
  }
  EXPECT_FALSE(fs::exists(home / "elsewhere"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Untitled Project 2.stp", "Untitled Project 3.stp", "Untitled Project 4.stp",
                                             "Untitled Project 5.stp", "Untitled Project 6.stp", "Untitled Project 7.stp",
                                             "Untitled Project.stp"}));
  // A handed-out name is saved to like any project; the documents folder is preferred once there.
  ASSERT_TRUE(save(first, "Harbour"));
  EXPECT_EQ(project_name_in(first), "Harbour");
  fs::create_directories(home / "Documents");
  EXPECT_EQ(place(), home / "Documents/Tobrel Projects/Untitled Project.stp");
  auto bad = call_command("get_default_project_path", {{"mediaPath", 5}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("invalid args `mediaPath` for command `get_default_project_path`: ", 0), 0u);
}

// Two windows placing projects at once, each asking for a name before the other has saved: no
// save replaces another window's project. Once in turn, then from two threads.
TEST_F(Placement, TwoWindowsPlacingAtOnceLoseNoProject) {
  for (int i = 0; i < 15; ++i) {
    const fs::path a = place(), b = place();
    ASSERT_TRUE(save(a, "A" + std::to_string(i)));
    ASSERT_TRUE(save(b, "B" + std::to_string(i)));
  }
  auto window = [&](const std::string& who) {
    for (int i = 0; i < 15; ++i) (void)save(place(), who + std::to_string(i));
  };
  std::thread c(window, "C"), d(window, "D");
  c.join();
  d.join();
  std::set<std::string> found;
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder())) {
    ++files;
    found.insert(project_name_in(e.path()));
  }
  EXPECT_EQ(files, 60u);
  EXPECT_EQ(found.size(), 60u);
  for (const std::string who : {"A", "B", "C", "D"})
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(found.count(who + std::to_string(i))) << who << i;
}

// Save As to a path that is the unplaced file under another spelling leaves it: that file is the
// project's only copy. Recent then names files that exist.
TEST_F(Placement, SaveAsToTheSameFileUnderAnotherSpellingKeepsIt) {
  const fs::path old = place();
  ASSERT_TRUE(save(old, "Harbour"));
  fs::create_directory_symlink(folder(), home / "linked");
  fs::create_symlink(old, home / "Harbour-link.stp");
  const std::string doubled = folder().parent_path().string() + "//Projects/" + old.filename().string();
  const fs::path spellings[] = {home / "linked" / old.filename(), home / "Harbour-link.stp", doubled,
                                folder() / "." / old.filename(), old};
  for (const auto& spelling : spellings) {
    ASSERT_TRUE(save(spelling, "Harbour")) << spelling;  // the page's Save As: the save, then the removal
    EXPECT_EQ(*remove(old, spelling), false) << spelling;
    EXPECT_EQ(project_name_in(old), "Harbour") << spelling;
    for (const auto& listed : load_recent_projects()) EXPECT_TRUE(fs::exists(listed)) << listed;
  }
  // One inode under two names is one file, saved or not.
  ASSERT_EQ(::link(old.c_str(), (home / "Harbour-hard.stp").c_str()), 0);
  EXPECT_EQ(*remove(old, home / "Harbour-hard.stp"), false);
  // Not yet on disk, or no file: the old copy stays too.
  fs::create_directories(home / "cut/Folder.stp");
  EXPECT_EQ(*remove(old, home / "cut/Harbour.stp"), false);
  EXPECT_EQ(*remove(old, home / "cut/Folder.stp"), false);
  EXPECT_EQ(project_name_in(old), "Harbour");
  // Moved for real: the old copy goes, and Recent keeps none of its spellings.
  ASSERT_TRUE(save(home / "cut/Harbour.stp", "Harbour"));
  EXPECT_EQ(*remove(old, home / "cut/Harbour.stp"), true);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(project_name_in(home / "cut/Harbour.stp"), "Harbour");
  EXPECT_EQ(load_recent_projects(), std::vector<std::string>{(home / "cut/Harbour.stp").string()});
  auto missing = call_command("remove_unplaced_project", {{"path", old.string()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("invalid args `newPath` for command `remove_unplaced_project`: ", 0), 0u) << missing.error();
}

// Only a plain file directly in the unplaced folder is ever removed, reached through no link:
// never the editor's file through a link in the folder, nor one beside the folder or on a card.
TEST_F(Placement, RemovesOnlyAPlainFileDirectlyInTheFolder) {
  const fs::path unplaced = place();
  ASSERT_TRUE(save(unplaced, "Unplaced"));
  for (const char* dir : {"Editor", "CARD_A", "cut"}) fs::create_directories(home / dir);
  fs::create_directories(folder() / "sub");
  ASSERT_TRUE(save(home / "Editor/Mine.stp", "Mine"));
  ASSERT_TRUE(save(home / "CARD_A/tobrel.stp", "Card"));
  ASSERT_TRUE(save(folder().parent_path() / "Beside.stp", "Beside"));
  ASSERT_TRUE(save(folder() / "sub/Deep.stp", "Deep"));
  ASSERT_TRUE(save(home / "cut/Moved.stp", "Moved"));
  fs::create_directory_symlink(home / "Editor", folder() / "linked");
  fs::create_symlink(home / "Editor/Mine.stp", folder() / "Linked Mine.stp");
  const fs::path moved = home / "cut/Moved.stp";
  const fs::path refused[] = {
      folder() / "linked/Mine.stp",
      folder() / "Linked Mine.stp",
      folder() / "sub/Deep.stp",
      folder() / "sub",
      folder() / ".." / "Beside.stp",
      folder(),
      home / "CARD_A/tobrel.stp",
      "Untitled Project.stp",
  };
  for (const auto& path : refused) EXPECT_EQ(*remove(path, moved), false) << path;
  EXPECT_EQ(project_name_in(home / "Editor/Mine.stp"), "Mine");
  EXPECT_EQ(project_name_in(home / "CARD_A/tobrel.stp"), "Card");
  EXPECT_EQ(project_name_in(folder().parent_path() / "Beside.stp"), "Beside");
  EXPECT_EQ(project_name_in(folder() / "sub/Deep.stp"), "Deep");
  EXPECT_TRUE(fs::is_symlink(folder() / "Linked Mine.stp"));
  save_recent_projects({moved.string(), unplaced.string(), (home / "CARD_A/tobrel.stp").string()});
  EXPECT_EQ(*remove(unplaced, moved), true);
  EXPECT_EQ(*remove(unplaced, moved), false);  // already gone
  EXPECT_EQ(load_recent_projects(), (std::vector<std::string>{moved.string(), (home / "CARD_A/tobrel.stp").string()}));
}

}  // namespace
}  // namespace tobrel::commands
