/*
 * Checks where the program looks for its files: helper programs, the data and cache folders, the
 * models folder and the folder for projects without a place of their own. The cases build small
 * folder trees in temporary directories and steer lookups through scoped environment variables, so
 * the same call gives different answers as the environment changes within one process. Two tests
 * cover the gathering of earlier data folders into the current one, first the move itself, then
 * the links and plain files it must leave alone. The helpers between them take before-and-after
 * listings and run the gathering in a child process with fewer rights. The last test covers how
 * file sizes decide the state of a model download.
 */
#include "paths/paths.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "models/catalog.hpp"

namespace tobrel::paths {
namespace {

// The entries are added from least to most preferred and none is removed, so each new expectation
// shows the new entry winning over what was there before. With no match the bare name comes back
// unchanged instead of an error.
TEST(SidecarPath, PrefersTripleThenPlainThenBareName) {
  test::TempDir dir;
  EXPECT_EQ(resolve_sidecar_in(dir.path(), "ffmpeg"), "ffmpeg");
  fs::create_directory(dir / "ffmpeg");  // a folder counts as found
  EXPECT_EQ(resolve_sidecar_in(dir.path(), "ffmpeg"), (dir / "ffmpeg").string());
  test::write_text(dir / "ffmpeg-x86_64-unknown-linux-gnu", "");
  EXPECT_EQ(resolve_sidecar_in(dir.path(), "ffmpeg"), (dir / "ffmpeg-x86_64-unknown-linux-gnu").string());
  // An empty directory also gives the bare name, not a path built from an empty folder.
  EXPECT_EQ(resolve_sidecar_in({}, "ffprobe"), "ffprobe");
}

TEST(Folders, FollowHomeAndXdg) {
  test::ScopedEnv xdg_data("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnv xdg_cache("XDG_CACHE_HOME", std::nullopt);
  // Set but empty counts the same as not set: the proxy folder expected below is still the one
  // under HOME.
  test::ScopedEnv proxy("TOBREL_PROXY_CACHE_DIR", "");
  {
    test::ScopedEnv home("HOME", "/home/ed");
    EXPECT_EQ(app_data_dir(), "/home/ed/.local/share/com.velmora.tobrel");
    EXPECT_EQ(web_data_dir(), "/home/ed/.local/share/com.velmora.tobrel/webkit");
    EXPECT_EQ(proxy_cache_dir(), "/home/ed/.cache/com.velmora.tobrel/vp-proxies");
  }
  {
    test::ScopedEnv home("HOME", std::nullopt);
    // With no HOME the base becomes ".", so the result is a relative path that depends on the
    // working directory.
    EXPECT_EQ(app_data_dir(), "./.local/share/com.velmora.tobrel");
    EXPECT_TRUE(proxy_cache_dir().is_relative());
  }
  {
    test::ScopedEnv home("HOME", "/home/ed");
    // XDG_DATA_HOME stands in for the whole "$HOME/.local/share" part, so HOME no longer shows in
    // the data folder.
    test::ScopedEnv data("XDG_DATA_HOME", "/data");
    // This override is taken as the final folder: neither the application folder nor "vp-proxies"
    // is added to it.
    test::ScopedEnv p("TOBREL_PROXY_CACHE_DIR", "/fast/proxies");
    EXPECT_EQ(app_data_dir(), "/data/com.velmora.tobrel");
    EXPECT_EQ(proxy_cache_dir(), "/fast/proxies");
  }
}

TEST(Folders, ModelsSharedBySpeechAndPictures) {
  test::ScopedEnv xdg_data("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnv home("HOME", "/home/ed");
  {
    test::ScopedEnv broll("TOBREL_BROLL_MODELS", "");
    EXPECT_EQ(default_models_dir(), "/home/ed/.local/share/com.velmora.tobrel/models");
    EXPECT_EQ(models::speech_model_entry().final_path, "/home/ed/.local/share/com.velmora.tobrel/models/ggml-medium.bin");
    // The catalog entry and the path function must name the same file, or a model could be stored
    // in one place and looked for in another.
    EXPECT_EQ(models::picture_model_entry().final_path, models::embedding_model_path());
    EXPECT_EQ(models::embedding_model_path(), "/home/ed/.local/share/com.velmora.tobrel/models/embeddinggemma-2-Q8_0.gguf");
  }
  // From here to the end of the test the override replaces the whole models folder, with no
  // "models" part added to it.
  test::ScopedEnv broll("TOBREL_BROLL_MODELS", "/fast/models");
  auto projector = models::picture_projector_entry();
  EXPECT_EQ(projector.final_path, "/fast/models/mmproj-embeddinggemma-2-Q8_0.gguf");
  EXPECT_EQ(projector.final_path, models::mmproj_model_path());
  // The temporary file sits beside the final one, with ".tmp" added after the full name rather
  // than in place of ".gguf".
  EXPECT_EQ(projector.temp_path, "/fast/models/mmproj-embeddinggemma-2-Q8_0.gguf.tmp");
  EXPECT_EQ(projector.final_size, 554821024u);
}

// A home as earlier builds left it: models and the device identifier in "Tobrel", the web
// view's storage in "tobrel", logs and the recent list in the data folder.
TEST(EarlierDataFolders, MovedIntoTheOneDataFolderNothingLost) {
  test::TempDir home;
  test::ScopedEnv h("HOME", home.path().string());
  test::ScopedEnv xdg_data("XDG_DATA_HOME", std::nullopt);
  // "Tobrel" and "tobrel" below are two separate folders, so the test needs a file system that
  // tells upper from lower case.
  const fs::path share = home / ".local/share";
  test::write_text(share / "Tobrel/models/ggml-medium.bin", "speech");
  test::write_text(share / "Tobrel/device_id.txt", "old-id");
  test::write_text(share / "tobrel/localstorage/app.localstorage", "folds");
  test::write_text(share / "com.velmora.tobrel/recent_projects.json", "[]");
  // Written by both builds: the data folder's copy stays, the earlier one is set aside.
  test::write_text(share / "com.velmora.tobrel/device_id.txt", "new-id");
  test::write_text(share / "com.velmora.tobrel/models/aligner.onnx", "new");
  test::write_text(share / "Tobrel/models/aligner.onnx", "old");
  // A link inside an earlier folder moves as the link it is; what it leads to stays.
  test::write_text(home / "CARD_A/A001.MOV", "picture");
  fs::create_directory_symlink(home / "CARD_A", share / "Tobrel/footage");

  // One call must handle both earlier folders. The lines it returns are its account of what it
  // did, and they are counted further down.
  auto said = gather_earlier_data_folders();
  const fs::path data = app_data_dir();
  struct Want { fs::path path; std::string text; };
  // The rows cover each outcome: moved across, moved under "webkit", already in place and
  // untouched, kept on a clash, and set aside on a clash. A file set aside keeps its relative
  // path, so "Tobrel/models/aligner.onnx" ends up as "earlier-builds/Tobrel/models/aligner.onnx".
  const Want wants[] = {
      {data / "models/ggml-medium.bin", "speech"},
      {data / "webkit/localstorage/app.localstorage", "folds"},
      {data / "recent_projects.json", "[]"},
      {data / "device_id.txt", "new-id"},
      {data / "models/aligner.onnx", "new"},
      {data / "earlier-builds/Tobrel/device_id.txt", "old-id"},
      {data / "earlier-builds/Tobrel/models/aligner.onnx", "old"},
  };
  for (const auto& w : wants) EXPECT_EQ(test::read_text(w.path), w.text) << w.path;
  // Compares the text stored in the link, so a copied folder in its place would fail here.
  EXPECT_EQ(fs::read_symlink(data / "footage"), home / "CARD_A");
  EXPECT_EQ(test::read_text(home / "CARD_A/A001.MOV"), "picture");
  // Once everything in them has been moved or set aside, the earlier folders themselves must be
  // gone.
  EXPECT_FALSE(fs::exists(share / "Tobrel"));
  EXPECT_FALSE(fs::exists(share / "tobrel"));
  // The two earlier folders held five things: two model files, the identifier, the footage link
  // and the web view's storage.
  EXPECT_EQ(said.size(), 5u) << testing::PrintToString(said);
  // A second start finds nothing to move.
  EXPECT_TRUE(gather_earlier_data_folders().empty());
}

// What lies under a folder (only its own entries for "/"), each with its kind and size or link
// text, links not followed.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  // Errors land here instead of being thrown, so a root that is missing or is no folder gives an
  // empty list. The cases with a link to "gone" and to "notes.txt" depend on that.
  std::error_code ec;
  auto note = [&](const fs::directory_entry& e) {
    const auto st = e.symlink_status(ec);
    std::string line = e.path().string() + " " + std::to_string(static_cast<int>(st.type()));
    if (fs::is_symlink(st)) line += " -> " + fs::read_symlink(e.path(), ec).string();
    else if (fs::is_regular_file(st)) line += " " + std::to_string(fs::file_size(e.path(), ec));
    out.push_back(line);
  };
  // Going down from "/" would walk the whole disk, so only the top level is noted there.
  if (root == "/") {
    for (const auto& e : fs::directory_iterator(root, ec)) note(e);
  } else {
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) note(e);
  }
  // Directory iteration has no promised order, and two listings can only be compared once sorted.
  std::sort(out.begin(), out.end());
  return out;
}

// The gathering as a user who may change nothing outside the test's home, when the tests run as
// root: a fault that went through a link to "/" then asks for renames the system refuses rather
// than making them.
std::vector<std::string> gather_as_unprivileged(const fs::path& home) {
  // An ordinary user already lacks the rights to rename things in "/", so no child process is
  // needed.
  if (::geteuid() != 0) return gather_earlier_data_folders();
  constexpr uid_t nobody = 65534;
  // The child must be able to change the test's home, or a refusal there would hide what the
  // gathering tried to do. lchown changes a link itself; chown would follow the link to "/" and
  // give away the root directory. The iterator leaves out the home folder, which is why it gets
  // its own call next.
  for (const auto& e : fs::recursive_directory_iterator(home)) (void)::lchown(e.path().c_str(), nobody, nobody);
  (void)::chown(home.c_str(), nobody, nobody);
  int out[2];
  if (::pipe(out) != 0) return {"pipe failed"};
  // Dropping root cannot be undone within a process, so a child does it and the test process keeps
  // its rights. The child's memory is separate, hence the pipe for the result.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // The group has to go first: after setuid the process no longer has the right to change it.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
    std::string text;
    for (const auto& line : gather_earlier_data_folders()) text += line + "\n";
    // A short or failed write turns into exit code 3, so cut-off text cannot pass for a complete
    // answer.
    const bool whole = ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(whole ? 0 : 3);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  // Reading ends only when every write end is closed, which is why the parent closed its own
  // first. It also has to come before waitpid: a child with more text than the pipe holds would
  // block in write and never exit.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> said;
  // Each line ends in a newline, so "a\nb\n" gives "a" and "b" with no empty entry at the end.
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) said.push_back(text.substr(at, end - at));
  return said;
}

// An earlier name that is a link, or no folder at all, is left where it is and said so, whatever
// it leads to: the editor's footage, their documents, another program's files in the data home,
// the data home itself (the data folder inside it), the whole disk.
TEST(EarlierDataFolders, NothingOutsideTheProgramsOwnIsMovedOrFollowed) {
  test::TempDir home;
  test::ScopedEnv h("HOME", home.path().string());
  test::ScopedEnv xdg_data("XDG_DATA_HOME", std::nullopt);
  const fs::path share = home / ".local/share";
  test::write_text(home / "CARD_A/A001.MOV", "picture");
  test::write_text(home / "CARD_A/sound/T01.WAV", "sound");
  test::write_text(home / "Documents/Letter.odt", "letter");
  test::write_text(share / "recently-used.xbel", "<xbel/>");
  test::write_text(share / "com.velmora.tobrel/recent_projects.json", "[]");
  test::write_text(home / "notes.txt", "not a folder");
  struct Case { std::string name; fs::path to; std::string why; };
  const Case cases[] = {
      {"Tobrel", home / "CARD_A", "a link (to " + (home / "CARD_A").string() + "), not a folder"},
      {"tobrel", home / "CARD_A/sound", "a link (to " + (home / "CARD_A/sound").string() + "), not a folder"},
      {"Tobrel", home / "Documents", "a link (to " + (home / "Documents").string() + "), not a folder"},
      {"tobrel", share, "a link (to " + share.string() + "), not a folder"},
      {"Tobrel", "..", "a link (to ..), not a folder"},
      {"Tobrel", home / "gone", "a link (to " + (home / "gone").string() + "), not a folder"},
      {"tobrel", home / "notes.txt", "a link (to " + (home / "notes.txt").string() + "), not a folder"},
      {"Tobrel", "/", "a link (to /), not a folder"},
  };
  for (const auto& c : cases) {
    const fs::path link = share / c.name;
    fs::create_symlink(c.to, link);
    // A relative link target counts from the folder that holds the link, so ".." here means the
    // home's ".local".
    const fs::path led_to = c.to.is_absolute() ? c.to : share / c.to;
    // Taken after the link is made, because for targets such as the data home the listing contains
    // the link itself.
    const auto there = listing(led_to.lexically_normal());
    const auto home_before = listing(home.path());
    // For "/" the home may change owner on the way. The listings record kind, size and link text
    // but no owner, so the comparison below still holds.
    const auto said = c.to == "/" ? gather_as_unprivileged(home.path()) : gather_earlier_data_folders();
    EXPECT_EQ(said, std::vector<std::string>{"left " + link.string() + " where it is: " + c.why}) << c.to;
    EXPECT_EQ(listing(led_to.lexically_normal()), there) << c.to;
    EXPECT_EQ(listing(home.path()), home_before) << c.to;
    EXPECT_EQ(fs::read_symlink(link), c.to);
    // Removes the link and not its target. The names repeat in the table, and create_symlink fails
    // on a name already in use.
    fs::remove(link);
  }
  // Now the name is a plain file and not a link, so the message has no "a link (to ...)" part. The
  // file's own text happens to be "not a folder" as well.
  fs::copy_file(home / "notes.txt", share / "Tobrel");
  EXPECT_EQ(gather_earlier_data_folders(), std::vector<std::string>{"left " + (share / "Tobrel").string() + " where it is: not a folder"});
  EXPECT_EQ(test::read_text(share / "Tobrel"), "not a folder");
}

TEST(UnplacedProjects, DocumentsFolderElseDataFolderNeverBesideMedia) {
  test::TempDir home;
  test::ScopedEnv h("HOME", home.path().string());
  test::ScopedEnv xdg_data("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnv xdg_config("XDG_CONFIG_HOME", std::nullopt);
  // No documents folder exists yet and no user-dirs.dirs names one, so the data folder is used.
  EXPECT_EQ(unplaced_projects_dir(), app_data_dir() / "Projects");
  fs::create_directories(home / "Documents");
  EXPECT_EQ(unplaced_projects_dir(), home / "Documents/Tobrel Projects");
  // The desktop's own word wins, and "$HOME/" there means the editor keeps no documents folder.
  test::write_text(home / ".config/user-dirs.dirs", "# xdg-user-dirs\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  // "Dokumente" was never created, yet it wins over the "Documents" folder that does exist: the
  // configured entry is not tested for existence.
  EXPECT_EQ(unplaced_projects_dir(), home / "Dokumente/Tobrel Projects");
  test::write_text(home / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(unplaced_projects_dir(), app_data_dir() / "Projects");

  // At this point the folder is "Projects" in the data folder, and the checks below are made
  // against that one.
  const fs::path folder = unplaced_projects_dir();
  EXPECT_TRUE(is_unplaced_project(folder / "Untitled Project.stp"));
  EXPECT_FALSE(is_unplaced_project(folder));
  // The path is judged after "." and ".." are worked out: this one lands beside the folder, the
  // next one back inside it. None of these project files exists on disk.
  EXPECT_FALSE(is_unplaced_project(folder / "../Untitled Project.stp"));
  EXPECT_TRUE(is_unplaced_project(folder / "./Untitled Project.stp"));
  EXPECT_FALSE(is_unplaced_project(folder / "linked/Untitled Project.stp"));  // only directly inside
  EXPECT_FALSE(is_unplaced_project(home / "CARD_A/tobrel.stp"));
  EXPECT_FALSE(is_unplaced_project("Untitled Project.stp"));
}

TEST(FindOnPath, FirstExecutableFileInOrder) {
  test::TempDir dir;
  fs::create_directories(dir / "a" / "tool");  // a folder is not a program
  test::write_text(dir / "b" / "tool", "");     // nor a file that cannot be run
  test::write_text(dir / "c" / "tool", "#!/bin/sh\n");
  fs::permissions(dir / "c" / "tool", fs::perms::owner_all);
  test::write_text(dir / "d" / "tool", "#!/bin/sh\n");
  fs::permissions(dir / "d" / "tool", fs::perms::owner_all);
  // Four candidates in order: a folder, a file without the execute bit, then two programs that
  // would both do. Only the order of PATH puts "c" before "d".
  test::ScopedEnv path("PATH", (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string() + ":" +
                                   (dir / "d").string());
  EXPECT_EQ(find_on_path("tool"), dir / "c" / "tool");
  EXPECT_FALSE(find_on_path("missing"));
  EXPECT_FALSE(find_on_path("c/tool"));
}

TEST(ModelFileState, Table) {
  test::TempDir dir;
  models::ModelCatalogEntry e;
  e.final_path = dir / "m.bin";
  e.temp_path = dir / "m.bin.tmp";
  e.final_size = e.download_size = 10;
  // Looks at the disk again on each call, so every write below shows up in the next check.
  auto state = [&] { return models::model_file_state(e).state; };
  EXPECT_EQ(state(), models::ModelFileState::missing);
  test::write_text(e.temp_path, "12345");
  EXPECT_EQ(state(), models::ModelFileState::partial);
  EXPECT_EQ(models::model_file_state(e).temp_length, 5u);
  test::write_text(e.temp_path, "1234567890");
  EXPECT_EQ(state(), models::ModelFileState::missing);  // as long as the download: not partial
  test::write_text(e.final_path, "123456789");
  test::write_text(e.temp_path, "");
  EXPECT_EQ(state(), models::ModelFileState::missing);  // one byte short, no usable partial
  // An exact match of the final size is enough for complete: the empty temporary file beside it
  // does not matter.
  test::write_text(e.final_path, "1234567890");
  EXPECT_EQ(state(), models::ModelFileState::complete);
}

}  // namespace
}  // namespace tobrel::paths
