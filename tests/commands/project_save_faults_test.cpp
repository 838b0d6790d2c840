// The project file under faults a careful tester tries: a full disk, a folder that refuses new
// files, a kill in the middle, two saves at once, planted links, devices, absurdly deep values,
// a file cut while it loads. Root gives real tmpfs mounts and immutable folders; CI runs as root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include <httplib.h>

#include "commands/project_save.hpp"
#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "lib/ipc.hpp"

extern char** environ;

namespace tobrel::commands {
namespace {

namespace fs = std::filesystem;
using ipc::Json;
using test::call_command;

bool is_root() { return ::geteuid() == 0; }

#define REQUIRE_ROOT() \
  if (!is_root()) GTEST_SKIP() << "needs root: tmpfs mounts and immutable folders"

// A small tmpfs of its own, so that "the disk is full" is real and touches nobody else.
class Tmpfs {
 public:
  explicit Tmpfs(const std::string& size) {
    ok_ = test::sh("mount -t tmpfs -o size=" + size + " tmpfs '" + dir_.path().string() + "'") == 0;
  }
  ~Tmpfs() { test::sh("umount -l '" + dir_.path().string() + "'"); }
  bool ok() const { return ok_; }
  fs::path operator/(const std::string& name) const { return dir_ / name; }
  const fs::path& path() const { return dir_.path(); }

  // Fills what is left with a file of zeros.
  void fill() const { test::sh("dd if=/dev/zero of='" + (dir_ / "filler").string() + "' bs=16k 2>/dev/null"); }

 private:
  test::TempDir dir_;
  bool ok_ = false;
};

// chattr +i for the scope: nothing in the folder can be created, removed or renamed.
class Immutable {
 public:
  explicit Immutable(fs::path p) : path_(std::move(p)) { ok_ = test::sh("chattr +i '" + path_.string() + "'") == 0; }
  ~Immutable() { test::sh("chattr -i '" + path_.string() + "'"); }
  bool ok() const { return ok_; }

