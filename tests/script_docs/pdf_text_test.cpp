// The PDF text reader against PDFs written operator by operator, and against poppler's
// pdftotext on PDFs that reportlab drew.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>

#include "common/test_support.hpp"
#include "common/text.hpp"
#include "script_docs/paperwork.hpp"
#include "script_docs/hand_pdf.hpp"

namespace tobrel::script_docs {
namespace {

using test::HandObject;
using test::hand_pdf;
using test::page_object;
using test::page_tree;
using test::stream_object;

using Lines = std::vector<std::string>;

// This is the command up to the script's path. Callers add a space and then either a spec file and
// an output directory, or --paperwork and an output directory.
std::string generator() { return "/usr/bin/python3 " + (test::source_dir() / "tests/fixtures/script_docs/make_pdfs.py").string(); }

// Writes every document of the generator's list into `dir` in one run.
void make_pdfs(const test::TempDir& dir, const nlohmann::json& spec) {
  // The ASSERT below returns only from this helper, not from the test that called it. When the
  // generator fails, the test goes on and fails again at its reads.
  test::write_text(dir / "spec.json", spec.dump());
  ASSERT_EQ(test::sh(generator() + " " + (dir / "spec.json").string() + " " + dir.path().string()), 0);
}

// An ASSERT cannot be used in a function that returns a value, so a refused document is recorded
// as a failure and an empty list is returned. A test that expects no pages still checks that the
// read itself succeeded.
std::vector<PdfPage> read_pdf(const test::TempDir& dir, const std::string& name) {
  auto pages = read_pdf_text(test::read_text(dir / name));
  EXPECT_TRUE(pages) << name << ": " << pages.error();
  return pages ? std::move(*pages) : std::vector<PdfPage>{};
}

// This checks the fixture and not the reader. qpdf also exits with a non-zero code for mere
// warnings, so a file it has to repair does not pass.
bool qpdf_accepts(const std::filesystem::path& file) {
  return test::sh("qpdf --check " + file.string() + " >/dev/null 2>&1") == 0;
}

// Each case is one page. The name becomes the file's name, so it must be unique and fit a shell
// command.
struct ContentCase {
  const char* name;
  const char* content;
  Lines lines;
};

// Lines come from the text position, not from the strings. Moving by 0.4 stays on the line and the
// 0.6 after it breaks, and every BT starts a new line. T* and ' move by the leading, which TL sets
// and TD takes from its own move; with no leading T* stays on the line. Operators without their
// operands do nothing. Without a map, bytes read as Mac Roman, and an odd last hex digit is padded
// with 0, so <2> is a space.
const ContentCase kContent[] = {
    {"same_baseline", "BT 72 700 Td (Hello ) Tj (World) Tj ET", {"Hello World"}},
    {"td_down", "BT (One) Tj 0 -12 Td (Two) Tj ET", {"One", "Two"}},
    {"small_move", "BT (a) Tj 0 0.4 Td (b) Tj 0 0.6 Td (c) Tj ET", {"ab", "c"}},
    {"every_bt_breaks", "BT (a) Tj ET BT (b) Tj ET", {"a", "b"}},
    {"tj_array", "BT [(Hel) -250 (lo)] TJ ET", {"Hello"}},
    {"tstar_leading", "BT 14 TL (a) Tj T* (b) Tj ET", {"a", "b"}},
    {"tstar_no_leading", "BT (a) Tj T* (b) Tj ET", {"ab"}},
    {"td_sets_leading", "BT 0 -14 TD (a) Tj T* (b) Tj ET", {"a", "b"}},
    {"quote_operator", "BT 12 TL (a) Tj (b) ' ET", {"a", "b"}},
    {"tm_then_td", "BT 1 0 0 1 72 700 Tm (a) Tj 1 0 0 1 72 688 Tm (b) Tj ET", {"a", "b"}},
    {"mac_roman", "BT (caf\\216 it\\325s \\333) Tj ET", {"caf\u00e9 it\u2019s \u20ac"}},
    {"hex_and_escapes", "BT <48 69 2> Tj (\\(x\\)\\101\\\n(y)) Tj ET", {"Hi (x)A(y)"}},
    {"comment_and_bad_numbers", "BT % note\n 1.2.3 - (z) Tj ET", {"z"}},
    {"short_operands", "BT (a) Tj Td Tm 5 TL (b) Tj ET", {"ab"}},
    // What XML cannot carry stays out; a vertical tab or form feed is a break, so a space.
    {"control_characters", "BT (a\\001b\\013c\\fd\\te\\177) Tj ET", {"ab c d\te"}},
};

TEST(PdfText, ContentOperators) {
  test::TempDir dir;
  nlohmann::json spec = nlohmann::json::array();
  // All the cases go into one spec, so the generator starts only once for the whole table.
  for (const auto& c : kContent) spec.push_back({{"name", std::string(c.name) + ".pdf"}, {"pages", {c.content}}});
  make_pdfs(dir, spec);
  for (const auto& c : kContent) {
    const auto pages = read_pdf(dir, std::string(c.name) + ".pdf");
    ASSERT_EQ(pages.size(), 1u) << c.name;
    EXPECT_EQ(pages[0], c.lines) << c.name;
  }
  EXPECT_TRUE(qpdf_accepts(dir / "same_baseline.pdf"));
}

TEST(PdfText, ToUnicodeFlateAndUpdates) {
  test::TempDir dir;
  // Later entries replace earlier ones, so 01 ends as Z and not A. The range 20 to 25 starts at
  // 0061, which makes 25 the letter f (61 + 5 = 66 in hex). The range 30 to 2F ends before it
  // starts and maps nothing, so 30 falls back to the character 0.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "2 beginbfchar <01> <0041> <0101> <0042> endbfchar\n"
      "1 beginbfchar <02> <D83DDE00> endbfchar\n"
      "2 beginbfrange <20> <25> <0061> <30> <2F> <0041> endbfrange\n"
      "1 beginbfrange <01> <01> <005A> endbfrange\nendcmap";
  make_pdfs(dir, nlohmann::json::array({
                     {{"name", "cmap.pdf"}, {"flate", true}, {"tounicode", cmap},
                      {"pages", {"BT /F1 12 Tf <0102202530> Tj (\\216) Tj ET BT (\\216) Tj ET"}}},
                     {{"name", "updated.pdf"}, {"flate", true}, {"pages", {"BT (old) Tj ET"}}, {"update", "BT (new) Tj ET"}},
                     {{"name", "nested.pdf"}, {"pages", {"BT (one) Tj ET", "BT (two) Tj ET"}}, {"tree", "nested"}},
                     {{"name", "empty_kids.pdf"}, {"pages", {"BT (one) Tj ET", "BT (two) Tj ET"}}, {"tree", "empty"}},
                 }));
  // The range set after the characters replaces 01; 02 is a surrogate pair; 30 is unmapped;
  // Tf's map is kept to the end of the page, past the next BT.
  EXPECT_EQ(read_pdf(dir, "cmap.pdf"), (std::vector<PdfPage>{{"Z\U0001F600af0\u00e9", "\u00e9"}}));
  // The update redefines the content after the first version, and only the later text may appear.
  // Reading both would give "old" as well.
  EXPECT_EQ(read_pdf(dir, "updated.pdf"), (std::vector<PdfPage>{{"new"}}));
  // Pages under a nested tree give an empty answer and not an error, since read_pdf would record a
  // failure for an error.
  EXPECT_TRUE(read_pdf(dir, "nested.pdf").empty());
  EXPECT_EQ(read_pdf(dir, "empty_kids.pdf"), (std::vector<PdfPage>{{"one"}, {"two"}}));
  for (const char* name : {"cmap.pdf", "updated.pdf", "nested.pdf"}) EXPECT_TRUE(qpdf_accepts(dir / name)) << name;
}

TEST(PdfText, Pieces) {
  // Only a number, a generation and a separate R make a reference. The generation is dropped, so
  // "7 1 R" gives 7. "4 0R" is passed over, and so is a number too large for 32 bits.
  EXPECT_EQ(collect_pdf_references("[3 0 R 12 0 R x0 0 R 4 0R 99999999999 0 R 7 1 R]"), (std::vector<uint32_t>{3, 12, 0, 7}));
  EXPECT_EQ(read_key_reference("<< /ToUnicode  17 0 R >>", "/ToUnicode"), 17u);
  // The key is present, but its value is a dictionary written in place. That gives none, the same
  // answer as a missing key would need.
  EXPECT_EQ(read_key_reference("<< /Resources << >> >>", "/Resources"), std::nullopt);
  // Spaces inside the brackets are removed, a second opening bracket starts the token again, and a
  // token that never closes is dropped.
  EXPECT_EQ(read_cmap_tokens("<0 1> x <02<03> <04"), (Lines{"01", "03"}));
  // /Page must be the whole name. Matching only its beginning would take /Type /Pages, or the
  // catalog's /Pages key, for a page.
  EXPECT_TRUE(is_pdf_page_object("<< /Type /Page >>"));
  EXPECT_FALSE(is_pdf_page_object("<< /Type /Pages /Kids [] >>"));
  EXPECT_FALSE(is_pdf_page_object("<< /Type /Catalog /Pages 2 0 R >>"));
  EXPECT_TRUE(is_pdf_page_object("<</Type/Page/Parent 2 0 R>>"));
  // The line ending after the word stream, CR LF or LF, is not data, but the newline before
  // endstream is kept. Data that does not inflate gives none, as does an object without a stream.
  EXPECT_EQ(read_pdf_stream("<< >>\nstream\r\nabc\nendstream"), "abc\n");
  EXPECT_EQ(read_pdf_stream("<< /Filter /FlateDecode >>\nstream\nnot zlib\nendstream"), std::nullopt);
  EXPECT_EQ(read_pdf_stream("<< /Type /Font >>"), std::nullopt);
  // With no entry in the map, the code reads as Mac Roman, where CA is a no-break space and F0
  // lies in the private use area. An entry in the map comes first.
  EXPECT_EQ(lookup_tounicode_code({}, 0xCA), "\u00a0");
  EXPECT_EQ(lookup_tounicode_code({}, 0xF0), "\uf8ff");
  EXPECT_EQ(lookup_tounicode_code({{0x41, "x"}}, 0x41), "x");
}

// 1 MB that inflates to 1 GiB is passed over within the cap; the page's other content reads.
TEST(PdfText, InflationBombIsPassedOver) {
  test::TempDir dir;
  make_pdfs(dir, nlohmann::json::array({{{"name", "bomb.pdf"}, {"flate", true}, {"pages", {"BT (first) Tj ET"}}, {"bomb_mb", 1024}}}));
  const auto pages = read_pdf(dir, "bomb.pdf");
  EXPECT_EQ(pages, (std::vector<PdfPage>{{"first"}, {"first"}}));
}

// Page borders are lost here, which suits the comparison with pdftotext; tests that care about
// pages count them separately.
std::vector<std::string> all_lines(const std::vector<PdfPage>& pages) {
  std::vector<std::string> out;
  for (const auto& p : pages)
    for (const auto& l : p) out.push_back(l);
  return out;
}

// Lines as poppler's raw text reading gives them, without the page breaks and blank lines.
std::vector<std::string> pdftotext_lines(const std::filesystem::path& pdf, const test::TempDir& dir) {
  const auto out = dir / (pdf.filename().string() + ".txt");
  EXPECT_EQ(test::sh("pdftotext -raw " + pdf.string() + " " + out.string()), 0);
  std::vector<std::string> lines;
  std::string text = test::read_text(out), line;
  for (char c : text) {
    // pdftotext ends each page with a form feed, so it closes a line just as a newline does.
    if (c == '\n' || c == '\f') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  // Text that does not end in a newline would otherwise lose its last line.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(PdfText, AgreesWithPdftotextOnReportlabPaperwork) {
  test::TempDir dir;
  ASSERT_EQ(test::sh(generator() + " --paperwork " + dir.path().string()), 0);
  for (const char* name : {"lined_script.pdf", "editor_log.pdf", "call_sheet.pdf"}) {
    std::vector<std::string> ours;
    for (const auto& l : all_lines(read_pdf(dir, name)))
      if (!l.empty()) ours.push_back(l);
    // Our lines keep the strings' own spaces; the readers trim them, as pdftotext does.
    for (auto& l : ours) l = text::trim_unicode(l);
    EXPECT_EQ(ours, pdftotext_lines(dir / name, dir)) << name;
  }
  // The comparison above runs over flattened lines and could not see a page lost or added, so the
  // count is checked here.
  EXPECT_EQ(read_pdf(dir, "lined_script.pdf").size(), 2u);
  const auto scan = read_pdf(dir, "scan.pdf");
  // A page without text stays in the answer as an empty page, which lets a caller tell a scan from
  // a document with no pages.
  EXPECT_EQ(scan, (std::vector<PdfPage>{{}, {}}));
}

// Shapes that once cost minutes or gigabytes: each reads within its bounds, or the document
// alone is refused with the reason.
TEST(PdfText, HostileShapesStayBoundedOrAreRefused) {
  // Catalog, page tree and page are the same for most rows. The page names object 4 as its
  // content, and each row supplies its own object 4.
  const std::vector<HandObject> head = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, page_tree({3})}, {3, page_object("4 0 R")}};
  auto with = [&](std::vector<HandObject> more) {
    auto all = head;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // 2 MB of objects that never end, after the page (they once made the scan quadratic).
  std::string unended;
  // Numbering starts at 10 to stay clear of the real objects 1 to 4, so none of these can replace
  // the page or its content.
  for (uint32_t n = 10; unended.size() < (2u << 20); ++n) unended += std::to_string(n) + " 0 obj\n<< /Type /XObject /N 1 >>\n";
  // One 1 MiB content stream that a page names a hundred times.
  std::string many_times;
  for (int i = 0; i < 100; ++i) many_times += "4 0 R ";
  // One code that a ToUnicode map makes 200 characters long, shown 100,000 times.
  const std::string wide = "1 beginbfchar <01> <" + [] { std::string h; for (int i = 0; i < 200; ++i) h += "0041"; return h; }() +
                           "> endbfchar";
  const std::string font_page = page_object("4 0 R", "<< /Font << /F1 5 0 R >> >>");
  // Five pages, each with its own stream that inflates past the cap of one stream.
  const std::string bomb = stream_object(std::string(kPdfStreamLimit + (1 << 20), '\0'), true);
  std::vector<HandObject> bombs = {head[0], {2, page_tree({10, 11, 12, 13, 14})}};
  // Pages take the numbers 10 to 14 and their streams 20 to 24, so each page inflates a stream of
  // its own and none can be reused.
  for (uint32_t n = 10; n < 15; ++n) {
    bombs.push_back({n, page_object(std::to_string(n + 10) + " 0 R")});
    bombs.push_back({n + 10, bomb});
  }
  // An empty error means that the document must read and give these pages. Otherwise only the
  // error is compared.
  struct Row {
    const char* name;
    std::string pdf;
    std::vector<PdfPage> pages;
    std::string error;
  };
  // The sizes are chosen to pass one total each: 100 × 1 MiB is more than 64 MiB of content, and
  // 100,000 codes × 200 characters is 20,000,000 bytes, more than 16 MiB (16,777,216) of text. In
  // the last row the total over all streams is what refuses the document.
  const Row rows[] = {
      {"unended objects", hand_pdf(with({{4, stream_object("BT (kept) Tj ET")}}), unended), {{"kept"}}, ""},
      {"unended stream object", hand_pdf(with({{4, stream_object("BT (kept) Tj ET"), false}}), unended), {{"kept"}}, ""},
      {"a stream named many times",
       hand_pdf({head[0], head[1], {3, page_object("[" + many_times + "]")},
                 {4, stream_object("BT (" + std::string(1 << 20, 'x') + ") Tj ET")}}),
       {},
       "its pages hold more than 64 MiB of content, far more than any paperwork"},
      {"a code made long by its map",
       hand_pdf({head[0], head[1], {3, font_page},
                 {4, stream_object("BT /F1 12 Tf (" + std::string(100'000, '\x01') + ") Tj ET", true)},
                 {5, "<< /Type /Font /Subtype /Type1 /ToUnicode 6 0 R >>"},
                 {6, stream_object(wide)}}),
       {},
       "its pages give more than 16 MiB of text, far more than any paperwork"},
      {"a bomb on every page", hand_pdf(bombs), {}, "its streams inflate to more than 256 MiB, far more than any paperwork"},
  };
  for (const auto& row : rows) {
    const auto got = read_pdf_text(row.pdf);
    EXPECT_EQ(got ? "" : got.error(), row.error) << row.name;
    if (got) {
      EXPECT_EQ(*got, row.pages) << row.name;
    }
  }
}

// Pages that share one compressed content stream each read it.
TEST(PdfText, PagesShareOneCompressedStream) {
  std::vector<uint32_t> kids;
  std::vector<HandObject> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {4, stream_object("BT (shared) Tj ET", true)}};
  for (uint32_t n = 10; n < 210; ++n) {
    kids.push_back(n);
    objects.push_back({n, page_object("4 0 R")});
  }
  // The tree is written after its 200 kids, so the reader must find objects by number and not by
  // their place in the file.
  objects.push_back({2, page_tree(kids)});
  const auto got = read_pdf_text(hand_pdf(objects));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::vector<PdfPage>(200, PdfPage{"shared"}));
}

// Random damage to a real PDF, and random bytes: the reader returns, whatever it reads.
TEST(PdfText, DamagedInputNeverCrashes) {
  test::TempDir dir;
  ASSERT_EQ(test::sh(generator() + " --paperwork " + dir.path().string()), 0);
  const std::string good = test::read_text(dir / "lined_script.pdf");
  // A fixed seed makes every run produce the same damage, so a failure can be repeated.
  std::mt19937 rng(34);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    const int edits = 1 + static_cast<int>(rng() % 20);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % bytes.size();
      // The three kinds of damage are one byte overwritten, up to 63 bytes removed, and up to 7
      // copies of one PDF delimiter inserted, which upsets the nesting of strings, arrays and
      // dictionaries.
      switch (rng() % 3) {
        case 0: bytes[at] = static_cast<char>(rng()); break;
        case 1: bytes.erase(at, rng() % 64); break;
        default: bytes.insert(at, std::string(rng() % 8, "()<>[]/\\"[rng() % 8])); break;
      }
    }
    // Every third round also cuts the file at a random length, as a broken download would.
    if (round % 3 == 0) bytes.resize(rng() % bytes.size());
    (void)read_pdf_text(bytes);
    std::string noise(rng() % 4096, '\0');
    // The literal has 26 characters, so index 26 picks its closing zero byte, and the noise
    // contains zeros as well as fragments of PDF keywords.
    for (auto& c : noise) c = "obj endobj stream R 0 1 (<"[rng() % 27];
    (void)read_pdf_text(noise);
    // The three bytes of the byte order mark are picked one at a time, so the rows are full of
    // broken UTF-8. The header stays intact, because without it the damage might never reach the
    // row reader.
    static constexpr std::string_view kCsvBytes = "\",\r\n TRUE0123456789:-+T\xEF\xBB\xBF";
    std::string csv(rng() % 4096, '\0');
    for (auto& c : csv) c = kCsvBytes[rng() % kCsvBytes.size()];
    (void)read_camera_log("Slate,Circled,Timecode In,Notes\n" + csv);
    (void)read_camera_log(noise);
  }
  // Results are ignored on purpose: the test passes by getting here without a crash or a hang.
  SUCCEED();
}

}  // namespace
}  // namespace tobrel::script_docs
