/*
 * Builds small trees in temporary folders and checks how they are recognised as leftovers,
 * verified against their manifest, copied, moved into place and started again. The tests share
 * make_tree, which leaves a tree and manifest that agree, dead_pid for an id with no process
 * behind it, and FakeTrash, which reaches the code under test through Ops. Order matters: damage
 * is done after make_tree, since a manifest describes the files as they stood when it was written.
 * The InstallMove fixture gives each of its tests a fresh source, and single members of Ops are
 * swapped to make one chosen step fail. Results are judged by what is on disk, what the trash
 * recorded and the exact message text.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <memory>

#include "common/test_support.hpp"
#include "install/install.hpp"
#include "process/process.hpp"

namespace tobrel::install {
namespace {

// A small installed tree with its manifest: an executable, a resource and a link.
void make_tree(const fs::path& bundle, const std::string& marker = "v1") {
  // The marker goes into the executable and the notes, so a test can tell which copy ended up at a
  // path: "notes v1" or "notes old".
  test::write_text(bundle / "bin" / "tobrel", "#!/bin/sh\necho " + marker + "\n");
  fs::permissions(bundle / "bin" / "tobrel", fs::perms(0755));
  test::write_text(bundle / "resources" / "notes.txt", "notes " + marker);
  // The link target is relative, so it still resolves inside the tree after the tree is renamed or
  // copied.
  fs::create_symlink("notes.txt", bundle / "resources" / "latest.txt");
  // The manifest comes last because it covers the files above. A failed ASSERT here marks the test
  // as failed but returns from this helper only; the calling test goes on.
  ASSERT_TRUE(write_manifest(bundle));
}

// Forks a child that exits at once and reaps it. Without the waitpid the child would stay a zombie
// and its id would still count as taken. The id is dead only until the system hands it out again.
pid_t dead_pid() {
  pid_t pid = ::fork();
  // _exit skips the exit handlers and stdio buffers inherited from the test runner, which the
  // child must not run or flush a second time.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Trash stand-in: removes the item and remembers it, so no test fills the user's real Trash.
struct FakeTrash {
  // Paths in the order they were trashed, so tests can check both how many items went and which
  // ones.
  std::vector<fs::path> trashed;
  Result<void> operator()(const fs::path& p) {
    fs::remove_all(p);
    trashed.push_back(p);
    return {};
  }
};

// The lambda holds a reference, so the FakeTrash must outlive the Ops and any copy of it; copies
// all record into the same list.
Ops ops_with(FakeTrash& trash) {
  Ops ops;
  ops.trash = [&trash](const fs::path& p) { return trash(p); };
  return ops;
}

// A staging name is a leading dot, the fixed prefix, decimal digits and ".app", with nothing
// before or after. Anything else must give no id, because the sweep acts on folders by this
// answer.
TEST(InstallSweep, StagingNamesCarryAProcessId) {
  struct Row {
    const char* name;
    std::optional<uint32_t> pid;
  };
  // 4294967295 is the largest uint32_t and is accepted; 4294967296 is one more and must give no id
  // instead of wrapping round to 0.
  for (auto [name, pid] : {Row{".Tobrel-incoming-123.app", 123u}, Row{".Tobrel-incoming-0.app", 0u},
                           Row{".Tobrel-incoming-4294967295.app", 4294967295u},
                           Row{".Tobrel-incoming-4294967296.app", {}}, Row{".Tobrel-incoming-99999999999999999999.app", {}},
                           Row{".Tobrel-incoming-12a3.app", {}}, Row{".Tobrel-incoming-.app", {}},
                           Row{".Tobrel-incoming--1.app", {}}, Row{"Tobrel-incoming-12.app", {}},
                           Row{".Tobrel-incoming-12.apps", {}}, Row{".Tobrel-incoming-12", {}}, Row{"Tobrel", {}}})
    EXPECT_EQ(incoming_pid(name), pid) << name;
}

TEST(InstallSweep, ProcessLiveness) {
  struct Row {
    int64_t pid;
    bool alive;
  };
  // Zero and negative ids stand for groups of processes in kill(), so they must be refused as ids.
  // The last two values do not fit a 32-bit pid_t: cut down to 32 bits, 4294967295 would turn into
  // -1. Process 1 normally belongs to another user, so being alive must not depend on the right to
  // signal it.
  for (auto [pid, alive] : {Row{::getpid(), true}, Row{1, true}, Row{0, false}, Row{-1, false},
                            Row{dead_pid(), false}, Row{4294967295LL, false}, Row{2147483648LL, false}})
    EXPECT_EQ(process_is_alive(pid), alive) << pid;
}

TEST(InstallSweep, FinishesOrClearsLeftovers) {
  test::TempDir root;
  Layout layout{root / "Applications"};
  const pid_t dead = dead_pid();
  // The parent is a process that is running during the test and whose id differs from our own.
  const pid_t live = ::getppid();
  auto staging = [&](int64_t pid) { return layout.applications_dir / (".Tobrel-incoming-" + std::to_string(pid) + ".app"); };
  make_tree(staging(dead));
  make_tree(staging(live));
  make_tree(layout.applications_dir / ".Tobrel-incoming-12x.app");  // not a staging name
  FakeTrash trash;
  auto ops = ops_with(trash);

  // The target does not exist yet, so the dead process's intact copy is renamed into place, while
  // the one of the running parent stays. The 12x folder yields no id and so no line, which leaves
  // two lines.
  auto lines = sweep_incoming_copies(layout, ::getpid(), ops);
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_TRUE(fs::exists(layout.target() / "bin" / "tobrel"));
  EXPECT_FALSE(fs::exists(staging(dead)));
  EXPECT_TRUE(fs::exists(staging(live)));
  EXPECT_TRUE(fs::exists(layout.applications_dir / ".Tobrel-incoming-12x.app"));
  // Searched for, not indexed, since the order in which a folder lists its entries is not fixed.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "sweep: put " + staging(dead).string() + " into place as " + layout.target().string()),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "sweep: " + staging(live).string() + " belongs to a running process — left"),
            lines.end());

  // With the target in place, a leftover (even one with our own id) goes to the Trash.
  make_tree(staging(::getpid()));
  // Our own process is alive, yet its copy is not spared as the parent's is: the id passed as the
  // second argument is the caller's, and a folder found under it counts as a leftover.
  lines = sweep_incoming_copies(layout, ::getpid(), ops);
  EXPECT_FALSE(fs::exists(staging(::getpid())));
  // One entry after two sweeps also shows that the first sweep trashed nothing.
  ASSERT_EQ(trash.trashed.size(), 1u);
  EXPECT_EQ(trash.trashed[0], staging(::getpid()));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "sweep: moved " + staging(::getpid()).string() + " to the Trash"),
            lines.end());
}

TEST(InstallSweep, TamperedLeftoverGoesToTheTrash) {
  test::TempDir root;
  Layout layout{root / "Applications"};
  auto entry = layout.staging(dead_pid());
  make_tree(entry);
  // Written after make_tree, so the manifest still holds the digest of the old contents and
  // verification has to fail on this file.
  test::write_text(entry / "bin" / "tobrel", "#!/bin/sh\necho evil\n");
  FakeTrash trash;
  auto lines = sweep_incoming_copies(layout, ::getpid(), ops_with(trash));
  // Here the order is fixed, as there is one leftover: first why it was refused, then where it
  // went.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "sweep: " + entry.string() + " failed verification: bin/tobrel does not match the manifest");
  EXPECT_EQ(lines[1], "sweep: moved " + entry.string() + " to the Trash");
  EXPECT_FALSE(fs::exists(layout.target()));
  EXPECT_FALSE(sweep_incoming_copies(Layout{root / "none"}, ::getpid()).size());  // no folder: nothing to do
}

// Each row damages a fresh tree in one way and names the exact error. An empty error means the
// tree must verify.
TEST(InstallManifest, EveryFileMustMatch) {
  test::TempDir root;
  const auto tree = root / "Tobrel";
  struct Row {
    const char* name;
    // Runs after the tree and its manifest are written, never while the table is built.
    std::function<void()> damage;
    std::string error;
  };
  const Row rows[] = {
      {"intact", [] {}, ""},
      {"changed file", [&] { test::write_text(tree / "resources/notes.txt", "changed"); },
       "resources/notes.txt does not match the manifest"},
      {"added file", [&] { test::write_text(tree / "bin/extra", "x"); }, "bin/extra is not in the manifest"},
      {"removed file", [&] { fs::remove(tree / "resources/notes.txt"); }, "resources/notes.txt is missing"},
      {"relinked", [&] {
         // A link is checked by where it points, so a new target counts as a change although the
         // entry is still a link.
         fs::remove(tree / "resources/latest.txt");
         fs::create_symlink("/etc/passwd", tree / "resources/latest.txt");
       }, "resources/latest.txt does not match the manifest"},
      {"file for link", [&] {
         // The text equals what the link used to lead to, so the kind of entry is the sole
         // difference. A check that followed links would miss it.
         fs::remove(tree / "resources/latest.txt");
         test::write_text(tree / "resources/latest.txt", "notes v1");
       }, "resources/latest.txt does not match the manifest"},
      {"damaged manifest", [&] { test::write_text(tree / std::string(manifest_name), "abc  bin/tobrel\n"); },
       "the manifest of " + tree.string() + " is damaged (line 1)"},
  };
  for (const auto& row : rows) {
    // Rebuilt for each row, otherwise the damage of earlier rows would add up and the wrong error
    // could come first.
    fs::remove_all(tree);
    make_tree(tree);
    row.damage();
    auto verified = verify_manifest(tree);
    // Success is turned into an empty string so that one comparison serves both outcomes.
    EXPECT_EQ(verified ? std::string() : verified.error(), row.error) << row.name;
  }
  // The last row left a damaged manifest in the tree, yet building a new one works, as the text is
  // made from the files.
  auto text = build_manifest(tree);
  ASSERT_TRUE(text);
  // A SHA-256 digest is 64 hex characters, so the path part starts at 64: two spaces, ten
  // characters of path and the newline make 13.
  EXPECT_EQ(text->substr(64, 13), "  bin/tobrel\n");  // sha256sum's own layout, sorted by path
  fs::remove_all(tree / std::string(manifest_name));
  // rfind with position 0 tests for a prefix; the rest of the message is the system's own reason
  // and is not compared.
  EXPECT_EQ(verify_manifest(tree).error().rfind(tree.string() + " has no readable manifest: ", 0), 0u);
}

TEST(InstallCopy, KeepsModesAndLinksAndCleansUpAFailure) {
  test::TempDir root;
  make_tree(root / "a");
  // An unusual mode, so a copy that simply created its folders anew would be caught. The manifest
  // was written before this change and still verifies below, so folder modes are not part of it.
  fs::permissions(root / "a" / "resources", fs::perms(0750));
  ASSERT_TRUE(copy_tree(root / "a", root / "b"));
  EXPECT_EQ(fs::status(root / "b" / "bin" / "tobrel").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(root / "b" / "resources").permissions(), fs::perms(0750));
  EXPECT_TRUE(fs::is_symlink(root / "b" / "resources" / "latest.txt"));
  EXPECT_TRUE(verify_manifest(root / "b"));

  auto failed = copy_tree(root / "missing", root / "c");
  ASSERT_FALSE(failed);
  // The prefix shows that the message is the one cp printed.
  EXPECT_EQ(failed.error().rfind("cp: ", 0), 0u);
  // A failed copy must leave no partial destination behind, or a later attempt would find the path
  // taken.
  EXPECT_FALSE(fs::exists(root / "c"));
}

// Members are built in the order they are declared, and later ones use earlier ones: the paths
// need root, and ops holds a reference to trash. The Applications folder is not created in the
// set-up, so the move has to do that itself when a test has not.
struct InstallMove : testing::Test {
  test::TempDir root;
  Layout layout{root / "home" / "Applications"};
  fs::path source = root / "home" / "Downloads" / "Tobrel";
  FakeTrash trash;
  Ops ops = ops_with(trash);
  void SetUp() override { make_tree(source); }
  // With move true the source is to disappear from its old place; with false it is copied and
  // stays.
  MovePlan plan(bool move) { return MovePlan{source, std::nullopt, std::string(downloads_text), move}; }
  // Uses the same id that the tests pass to move_into_applications, so both arrive at the same
  // staging path.
  fs::path staging() const { return layout.staging(::getpid()); }
};

TEST_F(InstallMove, RenamesFromDownloadsAndReplacesAnOldCopy) {
  // The marker "old" makes the two copies differ, so the notes read back below prove which one is
  // at the target.
  make_tree(layout.target(), "old");
  ASSERT_TRUE(move_into_applications(plan(true), layout, ::getpid(), ops));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(test::read_text(layout.target() / "resources" / "notes.txt"), "notes v1");
  ASSERT_EQ(trash.trashed.size(), 1u);  // the old copy
  EXPECT_EQ(trash.trashed[0], layout.target());
}

TEST_F(InstallMove, CopiesFromAnImageAndLeavesTheSource) {
  ASSERT_TRUE(move_into_applications(plan(false), layout, ::getpid(), ops));
  EXPECT_TRUE(fs::exists(source));
  EXPECT_TRUE(verify_manifest(layout.target()));
  // There was no old copy to replace, and a plain copy must not trash its source.
  EXPECT_TRUE(trash.trashed.empty());
}

TEST_F(InstallMove, CrossDeviceRenameCopiesThenTrashesTheSource) {
  auto rename = ops.rename;
  // EXDEV is the error rename gives across file systems. It is returned for the first step alone;
  // the later rename from staging to the target goes through the saved function. Calling
  // ops.rename inside the lambda would call the lambda itself without end.
  ops.rename = [&](const fs::path& from, const fs::path& to) { return from == source ? EXDEV : rename(from, to); };
  ASSERT_TRUE(move_into_applications(plan(true), layout, ::getpid(), ops));
  EXPECT_TRUE(verify_manifest(layout.target()));
  ASSERT_EQ(trash.trashed.size(), 1u);
  // The source goes to the Trash once its copy is in place, so the user ends up with one copy, as
  // after a real rename.
  EXPECT_EQ(trash.trashed[0], source);
  EXPECT_FALSE(fs::exists(source));
}

TEST_F(InstallMove, RealCrossDeviceMove) {
  struct stat shm, tmp;
  // The test needs two different devices and a writable /dev/shm; where both folders lie on one
  // file system, a rename would simply succeed and prove nothing.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(root.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system to move across";
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array, not a
  // pointer to a literal.
  char dir[] = "/dev/shm/tobrel-install-XXXXXX";
  ASSERT_TRUE(::mkdtemp(dir));
  // A scope guard: the deleter removes the folder on disk on each way out of the test, a failed
  // ASSERT included. The array itself is on the stack and is not freed.
  std::unique_ptr<char, void (*)(char*)> remove_dir(dir, [](char* d) { fs::remove_all(d); });
  source = fs::path(dir) / "Tobrel";
  make_tree(source);
  EXPECT_TRUE(move_into_applications(plan(true), layout, ::getpid(), ops));
  EXPECT_TRUE(verify_manifest(layout.target()));
  EXPECT_EQ(trash.trashed, std::vector<fs::path>{source});
}

// Makes one step fail per row and checks that the source is back where it was and staging is gone.
// The exception is the row where moving back fails as well: there the tree must still be at the
// staging path that the message names.
TEST_F(InstallMove, FailuresRollBack) {
  struct Row {
    const char* name;
    bool move;
    std::function<void(Ops&)> arrange;
    std::function<std::string()> message;
    bool source_kept;
  };
  const auto tamper = [&](Ops& o) {
    // Alters the tree just before the real check, so verification fails on the staged tree whether
    // it came by rename or by copy.
    o.verify = [](const fs::path& p) {
      test::write_text(p / "bin" / "tobrel", "tampered");
      return verify_manifest(p);
    };
  };
  const auto fail_into_place = [&](int back_error) {
    // back_error is captured by value because the returned function is called long after
    // fail_into_place has returned.
    return [&, back_error](Ops& o) {
      o.rename = [&, back_error](const fs::path& from, const fs::path& to) {
        // Refuses just the step from staging to the target. Any other rename out of staging is the
        // way back: with back_error 0 it is really done, otherwise it reports that error and moves
        // nothing.
        if (from == staging() && to == layout.target()) return EACCES;
        if (from == staging()) return back_error ? back_error : (::rename(from.c_str(), to.c_str()) ? errno : 0);
        return ::rename(from.c_str(), to.c_str()) ? errno : 0;
      };
    };
  };
  const std::string into_place = [&] {
    return "rename " + staging().string() + " → " + layout.target().string() + ": Permission denied (os error 13)";
  }();
  const Row rows[] = {
      {"verification after rename", true, tamper,
       [] { return std::string("signature check failed: bin/tobrel does not match the manifest"); }, true},
      {"verification after copy", false, tamper,
       [] { return std::string("signature check failed: bin/tobrel does not match the manifest"); }, true},
      {"rename into place", true, fail_into_place(0), [&] { return into_place; }, true},
      {"rename into place after copy", false, fail_into_place(0), [&] { return into_place; }, true},
      {"rename into place, and back", true, fail_into_place(EBUSY),
       [&] {
         return into_place + "; and moving it back failed: Device or resource busy (os error 16) (it is at " +
                staging().string() + ")";
       },
       false},
      {"old copy stuck", true,
       [&](Ops& o) {
         // An old copy must be at the target, or the trash step that is meant to fail would not be
         // reached.
         make_tree(layout.target(), "old");
         o.trash = [](const fs::path&) -> Result<void> { return fail("no trash here"); };
       },
       [&] { return "could not move the old " + layout.target().string() + " to the Trash: no trash here"; }, true},
  };
  for (const auto& row : rows) {
    // Clears what the row before left, such as the tree stranded in staging, which would otherwise
    // make the next attempt refuse to start.
    fs::remove_all(root / "home");
    make_tree(source);
    // Arranged on a copy, so a swapped function does not leak into the next row.
    Ops o = ops;
    row.arrange(o);
    auto moved = move_into_applications(plan(row.move), layout, ::getpid(), o);
    ASSERT_FALSE(moved) << row.name;
    EXPECT_EQ(moved.error(), row.message()) << row.name;
    EXPECT_EQ(fs::exists(source), row.source_kept) << row.name;
    if (row.source_kept) {
      EXPECT_FALSE(fs::exists(staging())) << row.name;
      // The notes are compared, not the executable, because the tamper rows have rewritten that
      // one and it comes back altered.
      if (row.move) {
        EXPECT_EQ(test::read_text(source / "resources" / "notes.txt"), "notes v1") << row.name;
      }
    } else {
      EXPECT_TRUE(fs::exists(staging())) << row.name;
    }
  }
}

TEST_F(InstallMove, RefusesBeforeTouchingAnything) {
  // An empty folder is enough to block the move. rename() would replace an empty folder without
  // complaint, so the path has to be checked beforehand.
  fs::create_directories(staging());
  auto moved = move_into_applications(plan(true), layout, ::getpid(), ops);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), staging().string() + " is already there (an earlier attempt); it was left alone");
  EXPECT_TRUE(fs::exists(source / "bin" / "tobrel"));
  EXPECT_TRUE(fs::is_empty(staging()));

  EXPECT_EQ(move_into_applications(plan(true), std::nullopt, ::getpid(), ops).error(),
            "~/Applications is not writable by this user");

  // The lambda is called on the spot to pass a changed copy of ops. The first step fails here,
  // which is why the message starts with "move" and not with "rename" as for the step into place.
  auto other = move_into_applications(plan(true), Layout{root / "home" / "nowhere"}, ::getpid(), [&] {
    Ops o = ops;
    o.rename = [](const fs::path&, const fs::path&) { return ENOENT; };
    return o;
  }());
  EXPECT_EQ(other.error(), "move " + source.string() + " → " + (root / "home/nowhere").string() + "/.Tobrel-incoming-" +
                               std::to_string(::getpid()) + ".app: No such file or directory (os error 2)");
  // Root is not held back by permission bits, so the folder would count as writable and the case
  // would prove nothing.
  if (::geteuid() != 0) {
    fs::create_directories(root / "locked");
    fs::permissions(root / "locked", fs::perms(0555));
    EXPECT_EQ(move_into_applications(plan(true), Layout{root / "locked"}, ::getpid(), ops).error(),
              (root / "locked").string() + " is not writable by this user");
  }
}

TEST(InstallRelaunch, ScriptStartsTheNewCopyOnceTheOldProcessIsGone) {
  test::TempDir root;
  const auto marker = root / "started";
  test::write_text(root / "Tobrel" / "bin" / "tobrel", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(root / "Tobrel" / "bin" / "tobrel", fs::perms(0755));
  // The new copy starts in the background, as the shell starts it: with nothing of ours held open,
  // so the runner does not end it with the script's group, and the test waits for its mark.
  auto out = process::run({.program = "/bin/sh",
                           .args = {"-c", std::string("exec </dev/null >/dev/null 2>&1\n") + relaunch_script, "sh",
                                    std::to_string(dead_pid()), (root / "Tobrel").string(), ""},
                           .time_limit = std::chrono::minutes(2)});
  EXPECT_TRUE(out.ok()) << out.describe();
  EXPECT_TRUE(test::wait_until([&] { return fs::exists(marker); }));
}

}  // namespace
}  // namespace tobrel::install