 private:
  fs::path path_;
  bool ok_ = false;
};

// A valid document whose file is about `bytes` long; `name` tells two of them apart.
Json project_of_size(size_t bytes, const std::string& name) {
  Json questions = Json::array();
  const std::string line(90, name.empty() ? 'q' : name[0]);
  for (size_t n = 0; n * 96 < bytes; ++n) questions.push_back(line);
  return {{"version", 1},          {"project_name", name}, {"created_at", "2026-01-01T00:00:00Z"},
          {"updated_at", "2026-01-02T00:00:00Z"}, {"groups", Json::array()}, {"ungrouped_files", Json::array()},
          {"brief_questions", questions}};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What a load of the file answers: its project name, or the failure.
std::string loaded_name(const fs::path& path) {
  auto r = call_command("load_project", {{"path", path.string()}});
  if (!r) return "failed: " + r.error();
  return (*r)["project_name"].get<std::string>();
}

// The path the message names as the complete copy, or empty.
fs::path kept_copy(const std::string& message) {
  const std::string mark = "the complete project is kept at ";
  auto at = message.find(mark);
  return at == std::string::npos ? fs::path() : fs::path(message.substr(at + mark.size()));
}

class SaveFaults : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv env_home{"HOME", home.path().string()};
  test::ScopedEnv env_data{"XDG_DATA_HOME", std::nullopt};

  Result<Json> save(const fs::path& path, const Json& project) {
    return call_command("save_project", {{"path", path.string()}, {"project", project}});
  }
};

// A full disk leaves the old file whole. Under a folder that refuses new files the new document
// is not lost either: the message names its complete copy in the data folder.
TEST_F(SaveFaults, FullDiskLeavesTheOldProjectWhole) {
  REQUIRE_ROOT();
  for (bool immutable_folder : {false, true}) {
    Tmpfs disk("2m");
    ASSERT_TRUE(disk.ok());
    const fs::path target = disk / "p.stp";
    ASSERT_TRUE(save(target, project_of_size(300 << 10, "old")));
    const std::string before = test::read_text(target);
    disk.fill();
    std::optional<Immutable> folder;
    if (immutable_folder) { ASSERT_TRUE(folder.emplace(disk.path()).ok()); }

    auto r = save(target, project_of_size(1200 << 10, "new"));
    ASSERT_FALSE(r);
    const std::string full = "Failed to save project file: No space left on device (os error 28)";
    if (immutable_folder) {
      EXPECT_TRUE(r.error().starts_with(full + "; the complete project is kept at ")) << r.error();
      const fs::path copy = kept_copy(r.error());
      EXPECT_EQ(copy.parent_path(), recovered_dir());
      EXPECT_EQ(loaded_name(copy), "new");
    } else {
      EXPECT_EQ(r.error(), full);
      EXPECT_EQ(names_in(disk.path()), (std::vector<std::string>{"filler", "p.stp"}));
    }
    EXPECT_EQ(test::read_text(target), before);
    EXPECT_EQ(loaded_name(target), "old");
  }
}

TEST_F(SaveFaults, ImmutableFolderIsWrittenInPlaceOnlyAfterADurableCopy) {
  REQUIRE_ROOT();
  test::TempDir dir;
  const fs::path target = dir / "p.stp";
  ASSERT_TRUE(save(target, project_of_size(50 << 10, "old")));
  const std::string before = test::read_text(target);
  {
    Immutable folder(dir.path());
    ASSERT_TRUE(folder.ok());
    ASSERT_TRUE(save(target, project_of_size(80 << 10, "new")));
    EXPECT_EQ(loaded_name(target), "new");
    ASSERT_TRUE(save(target, project_of_size(20 << 10, "short")));  // the longer old tail is cut
    EXPECT_EQ(loaded_name(target), "short");
    EXPECT_EQ(names_in(recovered_dir()), std::vector<std::string>{});  // copies removed once saved

    // The file refuses too: nothing is written anywhere.
    ASSERT_TRUE(save(target, project_of_size(50 << 10, "old")));
    Immutable file(target);
    ASSERT_TRUE(file.ok());
    auto r = save(target, project_of_size(60 << 10, "new"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to save project file: Operation not permitted (os error 1)");
    EXPECT_EQ(test::read_text(target), before);
    EXPECT_EQ(names_in(recovered_dir()), std::vector<std::string>{});
  }
}

TEST_F(SaveFaults, NoRoomForTheDurableCopyLeavesTheTargetUntouched) {
  REQUIRE_ROOT();
  Tmpfs data("1m");
  ASSERT_TRUE(data.ok());
  data.fill();
  test::ScopedEnv full_data("XDG_DATA_HOME", data.path().string());
  test::TempDir dir;
  const fs::path target = dir / "p.stp";
  ASSERT_TRUE(save(target, project_of_size(10 << 10, "old")));
  const std::string before = test::read_text(target);
  Immutable folder(dir.path());
  ASSERT_TRUE(folder.ok());
  auto r = save(target, project_of_size(300 << 10, "new"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write to temp dir: No space left on device (os error 28)");
  EXPECT_EQ(test::read_text(target), before);
  EXPECT_EQ(names_in(recovered_dir()), std::vector<std::string>{});
}

TEST_F(SaveFaults, OtherCreationFailuresAnswerWithoutTouchingAnything) {
  auto r = save(home / "no/such/folder/p.stp", project_of_size(1 << 10, "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to save project file: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(recovered_dir()));
}

// A planted link, a link to the project, a device, a FIFO, a folder, a private mode.
TEST_F(SaveFaults, LinksDevicesAndModes) {
  test::TempDir dir;
  test::write_text(dir / "other.txt", "someone else's");
  fs::create_symlink(dir / "other.txt", dir / "victim.stp.tmp");
  ASSERT_TRUE(save(dir / "victim.stp", project_of_size(1 << 10, "victim")));
  EXPECT_EQ(test::read_text(dir / "other.txt"), "someone else's");
  EXPECT_TRUE(fs::is_symlink(dir / "victim.stp.tmp"));
  EXPECT_FALSE(fs::is_symlink(dir / "victim.stp"));

  ASSERT_TRUE(save(dir / "real.stp", project_of_size(1 << 10, "old")));
  fs::create_directory(dir / "links");
  fs::create_symlink("../real.stp", dir / "links/link.stp");
  ASSERT_TRUE(save(dir / "links/link.stp", project_of_size(1 << 10, "through the link")));
  EXPECT_TRUE(fs::is_symlink(dir / "links/link.stp"));
  EXPECT_EQ(loaded_name(dir / "real.stp"), "through the link");

  fs::permissions(dir / "real.stp", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(save(dir / "real.stp", project_of_size(1 << 10, "private")));
  EXPECT_EQ(fs::status(dir / "real.stp").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_EQ(::mkfifo((dir / "fifo.stp").c_str(), 0644), 0);
  fs::create_directory(dir / "folder.stp");
  std::vector<fs::path> refused = {dir / "fifo.stp", dir / "folder.stp"};
  if (is_root() && ::mknod((dir / "null.stp").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) refused.push_back(dir / "null.stp");
  for (const auto& p : refused) {
    auto r = save(p, project_of_size(1 << 10, "x"));
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "Failed to save project file: " + p.string() + " is not a regular file");
  }
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.stp"));
  if (refused.size() == 3) { EXPECT_TRUE(fs::is_character_file(dir / "null.stp")); }
}

TEST_F(SaveFaults, ConcurrentSavesOfOnePathLeaveOneWholeDocument) {
  test::TempDir dir;
  const fs::path target = dir / "p.stp";
  std::vector<std::string> texts;
  for (char c : {'a', 'b', 'c', 'd'}) texts.push_back(std::string(size_t{3} << 20, c) + "\n");
  texts[1].resize(texts[1].size() / 3);  // a shorter one: an interleaving would keep a tail
  std::vector<std::thread> savers;
  std::atomic<int> failures{0};
  for (const auto& t : texts)
    savers.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i)
        if (!save_document_bytes(target, t)) ++failures;
    });
  for (auto& s : savers) s.join();
  EXPECT_EQ(failures, 0);
  const std::string after = test::read_text(target);
  EXPECT_NE(std::find(texts.begin(), texts.end(), after), texts.end()) << after.size();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p.stp"});
}

// Built by moves: copying a value this deep would itself recurse once per level.
Json nested(size_t depth) {
  Json v = 1;
  for (size_t i = 0; i < depth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

Json with_subject_order(Json project, Json held) {
  Json list = Json::array();
  list.push_back(std::move(held));
  project["subject_order"] = std::move(list);
  return project;
}

// The document puts a held value two levels down (the project object, its list).
TEST_F(SaveFaults, HeldValuesTooDeepToReadBackAreRefusedBeforeWriting) {
  const fs::path target = home / "deep.stp";
  size_t saved_up_to = 0;
  for (size_t depth = 120; depth <= 130; ++depth) {
    auto r = save(target, with_subject_order(project_of_size(0, "deep"), nested(depth)));
    if (r) {
      saved_up_to = depth;
      EXPECT_EQ(loaded_name(target), "deep") << depth;  // what saves, loads
    } else {
      EXPECT_EQ(r.error(), "invalid args `project` for command `save_project`: recursion limit exceeded") << depth;
    }
  }
  EXPECT_EQ(saved_up_to, 125u);  // 127 levels in all

  fs::remove(target);
  Json args = Json::object();
  args["path"] = target.string();
  args["project"] = with_subject_order(project_of_size(0, "deeper"), nested(100'000));
  auto r = call_command("save_project", std::move(args));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `project` for command `save_project`: recursion limit exceeded");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(names_in(home.path()), std::vector<std::string>{".local"});  // the data folder, from the saves above
}

TEST_F(SaveFaults, AFileCutWhileItLoadsIsAnErrorNotACrash) {
  const fs::path target = home / "big.stp";
  {
    std::ofstream out(target, std::ios::binary);
    out << R"({"version": 1, "project_name": "big", "created_at": "a", "updated_at": "b", "groups": [],)"
        << "\n\"ungrouped_files\": [], \"brief_questions\": [\n";
    const std::string line = "\"" + std::string(200, 'q') + "\",\n";
    for (size_t n = 0; n < (size_t{64} << 20) / line.size(); ++n) out << line;
    out << "\"last\"]}";
  }
  const auto full = fs::file_size(target);
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    auto loading = std::async(std::launch::async, [&] { return call_command("load_project", {{"path", target.string()}}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
    ASSERT_EQ(::truncate(target.c_str(), static_cast<off_t>(full / 3)), 0);
    auto r = loading.get();
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("Failed to read project file: ") || r.error().starts_with("Failed to parse project file: "))
          << r.error();
    }
    ASSERT_EQ(::truncate(target.c_str(), static_cast<off_t>(full)), 0);  // zeros: the next round reads a cut text again
  }
}

// --- across processes: the test host killed mid-save, two test hosts saving one path ---------

fs::path testhost() { return test::build_dir() / "tobrel-testhost"; }

pid_t start_save(const fs::path& args_file) {
  std::vector<std::string> argv_text = {testhost().string(), "invoke", "save_project", "@" + args_file.string()};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

fs::path write_args(const fs::path& file, const fs::path& target, const Json& project) {
  std::ofstream(file, std::ios::binary) << Json{{"path", target.string()}, {"project", project}}.dump();
  return file;
}

TEST_F(SaveFaults, KilledInPlaceSavesAlwaysLeaveAWholeCopy) {
  REQUIRE_ROOT();
  test::TempDir dir, work;
  const fs::path target = dir / "p.stp";
  ASSERT_TRUE(save(target, project_of_size(1 << 20, "old")));
  const std::string old_text = test::read_text(target);
  const fs::path args = write_args(work / "args.json", target, project_of_size(size_t{30} << 20, "new"));
  Immutable folder(dir.path());
  ASSERT_TRUE(folder.ok());
  std::mt19937 rng(11);
  for (int round = 0; round < 6; ++round) {
    // Each round starts from the old project: a round cut in place leaves its whole copy only in
    // the data folder, which this round clears, and the next kill may come before a new copy is whole.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << old_text;
    ASSERT_EQ(loaded_name(target), "old") << round;
    const pid_t pid = start_save(args);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 900));
    ::kill(pid, SIGKILL);
    wait_for(pid);
    // The project is whole (old or new), or the copy in the data folder is.
    const std::string now = loaded_name(target);
    std::vector<std::string> copies;
    for (const auto& name : names_in(recovered_dir())) {
      if (name.starts_with(".")) continue;  // a copy still being written when the kill came
      copies.push_back(name);
      EXPECT_EQ(loaded_name(recovered_dir() / name), "new") << name;
    }
    if (now != "old" && now != "new") {
      EXPECT_FALSE(copies.empty()) << "round " << round << ": " << now;
    }
    for (const auto& name : names_in(recovered_dir())) fs::remove(recovered_dir() / name);
  }
}

TEST_F(SaveFaults, TwoProgramsSavingOnePathLeaveOneWholeDocument) {
  test::TempDir dir, work;
  const fs::path target = dir / "p.stp";
  const fs::path a = write_args(work / "a.json", target, project_of_size(size_t{12} << 20, "a"));
  const fs::path b = write_args(work / "b.json", target, project_of_size(size_t{4} << 20, "b"));
  for (int round = 0; round < 3; ++round) {
    const pid_t first = start_save(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * round));
    const pid_t second = start_save(b);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(wait_for(first), 0);
    EXPECT_EQ(wait_for(second), 0);
    const std::string name = loaded_name(target);
    EXPECT_TRUE(name == "a" || name == "b") << name;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p.stp"});
  }
}

// Over HTTP the arguments arrive as text: a repeated key, which the project reader would refuse
// on load, and a value 100,000 deep are both refused before anything is written, and the host
// lives on to answer the next request.
TEST_F(SaveFaults, TheHttpTransportRefusesRepeatedKeysAndDeepValuesBeforeWriting) {
  test::TempDir dir, ui;
  const int port = test::free_tcp_port();
  std::vector<std::string> argv_text = {testhost().string(), "--port", std::to_string(port), "--ui", ui.path().string()};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      wait_for(pid);
    }
  } reap{pid};
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60);
  ASSERT_TRUE(test::wait_until([&] { return static_cast<bool>(client.Get("/")); })) << "the test host never listened";

  const fs::path target = dir / "p.stp";
  const std::string doc = project_of_size(0, "twice").dump();
  const std::string repeated = R"({"path":)" + Json(target.string()).dump() + R"(,"project":)" +
                               doc.substr(0, doc.size() - 1) + R"(,"project_name":"again"}})";
  std::string deep = R"({"path":)" + Json(target.string()).dump() + R"(,"project":)" + doc.substr(0, doc.size() - 1) +
                     R"(,"subject_order":)" + std::string(100'000, '[') + "1" + std::string(100'000, ']') + "}}";
  const std::pair<std::string, std::string> cases[] = {
      {repeated, "invalid args `project` for command `save_project`: repeated key `project_name`"},
      {deep, "invalid args `project` for command `save_project`: recursion limit exceeded"},
  };
  for (const auto& [body, error] : cases) {
    auto res = client.Post("/ipc/save_project", body, "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(Json::parse(res->body), error);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  }
  auto ok = client.Post("/ipc/save_project", Json{{"path", target.string()}, {"project", Json::parse(doc)}}.dump(),
                        "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  EXPECT_EQ(loaded_name(target), "twice");
}

}  // namespace
}  // namespace tobrel::commands
