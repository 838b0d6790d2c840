/*
 * Exercises saving, loading and recalling project files against a real file system inside a
 * throwaway home folder. One test calls save_document_bytes directly; the fixture's tests send
 * named commands with JSON arguments through call_command, then inspect the answer and what is
 * left on disk. The small project built by minimal_project is saved first, and the text read back
 * from disk becomes the reference for later byte comparisons. Commands share state through files
 * under HOME, namely the last project path and the recent list, so the order of calls inside a
 * test matters.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>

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

// Covers both replacing an existing file and creating a new one, the latter with no extension. The
// folder listing at the end must hold just the two targets, so any helper file that outlived its
// save would show up as an extra name.
TEST(ProjectSave, RenamesAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  test::write_text(dir / "Film.stp", "old");
  ASSERT_TRUE(save_document_bytes(dir / "Film.stp", "new"));
  EXPECT_EQ(test::read_text(dir / "Film.stp"), "new");
  ASSERT_TRUE(save_document_bytes(dir / "Film", "plain"));
  EXPECT_EQ(test::read_text(dir / "Film"), "plain");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Film", "Film.stp"}));
}

// Points HOME at an empty temporary folder and unsets the XDG overrides, so that a developer's own
// recent list, last project and cache are neither read nor changed. Members are built in the order
// declared and destroyed in reverse, so home must stay first: env_home takes its path, and the
// environment is restored before the folder goes.
class ProjectCommands : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv env_home{"HOME", home.path().string()};
  test::ScopedEnv env_data{"XDG_DATA_HOME", std::nullopt};
  test::ScopedEnv env_cache{"XDG_CACHE_HOME", std::nullopt};
};

// Walks the stored path through its states: no record, a record of only white space, a record
// naming a missing file, and a record naming a real one. The first three answer null. The last
// answers the path with the surrounding spaces and line end trimmed.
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
  // The stem must become a single folder name under the base. ".." as a whole would name the
  // parent, so it turns into "_", while in "../x" only the slash is replaced, giving ".._x", whose
  // dots are harmless within a longer name.
  EXPECT_EQ(*call_command("get_local_cache_dir", {{"projectStem", ".."}}), (base / "_").string());
  EXPECT_EQ(*call_command("get_local_cache_dir", {{"projectStem", "../x"}}), (base / ".._x").string());
  // Hides HOME on top of the fixture's override until the end of this test. With XDG_CACHE_HOME
  // unset as well there is no base to fall back on, so the command has to answer an error and not
  // a relative path.
  test::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(call_command("get_local_cache_dir", {{"projectStem", "Film"}}), Result<ipc::Json>(fail("Failed to get HOME: environment variable not found")));
}

TEST_F(ProjectCommands, RecentProjectCheck) {
  auto live = home / "live.stp";
  test::write_text(live, "{}");
  // One entry exists and one does not. Checking the missing one both answers false and drops it
  // from the stored list, which is why the list is read only after both checks.
  save_recent_projects({"/gone/a.stp", live.string()});
  EXPECT_EQ(*call_command("recent_project_check", {{"path", live.string()}}), true);
  EXPECT_EQ(*call_command("recent_project_check", {{"path", "/gone/a.stp"}}), false);
  EXPECT_EQ(load_recent_projects(), std::vector<std::string>{live.string()});
  // A missing path that was never listed gives nothing to remove, so the list file must not be
  // rewritten; its modification time shows that.
  auto before = fs::last_write_time(recent_projects_path());
  EXPECT_EQ(*call_command("recent_project_check", {{"path", "/gone/never-listed.stp"}}), false);
  EXPECT_EQ(fs::last_write_time(recent_projects_path()), before);
  EXPECT_EQ(*call_command("get_recent_projects", {}), ipc::Json::array({live.string()}));
}

}  // namespace
}  // namespace tobrel::commands

namespace tobrel::commands {
namespace {

// ltc_channels has three distinct states that callers pass in: a list with entries, an empty list
// for a file scanned without a find, and null for one not scanned yet. Keeping null and empty
// apart matters to loading, which registers only scanned files.
ipc::Json minimal_file(const std::string& path, ipc::Json ltc) {
  return {{"path", path},           {"filename", "x.wav"}, {"file_type", "audio"}, {"codec", "pcm_s24le"},
          {"duration_secs", 1.5},   {"duration_display", "0m 1s"}, {"timecode_status", "ok"},
          {"audio_track_count", 2}, {"is_bwf", true},      {"manually_assigned", false}, {"ltc_channels", ltc}};
}

// Holds one file for each ltc_channels state, in the order found, unscanned, scanned but empty.
// The optional broll member is left out, so a test can see whether loading invents it.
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
  // Counts the entries of the folder: one means that the project is there and no temporary file is
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(test::read_text(last_project_path()), target.string());
  EXPECT_EQ(load_recent_projects(), std::vector<std::string>{target.string()});

  auto first_text = test::read_text(target);
  auto loaded = test::call_command("load_project", {{"path", target.string()}});
  ASSERT_TRUE(loaded) << loaded.error();
  // Goes through the serialised answer and not the in-memory value, so the comparison covers the
  // text that a caller would receive.
  auto answer = ipc::Json::parse(ipc::answer_text(*loaded));
  EXPECT_EQ(answer["project_name"], "Film");
  EXPECT_EQ(answer["ungrouped_files"].size(), 3u);
  // A member absent from the saved project must stay absent, not come back as null, or saving the
  // answer again would change the file.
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
  // With the name changed too, the save goes through and stores the updated_at it was given, so
  // the 2027 time that was ignored a moment ago now appears in the file.
  again["project_name"] = "Film 2";
  auto changed = test::call_command("save_project", {{"path", target.string()}, {"project", again}});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(changed->is_null());
  EXPECT_NE(test::read_text(target).find("\"updated_at\": \"2027-05-06T07:08:09.000Z\""), std::string::npos);
  // Puts the first document back. Equal bytes show that nothing of the "Film 2" version lingers.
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

// A save is skipped only when the file differs from the new text in nothing but the value of
// "updated_at": anything else on that line, or anywhere, is a change and is written.
TEST_F(ProjectCommands, SkippedSaveIgnoresOnlyTheUpdatedAtValue) {
  const auto target = home / "Film.stp";
  const auto project = minimal_project();
  auto save = [&] { return test::call_command("save_project", {{"path", target.string()}, {"project", project}}); };
  ASSERT_TRUE(save());
  const std::string text = test::read_text(target);
  // The leading and trailing line ends are part of the match, so with_line swaps exactly one whole
  // top-level line and leaves its neighbours as they were.
  const std::string line = "\n  \"updated_at\": \"2026-01-02T00:00:00Z\",\n";
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos);
  auto with_line = [&](const std::string& other) { return text.substr(0, at) + other + text.substr(at + line.size()); };
  struct Case { std::string name, file; bool skipped; };
  // The skipped cases vary only the characters inside a well-formed string. The others are near
  // misses: for example, `"x", "y": "z"` also starts and ends with a quote, so looking only at the
  // outer quotes of the line would wrongly take it for a time.
  const Case cases[] = {
      {"another time", with_line("\n  \"updated_at\": \"1999-12-31T23:59:59.999Z\",\n"), true},
      {"an empty time", with_line("\n  \"updated_at\": \"\",\n"), true},
      {"an escaped quote in the time", with_line("\n  \"updated_at\": \"a\\\"b\",\n"), true},
      {"a member beside it on its line", with_line("\n  \"updated_at\": \"2026-01-02T00:00:00Z\", \"extra\": 1,\n"), false},
      {"a member inside the time's quotes", with_line("\n  \"updated_at\": \"x\", \"y\": \"z\",\n"), false},
      {"no comma after it", with_line("\n  \"updated_at\": \"2026-01-02T00:00:00Z\"\n"), false},
      {"a number for the time", with_line("\n  \"updated_at\": 5,\n"), false},
      {"a line end inside the time", with_line("\n  \"updated_at\": \"2026\n01\",\n"), false},
      {"one byte more", text + " ", false},
      {"one byte short", text.substr(0, text.size() - 1), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    // Each case plants its own old file, so no case depends on what the one before left. A skipped
    // save must leave these planted bytes, and any other must restore the reference text.
    test::write_text(target, c.file);
    auto r = save();
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    const ipc::Json want = c.skipped ? ipc::Json{{"unchanged", true}} : ipc::Json(nullptr);
    EXPECT_EQ(*r, want) << c.name;
    EXPECT_EQ(test::read_text(target), c.skipped ? c.file : text) << c.name;
  }
}

// Bytes this process has read so far, by any means.
std::optional<uint64_t> bytes_read() {
  // Opened anew on each call to get current counters. They belong to the whole process, and
  // reading them adds a little to the count itself.
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

// The old file is read only as far as the new text goes: over a file far larger than the project
// (512 MiB, sparse, of zeros or with the project's own text at its start) the save reads about the
// project's length, finds the file different and replaces it.
TEST_F(ProjectCommands, SkipCheckReadsTheOldFileOnlyAsFarAsTheNewText) {
  const auto target = home / "Film.stp";
  const auto project = minimal_project();
  auto save = [&] { return test::call_command("save_project", {{"path", target.string()}, {"project", project}}); };
  ASSERT_TRUE(save());
  const std::string text = test::read_text(target);
  if (!bytes_read()) GTEST_SKIP() << "no /proc/self/io";
  // Zeros differ at the first byte. The project's own text matches to its end, so only what
  // follows it can reveal the difference, and that must not take reading the remaining zeros.
  for (const std::string& start : {std::string(), text}) {
    test::write_text(target, start);
    fs::resize_file(target, uint64_t{512} << 20);
    const uint64_t before = *bytes_read();
    auto r = save();
    const uint64_t read = *bytes_read() - before;
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    // The extra 1 MiB leaves room for unrelated reads, the counter's own included, yet is far
    // below the 512 MiB that a full read would cost.
    EXPECT_LT(read, text.size() + (uint64_t{1} << 20)) << start.size();
    EXPECT_EQ(test::read_text(target), text);
  }
}

TEST_F(ProjectCommands, RefusedDocumentsWriteNothing) {
  auto target = home / "Film.stp";
  auto project = minimal_project();
  project.erase("project_name");
  auto r = test::call_command("save_project", {{"path", target.string()}, {"project", project}});
  ASSERT_FALSE(r);
  // rfind with position 0 matches only at the start, so this is a prefix test that leaves the rest
  // of the message open.
  EXPECT_EQ(r.error().rfind("invalid args `project` for command `save_project`: missing field `project_name`", 0), 0u) << r.error();
  EXPECT_FALSE(std::filesystem::exists(target));
  // Both arguments are missing here, and the error names path.
  auto no_path = test::call_command("save_project", ipc::Json::object());
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(), "invalid args `path` for command `save_project`: command save_project missing required key path");
}

TEST_F(ProjectCommands, LoadFailures) {
  test::write_text(home / "cut.stp", R"({"version": 1, "name": "Film")");
  test::write_text(home / "empty.stp", "");
  // A lone 0xE9 followed by a quote is not valid UTF-8, so this counts as a failure to read,
  // before any complaint about the JSON.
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
  // Failed loads neither add their path nor prune the list: the entry stays although no such file
  // was created.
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
  // Pads so that the quote and the x's end at 2^20 - 1 bytes. The first byte of "é" is then the
  // last of the first megabyte and its second byte opens the next one. The loop above stops early
  // enough for the subtraction to stay positive.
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
  // The head contributes two line ends and each question one, while "last" has none: lines - 2 + 1
  // questions.
  EXPECT_EQ(answer["brief_questions"].size(), lines_before_end - 1);

  std::string bad_byte = body;
  // 0xFF occurs nowhere in valid UTF-8, so the exact character it overwrites does not matter.
  bad_byte[(size_t{2} << 20) + 7] = '\xff';
  test::write_text(home / "bad-byte.stp", bad_byte);
  auto r = test::call_command("load_project", {{"path", (home / "bad-byte.stp").string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to read project file: stream did not contain valid UTF-8");

  test::write_text(home / "trailing.stp", body + "\nx");
  r = test::call_command("load_project", {{"path", (home / "trailing.stp").string()}});
  ASSERT_FALSE(r);
  // The closing text sits on line lines_before_end + 1, and the added line end puts the x at the
  // first column of the next.
  EXPECT_EQ(r.error(), "Failed to parse project file: trailing characters at line " +
                           std::to_string(lines_before_end + 2) + " column 1");
}

}  // namespace
}  // namespace tobrel::commands
