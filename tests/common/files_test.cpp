#include "common/file_names.hpp"
#include "common/files.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/test_support.hpp"

namespace tobrel::files {
namespace {

TEST(RegularFiles, WhatIsNotAFileIsRefusedWithoutBlocking) {
  test::TempDir dir;
  test::write_text(dir / "f", "x");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  struct Row {
    fs::path path;
    std::string error;  // empty: a regular file
  } rows[] = {
      {dir / "f", ""},
      {dir / "fifo", "not a regular file"},
      {dir / "link-to-fifo", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.path(), "Is a directory (os error 21)"},
      {dir / "none", "No such file or directory (os error 2)"},
  };
  for (const auto& row : rows) {
    auto checked = check_regular_file(row.path);
    EXPECT_EQ(checked ? "" : checked.error(), row.error) << row.path;
    auto opened = open_regular_file(row.path);  // a FIFO without a writer would block a plain open
    EXPECT_EQ(opened ? "" : opened.error(), row.error) << row.path;
    if (opened) ::close(*opened);
    auto read = read_file(row.path);
    EXPECT_EQ(static_cast<bool>(read), row.error.empty()) << row.path;
  }
}

// A tree removed from its folder goes through none of its links: a link to a folder, to a file
// and one that leads nowhere are removed as entries, and what they point at stays.
TEST(FoldersWithoutLinks, ATreeIsRemovedAndNothingItLinksTo) {
  test::TempDir dir;
  test::write_text(dir / "outside" / "kept.txt", "the editor's");
  test::write_text(dir / "tree" / "a" / "b" / "file.txt", "x");
  ASSERT_EQ(::mkfifo((dir / "tree" / "a" / "fifo").c_str(), 0600), 0);
  fs::create_directory_symlink(dir / "outside", dir / "tree" / "a" / "to-folder");
  fs::create_symlink(dir / "outside" / "kept.txt", dir / "tree" / "to-file");
  fs::create_symlink(dir / "gone", dir / "tree" / "dangling");

  const int top = open_folder_at(AT_FDCWD, dir.path().c_str());
  ASSERT_GE(top, 0);
  EXPECT_LT(open_folder_at(top, "tree/a/to-folder"), 0);  // a link is no folder to open
  EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
  std::vector<std::string> names;
  const int a = open_folder_at(top, "tree/a");
  ASSERT_GE(a, 0);
  for (const auto& e : folder_entries_at(a)) names.push_back(e.name + (S_ISLNK(e.st.st_mode) ? "@" : ""));
  ::close(a);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "fifo", "to-folder@"}));

  EXPECT_TRUE(remove_tree_at(top, "tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_EQ(test::read_text(dir / "outside" / "kept.txt"), "the editor's");
  EXPECT_TRUE(remove_tree_at(top, "tree"));  // nothing there is nothing left
  ::close(top);
}

// A tree nested far past any the program writes: removed down to the depth the walk goes, said
// not whole, and nothing runs out on the way (descriptors, stack).
TEST(FoldersWithoutLinks, ATreeNestedPastTheWalksDepthIsSaidNotWhole) {
  test::TempDir dir;
  // Made folder by folder from the one above, as no path this long may be named whole.
  int fd = open_folder_at(AT_FDCWD, dir.path().c_str());
  ASSERT_GE(fd, 0);
  const int top = ::dup(fd);
  ASSERT_EQ(::mkdirat(fd, "tree", 0700), 0);
  for (int i = 0; i <= 400; ++i) {
    const int next = open_folder_at(fd, i == 0 ? "tree" : "d");
    ASSERT_GE(next, 0) << i;
    ::close(fd);
    fd = next;
    if (i < 400) {
      ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << i;
    }
  }
  ::close(fd);
  EXPECT_FALSE(remove_tree_at(top, "tree"));
  EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "tree")));  // its deeper part stays
  ::close(top);
}

