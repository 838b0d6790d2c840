/*
 * Tests the road for old Word files in two halves. walk_converted_html gets HTML snippets and must
 * return paragraphs with the right style and cell place; convert_word97 runs an external
 * converter, mostly a fixture program whose behaviour is picked through an environment variable,
 * and must turn each failure into one sentence. The last test joins both halves with the installed
 * wvWare and a real document.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "common/test_support.hpp"
#include "common/text.hpp"
#include "script_docs/docx/docx.hpp"

namespace tobrel::script_docs {
namespace {

namespace fs = std::filesystem;

DocumentParagraph para(std::string text, std::optional<std::string> style = std::nullopt) {
  DocumentParagraph p;
  p.text = std::move(text);
  p.style = std::move(style);
  return p;
}

// Arguments run table, row, column, all from zero, so an expected cell reads like its place.
DocumentParagraph cell(std::string text, uint64_t table, uint64_t row, uint64_t column, uint64_t span = 1) {
  DocumentParagraph p = para(std::move(text));
  p.in_table = true;
  p.table = table;
  p.row = row;
  p.column = column;
  p.span = span;
  return p;
}

TEST(Word97Html, WalkTable) {
  using P = std::vector<DocumentParagraph>;
  // Tables are numbered as they open: the nested one is 1, text after it belongs to 0 again, and
  // the next outer table is 2. A cell's column adds up the spans before it, so "b" after a colspan
  // of 2 is in column 2. A colspan that is no number counts as 1, and one padded with spaces is
  // still read.
  struct Case {
    const char* what;
    std::string html;
    P expected;
  } cases[] = {
      {"entities", "<p>Salt &amp; pepper&nbsp;&mdash; now</p>", {para("Salt & pepper\u00A0\u2014 now")}},
      {"unknown entity stays", "<p>&bogus; &hellip;&#233;</p>", {para("&bogus; \u2026\u00e9")}},
      {"skipped head, style, script",
       "<html><head><title>T</title><style>p{}</style></head><body><script><p>no</p></script><STYLE><h1>no</h1></STYLE>"
       "<p>yes</p></body></html>",
       {para("yes")}},
      {"colspan",
       "<table><tr><td colspan=\"2\">a</td><td>b</td></tr><tr><td colspan=\"abc\">c</td><td colspan=' 3 '>d</td></tr></table>",
       {cell("a", 0, 0, 0, 2), cell("b", 0, 0, 2), cell("c", 0, 1, 0), cell("d", 0, 1, 1, 3)}},
      {"h3", "<H3>Scene</H3><p>x<br>y</p>", {para("Scene", "Heading3"), para("x y")}},
      {"cell text without p", "<table><tr><td>free text</td><th><p>in p</p></th></tr></table>after",
       {cell("free text", 0, 0, 0), cell("in p", 0, 0, 1), para("after")}},
      {"wvWare's heading divs", "<p><div name=\"Heading 1\"> <p>Title</p></div><div name=\"Text Body\"><p>body</p></div>",
       {para(" "), para("Title", "Heading 1"), para("body")}},
      {"blank text opens nothing", "<div>\n  \n</div><p/><h2/>", {para(""), para("", "Heading2")}},
      {"nested tables",
       "<table><tr><td>a<table><tr><td>b</td></tr></table>c</td></tr></table><table><tr><td>d</td></tr></table>",
       {cell("a", 0, 0, 0), cell("b", 1, 0, 0), cell("c", 0, 0, 0), cell("d", 2, 0, 0)}},
  };
  // Compares whole paragraphs, so an unexpected style or table place fails as well as a wrong
  // text.
  for (const auto& c : cases) EXPECT_EQ(walk_converted_html(c.html), c.expected) << c.what;
}

class Word97Converters : public ::testing::Test {
 protected:
  // The mode travels in this process's environment and is read when the program runs, not when the
  // converter is made. Call this right at the conversion; a second call changes the mode for
  // converters made earlier.
  Word97Converter fake(const std::string& mode, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    setenv("TOBREL_FAKE_WV", mode.c_str(), 1);
    return {test::fixture_program("fake_wvware").string(), limit};
  }
  // The environment outlives a single test, so the mode is removed before the next one runs.
  void TearDown() override { unsetenv("TOBREL_FAKE_WV"); }
  test::TempDir dir;
};

TEST_F(Word97Converters, Failures) {
  const std::string doc = (dir / "Scene.doc").string();
  test::write_text(doc, "x");
  // The converter's own words appear in parentheses only when it printed some; "silent" gives the
  // same sentence without them. "empty" yields no text, and so gets the message for a document
  // without script text.
  struct Case {
    const char* mode;
    std::string expected;
  } cases[] = {
      {"empty", "Scene.doc holds no script text Tobrel could read."},
      {"stderr",
       "Scene.doc is a Word 97 document the system converter could not read (Error: bad file). Save it as .docx in Word and add that."},
      {"silent", "Scene.doc is a Word 97 document the system converter could not read. Save it as .docx in Word and add that."},
  };
  for (const auto& c : cases) {
    auto got = convert_word97(doc, "Scene.doc", fake(c.mode));
    ASSERT_FALSE(got) << c.mode;
    EXPECT_EQ(got.error(), c.expected) << c.mode;
  }
  // The program path does not exist, so this failure must be told apart from a converter that ran
  // and failed.
  auto missing = convert_word97(doc, "Scene.doc", {(dir / "no-such-wvWare").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Scene.doc is a Word 97 document, and the converter Tobrel reads one with (wvWare) is not on this computer. Save it "
            "as .docx in Word and add that.");
}

TEST_F(Word97Converters, TimeLimitKillsWithoutWaitingForThePipes) {
  const std::string doc = (dir / "Slow.doc").string();
  test::write_text(doc, "x");
  const auto started = std::chrono::steady_clock::now();
  // Stopping the converter after one second is not enough: waiting for the pipes to close would
  // last until the grandchild exits. The 20-second bound below lies between the two, with room for
  // a slow machine.
  auto got = convert_word97(doc, "Slow.doc", fake("hang", std::chrono::seconds(1)));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Slow.doc took longer than 1 seconds to convert, so Tobrel stopped. Save it as .docx in Word and add that.");
  EXPECT_LT(took, std::chrono::seconds(20));  // the grandchild still holds the pipes for 30 s
}

// A name that begins with "-" reaches the converter as an absolute path, and the converter's
// pictures land in a private folder that is gone afterwards.
TEST_F(Word97Converters, AbsolutePathAndPrivateWorkingFolder) {
  const fs::path doc = dir / "-x.doc";
  test::write_text(doc, "x");
  const fs::path old = fs::current_path();
  // The relative name only resolves from this folder. The current folder belongs to the whole
  // process, so it is put back before any assertion can leave the test early.
  fs::current_path(dir.path());
  auto got = convert_word97("-x.doc", "-x.doc", fake("args"));
  fs::current_path(old);
  ASSERT_TRUE(got) << got.error();
  // The program reports one paragraph for each argument it got and a last one for its working
  // folder.
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].text, "arg --charset=utf-8");
  EXPECT_EQ((*got)[2].text, "arg " + doc.string());
  // Drops the four-character label before the path. The --dir argument must name this same folder,
  // so pictures and working files end up together.
  const std::string cwd = (*got)[3].text.substr(4);
  EXPECT_EQ((*got)[1].text, "arg --dir=" + cwd);
  // The working folder may not lie beside the document, where leftovers would show up among the
  // user's files.
  EXPECT_NE(fs::path(cwd).parent_path(), dir.path());
  EXPECT_FALSE(fs::exists(cwd));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // only the document
}

// A Word 97 file LibreOffice wrote once (from two_column.html beside it), through the real wvWare.
TEST(Word97Document, ReadsThroughWvWare) {
  if (!fs::exists("/usr/bin/wvWare")) GTEST_SKIP() << "wvWare is not installed (scripts/deps.sh)";
  const fs::path doc = test::source_dir() / "tests/fixtures/script_docs/two_column.doc";
  const std::string content = test::read_text(doc);
  // Makes sure the fixture is still the binary document before the converter is judged by it.
  ASSERT_TRUE(content.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"));
  auto paragraphs = convert_word97(doc.string(), "two_column.doc", {});
  ASSERT_TRUE(paragraphs) << paragraphs.error();
  std::vector<std::string> texts;
  std::vector<std::string> cells;
  for (const auto& p : *paragraphs) {
    // Spacing and empty paragraphs depend on the converter, so they are levelled out and only
    // words and places are compared.
    std::string t = text::collapse_whitespace(p.text);
    if (t.empty()) continue;
    // Cells and body text go into separate lists, so their order relative to each other is not
    // checked.
    if (p.in_table) cells.push_back(fmt::format("{}:{}:{} {}", p.table, p.row, p.column, t));
    else texts.push_back(t);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Interview", "The café opens at nine.", "We walk along the river."}));
  EXPECT_EQ(cells, (std::vector<std::string>{"0:0:0 VIDEO", "0:0:1 AUDIO", "0:1:0 Wide of the harbour", "0:1:1 The boats come in at dawn.",
                                             "0:2:0 Close on hands", "0:2:1 Nets are mended by hand."}));

  // The same file again through the public entry point, which takes the path for the converter and
  // the content already read.
  auto read = read_script_document(doc.string(), "two_column.doc", "two_column", "doc", content);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->scripts.size(), 1u);
  EXPECT_EQ(read->scripts[0].title, "Interview");  // Word's "Heading 1" survives the conversion
  // Two audio rows give two lines. The header row, the VIDEO cells and the two sentences outside
  // the table are not lines.
  EXPECT_EQ(read->scripts[0].lines.size(), 2u);
  EXPECT_EQ(read->scripts[0].lines[1].text, "Nets are mended by hand.");
  EXPECT_EQ(read->readout,
            "Script read: 1 script, 2 lines · English. Two-column script: read the AUDIO column (2 lines); the VIDEO column and "
            "the slug are not lines.");
}

}  // namespace
}  // namespace tobrel::script_docs
