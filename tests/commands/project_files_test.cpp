#include <gtest/gtest.h>

#include <future>

#include "commands/project_save.hpp"
#include "commands/recents.hpp"
#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "lib/ipc.hpp"

namespace tobrel::commands {
namespace {

namespace fs = std::filesystem;

using test::call_command;

TEST(ProjectSave, TemporaryNameBesideTarget) {
  struct Case { std::string target, tmp; };
  const Case cases[] = {
      {"/x/Interviews.stp", "/x/Interviews.stp.tmp"},
      {"/x/Cut.final.stp", "/x/Cut.final.stp.tmp"},
      {"/x/Project", "/x/Project.stp.tmp"},
      {"/x/.stp", "/x/.stp.stp.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_path_beside(c.target).string(), c.tmp);
}

TEST(ProjectSave, RenamesAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  test::write_text(dir / "Film.stp", "old");
  ASSERT_TRUE(save_document_bytes(dir / "Film.stp", "new"));
  EXPECT_EQ(test::read_text(dir / "Film.stp"), "new");
  EXPECT_FALSE(fs::exists(dir / "Film.stp.tmp"));
  ASSERT_TRUE(save_document_bytes(dir / "Film", "plain"));
  EXPECT_EQ(test::read_text(dir / "Film"), "plain");
}

TEST(ProjectSave, FallsBackWhenNothingCanBeCreatedBesideTheTarget) {
  test::TempDir dir, tmp;
  test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  test::write_text(dir / "Film.stp", "old");
  fs::create_directory(dir / "Film.stp.tmp");  // the temporary name cannot be a file
  ASSERT_TRUE(save_document_bytes(dir / "Film.stp", "new"));
  EXPECT_EQ(test::read_text(dir / "Film.stp"), "new");
}

TEST(ProjectSave, FailedCopyKeepsTheCompleteCopyAndSaysWhere) {
  test::TempDir dir;
  fs::create_directory(dir / "Film.stp");  // the target cannot be written
  fs::create_directory(dir / "Film.stp.tmp");
  auto r = save_document_bytes(dir / "Film.stp", "precious");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to save project file: ", 0), 0u) << r.error();
  auto at = r.error().find("kept at ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(test::read_text(r.error().substr(at + 8)), "precious");
}

class ProjectCommands : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv env_home{"HOME", home.path().string()};
  test::ScopedEnv env_data{"XDG_DATA_HOME", std::nullopt};
  test::ScopedEnv env_cache{"XDG_CACHE_HOME", std::nullopt};
};

TEST_F(ProjectCommands, DefaultProjectPath) {
  struct Case { std::string media; Result<ipc::Json> answer; };
  const Case cases[] = {
      {"/Volumes/A/clip.mov", "/Volumes/A/tobrel.stp"},
      {"clip.mov", "tobrel.stp"},
      {"/clip.mov", "/tobrel.stp"},
      {"", fail("Could not determine parent directory")},
      {"/", fail("Could not determine parent directory")},
  };
  for (const auto& c : cases) EXPECT_EQ(call_command("get_default_project_path", {{"mediaPath", c.media}}), c.answer) << c.media;
  test::write_text(home / "card/tobrel.stp", "{}");
  test::write_text(home / "card/tobrel 2.stp", "{}");
  EXPECT_EQ(*call_command("get_default_project_path", {{"mediaPath", (home / "card/C0001.MP4").string()}}),
            (home / "card/tobrel 3.stp").string());
  auto bad = call_command("get_default_project_path", {{"mediaPath", 5}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("invalid args `mediaPath` for command `get_default_project_path`: ", 0), 0u);
}

TEST_F(ProjectCommands, LastProjectPath) {
  EXPECT_TRUE(call_command("get_last_project_path", {})->is_null());
  test::write_text(last_project_path(), "   \n");
  EXPECT_TRUE(call_command("get_last_project_path", {})->is_null());
  auto project = home / "a/b.stp";
  test::write_text(last_project_path(), "  " + project.string() + "\n");
  EXPECT_TRUE(call_command("get_last_project_path", {})->is_null());  // named file missing
  test::write_text(project, "{}");
  EXPECT_EQ(*call_command("get_last_project_path", {}), project.string());
}

TEST_F(ProjectCommands, LocalCacheDirStaysInsideTheCache) {
  auto base = home / ".cache/com.velmora.tobrel";
  EXPECT_EQ(*call_command("get_local_cache_dir", {{"projectStem", "Film"}}), (base / "Film").string());
  EXPECT_EQ(*call_command("get_local_cache_dir", {{"projectStem", ".."}}), (base / "_").string());
  EXPECT_EQ(*call_command("get_local_cache_dir", {{"projectStem", "../x"}}), (base / ".._x").string());
  test::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(call_command("get_local_cache_dir", {{"projectStem", "Film"}}), Result<ipc::Json>(fail("Failed to get HOME: environment variable not found")));
}

TEST_F(ProjectCommands, RecentProjectCheck) {
  auto live = home / "live.stp";
  test::write_text(live, "{}");
  save_recent_projects({"/gone/a.stp", live.string()});
  EXPECT_EQ(*call_command("recent_project_check", {{"path", live.string()}}), true);
  EXPECT_EQ(*call_command("recent_project_check", {{"path", "/gone/a.stp"}}), false);
  EXPECT_EQ(load_recent_projects(), std::vector<std::string>{live.string()});
  auto before = fs::last_write_time(recent_projects_path());
  EXPECT_EQ(*call_command("recent_project_check", {{"path", "/gone/never-listed.stp"}}), false);
  EXPECT_EQ(fs::last_write_time(recent_projects_path()), before);
  EXPECT_EQ(*call_command("get_recent_projects", {}), ipc::Json::array({live.string()}));
}

}  // namespace
}  // namespace tobrel::commands
