#include "paths/paths.hpp"

#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "models/catalog.hpp"

namespace tobrel::paths {
namespace {

TEST(SidecarPath, PrefersTripleThenPlainThenBareName) {
  test::TempDir dir;
  EXPECT_EQ(resolve_sidecar_in(dir.path(), "ffmpeg"), "ffmpeg");
  fs::create_directory(dir / "ffmpeg");  // a folder counts as found
  EXPECT_EQ(resolve_sidecar_in(dir.path(), "ffmpeg"), (dir / "ffmpeg").string());
  test::write_text(dir / "ffmpeg-x86_64-unknown-linux-gnu", "");
  EXPECT_EQ(resolve_sidecar_in(dir.path(), "ffmpeg"), (dir / "ffmpeg-x86_64-unknown-linux-gnu").string());
  EXPECT_EQ(resolve_sidecar_in({}, "ffprobe"), "ffprobe");
}

TEST(Folders, FollowHomeAndXdg) {
  test::ScopedEnv xdg_data("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnv xdg_cache("XDG_CACHE_HOME", std::nullopt);
  test::ScopedEnv proxy("TOBREL_PROXY_CACHE_DIR", "");
  {
    test::ScopedEnv home("HOME", "/home/ed");
    EXPECT_EQ(app_data_dir(), "/home/ed/.local/share/com.velmora.tobrel");
    EXPECT_EQ(web_data_dir(), "/home/ed/.local/share/com.velmora.tobrel/webkit");
    EXPECT_EQ(proxy_cache_dir(), "/home/ed/.cache/com.velmora.tobrel/vp-proxies");
  }
  {
    test::ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(app_data_dir(), "./.local/share/com.velmora.tobrel");
    EXPECT_TRUE(proxy_cache_dir().is_relative());
  }
  {
    test::ScopedEnv home("HOME", "/home/ed");
    test::ScopedEnv data("XDG_DATA_HOME", "/data");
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
    EXPECT_EQ(models::picture_model_entry().final_path, models::embedding_model_path());
    EXPECT_EQ(models::embedding_model_path(), "/home/ed/.local/share/com.velmora.tobrel/models/embeddinggemma-2-Q8_0.gguf");
  }
  test::ScopedEnv broll("TOBREL_BROLL_MODELS", "/fast/models");
  auto projector = models::picture_projector_entry();
  EXPECT_EQ(projector.final_path, "/fast/models/mmproj-embeddinggemma-2-Q8_0.gguf");
  EXPECT_EQ(projector.final_path, models::mmproj_model_path());
  EXPECT_EQ(projector.temp_path, "/fast/models/mmproj-embeddinggemma-2-Q8_0.gguf.tmp");
  EXPECT_EQ(projector.final_size, 554821024u);
}

// A home as earlier builds left it: models and the device identifier in "Tobrel", the web
// view's storage in "tobrel", logs and the recent list in the data folder.
TEST(EarlierDataFolders, MovedIntoTheOneDataFolderNothingLost) {
  test::TempDir home;
  test::ScopedEnv h("HOME", home.path().string());
  test::ScopedEnv xdg_data("XDG_DATA_HOME", std::nullopt);
  const fs::path share = home / ".local/share";
  test::write_text(share / "Tobrel/models/ggml-medium.bin", "speech");
  test::write_text(share / "Tobrel/device_id.txt", "old-id");
  test::write_text(share / "tobrel/localstorage/app.localstorage", "folds");
  test::write_text(share / "com.velmora.tobrel/recent_projects.json", "[]");
  // Written by both builds: the data folder's copy stays, the earlier one is set aside.
  test::write_text(share / "com.velmora.tobrel/device_id.txt", "new-id");
  test::write_text(share / "com.velmora.tobrel/models/aligner.onnx", "new");
  test::write_text(share / "Tobrel/models/aligner.onnx", "old");

  auto said = gather_earlier_data_folders();
  const fs::path data = app_data_dir();
  struct Want { fs::path path; std::string text; };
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
  EXPECT_FALSE(fs::exists(share / "Tobrel"));
  EXPECT_FALSE(fs::exists(share / "tobrel"));
  EXPECT_EQ(said.size(), 4u) << testing::PrintToString(said);
  // A second start finds nothing to move.
  EXPECT_TRUE(gather_earlier_data_folders().empty());
}

TEST(UnplacedProjects, DocumentsFolderElseDataFolderNeverBesideMedia) {
  test::TempDir home;
  test::ScopedEnv h("HOME", home.path().string());
  test::ScopedEnv xdg_data("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnv xdg_config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(unplaced_projects_dir(), app_data_dir() / "Projects");
  fs::create_directories(home / "Documents");
  EXPECT_EQ(unplaced_projects_dir(), home / "Documents/Tobrel Projects");
  // The desktop's own word wins, and "$HOME/" there means the editor keeps no documents folder.
  test::write_text(home / ".config/user-dirs.dirs", "# xdg-user-dirs\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(unplaced_projects_dir(), home / "Dokumente/Tobrel Projects");
  test::write_text(home / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(unplaced_projects_dir(), app_data_dir() / "Projects");

  const fs::path folder = unplaced_projects_dir();
  EXPECT_TRUE(is_unplaced_project(folder / "Untitled Project.stp"));
  EXPECT_FALSE(is_unplaced_project(folder));
  EXPECT_FALSE(is_unplaced_project(folder / "../Untitled Project.stp"));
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
  test::write_text(e.final_path, "1234567890");
  EXPECT_EQ(state(), models::ModelFileState::complete);
}

}  // namespace
}  // namespace tobrel::paths
