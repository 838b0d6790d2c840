/*
 * Checks the commands the page calls for file panels, log lines and legal pages. Panel answers
 * come either from the TOBREL_PANEL_ANSWER variable, as a JSON list of paths, or from a platform
 * object installed for the test that records the folder each panel is asked to open in. The legal
 * page test puts its own xdg-open first on PATH and reads what it was called with. Overrides are
 * scoped to a block or a test, so one case does not answer for the next.
 */
#include <gtest/gtest.h>

#include <future>

#include "commands/app_commands.hpp"
#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "lib/ipc.hpp"
#include "lib/platform.hpp"

namespace tobrel::commands {
namespace {

using test::call_command;

TEST(Dialogs, AnswersAndCancels) {
  {
    // With no answer set a panel counts as cancelled: commands that answer with a list give an
    // empty one, those that answer with a single path give null.
    test::ScopedEnv cancel("TOBREL_PANEL_ANSWER", std::nullopt);
    EXPECT_EQ(*call_command("pick_media_files", {}), ipc::Json::array());
    EXPECT_TRUE(call_command("pick_stp_file", {})->is_null());
    EXPECT_TRUE(call_command("pick_script_docs_folder", {})->is_null());
    EXPECT_EQ(*call_command("pick_script_document", {}), ipc::Json::array());
  }
  {
    test::ScopedEnv two("TOBREL_PANEL_ANSWER", R"(["/m/a.mov", "/m/b.docx"])");
    EXPECT_EQ(*call_command("pick_media_files", {}), (ipc::Json{"/m/a.mov", "/m/b.docx"}));
  }
  struct Case { std::string chosen; ipc::Json answer; };
  // Only a lower-case .fcpxml ending is cut off; .FCPXML and .xml stay as chosen, and a bare
  // .fcpxml leaves an empty string.
  const Case exports[] = {
      {"/d/Interview_Stringouts.fcpxml", "/d/Interview_Stringouts"},
      {"/d/Interview_Stringouts.FCPXML", "/d/Interview_Stringouts.FCPXML"},
      {".fcpxml", ""},
      {"/d/x.xml", "/d/x.xml"},
  };
  for (const auto& c : exports) {
    test::ScopedEnv one("TOBREL_PANEL_ANSWER", ipc::Json::array({c.chosen}).dump());
    EXPECT_EQ(*call_command("pick_export_location", {{"suggestedName", "Interview_Stringouts"}}), c.answer) << c.chosen;
  }
  {
    // Read from a file at each panel: a test answers its panels one by one.
    test::TempDir dir;
    // A leading @ names a file with the answer. It does not exist for the first call, which counts
    // as a cancel; once written, the next call sees it.
    test::ScopedEnv from_file("TOBREL_PANEL_ANSWER", "@" + (dir / "answer.json").string());
    EXPECT_TRUE(call_command("pick_save_location", {{"suggestedName", "Film"}})->is_null());
    test::write_text(dir / "answer.json", R"(["/d/Cut.stp"])");
    EXPECT_EQ(*call_command("pick_save_location", {{"suggestedName", "Film"}}), "/d/Cut.stp");
  }
  test::ScopedEnv one("TOBREL_PANEL_ANSWER", R"(["/d/Film"])");
  EXPECT_EQ(*call_command("pick_save_location", {{"suggestedName", "Film"}}), "/d/Film");
  auto missing = call_command("pick_save_location", ipc::Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `suggestedName` for command `pick_save_location`: command pick_save_location missing required key suggestedName");
}

// Every panel opens beside what the page names (a file's folder, or the folder itself), else in
// the home folder, never in the working folder.
TEST(Dialogs, OpenBesideTheProjectElseHome) {
  // Cancels each panel by answering nullopt and keeps the start folder, which is all this test
  // needs.
  struct Recorder final : platform::Platform {
    std::vector<std::optional<std::string>> folders;
    std::optional<std::vector<std::string>> show_panel(const platform::PanelRequest& r) override {
      folders.push_back(r.start_folder);
      return std::nullopt;
    }
    void rebuild_menu() override {}
    void open_notices_window() override {}
    void eval_in_main_page(const std::string&) override {}
  } recorder;
  test::TempDir dir;
  test::write_text(dir / "shoot/Film.stp", "{}");
  test::ScopedEnv home("HOME", (dir / "home").string());
  std::filesystem::create_directories(dir / "home");
  platform::install(&recorder);
  // Takes the recorder out again even when an ASSERT returns early; declared after recorder, so it
  // runs while recorder still exists.
  struct Restore { ~Restore() { platform::install(nullptr); } } restore;
  const std::string shoot = (dir / "shoot").string(), home_dir = (dir / "home").string();
  struct Case { ipc::Json near; std::string folder; };
  // The folder must exist, not the file: shoot/sub is not there either, but sub/.. is folded away
  // in the text, while moved has no folder and falls back to home. A relative path, an empty
  // string, null and a number fall back too.
  const Case cases[] = {
      {(dir / "shoot/Film.stp").string(), shoot},
      {(dir / "shoot/Gone.stp").string(), shoot},  // a project not yet written: its folder
      {shoot, shoot},
      {(dir / "shoot/sub/../Film.stp").string(), shoot},
      {(dir / "moved/Film.stp").string(), home_dir},
      {"relative/Film.stp", home_dir},
      {"", home_dir},
      {nullptr, home_dir},
      {5, home_dir},
  };
  const char* commands[] = {"pick_stp_file", "pick_save_location", "pick_media_files", "pick_script_document",
                            "pick_script_docs_folder", "pick_export_location"};
  for (const auto& c : cases)
    for (const char* command : commands) {
      recorder.folders.clear();
      ipc::Json args = {{"suggestedName", "Film"}, {"nearPath", c.near}};
      EXPECT_TRUE(call_command(command, args)) << command;
      ASSERT_EQ(recorder.folders.size(), 1u) << command;
      EXPECT_EQ(recorder.folders[0], c.folder) << command << " near " << c.near.dump();
    }
  recorder.folders.clear();
  EXPECT_TRUE(call_command("pick_media_files", ipc::Json::object()));
  EXPECT_EQ(recorder.folders, (std::vector<std::optional<std::string>>{home_dir}));
  {
    // With no HOME the start folder is left unset and the command still answers.
    test::ScopedEnv no_home("HOME", std::nullopt);
    recorder.folders.clear();
    EXPECT_TRUE(call_command("pick_media_files", ipc::Json::object()));
    EXPECT_EQ(recorder.folders, (std::vector<std::optional<std::string>>{std::nullopt}));
  }
}

TEST(FrontendLog, CleansLines) {
  struct Case { std::string in, out; };
  std::string e_acute_3000;
  for (int i = 0; i < 3000; ++i) e_acute_3000 += "\u00e9";
  std::string e_acute_2000;
  for (int i = 0; i < 2000; ++i) e_acute_2000 += "\u00e9";
  // The limit counts characters, not bytes: 3000 é are 6000 bytes, and 2000 of them, 4000 bytes,
  // remain. DEL and U+0085 turn into spaces like tab and newline.
  const Case cases[] = {
      {"", ""},
      {"  [error] a\tb\nc  ", "[error] a b c"},
      {std::string(5000, 'x'), std::string(2000, 'x')},
      {e_acute_3000, e_acute_2000},
      {"a\x7f" "b\u0085c", "a b c"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_frontend_line(c.in), c.out);
}

TEST(LegalPages, OpensKnownPagesThroughTheSystemOpener) {
  test::TempDir bin;
  auto log = bin / "opened.txt";
  test::write_text(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> " + log.string() + "\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  test::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  EXPECT_TRUE(call_command("open_legal_page", {{"page", "terms"}})->is_null());
  auto unknown = call_command("open_legal_page", {{"page", "Terms"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "legal: unknown page \"Terms\"");
  // The opener runs detached: its line can come late under load, and the file exists (empty)
  // before the line is written.
  auto opened = [&] { return std::filesystem::exists(log) && test::read_text(log).find("/terms.html") != std::string::npos; };
  // Waits up to about 500 × 20 ms = 10 s and stops as soon as the line is there.
  for (int i = 0; i < 500 && !opened(); ++i) usleep(20000);
  EXPECT_TRUE(opened());
  // PATH now names a folder that does not exist, so no opener can be found and the start itself
  // fails.
  test::ScopedEnv nothing("PATH", bin.path().string() + "/none");
  auto failed = call_command("open_legal_page", {{"page", "privacy"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("legal: failed to open the system browser: ", 0), 0u);
}

}  // namespace
}  // namespace tobrel::commands