TEST(AtomicWrites, FollowTheUmaskWithoutEverClearingIt) {
  test::TempDir dir;
  const mode_t saved = ::umask(027);
  // A reader of the mode that set the umask to zero and back would let this thread see zero.
  std::atomic<bool> stop{false}, cleared{false};
  std::thread watcher([&] {
    while (!stop) {
      std::ifstream status("/proc/self/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0 && std::strtoul(line.c_str() + 6, nullptr, 8) == 0) cleared = true;
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(write_file_atomically(dir / "f", "x"));
  stop = true;
  watcher.join();
  ::umask(saved);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640);
  EXPECT_FALSE(cleared);
}

class TempFolders : public ::testing::Test {
 protected:
  test::TempDir base;
  test::ScopedEnv tmpdir{"TMPDIR", base.path().string()};

  fs::path left_over(const std::string& name, bool with_owner, std::chrono::minutes age) {
    const fs::path d = base / name;
    fs::create_directory(d);
    test::write_text(d / "work.raw", "x");
    if (with_owner) test::write_text(d / ".owner", "");
    fs::last_write_time(d, fs::file_time_type::clock::now() - age);
    return d;
  }
};

TEST_F(TempFolders, SweepRemovesOnlyFoldersWhoseOwnerIsGone) {
  const fs::path dead = left_over("tobrel-dead01", true, std::chrono::minutes(5));
  const fs::path running = left_over("tobrel-live01", true, std::chrono::minutes(5));
  const fs::path fresh = left_over("tobrel-new001", true, std::chrono::minutes(0));
  const fs::path unowned = left_over("tobrel-old001", false, std::chrono::minutes(5));
  const fs::path other = left_over("tobrelx-dead1", true, std::chrono::minutes(5));
  // Another instance holds its folder's lock for as long as it runs.
  const int held = ::open((running / ".owner").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  sweep_stale_temp_dirs();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(running / "work.raw"));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(unowned));
  EXPECT_TRUE(fs::exists(other));
  ::close(held);
}

// The test process may hold a folder of its own elsewhere; a forked child gets one under TMPDIR
// and removes it, never the folder it inherited the name of.
TEST_F(TempFolders, AProgramRemovesItsOwnFolderButNotItsParents) {
  auto inherited = process_temp_dir();
  ASSERT_TRUE(inherited) << inherited.error();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto dir = process_temp_dir();
    const bool own = dir && *dir != *inherited && dir->parent_path() == base.path() && fs::is_directory(*dir);
    remove_process_temp_dir();
    ::_exit(own && !fs::exists(*dir) ? 0 : 3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_directory(*inherited));
  for (const auto& e : fs::directory_iterator(base.path())) EXPECT_EQ(e.path(), *inherited);  // the child's is gone
}

}  // namespace
}  // namespace tobrel::files

namespace tobrel::files {
namespace {

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

TEST(FileNames, LongNamesAreCutToFitAndStayApart) {
  const std::string long_ascii(300, 'a');
  std::string accented;
  while (accented.size() < 300) accented += "é";  // two bytes each: a cut may fall inside one
  struct Case {
    std::string stem, ending;
    size_t limit;
  };
  const std::vector<Case> cases = {
      {long_ascii, ".fcpxml", k_name_max_bytes},
      {accented, "_resolve.fcpxml", k_name_max_bytes},
      {"x" + accented, ".wav", 231},
      {long_ascii, "", k_name_max_bytes},
  };
  for (const auto& c : cases) {
    const std::string name = fit_file_name(c.stem, c.ending, c.limit);
    SCOPED_TRACE(name);
    EXPECT_LE(name.size(), c.limit);
    EXPECT_GE(name.size(), c.limit - 3);  // as much of the stem as fits, less a split character
    EXPECT_TRUE(name.ends_with(c.ending));
    EXPECT_TRUE(valid_utf8(name));
    EXPECT_EQ(fit_file_name(c.stem, c.ending, c.limit), name);  // the same from one run to the next
  }
  // Two stems that differ only past the cut keep apart; a name that fits stays as it is.
  EXPECT_NE(fit_file_name(long_ascii + "1", ".wav"), fit_file_name(long_ascii + "2", ".wav"));
  EXPECT_EQ(fit_file_name("Tobrel_Doc", "_report.txt"), "Tobrel_Doc_report.txt");
  EXPECT_EQ(fit_file_name(std::string(236, 'b'), ".fcpxml"), std::string(236, 'b') + ".fcpxml");

  // The file system takes what comes out.
  test::TempDir dir;
  EXPECT_TRUE(write_file_atomically(dir / fit_file_name(accented, "_premiere.xml"), "x"));
}

}  // namespace
}  // namespace tobrel::files
