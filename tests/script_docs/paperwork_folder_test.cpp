// The delivery-folder import on a folder the test builds: every kind of file a supervisor's
// folder may hold, compared whole with a golden answer.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/test_support.hpp"
#include "json/record.hpp"
#include "script_docs/paperwork.hpp"
#include "script_docs/hand_pdf.hpp"
#include "script_docs/paperwork_json.hpp"

namespace tobrel::script_docs {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader =
    "Slate,Scene,Camera,Roll,Take,Circled,Lens,Stop,Focus,Lens Height,Filters,Shutter,FPS,Color Temp,ISO,"
    "Timecode In,Timecode Out,Description,Notes,Start Time,End Time\n";

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

void make_paperwork_pdfs(const fs::path& dir) {
  ASSERT_EQ(test::sh("/usr/bin/python3 " + (test::source_dir() / "tests/fixtures/script_docs/make_pdfs.py").string() +
                     " --paperwork " + dir.string()),
            0);
}

void build_delivery(const fs::path& root) {
  fs::create_directories(root / "logs");
  fs::create_directories(root / "a");
  fs::create_directories(root / ".hidden");
  make_paperwork_pdfs(root);
  fs::rename(root / "editor_log.pdf", root / "logs/editor_log.pdf");
  test::write_text(root / "camera.csv",
                   std::string(kHeader) +
                       "101,1,A,A001,1,TRUE,,,,,,,23.976,,,01:00:00:00,01:00:10:00,SC 101 SPA,,,\n"
                       "101,1,A,A001,2,false,,,,,,,23.976,,,01:00:20:00,01:00:30:00,SC 101 ENG,Fine,,\n"
                       "102,2,B,B001,1,True,,,,,,,23.976,,,not a timecode,01:00:40:00,wide,,,\n");
  test::write_text(root / "logs/second.csv", std::string(kHeader) + "9,9,A,A9,1,TRUE,,,,,,,25,,,,,,,,\n");
  test::write_text(root / "a/header_only.csv", kHeader);
  test::write_text(root / ".hidden/camera.csv", std::string(kHeader) + "8,8,A,A8,1,TRUE,,,,,,,25,,,,,,,,\n");
  test::write_text(root / ".DS_Store", "Bud1");
  test::write_text(root / "empty.txt", "");
  test::write_text(root / "avid.pdf", "Heading\nFIELD_DELIM\tTABS\n");
  fs::create_symlink("camera.csv", root / "link.csv");
  // A FIFO would block a reader that opened it: the walk passes it over.
  ASSERT_EQ(::mkfifo((root / "pipe.csv").c_str(), 0600), 0);
  ASSERT_EQ(test::sh("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                     "z.writestr('word/document.xml','<w:document/>'); z.close()\" " +
                     (root / "Scene.docx").string()),
            0);
  // Camera media beside the paperwork: never read, whatever it holds.
  { std::ofstream(root / "A001C001.mov"); }
  fs::resize_file(root / "A001C001.mov", 100u << 20);
}

// The listing order of one folder is the file system's own; documents are compared by path so
// the golden answer holds on any file system. Competing copies sit at different depths, so
// which one is kept does not depend on that order.
std::string stable_text(PaperworkFolderImport got, const fs::path& root) {
  std::sort(got.manifest.documents.begin(), got.manifest.documents.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  return replace_all(json::write_pretty(got), root.string(), "{folder}") + "\n";
}

TEST(PaperworkFolder, WholeDelivery) {
  test::TempDir dir;
  const fs::path root = dir / "delivery";
  build_delivery(root);
  auto got = import_paperwork_folder(root.string());
  ASSERT_TRUE(got) << got.error();
  // The walk: the folder's own files first, then "a", then "logs".
  const auto files = list_folder_files(root.string());
  ASSERT_EQ(files.size(), 11u);
  EXPECT_EQ(files[files.size() - 3], root.string() + "/a/header_only.csv");
  EXPECT_EQ(files.back().substr(0, (root / "logs").string().size()), (root / "logs").string());

  const auto path = test::source_dir() / "tests/ref/script_docs/paperwork_folder.json";
  const std::string text = stable_text(*got, root);
  if (std::getenv("TOBREL_UPDATE_REF")) test::write_text(path, text);
  EXPECT_EQ(text, test::read_text(path));
  // The JSON form reads back to the same answer.
  auto back = json::read_text<PaperworkFolderImport>(json::write_compact(*got));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *got);
}

// Bytes this thread has read through read(2) and its kin so far.
uint64_t bytes_read_by_this_thread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  ADD_FAILURE() << "no rchar in /proc/thread-self/io";
  return 0;
}

