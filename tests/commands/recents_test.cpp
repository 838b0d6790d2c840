/*
 * Drives the recent-projects list through its real file and reads that file back, so both the
 * answers and the exact bytes on disk are pinned. The fixture gives each test its own home
 * directory, where the list starts out absent. Raw text written to the list's path probes the
 * reader, while adding, saving and clearing probe the writer. The label checks at the end work on
 * paths alone and need no file.
 */
#include "commands/recents.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.hpp"

namespace tobrel::commands {
namespace {

class Recents : public ::testing::Test {
 protected:
  // Must stay the first member: env_home reads its path while being built, and reverse destruction
  // ends both environment guards before the directory goes.
  test::TempDir home;
  test::ScopedEnv env_home{"HOME", home.path().string()};
  test::ScopedEnv env_data{"XDG_DATA_HOME", std::nullopt};
  void write_list(const std::string& text) { test::write_text(recent_projects_path(), text); }
};

TEST_F(Recents, FileFormatAndAdding) {
  EXPECT_TRUE(load_recent_projects().empty());
  EXPECT_TRUE(add_recent_project("/p/a.stp"));
  EXPECT_EQ(test::read_text(recent_projects_path()), "[\n  \"/p/a.stp\"\n]");
  EXPECT_FALSE(add_recent_project("/p/a.stp"));  // already first: nothing written
  EXPECT_FALSE(add_recent_project("  \t"));
  EXPECT_TRUE(add_recent_project("/p/b \"q\".stp"));
  EXPECT_EQ(test::read_text(recent_projects_path()), "[\n  \"/p/b \\\"q\\\".stp\",\n  \"/p/a.stp\"\n]");
  EXPECT_TRUE(clear_recent_projects());
  EXPECT_EQ(test::read_text(recent_projects_path()), "[]");
  EXPECT_FALSE(clear_recent_projects());
}

TEST_F(Recents, TolerantReading) {
  struct Case { std::string text; std::vector<std::string> list; };
  // Text that is not one valid JSON array gives an empty list. Inside an array, bad entries are
  // dropped one by one: 7 and the empty string go, and the padded /p/a.stp is trimmed before it is
  // compared with its duplicate. Trimming also covers U+00A0 and U+3000.
  const Case cases[] = {
      {"{\"a\": 1}", {}},
      {"not json", {}},
      {"[\"/a\"] x", {}},
      {std::string("[\"\xff\"]"), {}},
      {"[\"  /p/a.stp  \", 7, \"\", \"/p/a.stp\", \"/p/b.stp\"]", {"/p/a.stp", "/p/b.stp"}},
      {"[\"\u00a0/p/c.stp\u3000\"]", {"/p/c.stp"}},
  };
  for (const auto& c : cases) {
    write_list(c.text);
    EXPECT_EQ(load_recent_projects(), c.list) << c.text;
  }
  // Entries /p/0 to /p/11 are cut to the first ten on reading. Adding /p/new pushes out /p/9,
  // which leaves /p/8 last; adding /p/2 again moves it to the front, so /p/new drops to index 1.
  std::string twelve = "[";
  for (int i = 0; i < 12; ++i) twelve += (i ? "," : "") + std::string("\"/p/") + std::to_string(i) + "\"";
  write_list(twelve + "]");
  EXPECT_EQ(load_recent_projects().size(), 10u);
  EXPECT_TRUE(add_recent_project("/p/new"));
  auto list = load_recent_projects();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front(), "/p/new");
  EXPECT_EQ(list.back(), "/p/8");
  EXPECT_TRUE(add_recent_project("/p/2"));
  EXPECT_EQ(load_recent_projects()[1], "/p/new");
}

// The list is replaced whole, never rewritten in place: a reader that opened it before a write
// still reads the whole old list, the name then holds the whole new one, and nothing else is left.
TEST_F(Recents, ReplacedWholeNeverCutInPlace) {
  save_recent_projects({"/p/a.stp"});
  const std::string old_text = test::read_text(recent_projects_path());
  std::ifstream before(recent_projects_path(), std::ios::binary);
  save_recent_projects({"/p/b.stp", "/p/a.stp"});
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), old_text);
  EXPECT_EQ(load_recent_projects(), (std::vector<std::string>{"/p/b.stp", "/p/a.stp"}));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(recent_projects_path().parent_path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"recent_projects.json"});
}

TEST_F(Recents, Labels) {
  test::ScopedEnv h("HOME", "/Users/editor");
  const std::string p = "/Users/editor/Films/Doc/cut.stp";
  EXPECT_EQ(recent_item_label(p, 1), "cut.stp");
  EXPECT_EQ(recent_item_label(p, 2), "cut.stp \u2014 Doc");
  EXPECT_EQ(recent_item_label(p, 3), "cut.stp \u2014 ~/Films/Doc");
  // The parent here is the root, which has no name to show, so level 2 gives the bare file name.
  EXPECT_EQ(recent_item_label("/cut.stp", 2), "cut.stp");
  {
    test::ScopedEnv unset("HOME", std::nullopt);
    EXPECT_EQ(recent_item_label(p, 3), "cut.stp \u2014 /Users/editor/Films/Doc");
  }
  {
    test::ScopedEnv ed("HOME", "/Users/ed");
    EXPECT_EQ(recent_item_label("/Users/editor/Films/x.stp", 3), "x.stp \u2014 ~itor/Films");
  }
  // Each label takes the lowest level that tells it apart: the two cut.stp files need their
  // folder, x.stp does not. Below, both folders are called Doc, so the whole parent path is shown.
  EXPECT_EQ(recent_menu_labels({"/a/One/cut.stp", "/b/Two/cut.stp", "/c/x.stp"}),
            (std::vector<std::string>{"cut.stp \u2014 One", "cut.stp \u2014 Two", "x.stp"}));
  EXPECT_EQ(recent_menu_labels({"/Users/editor/a/Doc/cut.stp", "/b/Doc/cut.stp"}),
            (std::vector<std::string>{"cut.stp \u2014 ~/a/Doc", "cut.stp \u2014 /b/Doc"}));
}

}  // namespace
}  // namespace tobrel::commands
