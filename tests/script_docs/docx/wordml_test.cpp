/*
 * Tests the lower layers of the Word reader on small pieces of XML. tokenize_xml cuts the text
 * into tokens, and walk_document_xml turns these into paragraphs with style and cell place plus
 * comment anchors that index those paragraphs; read_comments and read_default_language take the
 * other parts as text. One test compares the result with what python-docx reports for a document
 * it wrote, and the last feeds in damaged and very deeply nested XML.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "common/test_support.hpp"
#include "script_docs/docx/docx.hpp"
#include "script_docs/docx/docx_builder.hpp"

namespace tobrel::script_docs {
namespace {

DocumentParagraph plain(std::string text, std::optional<std::string> style = std::nullopt) {
  DocumentParagraph p;
  p.text = std::move(text);
  p.style = std::move(style);
  return p;
}

DocumentParagraph cell(std::string text, uint64_t table, uint64_t row, uint64_t column, uint64_t span = 1) {
  DocumentParagraph p = plain(std::move(text));
  p.in_table = true;
  p.table = table;
  p.row = row;
  p.column = column;
  p.span = span;
  return p;
}

// Keeps only the paragraphs; the anchors from the same walk are tested separately.
std::vector<DocumentParagraph> walk(const std::string& xml) { return walk_document_xml(tokenize_xml(xml)).paragraphs; }

TEST(WordDocument, ParagraphTable) {
  using P = std::vector<DocumentParagraph>;
  // Entities are decoded once, so an escaped "&lt;" stays as those four characters, and unknown or
  // invalid ones remain as written. The first style inside the paragraph properties wins, and one
  // inside a run is ignored. Text boxes and fallbacks are skipped, which keeps the word "choice"
  // from appearing twice.
  struct Case {
    const char* what;
    // In the grid case "b" spans two columns, which puts "c" in column 3. The next row leaves one
    // grid column empty, so "d" starts at 1, and the unreadable span of the cell after it counts
    // as 1.
    std::string xml;
    P expected;
  } cases[] = {
      {"runs, tab", "<w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:tab/><w:t>world</w:t></w:r></w:p>", {plain("Hello world")}},
      {"preserved spaces", "<w:p><w:r><w:t xml:space=\"preserve\"> a  b </w:t></w:r></w:p>", {plain(" a  b ")}},
      {"deleted text", "<w:p><w:del w:id=\"1\"><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>", {plain("")}},
      {"deleted w:t", "<w:p><w:del><w:r><w:t>gone</w:t><w:br/></w:r></w:del><w:r><w:t>kept</w:t></w:r></w:p>", {plain("kept")}},
      {"text box and fallback",
       "<w:p><w:r><mc:AlternateContent><mc:Choice><w:drawing><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p>"
       "</w:txbxContent></w:drawing><w:t>choice</w:t></mc:Choice><mc:Fallback><w:t>choice</w:t></mc:Fallback>"
       "</mc:AlternateContent></w:r></w:p>",
       {plain("choice")}},
      {"moved from", "<w:p><w:moveFrom><w:r><w:t>old</w:t></w:r></w:moveFrom><w:r><w:t>new</w:t></w:r></w:p>", {plain("new")}},
      {"styles", "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>A</w:t></w:r></w:p>"
                 "<w:p><w:r><w:pStyle w:val=\"Heading1\"/><w:t>B</w:t></w:r></w:p><w:p><w:pPr><w:pStyle val=\"bare\"/></w:pPr></w:p>",
       {plain("A", "Heading2"), plain("B"), plain("", "bare")}},
      {"entities", "<w:p><w:r><w:t>&amp;lt; &#233;&#xE9; &nbsp; &#xD800; &#;</w:t></w:r></w:p>",
       {plain("&lt; \u00e9\u00e9 &nbsp; &#xD800; &#;")}},
      {"text outside w:t", "<w:p>loose<w:r><w:t>in</w:t>out</w:r></w:p>", {plain("in")}},
      {"self-closing p", "<w:p/><w:p><w:r><w:t>x</w:t></w:r></w:p>", {plain(""), plain("x")}},
      {"unclosed tag", "<w:p><w:r><w:t>kept</w:t></w:r></w:p><w:p attr=\"never closed", {plain("kept")}},
      {"gridSpan and gridBefore",
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr>"
       "<w:tr><w:trPr><w:gridBefore w:val=\"1\"/></w:trPr><w:tc><w:p><w:r><w:t>d</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:tcPr><w:gridSpan w:val=\"x\"/></w:tcPr><w:p><w:r><w:t>e</w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
       {cell("a", 0, 0, 0), cell("b", 0, 0, 1, 2), cell("c", 0, 0, 3), cell("d", 0, 1, 1), cell("e", 0, 1, 2)}},
      {"nested table",
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>outer</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>inner</w:t></w:r></w:p>"
       "</w:tc></w:tr></w:tbl><w:p><w:r><w:t>after</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>second</w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
       {cell("outer", 0, 0, 0), cell("inner", 1, 0, 0), cell("after", 0, 0, 0), cell("second", 2, 0, 0)}},
      {"CDATA and comments", "<w:p><w:r><w:t><![CDATA[<raw>]]><!-- <w:t>no</w:t> --></w:t></w:r></w:p>", {plain("<raw>")}},
  };
  for (const auto& c : cases) EXPECT_EQ(walk(c.xml), c.expected) << c.what;
}

TEST(WordDocument, CommentAnchors) {
  // An anchor is the id with its first and last paragraph, counted from zero and both included. A
  // reference after the end mark still stretches the range: in the second case the end comes after
  // paragraph 0, but the reference in paragraph 2 makes it 0 to 2. A mark between paragraphs
  // belongs to the one that follows.
  struct Case {
    const char* what;
    std::string xml;
    // Sorting is by first paragraph, and anchors that start together, such as 5 and 6, keep
    // document order.
    std::vector<CommentAnchor> expected;
  } cases[] = {
      {"range over paragraphs",
       "<w:p><w:commentRangeStart w:id=\"1\"/><w:r><w:t>a</w:t></w:r></w:p><w:p/><w:p><w:r><w:t>c</w:t></w:r>"
       "<w:commentRangeEnd w:id=\"1\"/><w:r><w:commentReference w:id=\"1\"/></w:r></w:p>",
       {{"1", 0, 2}}},
      {"end between paragraphs, reference later",
       "<w:p><w:commentRangeStart w:id=\"2\"/></w:p><w:commentRangeEnd w:id=\"2\"/><w:p/><w:p><w:r><w:commentReference w:id=\"2\"/></w:r></w:p>",
       {{"2", 0, 2}}},
      {"start alone", "<w:p/><w:p><w:commentRangeStart id=\"7\"/></w:p><w:p/>", {{"7", 1, 1}}},
      {"start between paragraphs",
       "<w:p/><w:commentRangeStart w:id=\"3\"/><w:p><w:r><w:t>x</w:t></w:r><w:commentRangeEnd w:id=\"3\"/></w:p>",
       {{"3", 1, 1}}},
      {"reference outside paragraphs gives one anchor", "<w:p/><w:commentReference w:id=\"4\"/><w:p/>", {{"4", 1, 1}}},
      {"sorted by first paragraph, stable",
       "<w:p><w:commentRangeStart w:id=\"9\"/></w:p><w:p><w:commentReference w:id=\"5\"/><w:commentReference w:id=\"6\"/></w:p>"
       "<w:p><w:commentRangeEnd w:id=\"9\"/></w:p>",
       {{"9", 0, 2}, {"5", 1, 1}, {"6", 1, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(walk_document_xml(tokenize_xml(c.xml)).anchors, c.expected) << c.what;
}

TEST(WordDocument, LanguageCommentsAndAttributes) {
  // Only the part before the region counts, in either case. Spanish is reported; English gives no
  // value.
  EXPECT_EQ(read_default_language(test::styles_xml("es-MX")), "SPA");
  EXPECT_EQ(read_default_language(test::styles_xml("ES")), "SPA");
  EXPECT_EQ(read_default_language(test::styles_xml("en-US")), std::nullopt);
  EXPECT_EQ(read_default_language(test::styles_xml("e")), std::nullopt);
  // A language set in a style applies to that style alone, so it must not be taken for the
  // document's default, even when the defaults are there but name none.
  EXPECT_EQ(read_default_language("<w:docDefaults><w:rPrDefault/></w:docDefaults><w:style><w:lang w:val=\"es\"/>"), std::nullopt);
  EXPECT_EQ(read_default_language("<w:style><w:lang w:val=\"es-ES\"/></w:style>"), std::nullopt);

  const std::string comments =
      "<w:comments><w:comment w:id=\"0\" w:author=\"Ana &amp; Bo\" w:date=\"2024\"><w:p><w:r><w:t> Check </w:t></w:r></w:p>"
      "<w:p/><w:p><w:r><w:t>the   slate</w:t></w:r></w:p></w:comment><w:comment id=\"1\"/>"
      "<w:comment w:id=\"2\"><w:comment w:id=\"inner\"><w:p><w:r><w:t>nested</w:t></w:r></w:p></w:comment></w:comment></w:comments>";
  // Paragraphs of a comment are joined by one space, empty ones add nothing, and runs of spaces
  // shrink. Missing attributes become empty strings. A comment inside another yields no entry of
  // its own; its text goes to the outer one.
  EXPECT_EQ(read_comments(comments), (std::vector<DocumentComment>{
                                         {"0", "Ana & Bo", "2024", "Check the slate"}, {"1", "", "", ""}, {"2", "", "", "nested"}}));

  // Single quotes and spaces around the equals sign are accepted.
  EXPECT_EQ(find_attribute("w:val='a' w:id = \"7\"", "w:id"), "7");
  EXPECT_EQ(find_attribute("a=1 w:id=\"7\"", "w:id"), std::nullopt);  // unquoted value stops the reading
  EXPECT_EQ(find_attribute("w:val=\"x&quot;y\"", "w:val"), "x\"y");
  // A value whose closing quote is absent runs to the end of the text.
  EXPECT_EQ(find_attribute("w:val=\"open", "w:val"), "open");
  EXPECT_TRUE(element_name_is("w:p", "p"));
  EXPECT_FALSE(element_name_is("a:p", "p"));
  // The prefix is part of the match here: Fallback is skipped under mc but not under w.
  EXPECT_TRUE(is_skipped_docx_element("mc:Fallback"));
  EXPECT_FALSE(is_skipped_docx_element("w:Fallback"));
}

TEST(WordDocument, TokenizerStopsCleanly) {
  // Text before the broken construct is kept and the rest is dropped without a token. In the last
  // one the angle bracket lies inside an open quote, so it does not end the tag.
  for (const char* broken : {"<!-- never closed", "<![CDATA[ never", "<?xml", "<a b='>"}) {
    const std::string text = std::string("before") + broken;
    auto tokens = tokenize_xml(text);
    ASSERT_EQ(tokens.size(), 1u) << broken;
    EXPECT_EQ(tokens[0].text, "before");
  }
  // A quoted angle bracket is part of the value. The closing slash is left out of the attributes,
  // and the space before the end of the second tag is left out of its name.
  auto tokens = tokenize_xml("<a x='>'/></b >");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_TRUE(tokens[0].self_closing);
  EXPECT_EQ(tokens[0].attributes, "x='>'");
  EXPECT_EQ(tokens[1].name, "b");
}

// A document python-docx wrote reads to the texts and cell places python-docx reports.
TEST(WordDocument, AgreesWithPythonDocx) {
  test::TempDir dir;
  // The script writes both the document and expected.json into the temporary folder. A failing
  // exit code ends the test here, before either is read.
  ASSERT_EQ(test::sh("/usr/bin/python3 " + (test::source_dir() / "tests/fixtures/script_docs/make_docx.py").string() + " " +
                     dir.path().string()),
            0);
  const std::string content = test::read_text(dir / "python_docx.docx");
  auto entries = parse_zip_directory(content);
  ASSERT_TRUE(entries) << entries.error();
  auto xml = read_zip_entry(content, *entries, "word/document.xml");
  // Two things can go wrong: reading the entry can fail, or the archive may have no such entry.
  // Both must be ruled out before the double dereference below.
  ASSERT_TRUE(xml && *xml);
  const auto got = walk_document_xml(tokenize_xml(**xml)).paragraphs;
  std::vector<DocumentParagraph> want;
  for (const auto& e : nlohmann::json::parse(test::read_text(dir / "expected.json"))) {
    DocumentParagraph p = plain(e["text"], e["style"].is_null() ? std::nullopt : std::optional<std::string>(e["style"]));
    // Outside a table the place fields keep their defaults, because the comparison below covers
    // every field.
    if (e["in_table"]) {
      p.in_table = true;
      p.table = e["table"];
      p.row = e["row"];
      p.column = e["column"];
      p.span = e["span"];
    }
    want.push_back(p);
  }
  EXPECT_EQ(got, want);
}

// Random bytes and damaged Word XML: the tokenizer and walk always end, on whatever they found.
TEST(WordDocument, RandomInputNeverCrashes) {
  std::mt19937 rng(2029);
  // The replacement characters are mostly markup, so damage tends to break tags, quotes and
  // entities instead of just altering words.
  const std::string alphabet = "<>/=\"' &;#x!-[]?abwpt:";
  const std::string seed = test::document_xml(test::para("Hello", "Heading1") + test::table({{"VIDEO", "AUDIO"}, {"a", "b"}}));
  for (int round = 0; round < 2000; ++round) {
    std::string s = seed;
    for (int f = 0; f < 12; ++f) s[rng() % s.size()] = alphabet[rng() % alphabet.size()];
    auto body = walk_document_xml(tokenize_xml(s));
    // Equal to the count is allowed: a comment mark after the last paragraph points at one that
    // never came. Code that uses an anchor as an index has to check for this.
    for (const auto& a : body.anchors) EXPECT_LE(a.first_paragraph, body.paragraphs.size());
    (void)read_comments(s);
    (void)read_default_language(s);
  }
  std::string deep;
  // None of these elements is closed, yet each opened paragraph must still be returned.
  for (int i = 0; i < 200000; ++i) deep += "<w:tbl><w:tr><w:tc><w:p>";
  EXPECT_EQ(walk(deep).size(), 200000u);  // deep nesting costs frames, never recursion
}

}  // namespace
}  // namespace tobrel::script_docs
