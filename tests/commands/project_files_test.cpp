#include <algorithm>
#include <gtest/gtest.h>

#include <future>

#include "commands/project_save.hpp"
#include "commands/recents.hpp"
#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "lib/ipc.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::commands {
namespace {

namespace fs = std::filesystem;

using test::call_command;

TEST(ProjectSave, RenamesAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  test::write_text(dir / "Film.stp", "old");
  ASSERT_TRUE(save_document_bytes(dir / "Film.stp", "new"));
  EXPECT_EQ(test::read_text(dir / "Film.stp"), "new");
  ASSERT_TRUE(save_document_bytes(dir / "Film", "plain"));
  EXPECT_EQ(test::read_text(dir / "Film"), "plain");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Film", "Film.stp"}));
}

class ProjectCommands : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv env_home{"HOME", home.path().string()};
  test::ScopedEnv env_data{"XDG_DATA_HOME", std::nullopt};
  test::ScopedEnv env_cache{"XDG_CACHE_HOME", std::nullopt};
};

// A first save whose panel was cancelled: the project goes to the program's own folder, whatever
// media it holds, and never replaces another project there.
TEST_F(ProjectCommands, DefaultProjectPathIsNeverBesideTheMedia) {
  const fs::path folder = home / ".local/share/com.velmora.tobrel/Projects";
  for (const std::string media : {"/Volumes/CARD_A/A001.mov", "clip.mov", "/clip.mov", "", "/"})
    EXPECT_EQ(call_command("get_default_project_path", {{"mediaPath", media}}),
              Result<ipc::Json>((folder / "Untitled Project.stp").string()))
        << media;
  EXPECT_TRUE(fs::is_directory(folder));  // made, so the save that follows lands
  test::write_text(folder / "Untitled Project.stp", "{}");
  test::write_text(folder / "Untitled Project 2.stp", "{}");
  EXPECT_EQ(*call_command("get_default_project_path", {{"mediaPath", (home / "card/C0001.MP4").string()}}),
            (folder / "Untitled Project 3.stp").string());
  EXPECT_FALSE(fs::exists(home / "card"));
  fs::create_directories(home / "Documents");
  EXPECT_EQ(*call_command("get_default_project_path", {{"mediaPath", "/m/a.mov"}}),
            (home / "Documents/Tobrel Projects/Untitled Project.stp").string());
  auto bad = call_command("get_default_project_path", {{"mediaPath", 5}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("invalid args `mediaPath` for command `get_default_project_path`: ", 0), 0u);
}

// Save As moved an unplaced project: its old copy goes, and only a copy in that folder ever does.
TEST_F(ProjectCommands, RemoveUnplacedProjectTouchesOnlyThatFolder) {
  auto unplaced = fs::path(call_command("get_default_project_path", {{"mediaPath", ""}})->get<std::string>());
  test::write_text(unplaced, "{}");
  auto card = home / "CARD_A/tobrel.stp";
  test::write_text(card, "{}");
  auto elsewhere = home / "cut/Film.stp";
  test::write_text(elsewhere, "{}");
  auto beside = unplaced.parent_path().parent_path() / "Untitled Project.stp";  // next to the folder
  test::write_text(beside, "{}");
  save_recent_projects({elsewhere.string(), unplaced.string(), card.string()});
  struct Case { fs::path path; bool removed; };
  const Case cases[] = {
      {card, false},
      {unplaced.parent_path() / ".." / beside.filename(), false},  // out of the folder by ".."
      {unplaced.parent_path(), false},
      {unplaced, true},
      {unplaced, false},  // already gone
  };
  for (const auto& c : cases)
    EXPECT_EQ(*call_command("remove_unplaced_project", {{"path", c.path.string()}}), c.removed) << c.path;
  EXPECT_FALSE(fs::exists(unplaced));
  EXPECT_TRUE(fs::exists(card));
  EXPECT_TRUE(fs::exists(beside));
  EXPECT_EQ(load_recent_projects(), (std::vector<std::string>{elsewhere.string(), card.string()}));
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

namespace tobrel::commands {
namespace {

ipc::Json minimal_file(const std::string& path, ipc::Json ltc) {
  return {{"path", path},           {"filename", "x.wav"}, {"file_type", "audio"}, {"codec", "pcm_s24le"},
          {"duration_secs", 1.5},   {"duration_display", "0m 1s"}, {"timecode_status", "ok"},
          {"audio_track_count", 2}, {"is_bwf", true},      {"manually_assigned", false}, {"ltc_channels", ltc}};
}

ipc::Json minimal_project() {
  return {{"version", 1},
          {"project_name", "Film"},
          {"created_at", "2026-01-01T00:00:00Z"},
          {"updated_at", "2026-01-02T00:00:00Z"},
          {"groups", ipc::Json::array()},
          {"ungrouped_files", ipc::Json::array({minimal_file("/m/a.wav", ipc::Json::array({{{"stream", 0}, {"channel", 1}}})),
                                                minimal_file("/m/b.wav", nullptr),
                                                minimal_file("/m/c.wav", ipc::Json::array())})}};
}

TEST_F(ProjectCommands, SaveThenLoadRoundTripsAndUpdatesRecents) {
  auto target = home / "work/Film.stp";
  std::filesystem::create_directories(target.parent_path());
  auto project = minimal_project();
  auto saved = test::call_command("save_project", {{"path", target.string()}, {"project", project}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->is_null());
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(test::read_text(last_project_path()), target.string());
  EXPECT_EQ(load_recent_projects(), std::vector<std::string>{target.string()});

  auto first_text = test::read_text(target);
  auto loaded = test::call_command("load_project", {{"path", target.string()}});
  ASSERT_TRUE(loaded) << loaded.error();
  auto answer = ipc::Json::parse(ipc::answer_text(*loaded));
  EXPECT_EQ(answer["project_name"], "Film");
  EXPECT_EQ(answer["ungrouped_files"].size(), 3u);
  EXPECT_FALSE(answer.contains("broll"));
  // The answer, saved again, gives the same file.
  ASSERT_TRUE(test::call_command("save_project", {{"path", target.string()}, {"project", answer}}));
  EXPECT_EQ(test::read_text(target), first_text);
  // The same project saved again, with only a later updated_at, writes nothing: the file keeps
  // its bytes and its time, and the answer says so. A real change is written.
  auto again = answer;
  again["updated_at"] = "2027-05-06T07:08:09.000Z";
  auto before_time = fs::last_write_time(target);
  auto unchanged = test::call_command("save_project", {{"path", target.string()}, {"project", again}});
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_EQ(*unchanged, (ipc::Json{{"unchanged", true}}));
  EXPECT_EQ(test::read_text(target), first_text);
  EXPECT_EQ(fs::last_write_time(target), before_time);
  again["project_name"] = "Film 2";
  auto changed = test::call_command("save_project", {{"path", target.string()}, {"project", again}});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(changed->is_null());
  EXPECT_NE(test::read_text(target).find("\"updated_at\": \"2027-05-06T07:08:09.000Z\""), std::string::npos);
  ASSERT_TRUE(test::call_command("save_project", {{"path", target.string()}, {"project", answer}}));
  EXPECT_EQ(test::read_text(target), first_text);

  // Opening leaves the file as it was and makes it the project reopened at the next start.
  auto other = home / "work/Other.stp";
  test::write_text(other, first_text);
  auto written = fs::last_write_time(other);
  ASSERT_TRUE(test::call_command("load_project", {{"path", other.string()}}));
  EXPECT_EQ(fs::last_write_time(other), written);
  EXPECT_EQ(test::read_text(last_project_path()), other.string());
  // Loading registers the two scanned files (an empty list too), not the unscanned one.
  EXPECT_EQ(sync::lookup_ltc_channels("/m/a.wav").size(), 1u);
}

TEST_F(ProjectCommands, RefusedDocumentsWriteNothing) {
  auto target = home / "Film.stp";
  auto project = minimal_project();
  project.erase("project_name");
  auto r = test::call_command("save_project", {{"path", target.string()}, {"project", project}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("invalid args `project` for command `save_project`: missing field `project_name`", 0), 0u) << r.error();
  EXPECT_FALSE(std::filesystem::exists(target));
  auto no_path = test::call_command("save_project", ipc::Json::object());
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(), "invalid args `path` for command `save_project`: command save_project missing required key path");
}

TEST_F(ProjectCommands, LoadFailures) {
  test::write_text(home / "cut.stp", R"({"version": 1, "name": "Film")");
  test::write_text(home / "empty.stp", "");
  test::write_text(home / "latin1.stp", std::string("{\"name\": \"\xe9\"}"));
  save_recent_projects({"/x/keep.stp"});
  struct Case { std::string file, prefix; };
  const Case cases[] = {
      {"cut.stp", "Failed to parse project file: "},
      {"empty.stp", "Failed to parse project file: EOF while parsing a value at line 1 column 0"},
      {"latin1.stp", "Failed to read project file: stream did not contain valid UTF-8"},
      {"missing.stp", "Failed to read project file: No such file or directory (os error 2)"},
      {".", "Failed to read project file: "},
  };
  for (const auto& c : cases) {
    auto r = test::call_command("load_project", {{"path", (home / c.file).string()}});
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
  }
  EXPECT_EQ(load_recent_projects(), std::vector<std::string>{"/x/keep.stp"});
}

// A project of several megabytes is read with its memory handed back as the reading passes it:
// characters cut by the checker's windows, failures far into the file and their positions.
TEST_F(ProjectCommands, LargeFilesReadThroughReleasedMemory) {
  const std::string head = R"({"version": 1, "project_name": "Film", "created_at": "a", "updated_at": "b",)"
                           "\n\"groups\": [], \"ungrouped_files\": [], \"brief_questions\": [\n";
  // Question lines of 100 bytes; an "é" placed across the first megabyte's end.
  std::string body = head;
  const std::string line = "\"" + std::string(95, 'q') + "\",\n";
  while (body.size() + line.size() < (size_t{1} << 20) - 3) body += line;
  body += "\"" + std::string((size_t{1} << 20) - body.size() - 2, 'x') + "\xC3\xA9\",\n";
  ASSERT_EQ(static_cast<unsigned char>(body[(size_t{1} << 20) - 1]), 0xC3u);
  while (body.size() < (size_t{3} << 20)) body += line;
  const auto lines_before_end = static_cast<size_t>(std::count(body.begin(), body.end(), '\n'));
  body += "\"last\"]}";
  test::write_text(home / "big.stp", body);
  auto loaded = test::call_command("load_project", {{"path", (home / "big.stp").string()}});
  ASSERT_TRUE(loaded) << loaded.error();
  const auto answer = ipc::Json::parse(ipc::answer_text(*loaded));
  EXPECT_EQ(answer["brief_questions"].back(), "last");
  EXPECT_EQ(answer["brief_questions"].size(), lines_before_end - 1);

  std::string bad_byte = body;
  bad_byte[(size_t{2} << 20) + 7] = '\xff';
  test::write_text(home / "bad-byte.stp", bad_byte);
  auto r = test::call_command("load_project", {{"path", (home / "bad-byte.stp").string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to read project file: stream did not contain valid UTF-8");

  test::write_text(home / "trailing.stp", body + "\nx");
  r = test::call_command("load_project", {{"path", (home / "trailing.stp").string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to parse project file: trailing characters at line " +
                           std::to_string(lines_before_end + 2) + " column 1");
}

}  // namespace
}  // namespace tobrel::commands