// A folder with clips beside the paperwork and documents of hostile shapes: the clips are not
// read past their first bytes, each bad document gets its own note and warning, and the good
// paperwork still imports.
TEST(PaperworkFolder, HostileFilesCostLittleAndFailAlone) {
  test::TempDir dir;
  const fs::path root = dir / "delivery";
  fs::create_directories(root);
  test::write_text(root / "camera.csv", std::string(kHeader) +
                                            "101,1,A,A001,1,TRUE,,,,,,,23.976,,,01:00:00:00,01:00:10:00,wide\x01,"
                                            "a\x7f\x0b" "b,,\n");
  const std::string clip_head = std::string("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20);
  for (int i = 0; i < 2; ++i) {
    const fs::path clip = root / ("A001C00" + std::to_string(i) + ".mov");
    test::write_text(clip, clip_head + std::string(60u << 20, '\x5a'));
  }
  std::string digits(400, '9');
  test::write_text(root / "lined.pdf",
                   test::one_page_pdf("BT (101) Tj ET BT (INT. KITCHEN - DAY :" + digits + ") Tj ET BT (ANNA \\(1\\)) Tj ET "
                                      "BT (Hello\\001 there.) Tj ET"));
  test::write_text(root / "endless.pdf",
                   test::hand_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                   {2, test::page_tree({3})},
                                   {3, test::page_object("[" + [] { std::string r; for (int i = 0; i < 100; ++i) r += "4 0 R "; return r; }() + "]")},
                                   {4, test::stream_object("BT (" + std::string(1 << 20, 'x') + ") Tj ET", true)}}));

  const uint64_t before = bytes_read_by_this_thread();
  auto got = import_paperwork_folder(root.string());
  const uint64_t read = bytes_read_by_this_thread() - before;
  ASSERT_TRUE(got) << got.error();
  EXPECT_LT(read, 8u << 20) << "the clips were read";

  std::map<std::string, std::string> notes;
  for (const auto& d : got->manifest.documents) notes[d.filename] = d.note;
  EXPECT_EQ(notes["A001C000.mov"], "Not one of the three documents.");
  EXPECT_EQ(notes["endless.pdf"], "Not read: its pages hold more than 64 MiB of content, far more than any paperwork.");
  EXPECT_EQ(notes["lined.pdf"], "Lined Script — 1 scripts over 1 pages.");
  EXPECT_EQ(notes["camera.csv"], "SilverStack Log — 1 logged runs.");
  ASSERT_EQ(got->runs.size(), 1u);
  EXPECT_EQ(got->runs[0].description, "wide");
  EXPECT_EQ(got->runs[0].notes, "a b");
  ASSERT_EQ(got->scripts.size(), 1u);
  EXPECT_EQ(got->scripts[0].target_secs, std::nullopt);
  ASSERT_EQ(got->scripts[0].lines.size(), 1u);
  EXPECT_EQ(got->scripts[0].lines[0].text, "Hello there.");
  const std::vector<std::string> want = {
      "endless.pdf was not read: its pages hold more than 64 MiB of content, far more than any paperwork.",
      "lined.pdf, line 2: the scene heading's length does not read as a number; that scene has no target length.",
  };
  for (const auto& w : want)
    EXPECT_NE(std::find(got->warnings.begin(), got->warnings.end(), w), got->warnings.end()) << w;
}

