// Folder scans, the file manager's refusals and the data-URI rule.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/metadata/media_files.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/files.hpp"
#include "common/ipc_call.hpp"
#include "common/test_support.hpp"

namespace tobrel::media {
namespace {

using test::call_command;
using Json = nlohmann::json;

// Makes the parent folders first, so a test can list names such as "sub/.cache/c.wav" in whatever
// order it likes.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  test::write_text(p, "x");
}

// The scan as another user than root sees it, so a folder without read permission is one.
FolderScan scan_unprivileged(const std::string& root, const std::function<int(const std::string&)>& identify) {
  // Permission bits already bind a process that is not root, so the scan runs in place. Root
  // passes over them and needs the child process below: giving up root here would take it from the
  // tests that run later as well.
  if (::geteuid() != 0) {
    auto r = scan_folder(root, identify);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : FolderScan{};
  }
  // The child has its own copy of the memory, so its result can come back only as bytes. It
  // travels through this pipe as JSON.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  // The child must leave through _exit. Returning would let it carry on with the remaining tests
  // as a second test process.
  if (pid == 0) {
    ::close(fds[0]);
    // The group changes first, because a process that has given up root with setuid may no longer
    // change its group. Exit code 2 tells this failure from a failed scan, which exits with 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto r = scan_folder(root, identify);
    std::string text;
    // A failed scan leaves the text empty and exits with 1, so the parent reports a failure and
    // returns an empty scan.
    if (r) {
      Json j{{"media", r->media}, {"skipped", r->skipped}, {"hidden", r->hidden}};
      text = j.dump();
    }
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(r ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  // Reads to the end before waiting: a child whose output fills the pipe blocks in write until
  // someone reads, and waiting first would hang both. The end is seen only because the parent has
  // closed its own write end above.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  // Json::parse throws on empty input, so a child that wrote nothing must be handled first. The
  // expectation above has already failed by then.
  if (text.empty()) return {};
  auto j = Json::parse(text);
  return {j["media"].get<std::vector<std::string>>(), j["skipped"].get<std::vector<std::string>>(), j["hidden"].get<uint32_t>()};
}

TEST(FolderScan, ListsMediaInByteOrderAndSaysWhatItLeftOut) {
  test::TempDir tmp;
  // The child that gave up root has to get through the temp folder to reach card, so other users
  // need rights on it.
  fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::replace);
  const fs::path root = tmp / "card";
  // The R folder tests how numbered parts fold into one clip. X_001 to X_003 give X_001 alone, and
  // in R/deep the first part wins although X_002 is created before it. X.R3D and X_1a.R3D do not
  // end in a plain number and stand for themselves.
  for (const char* name : {"A.MOV", ".hidden.mov", "sub/b.wav", "sub/.cache/c.wav", "notes.txt", "Z/x.Mp4", "a.flac",
                           "R/X_001.R3D", "R/X_002.R3D", "R/X_003.R3D", "R/deep/X_002.R3D", "R/deep/X_001.R3D", "R/X.R3D",
                           "R/X_1a.R3D", "locked/hidden_from_us.wav"})
    touch(root / name);
  // The target is relative to sub, so the link leads to card, the folder being scanned. Its path
  // is new to the scan although the folder is not.
  fs::create_directory_symlink("..", root / "sub" / "loop");           // a cycle back up
  fs::create_symlink(root / "A.MOV", root / "sub" / "link.mov");       // a link to a file
  // The expectations name this link in neither media nor skipped: a link to nothing is passed over
  // without a message.
  fs::create_symlink(root / "gone.wav", root / "dangling.wav");        // a link to nothing
  // Locked only after its file exists and the other entries are made.
  fs::permissions(root / "locked", fs::perms::none, fs::perm_options::replace);

  // The answer 1 accepts every .R3D file it is asked about, so the result depends on names and
  // folders alone.
  auto scan = scan_unprivileged(root.string(), [](const std::string&) { return 1; });
  // Without the rights back, a user other than root could not delete the file inside when the temp
  // folder is cleared away.
  fs::permissions(root / "locked", fs::perms::owner_all, fs::perm_options::replace);
  const std::string r = root.string();
  // Byte order puts capitals before small letters, so Z/x.Mp4 comes before a.flac, and R/X_1a.R3D
  // before R/deep. X.R3D precedes X_001.R3D because '.' (0x2E) is less than '_' (0x5F). The
  // extension matches in either case, and a link to a file is listed under the link's own path.
  EXPECT_EQ(scan.media, (std::vector<std::string>{r + "/A.MOV", r + "/R/X.R3D", r + "/R/X_001.R3D", r + "/R/X_1a.R3D",
                                                  r + "/R/deep/X_001.R3D", r + "/Z/x.Mp4", r + "/a.flac", r + "/sub/b.wav",
                                                  r + "/sub/link.mov"}));
  // One for .hidden.mov and one for the .cache branch. The file notes.txt is neither hidden nor
  // skipped; it is left out silently.
  EXPECT_EQ(scan.hidden, 2u);
  ASSERT_EQ(scan.skipped.size(), 2u);
  // Sorting fixes which message stands at which index: "/locked" comes before "/sub".
  std::sort(scan.skipped.begin(), scan.skipped.end());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the message is the system's wording.
  EXPECT_EQ(scan.skipped[0].rfind(r + "/locked: ", 0), 0u) << scan.skipped[0];
  EXPECT_NE(scan.skipped[0].find("Permission denied"), std::string::npos) << scan.skipped[0];
  EXPECT_EQ(scan.skipped[1].rfind(r + "/sub/loop: already scanned", 0), 0u) << scan.skipped[1];
}

TEST(FolderScan, R3dFilesFollowTheSdkAnswer) {
  test::TempDir tmp;
  for (const char* name : {"X_001.R3D", "keep.r3d", "junk.r3d", "b.wav"}) touch(tmp / name);
  // The answer 7 moves a file to skipped with a reason, while 1 and 4 both keep it as media.
  auto identify = [](const std::string& p) { return p.ends_with("keep.r3d") ? 4 : p.ends_with("junk.r3d") ? 7 : 1; };
  auto scan = scan_folder(tmp.path().string(), identify);
  ASSERT_TRUE(scan) << scan.error();
  const std::string r = tmp.path().string();
  EXPECT_EQ(scan->media, (std::vector<std::string>{r + "/X_001.R3D", r + "/b.wav", r + "/keep.r3d"}));
  EXPECT_EQ(scan->skipped, (std::vector<std::string>{r + "/junk.r3d: not an R3D clip"}));

  // Through the command, a computer without the RED SDK identifies no .r3d file.
  auto listed = call_command("scan_folder_for_media", {{"path", r}});
  ASSERT_TRUE(listed) << listed.error();
  // The braces make a JSON array with one string, not a bare string. The three .r3d files are
  // missing from it without an error.
  EXPECT_EQ(*listed, (Json{r + "/b.wav"}));
}

TEST(FolderScan, Failures) {
  test::TempDir tmp;
  touch(tmp / "file.wav");
  // A plain file and a path that does not exist get the same message, so a caller cannot tell them
  // apart by the text.
  auto not_dir = call_command("scan_folder_for_media", {{"path", (tmp / "file.wav").string()}});
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error(), "Not a directory: " + (tmp / "file.wav").string());
  auto missing = call_command("scan_folder_for_media", {{"path", (tmp / "none").string()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Not a directory: " + (tmp / "none").string());
  // The trailing slash must not show up in the results as a double slash before file.wav.
  auto empty = call_command("scan_folder_for_media", {{"path", tmp.path().string() + "/"}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, (Json{tmp.path().string() + "/file.wav"}));
}

TEST(FileManager, RefusesWhatItMustNotOpen) {
  test::TempDir tmp;
  // The content is a plain "x", so only the execute permission can get this file refused.
  touch(tmp / "run.sh");
  fs::permissions(tmp / "run.sh", fs::perms::owner_all);
  test::write_text(tmp / "app.desktop", "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
  // Has neither an extension nor the execute permission, so its shell script type can come only
  // from the "#!" content.
  test::write_text(tmp / "script", "#!/bin/sh\necho hi\n");
  // The name ends in a space, which makes the extension ".desktop ". An exact comparison with
  // ".desktop" would let it through.
  test::write_text(tmp / "spaced.desktop ", "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
  // Installer packages: the desktop would hand them to an installer, whatever they hold.
  for (const char* name : {"setup.msi", "tool.deb", "app.flatpakref"}) test::write_text(tmp / name, "x");
  const std::string t = tmp.path().string();
  // Holds a path and the whole error text expected for it, so a case refused for another reason
  // fails too.
  struct Case {
    std::string path, open_error;
  } cases[] = {
      {"relative/clip.mov", "Failed to open relative/clip.mov: not an absolute path"},
      {t + "/none.mov", "Failed to open " + t + "/none.mov: No such file or directory (os error 2)"},
      {t + "/run.sh", "Failed to open " + t + "/run.sh: executable files are not opened"},
      {t + "/app.desktop", "Failed to open " + t + "/app.desktop: desktop entries are not opened"},
      {t + "/script", "Failed to open " + t + "/script: files of the type application/x-shellscript are not opened"},
      {t + "/spaced.desktop ", "Failed to open " + t + "/spaced.desktop : desktop entries are not opened"},
      {t + "/setup.msi", "Failed to open " + t + "/setup.msi: files of the type application/x-msi are not opened"},
      {t + "/tool.deb", "Failed to open " + t + "/tool.deb: files of the type application/vnd.debian.binary-package are not opened"},
      {t + "/app.flatpakref", "Failed to open " + t + "/app.flatpakref: files of the type application/vnd.flatpak.ref are not opened"},
  };
  for (const auto& c : cases) {
    auto r = call_command("open_in_finder", {{"path", c.path}});
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.open_error);
  }
  // Unlike the opening command's message, this one does not repeat the path.
  auto reveal = call_command("reveal_in_finder", {{"path", "clip.mov"}});
  ASSERT_FALSE(reveal);
  EXPECT_EQ(reveal.error(), "Failed to reveal in the file manager: not an absolute path");
}

TEST(DataUri, ReadsOnlyWhatTheProgramMadeOrTheProjectHolds) {
  test::TempDir cache, media;
  // Set before anything below looks up the cache, so that the thumbs folder made here counts as
  // the program's own.
  test::ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
  auto scratch = scratch_folder("tobrel_previews");
  ASSERT_TRUE(scratch) << scratch.error();
  test::write_text(*scratch / "empty.wav", "");
  fs::create_directories(cache / "com.velmora.tobrel" / "thumbs");
  test::write_text(cache / "com.velmora.tobrel" / "thumbs" / "t.jpg", "JPEG");
  test::write_text(media / "clip.wav", "RIFF");
  test::write_text(media / "secret.txt", "key");
  fs::create_symlink(media / "clip.wav", cache / "com.velmora.tobrel" / "thumbs" / "out.jpg");

  auto empty = call_command("read_file_as_data_uri", {{"path", (*scratch / "empty.wav").string()}, {"mimeType", "audio/wav"}});
  ASSERT_TRUE(empty) << empty.error();
  // An empty file is no error: the answer is the header with nothing after the comma.
  EXPECT_EQ(*empty, "data:audio/wav;base64,");
  auto thumb = call_command("read_file_as_data_uri",
                            {{"path", (cache / "com.velmora.tobrel/thumbs/t.jpg").string()}, {"mimeType", "image/jpeg"}});
  ASSERT_TRUE(thumb) << thumb.error();
  // Three of the four bytes of "JPEG" become "SlBF"; the remaining "G" becomes "Rw" and two
  // padding signs.
  EXPECT_EQ(*thumb, "data:image/jpeg;base64,SlBFRw==");

  auto refused = [](const fs::path& p) { return "Failed to open file: " + p.string() + " is not a file Tobrel made or a media file of the open project"; };
  // A link inside the cache is judged by where it leads.
  auto link = call_command("read_file_as_data_uri",
                           {{"path", (cache / "com.velmora.tobrel/thumbs/out.jpg").string()}, {"mimeType", "image/jpeg"}});
  ASSERT_FALSE(link);
  // The message names the path that was asked for, not the file the link leads to.
  EXPECT_EQ(link.error(), refused(cache / "com.velmora.tobrel/thumbs/out.jpg"));
  // As text this path begins in the program's cache folder, but the two ".." climb out above the
  // cache and down to the media folder. A prefix comparison on the raw text would accept it.
  auto dotdot = (cache / "com.velmora.tobrel/../../" / media.path().filename() / "clip.wav").string();
  EXPECT_FALSE(call_command("read_file_as_data_uri", {{"path", dotdot}, {"mimeType", "audio/wav"}}));

  // The project lists only interview.mov, which is never created, yet clip.wav beside it becomes
  // readable. Being in that folder is not enough: secret.txt is no media file and stays refused.
  set_project_media_files({(media / "interview.mov").string()});
  auto clip = call_command("read_file_as_data_uri", {{"path", (media / "clip.wav").string()}, {"mimeType", "audio/wav"}});
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(*clip, "data:audio/wav;base64,UklGRg==");
  auto secret = call_command("read_file_as_data_uri", {{"path", (media / "secret.txt").string()}, {"mimeType", "audio/wav"}});
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error(), refused(media / "secret.txt"));
  // The project's list outlives the call that set it. Emptying it withdraws the access to clip.wav
  // and keeps the list from reaching later tests.
  set_project_media_files({});
  EXPECT_FALSE(call_command("read_file_as_data_uri", {{"path", (media / "clip.wav").string()}, {"mimeType", "audio/wav"}}));

  // The same file was answered as audio/wav above, so the refusal comes from the type alone.
  auto mime = call_command("read_file_as_data_uri", {{"path", (*scratch / "empty.wav").string()}, {"mimeType", "text/html"}});
  ASSERT_FALSE(mime);
  EXPECT_EQ(mime.error(), "Failed to read file: text/html is not a type Tobrel hands to the page");
  auto missing = call_command("read_file_as_data_uri", {{"path", (*scratch / "empty.wav").string()}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing required key mimeType"), std::string::npos);

  // Big files are refused before they are read.
  {
    int fd = ::open((*scratch / "big.wav").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file sets its size without writing content, so one byte over the limit costs
    // almost no time or disk space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(k_data_uri_max_bytes + 1)), 0);
    ::close(fd);
  }
  auto big = read_file_as_data_uri((*scratch / "big.wav").string(), "audio/wav");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "Failed to read file: the file is larger than 64 MiB");
  fs::remove(*scratch / "big.wav");
}

TEST(OutputNames, KeyTheFullPathAndStayOneName) {
  // The same file name on two cards must give two output names, or one clip's output would replace
  // the other's.
  EXPECT_NE(output_base("/cards/A/C0001.MP4", "video"), output_base("/cards/B/C0001.MP4", "video"));
  EXPECT_EQ(output_base("/cards/A/C0001.MP4", "video").rfind("C0001_", 0), 0u);
  // Six characters for "C0001_" and sixteen for the part that depends on the path.
  EXPECT_EQ(output_base("/cards/A/C0001.MP4", "video").size(), 6u + 16u);
  // A path without a file name falls back to the given word, while ".mov" is a whole name and not
  // an extension. The 300 letters exceed the 255 bytes Linux file systems commonly allow for a
  // name.
  EXPECT_EQ(source_stem("/", "frame"), "frame");
  EXPECT_EQ(source_stem("/a/.mov", "frame"), ".mov");
  EXPECT_LE(source_stem("/a/" + std::string(300, 'x') + ".mov", "frame").size(), 150u);
  // Whole path components are compared: "/a/bc" begins with the text "/a/b" but lies outside it. A
  // folder counts as inside itself, and "/a/b/../c" is judged as "/a/c".
  EXPECT_TRUE(path_inside("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_inside("/a/b", "/a/b/"));
  EXPECT_FALSE(path_inside("/a/bc", "/a/b"));
  EXPECT_FALSE(path_inside("/a/b/../c", "/a/b"));
}

// A rename that fails answers the rename's own cause, and no partial file stays behind.
TEST(OutputNames, FailedPublicationKeepsTheRenameCause) {
  test::TempDir dir;
  const fs::path target = dir / "taken";
  touch(target / "inside");  // a folder that is not empty cannot be renamed over
  const fs::path partial = partial_sibling(target);
  test::write_text(partial, "x");
  auto r = publish_partial(partial, target);
  ASSERT_FALSE(r);
  // Renaming a plain file onto a folder fails with EISDIR. Removing the partial file comes after
  // that and must not replace the cause.
  EXPECT_EQ(r.error(), files::os_error_text(EISDIR));
  EXPECT_FALSE(fs::exists(partial));
}

}  // namespace
}  // namespace tobrel::media
