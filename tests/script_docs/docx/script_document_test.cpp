/*
 * Checks the path from a file's bytes to a finished script import. Documents built in memory go
 * through read_script_document, and whole answers are compared with stored JSON, while hand-made
 * paragraphs go straight to assemble_docx_scripts to pin its rules for headings, tables and
 * language. Further tests cover the text helpers, the refusal sentences, control characters and
 * randomly damaged input. The builders for the larger documents are shared between the golden,
 * readout and damage tests, so changing one of them moves several expectations at once.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <random>
#include <tuple>

#include "common/test_support.hpp"
#include "json/record.hpp"
#include "script_docs/docx/docx.hpp"
#include "script_docs/docx/docx_builder.hpp"
#include "script_docs/docx/docx_json.hpp"

namespace tobrel::script_docs {
namespace {

using test::make_docx;
using test::para;

// The range encloses the whole text, and the reference mark follows in a run of its own. The id
// ties the paragraph to the entry with the same id in the comments part.
std::string commented(const std::string& text, const std::string& id, const std::string& style = "") {
  std::string p = "<w:p>";
  if (!style.empty()) p += "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
  return p + "<w:commentRangeStart w:id=\"" + id + "\"/><w:r><w:t>" + text + "</w:t></w:r><w:commentRangeEnd w:id=\"" + id +
         "\"/><w:r><w:commentReference w:id=\"" + id + "\"/></w:r></w:p>";
}

// Rows of raw cell XML (each cell's paragraphs as written).
std::string raw_table(const std::vector<std::vector<std::string>>& rows) {
  std::string t = "<w:tbl>";
  for (const auto& row : rows) {
    t += "<w:tr>";
    for (const auto& cell : row) t += "<w:tc>" + cell + "</w:tc>";
    t += "</w:tr>";
  }
  return t + "</w:tbl>";
}

// Packs many heading situations into one document: text before any heading, three spellings of a
// level 2 style, a title used twice, a bracketed cue, empty paragraphs, and comments on a heading,
// on a line and ahead of everything.
std::string headings_docx() {
  const std::string body = para("") + para("Before any heading.") + para("Act One", "Heading1") + commented("Arrival", "0", "Heading2") +
                           para("We land at noon \u2014 late.") + para("[MUSIC UP]") + para("") + para("Now\u2014then we go.") +
                           para("Interview", "Heading 2") + commented("Tell me about the harbour.", "1") +
                           para("Departure", "heading_2") + para("Interview", "Heading2") + para("And the storm?") +
                           para("Act Two", "Heading1") + para("The end.");
  const std::string comments = test::comments_xml({{"0", "Editor|On the heading."}, {"1", "Producer|Trim   this."}, {"2", "|Lost."}});
  // Comment 2 sits on the empty first paragraph, before every script.
  std::string xml = body;
  // Works only while para("") yields exactly these two tags at the start of the body; any other
  // form would make the replacement cut into the wrong text. The range has a start but no end or
  // reference.
  xml.replace(0, std::string("<w:p></w:p>").size(), "<w:p><w:commentRangeStart w:id=\"2\"/></w:p>");
  return make_docx(xml, "", comments);
}

// One English, one Spanish and one mixed section under a Spanish document default, so that the
// text of a section and the default can disagree.
std::string language_docx() {
  return make_docx(para("English", "Heading1") + para("The boat and the net are in the harbour.") + para("Espa\u00f1ol", "Heading1") +
                       para("El barco y la red est\u00e1n en el puerto.") + para("Mixta", "Heading1") + para("La casa is the home."),
                   "es-MX");
}

// Three scenes of an audio/video script: 14, 14 and 13 audio lines, a slug outside each table,
// a comment on a VIDEO cell and one on an audio line.
std::string two_column_spanish_docx() {
  std::string body;
  int line = 0;
  // 14 + 14 + 13 gives the 41 lines that the readout test expects.
  const int counts[] = {14, 14, 13};
  for (int scene = 0; scene < 3; ++scene) {
    body += para(fmt::format("Escena {}", scene + 1), "Heading1");
    body += para("INT. PUERTO - D\u00cdA");
    // The audio header is written in mixed case with a space and a colon, and still has to be
    // recognised as the AUDIO column.
    std::vector<std::vector<std::string>> rows = {{para("VIDEO"), para("Audio :")}};
    for (int i = 0; i < counts[scene]; ++i) {
      // Runs on across the scenes, so each text is unique in the document even though every scene
      // has its own table.
      ++line;
      std::string video = para(fmt::format("Plano {}", line));
      std::string audio = para(fmt::format("L\u00ednea {} de la escena en el puerto.", line));
      if (scene == 1 && i == 2) video = commented(fmt::format("Plano {}", line), "10");
      if (scene == 2 && i == 4) audio = commented(fmt::format("L\u00ednea {} de la escena en el puerto.", line), "11");
      rows.push_back({video, audio});
    }
    body += raw_table(rows);
  }
  return make_docx(body, "es-MX", test::comments_xml({{"10", "Editor|Check the shot."}, {"11", "Producer|Keep this read."}}));
}

// Besides ordinary headings and lists it holds near misses: a hash with no space after it, and
// seven hashes where Markdown headings stop at six. Neither may become a heading.
const std::string kMarkdown =
    "# Pilot\n\n## Scene 2\nFirst wrapped\nprose line with **Cut** to _black_.\n\n1. Hello\n- Hello again\n* star\n+ plus\n"
    "#hashtag stays text\n####### seven marks\n\n### `Code` heading\n\nEl perro y la casa de la playa con el sol.\n";

// The extension is kept apart from the content, so a case can pair a name with bytes of another
// kind, such as a Word archive called Disguised.txt.
struct Golden {
  const char* name;
  std::string file_name;
  std::string extension;
  std::string content;
};

// Each name is also the stem of the reference JSON, so names must be unique and a new case needs
// its own reference. The three archives that are not plain Word files under their own name test
// how kind is decided when name and content disagree.
std::vector<Golden> goldens() {
  return {
      {"headings", "Shoot.docx", "docx", headings_docx()},
      {"language", "Idiomas.docx", "docx", language_docx()},
      {"two_column_spanish", "Guion.docx", "docx", two_column_spanish_docx()},
      {"audio_unread", "Blank.docx", "docx",
       make_docx(raw_table({{para("VIDEO"), para("AUDIO")}, {para("Wide"), para("[SFX]")}, {para("Close"), para("")}}))},
      {"audio_ambiguous", "Two.docx", "docx", make_docx(raw_table({{para("VIDEO"), para("VO"), para("SOUND")}, {para("a"), para("b"), para("c")}}))},
      {"markdown", "Pilot.md", "md", kMarkdown},
      {"plain_text", "Notes.txt", "txt",
       "First paragraph\r\nwraps here.\r\n\r\n   \r\nSecond \u2013 one.\n\n\n\nThird [x]\n  \nstill third"},
      {"docx_named_txt", "Disguised.txt", "txt", make_docx(para("Read as Word."))},
      {"zip_named_md", "Bundle.md", "md", test::make_zip({{"notes.txt", "\n\n# Notes\n\n- First item\n- Second item\n", false}})},
      {"zip_named_docx", "Bundle.docx", "docx", test::make_zip({{"notes.txt", "text", false}})},
  };
}

// The stem is the file name up to its last dot. A refusal is turned into a small JSON object with
// an error field, so refusals are held to a reference in the same way as successful reads.
std::string golden_text(const Golden& g) {
  auto got = read_script_document("/shoot/" + g.file_name, g.file_name, g.file_name.substr(0, g.file_name.rfind('.')), g.extension,
                                  g.content);
  if (!got) return nlohmann::json{{"error", got.error()}}.dump(2) + "\n";
  return json::write_pretty(*got) + "\n";
}

// Whole answers against tests/ref/script_docs/; TOBREL_UPDATE_REF=1 rewrites them on purpose.
TEST(ScriptDocument, GoldenAnswers) {
  // Only the presence of the variable counts; setting it to 0 rewrites the references too. The
  // comparison still runs afterwards, against what was just written.
  const bool update = std::getenv("TOBREL_UPDATE_REF") != nullptr;
  for (const auto& g : goldens()) {
    const auto path = test::source_dir() / "tests/ref/script_docs" / (std::string(g.name) + ".json");
    const std::string got = golden_text(g);
    if (update) test::write_text(path, got);
    EXPECT_EQ(got, test::read_text(path)) << g.name;
  }
}

TEST(ScriptDocument, TwoColumnReadoutAndRoundTrip) {
  auto got = read_script_document("/s/Guion.docx", "Guion.docx", "Guion", "docx", two_column_spanish_docx());
  ASSERT_TRUE(got) << got.error();
  // Only audio cells are counted: the three header rows, the slugs and the VIDEO cells add nothing
  // to the 41.
  EXPECT_EQ(got->readout,
            "Script read: 3 scripts, 41 lines, 2 notes from Editor and Producer \u00b7 Spanish. Two-column script: read the AUDIO "
            "column (41 lines); the VIDEO column and the slug are not lines.");
  const std::string text = json::write_compact(*got);
  auto back = json::read_text<ScriptDocumentImport>(text);
  ASSERT_TRUE(back) << back.error();
  // Comparing the two texts catches a field that is lost or changed on the way back in, without
  // needing equality on the record itself.
  EXPECT_EQ(json::write_compact(*back), text);
  // Pins the field order as well as the id, which joins the file stem and the script's number.
  EXPECT_TRUE(text.starts_with("{\"scripts\":[{\"id\":\"doc:Guion#1\""));
}

DocumentParagraph p(std::string text, std::optional<std::string> style = std::nullopt) {
  DocumentParagraph d;
  d.text = std::move(text);
  d.style = std::move(style);
  return d;
}

// Row, column and table count from zero. A span of 2 at column 0 covers columns 0 and 1.
DocumentParagraph c(std::string text, uint64_t row, uint64_t column, uint64_t table = 0, uint64_t span = 1) {
  DocumentParagraph d = p(std::move(text));
  d.in_table = true;
  d.table = table;
  d.row = row;
  d.column = column;
  d.span = span;
  return d;
}

// Flattens an assembly into one string, so that a whole result fits in a table row: title,
// language in brackets or a dash for none, numbered lines, a semicolon, then the remarks. The two
// audio flags are tested first and hide everything else. No comments or anchors are passed, and
// "stem" serves as the title where no heading gives one.
std::string outcome(const std::vector<DocumentParagraph>& paragraphs, std::optional<std::string> language = std::nullopt) {
  auto a = assemble_docx_scripts(paragraphs, {}, {}, "stem", "/x", language);
  if (a.audio_column_ambiguous) return "ambiguous";
  if (a.audio_column_unread) return "unread";
  std::string out;
  for (const auto& s : a.scripts) {
    out += s.title + "[" + s.language.value_or("-") + "]:";
    for (const auto& l : s.lines) out += " " + std::to_string(l.number) + "=" + l.text;
    out += ";";
  }
  for (const auto& r : a.remarks) out += " " + r;
  return out;
}

TEST(ScriptDocument, AssemblyTable) {
  // In the heading case A gets no lines before B opens, so only B comes out. In the spanned case
  // the cell "both" starts in VIDEO but covers column 1, so it counts as audio, while the repeated
  // header row gives no line: two lines in all.
  struct Case {
    const char* what;
    std::vector<DocumentParagraph> paragraphs;
    std::string expected;
  } cases[] = {
      {"one paragraph", {p("Hello there")}, "stem[-]: 1=Hello there;"},
      {"heading of the same level opens nothing", {p("A", "Heading1"), p("B", "Heading1"), p("x")}, "B[-]: 1=x;"},
      {"heading without text is no heading", {p("  ", "Heading1"), p("x")}, "stem[-]: 1=x;"},
      {"later header row with two audio columns",
       {c("VIDEO", 0, 0), c("AUDIO", 0, 1), c("a", 1, 0), c("b", 1, 1), c("VIDEO", 2, 0), c("VO", 2, 1), c("SOUND", 2, 2)},
       "ambiguous"},
      {"audio words without a video word: an ordinary table", {c("AUDIO", 0, 0), c("VO", 0, 1), c("line", 1, 0)},
       "stem[-]: 1=AUDIO 2=VO 3=line;"},
      {"spanned cell covers the audio column",
       {c("VIDEO", 0, 0), c("AUDIO", 0, 1), c("both", 1, 0, 0, 2), c("v", 2, 0), c("a", 2, 1), c("VIDEO", 3, 0), c("AUDIO", 3, 1)},
       "stem[-]: 1=both 2=a; Two-column script: read the AUDIO column (2 lines); the VIDEO column and the slug are not lines."},
      {"heading inside the audio column is no line",
       {c("Shot", 0, 0), c("dialogue:", 0, 1), [] { auto d = c("Scene", 1, 1); d.style = "Heading1"; return d; }()}, "unread"},
      {"3 Spanish, 1 English", {p("el la de the")}, "stem[SPA]: 1=el la de the; Script 'stem' reads as Spanish."},
      {"2 Spanish takes the document language", {p("el la")}, "stem[SPA]: 1=el la;"},
      {"7 English, 3 Spanish", {p("the the the the the the the el la de")}, "stem[-]: 1=the the the the the the the el la de;"},
      {"6 English, 3 Spanish: no reading", {p("the the the the the the el la de")}, "stem[SPA]: 1=the the the the the the el la de;"},
  };
  // For language, "el la de the" has three Spanish words against one English and is read as
  // Spanish with a remark. Two Spanish words alone, or six English against three Spanish, leave
  // the decision to the document's language, and no remark is added.
  for (const auto& k : cases) {
    // The case name decides whether a document language is passed, so renaming one of these cases
    // changes what it tests.
    const bool with_language = std::string_view(k.what).find("document language") != std::string_view::npos ||
                               std::string_view(k.what).starts_with("6 English");
    EXPECT_EQ(outcome(k.paragraphs, with_language ? std::optional<std::string>("SPA") : std::nullopt), k.expected) << k.what;
  }
  // A title used twice gets a running number, while a unique one stays as it is. Line numbers
  // start again at 1 in each script, and a Title style opens a script just as Heading1 does.
  EXPECT_EQ(outcome({p("Same", "Heading1"), p("a"), p("Same", "Heading1"), p("b"), p("Other", "Title"), p("c")}),
            "Same \u00b7 1[-]: 1=a;Same \u00b7 2[-]: 1=b;Other[-]: 1=c;");
}

TEST(ScriptDocument, TextHelpers) {
  // Case does not matter, and the digit may follow directly or after a space, underscore or
  // hyphen. Exactly one digit from 1 to 9 counts, so heading10 and Heading0 give no level, and
  // Title is level 0.
  struct Level {
    std::optional<std::string> style;
    std::optional<int> level;
  } levels[] = {{"Title", 0}, {"Heading 2", 2}, {"heading_2", 2}, {"Heading2", 2}, {"HEADING-9", 9}, {"heading", std::nullopt},
                {"heading10", std::nullopt}, {"Heading0", std::nullopt}, {"Normal", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& l : levels) EXPECT_EQ(heading_level_of_style(l.style), l.level) << l.style.value_or("(none)");
  EXPECT_EQ(space_dashes("Now\u2014then"), "Now \u2014 then");
  // Existing spaces around the dash shrink to one, the ends are trimmed, and the kind of dash is
  // kept.
  EXPECT_EQ(space_dashes(" Now  \u2013  then "), "Now \u2013 then");
  EXPECT_TRUE(is_bracketed(" [MUSIC UP] "));
  EXPECT_TRUE(is_bracketed("[]"));
  // One character cannot serve as both the opening and the closing bracket.
  EXPECT_FALSE(is_bracketed("["));
  EXPECT_FALSE(is_bracketed("[a] b"));
  EXPECT_EQ(strip_markdown_marks(" **Cut** to _black_ `x` "), "Cut to black x");
}

TEST(ScriptDocument, KindDecisionAndRefusals) {
  // The kind is judged first, then the content: an unknown extension is refused whatever it holds,
  // while an accepted kind with nothing but bracketed notes or bare marks is refused for having no
  // text.
  struct Case {
    const char* name;
    const char* ext;
    std::string content;
    std::string expected;
  } cases[] = {
      {"a.pdf", "pdf", "%PDF-1.4", "a.pdf is not a script document Tobrel can read (.docx, .doc, .txt or .md)."},
      {"noext", "", "text", "noext is not a script document Tobrel can read (.docx, .doc, .txt or .md)."},
      {"empty.txt", "txt", "", "empty.txt holds no script text Tobrel could read."},
      {"brackets.md", "md", "[NOTE]\n\n**\n", "brackets.md holds no script text Tobrel could read."},
      {"short.docx", "docx", "PK\x03\x04", "short.docx is not a script document Tobrel can read (.docx, .doc, .txt or .md)."},
      {"body.docx", "docx",
       test::make_zip({{"word/document.xml", "x", true}}).replace(30 + 17, 2, "\xFF\xFF"),
       "body.docx is not a script document Tobrel can read (.docx, .doc, .txt or .md)."},
  };
  // In body.docx the replacement hits the first two bytes after the 30-byte header and the
  // 17-character name. 0xFF there selects a reserved deflate block type, so the archive's
  // directory is intact but the part cannot be inflated.
  for (const auto& k : cases) {
    auto got = read_script_document(k.name, k.name, "stem", k.ext, k.content);
    ASSERT_FALSE(got) << k.name;
    EXPECT_EQ(got.error(), k.expected) << k.name;
  }
  // What XML cannot carry never reaches a record, from any road; tab and newline aside.
  const std::tuple<const char*, const char*, std::string, std::string> controls[] = {
      {"c.txt", "txt", "One\x01 two\x0c" "three\x7f\x1b", "One two three"},
      {"c.md", "md", "# Act\x02\n\nLine\x0b" "two\xEF\xBF\xBE.", "Line two."},
      {"c.docx", "docx", make_docx(para("Say&#x1; it&#x8; now") + para("Done.")), "Say it now"},
  };
  for (const auto& [name, ext, content, first_line] : controls) {
    // The stem carries a control character because it can become a script's title; the loop below
    // checks every title for bytes under 0x20.
    auto got = read_script_document(name, name, "stem\x07", ext, content);
    ASSERT_TRUE(got) << name << ": " << got.error();
    ASSERT_FALSE(got->scripts.empty()) << name;
    ASSERT_FALSE(got->scripts[0].lines.empty()) << name;
    EXPECT_EQ(got->scripts[0].lines[0].text, first_line) << name;
    for (const auto& s : got->scripts)
      for (char c : s.title) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << name << " title " << s.title;
  }
  // 0xE9 starts a longer UTF-8 sequence that never comes, once before a space and once at the end.
  // Each becomes one replacement character, and the rest of the text is kept.
  auto invalid = read_script_document("b.txt", "b.txt", "b", "txt", "caf\xE9 ol\xE9");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->scripts[0].lines[0].text, "caf\uFFFD ol\uFFFD");
}

// Damaged documents of every road end in a result or one sentence, never a crash or a hang.
TEST(ScriptDocument, RandomDamage) {
  // A fixed seed makes each run damage the same bytes, so a failing round can be repeated.
  std::mt19937 rng(31);
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {headings_docx(), "docx"}, {two_column_spanish_docx(), "docx"}, {kMarkdown, "md"}, {"a\n\nb\n", "txt"}};
  for (int round = 0; round < 600; ++round) {
    // Copies the seed document, so damage does not carry over into later rounds.
    auto [s, ext] = seeds[rng() % seeds.size()];
    // The bound is drawn again on each pass, which gives one to six changed bytes, with small
    // numbers more likely.
    for (int f = 0; f < 1 + static_cast<int>(rng() % 6); ++f) s[rng() % s.size()] = static_cast<char>(rng());
    // About one round in five is also cut short, possibly to nothing. This comes after the byte
    // changes, because their modulo needs a non-empty string.
    if (rng() % 5 == 0) s.resize(rng() % s.size());
    auto got = read_script_document("/x", "x", "x", ext, s);
    // Success with no scripts would be a third outcome that callers are not meant to see.
    if (got) EXPECT_FALSE(got->scripts.empty());
    else EXPECT_FALSE(got.error().empty());
  }
}

}  // namespace
}  // namespace tobrel::script_docs