// Documents past the reader's bounds, and media that reads as text: a camera log too large to
// read is named with the cap; one of two million one-byte rows is read to the row limit and
// one with a row of megabytes to the row bound, each with a warning naming the file. Clips
// whose first bytes hold no NUL are known by their names, and a file whose first 64 KiB hold
// no whole line is read no further.
TEST(PaperworkFolder, DocumentsPastTheirBoundsAreNamedAndReadInPart) {
  test::TempDir dir;
  const fs::path root = dir / "delivery";
  fs::create_directories(root / "b");
  test::write_text(root / "huge.csv", kHeader);
  fs::resize_file(root / "huge.csv", 71u << 20);  // past the cap, sparse
  std::string rows = kHeader;
  for (int i = 0; i < 2'000'000; ++i) rows += "x\n";
  test::write_text(root / "rows.csv", rows);
  test::write_text(root / "b/wide.csv", std::string(kHeader) + "101," + std::string(3u << 20, 'w') + "\n102,2\n");
  const std::string text_like(2u << 20, 'Z');
  for (const char* name : {"A001C001.mov", "A001C002.MXF", "notes"}) test::write_text(root / name, text_like);

  const uint64_t before = bytes_read_by_this_thread();
  auto got = import_paperwork_folder(root.string());
  const uint64_t read = bytes_read_by_this_thread() - before;
  ASSERT_TRUE(got) << got.error();
  // rows.csv and wide.csv whole (7.2 MiB) and the heads of the rest; not the 6 MiB of media and text.
  EXPECT_LT(read, 9u << 20);

  std::map<std::string, std::string> notes;
  for (const auto& d : got->manifest.documents) notes[d.filename] = d.note;
  EXPECT_EQ(notes["huge.csv"], "Not read: larger than 64 MiB.");
  EXPECT_EQ(notes["rows.csv"], "SilverStack Log — 50000 logged runs.");
  EXPECT_EQ(notes["wide.csv"], "A SilverStack log was already read from this folder; this one was ignored.");
  for (const char* name : {"A001C001.mov", "A001C002.MXF", "notes"})
    EXPECT_EQ(notes[name], "Not one of the three documents.") << name;
  EXPECT_EQ(got->runs.size(), kCameraLogRowLimit);
  const std::vector<std::string> want = {
      "huge.csv is larger than 64 MiB, which no paperwork reaches; it was not read.",
      "rows.csv holds more than 50000 rows; only the first 50000 were read.",
      "wide.csv, line 2: 1 row(s) longer than 64 KiB were read only to their first 64 KiB.",
  };
  for (const auto& w : want)
    EXPECT_NE(std::find(got->warnings.begin(), got->warnings.end(), w), got->warnings.end()) << w;
}

// An FPS that is a number but no camera's rate is refused by name, the first row and how many
// more; a rate written as camera logs write it, and a name that is no number, are not.
TEST(PaperworkFolder, RatesNoCameraHasAreNamed) {
  test::TempDir dir;
  const auto row = [](const std::string& slate, const std::string& fps) {
    return slate + ",1,A,A001,1,TRUE,,,,,,," + fps + ",,,01:00:00:00,01:00:10:00,,,,\n";
  };
  const auto warnings_of = [&](const std::string& rows) {
    fs::remove_all(dir / "d");
    fs::create_directories(dir / "d");
    test::write_text(dir / "d" / "camera.csv", std::string(kHeader) + rows);
    auto got = import_paperwork_folder((dir / "d").string());
    EXPECT_TRUE(got) << got.error();
    std::vector<std::string> of_the_log;  // the delivery's missing documents are warned of too
    for (const auto& w : got ? got->warnings : std::vector<std::string>{})
      if (w.starts_with("camera.csv")) of_the_log.push_back(w);
    return of_the_log;
  };
  EXPECT_EQ(warnings_of(row("1", "23.976") + row("2", "29.97 DF") + row("3", "1000") + row("4", "") +
                        row("5", "Varicam") + row("6", "025.000-ND")),
            std::vector<std::string>{});
  EXPECT_EQ(warnings_of(row("1", "24") + row("2", "999999999999999")),
            std::vector<std::string>{"camera.csv, line 3: the FPS \"999999999999999\" is no frame rate a camera runs at "
                                     "(above 0, at most 1000 fps); that run's timecode was counted as if the log gave "
                                     "no rate."});
  EXPECT_EQ(warnings_of(row("1", "0") + row("2", "24") + row("3", "-24") + row("4", "nan-DF") + row("5", "1e308")),
            std::vector<std::string>{"camera.csv, line 2: the FPS \"0\" is no frame rate a camera runs at (above 0, at "
                                     "most 1000 fps), nor is that of 3 more row(s); their timecode was counted as if "
                                     "the log gave no rate."});
  // A long figure is shortened in the warning, not dropped from the log.
  const auto wide = warnings_of(row("1", std::string(300, '9')));
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_NE(wide[0].find("\"" + std::string(40, '9') + "\" is no frame rate"), std::string::npos) << wide[0];
}

// A logged label past the rate its FPS column writes is read on and named to the editor, with
// what it was read as; labels within their rate raise nothing.
TEST(PaperworkFolder, LabelsPastTheirRateAreNamed) {
  test::TempDir dir;
  test::write_text(dir / "camera.csv", std::string(kHeader) +
                                           "101,1,A,A001,1,TRUE,,,,,,,25,,,01:00:00:30,01:00:10:00,,,,\n"
                                           "102,2,A,A001,3,TRUE,,,,,,,25,,,23:59:50:00,24:00:00:00,,,,\n"
                                           "103,3,A,A002,1,TRUE,,,,,,,23.976,,,01:00:00;00,01:00:10:23,,,,\n"
                                           "104,4,A,A002,1,TRUE,,,,,,,29.97 DF,,,01:01:00;00,01:10:00;00,,,,\n");
  auto got = import_paperwork_folder(dir.path().string());
  ASSERT_TRUE(got) << got.error();
  std::vector<std::string> past;
  for (const auto& w : got->warnings)
    if (w.find("is past its rate") != std::string::npos) past.push_back(w);
  EXPECT_EQ(past, (std::vector<std::string>{
                      "camera.csv, slate 101 take 1: Timecode In 01:00:00:30 is past its rate (its frames field 30 is "
                      "past the 25 frames of a second); it was read as 01:00:01:05.",
                      "camera.csv, slate 102 take 3: Timecode Out 24:00:00:00 is past its rate (its hours field 24 is "
                      "past 23); it was read as 24:00:00:00.",
                      "camera.csv, slate 103 take 1: Timecode In 01:00:00;00 is past its rate (its ';' marks drop "
                      "frame, which 23.98 fps does not have); it was read as 01:00:00:00.",
                      "camera.csv, slate 104 take 1: Timecode In 01:01:00;00 is past its rate (its frame number 00 is "
                      "one drop frame skips); it was read as 01:00:59;28.",
                  }));
}

TEST(PaperworkFolder, MissingPaperworkAndPathErrors) {
  test::TempDir dir;
  make_paperwork_pdfs(dir.path());
  fs::create_directories(dir / "only_script");
  fs::rename(dir / "lined_script.pdf", dir / "only_script/lined_script.pdf");
  auto got = import_paperwork_folder((dir / "only_script").string());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->warnings,
            (std::vector<std::string>{
                "No SilverStack log was found. Without it there are no circled takes and no take boundaries — the script "
                "text imports, nothing else does.",
                "No editor log was found. Takes and circles import; the NG/OK/BSF/FAV grades and the sub-take numbering do "
                "not — they exist in no other document."}));
  ASSERT_EQ(got->manifest.documents.size(), 1u);
  EXPECT_EQ(got->manifest.documents[0].note, "Lined Script — 2 scripts over 2 pages.");

  fs::create_directories(dir / "dots/.sub");
  test::write_text(dir / "dots/.a", "x");
  test::write_text(dir / "dots/.sub/b.csv", "x");
  const std::pair<std::string, std::string> errors[] = {
      {(dir / "nothing").string(), "There is nothing at " + (dir / "nothing").string() + " to import."},
      {(dir / "call_sheet.pdf").string(),
       (dir / "call_sheet.pdf").string() + " is a file, not a folder. Drop the folder the script supervisor delivered."},
      {(dir / "dots").string(), (dir / "dots").string() + " holds no readable files."},
  };
  for (const auto& [path, want] : errors) {
    auto r = import_paperwork_folder(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), want);
  }
}

}  // namespace
}  // namespace tobrel::script_docs
