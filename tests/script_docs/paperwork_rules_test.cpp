// The paperwork readers' rules, as tables over small line lists.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/test_support.hpp"
#include "script_docs/paperwork.hpp"

namespace tobrel::script_docs {
namespace {

using Lines = std::vector<std::string>;
using std::nullopt;
using Opt = std::optional<std::string>;

// The two helpers treat a slate differently. split_on_hyphen removes a PU part and joins what is
// left, so 12-pu-3 becomes 12-3, while lettered_slate_base keeps only the number of a slate such
// as 12A.
TEST(SlateRules, SplitOnHyphenAndLetteredBase) {
  // PU is dropped in either case and at any position, but only when it fills the whole part
  // between hyphens. In "12 - PU" the spaces belong to the parts, so nothing matches and the text
  // comes back whole. When every part is PU the result is empty, so callers must expect an empty
  // slate.
  const std::pair<std::string, std::string> hyphen[] = {
      {"12 - PU", "12 - PU"}, {"12A-PU", "12A"}, {"PU-12", "12"}, {"12-pu-3", "12-3"},
      {"pu", ""},             {"12-PU-PU", "12"}, {"  101  ", "101"}, {"Pu-pU", ""}};
  for (const auto& [in, want] : hyphen) EXPECT_EQ(split_on_hyphen(in), want) << in;
  // A base exists only for digits followed directly by one or more capitals, after outer spaces
  // are trimmed. A small letter, a leading letter, an inner space or a hyphen each gives none, and
  // so does a bare number, which has no letter to remove.
  const std::pair<std::string, Opt> lettered[] = {{"12A", "12"},  {"12AB", "12"}, {" 12B ", "12"}, {"12", nullopt},
                                                  {"12a", nullopt}, {"A12", nullopt}, {"12-A", nullopt}, {"12 A", nullopt}};
  for (const auto& [in, want] : lettered) EXPECT_EQ(lettered_slate_base(in), want) << in;
}

TEST(SlateRules, LanguageTagsAndCodes) {
  // The tag must be a whole word in capitals. Spaces (the em space U+2003 too), underscores and
  // colons end a word, but parentheses do not, so "(ENG)" has no tag. ENGLISH does not count as
  // ENG, and of two tags the first is returned.
  const std::pair<std::string, Opt> tags[] = {
      {"SC 12 ENG", "ENG"}, {"SC_12_SPA:v2", "SPA"}, {"(ENG)", nullopt}, {"eng", nullopt},
      {"ENGLISH SPA", "SPA"}, {"ENG_INT", "ENG"}, {"english", nullopt}, {"SPA ENG", "SPA"},
      {"take\u2003ENG", "ENG"}, {"", nullopt}};
  for (const auto& [in, want] : tags) EXPECT_EQ(find_language_tag(in), want) << in;
  EXPECT_EQ(language_code_from_tag("ENG"), "en");
  EXPECT_EQ(language_code_from_tag("SPA"), "es");
  EXPECT_EQ(language_code_from_tag("spa"), nullopt);
  // none has two meanings here: the tag is English, or the tag is not known. A caller that must
  // tell them apart needs language_code_from_tag, which gives "en" for ENG and none for the
  // small-letter "spa".
  EXPECT_EQ(non_english_language_code("SPA"), "es");
  EXPECT_EQ(non_english_language_code("ENG"), nullopt);
  EXPECT_EQ(non_english_language_code("spa"), nullopt);
}

TEST(SlateRules, CollectSlateLanguages) {
  std::vector<LoggedRun> runs(3);
  runs[0].slate = "2", runs[0].language = "SPA";
  runs[1].slate = "2", runs[1].language = "ENG";  // the first run of a slate wins
  runs[2].slate = "", runs[2].language = "ENG";   // no slate, no entry
  ScriptRecord a, b;
  a.language = "ENG", a.slates = {"2", "10", ""};
  b.language = "SPA", b.slates = {"2A", "10"};
  // Logged runs outrank scripts: slate 2 is ENG in script a but SPA in its first run, so SPA
  // stands. Slate 10 has no run, so the first script that names it gives ENG. The empty slate is
  // skipped, and the result is in text order, which puts 10 before 2.
  const auto got = collect_slate_languages({a, b}, runs);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (SlateLanguage{"10", "ENG", nullopt}));
  EXPECT_EQ(got[1], (SlateLanguage{"2", "SPA", "es"}));
  EXPECT_EQ(got[2], (SlateLanguage{"2A", "SPA", "es"}));
}

TEST(LinedScript, CueRule) {
  // A cue is a speaker in capitals and a count in the last parentheses, with nothing after them
  // but spaces. ON or OFF before the count sets the camera mark. The count must fit 32 unsigned
  // bits, so 4294967295 passes and 4294967296 gives no cue rather than a wrapped number. A plus
  // sign is accepted, a minus is not.
  const std::pair<std::string, std::optional<ScriptCue>> rows[] = {
      {"SARAH (3)", ScriptCue{3, CameraMark::none}},
      {"SARAH ON (3)", ScriptCue{3, CameraMark::on}},
      {"V.O. OFF (12)", ScriptCue{12, CameraMark::off}},
      {"  SARAH ( +7 )  ", ScriptCue{7, CameraMark::none}},
      {"A (B) (4294967295)", ScriptCue{4294967295u, CameraMark::none}},
      {"SARAH (4294967296)", nullopt},
      {"Sarah (3)", nullopt},
      {"SARAH (3) cont", nullopt},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY (3)", nullopt},  // 25 bytes of speaker
      {"ABCDEFGHIJKLMNOPQRSTUVWX (3)", ScriptCue{3, CameraMark::none}},
      {"SARAH (3a)", nullopt},
      {"(3)", nullopt},
      {"SARAH 3)", nullopt},
      {"SARAH (-3)", nullopt},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(parse_trailing_count(in), want) << in;
}

TEST(LinedScript, Recognition) {
  // Both signs are needed: a scene heading in capitals and at least one cue. Each of the refused
  // lists lacks one of them or writes the heading in small letters.
  EXPECT_TRUE(is_lined_script({"INT. KITCHEN - DAY", "SARAH (1)"}));
  EXPECT_FALSE(is_lined_script({"KITCHEN", "SARAH (1)"}));
  EXPECT_FALSE(is_lined_script({"INT. KITCHEN - DAY", "Sarah speaks."}));
  EXPECT_FALSE(is_lined_script({"int. kitchen", "SARAH (1)"}));
}

TEST(LinedScript, TitlesAndTargets) {
  // The rows fix the order of the clean-up. A final "- DAY" goes before a final TV or period does,
  // so "LIVING ROOM - DAY TV" loses TV but keeps DAY. NIGHT is kept. A repeated INT. is removed,
  // but the /EXT. after it stays. Both titles that end in a number, ":30" and "ROOM 12", also give
  // it as the target in seconds.
  const std::tuple<std::string, std::string, std::optional<double>> rows[] = {
      {"INT. KITCHEN - DAY", "KITCHEN", nullopt},
      {"EXT. ROOFTOP - NIGHT", "ROOFTOP - NIGHT", nullopt},
      {"INT. HALL -- DAY", "HALL", nullopt},
      {"INT. OFFICE - DAY.", "OFFICE - DAY", nullopt},
      {"INT. LIVING ROOM - DAY TV", "LIVING ROOM - DAY", nullopt},
      {"EXT. STREET TV", "STREET", nullopt},
      {"INT./EXT. CAR - DAY", "/EXT. CAR", nullopt},
      {"INT. KITCHEN - DAY :30", "KITCHEN - DAY :30", 30.0},
      {"INT. ROOM 12 - DAY", "ROOM 12", 12.0},
      {"INT.INT. DEN", "DEN", nullopt},
  };
  for (const auto& [heading, title, target] : rows) {
    const auto got = read_lined_script({heading});
    ASSERT_EQ(got.size(), 1u) << heading;
    EXPECT_EQ(got[0].title, title) << heading;
    EXPECT_EQ(got[0].target_secs, target) << heading;
  }
}

TEST(LinedScript, SlatesFurnitureAndLines) {
  // The entries are read one after another, left to right and then down; the two columns only save
  // space. They mix cues and spoken text with page numbers, CONTINUED marks and similar furniture
  // that must not reach the text of a line.
  const Lines lines = {
      "SARAH (9)",        "dropped: before any heading",
      "101",              "  INT. KITCHEN - DAY  ",
      "SARAH ON (1)",     "Where were you",
      "last night?",      "and after.",
      "12",               "A-104",
      "Omitted In: 23",   "CONTINUED - 2",
      "!",                "JOHN - MOM (3)",
      "JOHN OFF (2)",     "JOHN (3)",
      "101ABC",           "VISUAL: she turns",
      "dropped: after VISUAL", "",
      "INT. HALL - DAY",  "MOM (4)",
      "12A",              "EXT. YARD",
      "MOM (5)",          "Go."};
  const auto got = read_lined_script(lines);
  // One record comes from each heading, even where two headings share a slate and so an id. Ids
  // are therefore not unique across the result.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, "script-101");
  EXPECT_EQ(got[0].slates, Lines{"101"});
  EXPECT_EQ(got[0].title, "KITCHEN");
  EXPECT_EQ(got[0].language, nullopt);
  // Text after a cue is joined with single spaces until something ends it. The furniture from "12"
  // to "JOHN - MOM (3)" adds neither text nor a line, and VISUAL closes cue 3, so the entry after
  // it is lost. The last field is true for ON, false for OFF and none where the cue has no mark.
  // 101ABC does not read as a slate and stays as text.
  EXPECT_EQ(got[0].lines, (std::vector<ScriptLine>{{1, "Where were you last night? and after.", true},
                                                    {2, "", false},
                                                    {3, "101ABC", nullopt}}));
  EXPECT_EQ(got[1].id, "script-101");  // the slate carries over to the next heading
  EXPECT_EQ(got[1].lines, (std::vector<ScriptLine>{{4, "", nullopt}}));
  // The 12A that follows MOM (4) becomes the slate of the next heading and is not added to cue 4's
  // text.
  EXPECT_EQ(got[2].id, "script-12A");
  EXPECT_EQ(got[2].lines, (std::vector<ScriptLine>{{5, "Go.", nullopt}}));

  // A heading with no slate before it still makes a record. Its id is only the prefix, so several
  // such records would share the id "script-".
  const auto no_slate = read_lined_script({"INT. DEN", "A (1)"});
  ASSERT_EQ(no_slate.size(), 1u);
  EXPECT_EQ(no_slate[0].id, "script-");
  EXPECT_TRUE(no_slate[0].slates.empty());
}

TEST(EditorLog, Recognition) {
  const Lines body = {"Take #", "101", "1", "0:45", "NG"};
  auto with_first = [&](std::string first) {
    // The empty line in front shows that the title is looked for on the first line that has text,
    // not on the very first line.
    Lines l = {"", std::move(first)};
    l.insert(l.end(), body.begin(), body.end());
    return l;
  };
  // The title test ignores case and looks inside words: "editorial catalogue" passes because it
  // contains both "editor" and "log". The title alone is not enough, as the refusals below show:
  // the list also needs a "Take #" line in exactly that case and a valid duration.
  EXPECT_TRUE(is_editor_log(with_first("Editor's Log - Day 3")));
  EXPECT_TRUE(is_editor_log(with_first("editorial catalogue")));
  EXPECT_FALSE(is_editor_log(with_first("Camera Report")));
  EXPECT_FALSE(is_editor_log({"EDITOR LOG", "101", "1", "0:45"}));
  EXPECT_FALSE(is_editor_log({"EDITOR LOG", "TAKE #", "0:45"}));
  EXPECT_FALSE(is_editor_log({"EDITOR LOG", "Take #", "1:5"}));
  // A duration is one or two digits, a colon and exactly two digits. Every row of the log is found
  // by such a line, so a looser rule would invent rows from clock times such as 1:05:00.
  const std::pair<std::string, bool> durations[] = {{"0:45", true}, {"12:07", true}, {"1:5", false},
                                                    {"123:45", false}, {"1:05:00", false}, {":45", false}};
  for (const auto& [in, want] : durations) EXPECT_EQ(is_duration_line(in), want) << in;
}

TEST(EditorLog, RowsLabelsAndGrades) {
  // The log arrives as one cell per line, and the duration line anchors a row: the take label
  // stands before it and the comment after it. Slate 101 is written once and carries over to the
  // second row, whose entry has 101 although only "2" precedes its duration.
  const Lines lines = {"EDITOR LOG", "Scene", "Take #", "101", "1", "0:45", "NG - boom in shot", "2", "1:10", "FAV"};
  const auto got = read_editor_log(lines);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (EditorLogEntry{"101", "1", 1, nullopt, "NG", "0:45", "NG - boom in shot", 0}));
  EXPECT_EQ(got[1], (EditorLogEntry{"101", "2", 2, nullopt, "FAV", "1:10", "FAV", 1}));

  // label line -> take, sub-take
  const std::tuple<std::string, std::optional<uint32_t>, Opt> labels[] = {
      {"3.1", 3, "3.1"}, {"3 PU", 3, "3 PU"}, {"3.1 PU", 3, "3.1 PU"}, {"12", 12, nullopt}, {"12.10", 12, "12.10"}};
  // The take is the leading number of the label. When anything follows that number, the whole
  // label is kept as the sub-take, so 12.10 gives take 12 and sub-take "12.10", while a plain 12
  // has none.
  for (const auto& [label, take, sub] : labels) {
    const auto rows = read_editor_log({"Editor log", "Take #", label, "0:10"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].take_label, label);
    EXPECT_EQ(rows[0].take, take) << label;
    EXPECT_EQ(rows[0].sub_take, sub) << label;
  }
  // slate lines
  const std::pair<std::string, std::string> slates[] = {{"123", "123"}, {"1234A", "1234A"}, {"12345", ""}, {"10AB", ""}};
  // A slate line directly above the duration must not also be read as the take, so the label stays
  // empty. 12345 and 10AB fit neither form and leave both fields empty, yet the row is still made.
  for (const auto& [line, slate] : slates) {
    const auto rows = read_editor_log({"Editor log", line, "0:10"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].slate, slate) << line;
    EXPECT_EQ(rows[0].take_label, "") << line;
  }
  // comment -> grade
  const std::pair<std::string, Opt> grades[] = {{"OK.", "OK"}, {"OK/FAV", "OK"}, {"BSF: best so far", "BSF"},
                                                {"OKAY", nullopt}, {"ng", nullopt}, {"NG!", nullopt}, {"NG", "NG"}};
  // A grade counts only as the first word, in capitals. A period, slash, colon or space may end
  // it, an exclamation mark may not, and OKAY is a different word. Of OK/FAV the first grade is
  // taken.
  for (const auto& [comment, status] : grades)
    EXPECT_EQ(read_editor_log({"0:10", comment})[0].status, status) << comment;

  const auto last = read_editor_log({"1", "0:10"});
  EXPECT_EQ(last[0].comment, "");
  EXPECT_EQ(last[0].status, nullopt);
  // The line after a duration is its comment whatever it holds, so 0:20 is the first row's comment
  // and also starts a second row. That row has no take, because the line above it is a duration
  // and not a label.
  const auto twice = read_editor_log({"1", "0:10", "0:20", "OK"});
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0].comment, "0:20");
  EXPECT_EQ(twice[0].status, nullopt);
  EXPECT_EQ(twice[1].take_label, "");
  EXPECT_EQ(twice[1].take, nullopt);
}

// These are the standard 21 columns. A row with another number of fields is still read but marked
// recovered_malformed_row, so adding a column here changes which of the rows below count as
// malformed.
constexpr const char* kHeader =
    "Slate,Scene,Camera,Roll,Take,Circled,Lens,Stop,Focus,Lens Height,Filters,Shutter,FPS,Color Temp,ISO,"
    "Timecode In,Timecode Out,Description,Notes,Start Time,End Time";

TEST(CameraLog, HeaderTest) {
  // The first line with text must name Slate, Circled and Timecode In, in any order and with
  // spaces around them, but in exact case. A byte order mark is not stripped here: it becomes part
  // of the name next to it, and the header is refused.
  const std::pair<std::string, bool> rows[] = {
      {kHeader, true},
      {"\n  \n Circled , Timecode In ,Slate\n", true},
      {"Slate,Circled", false},
      {"slate,Circled,Timecode In", false},
      {"\xEF\xBB\xBFSlate,Circled,Timecode In", false},
      {"Circled,Timecode In,\xEF\xBB\xBFSlate", false},
      {"", false},
      {"Notes\nSlate,Circled,Timecode In", false},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(is_camera_log_header(text), want) << text;
}

// A run's labels count at the rate its FPS column writes, the default rate where it writes none.
TEST(CameraLog, LabelsCountAtTheLogsRate) {
  // Labels count at the rounded rate: one hour at 23.976 is 3600 × 24 = 86400 frames. Drop frame
  // skips 2 labels in 54 of the 60 minutes at 29.97, so 108000 − 108 = 107892, and 4 at 59.94, so
  // 216000 − 216 = 215784. A semicolon in the label selects drop frame even without DF in the FPS
  // column.
  const struct {
    const char* fps;
    const char* tc_in;
    std::optional<int64_t> frames;
  } rows[] = {
      {"23.976", "01:00:00:00", 86400}, {"24", "01:00:00:00", 86400},   {"25", "01:00:00:00", 90000},
      {"29.97", "01:00:00:00", 108000}, {"29.97 DF", "01:00:00:00", 107892}, {"29.97", "01:00:00;00", 107892},
      {"47.952", "00:00:01:00", 48},    {"50", "00:00:01:00", 50},       {"59.94 DF", "01:00:00;00", 215784},
      {"119.88", "00:00:01:00", 120},   {"", "00:00:01:00", 24},         {"n/a", "00:00:01:00", 24},
      {"25", "bad", std::nullopt},
  };
  for (const auto& r : rows) {
    // The runs of commas place the rate in the 13th column, FPS, and the same label in the 16th
    // and 17th, Timecode In and Timecode Out. A change to kHeader's order means changing them as
    // well.
    const auto runs = read_camera_log(std::string(kHeader) + "\n1,1,A,A001,1,TRUE,,,,,,," + r.fps + ",,," + r.tc_in +
                                      "," + r.tc_in + ",,\n");
    ASSERT_EQ(runs.size(), 1u) << r.fps;
    EXPECT_EQ(runs[0].tc_in_frames, r.frames) << r.fps << " " << r.tc_in;
    EXPECT_EQ(runs[0].tc_out_frames, r.frames) << r.fps << " " << r.tc_in;
  }
}

TEST(CameraLog, RowsByName) {
  const std::string text = std::string(kHeader) +
                           "\r\n"
                           "101, 1A ,A,A001,+12, TRUE ,,,,,,,23.976,,,01:00:00:00,01:00:10:12,\"Wide, slow push ENG\","
                           "\"Good take,2024-05-01T10:11:12+02:00,2024-05-01T10:15:40+02:00\",,\r\n"
                           "\r\n"
                           "102,2,B,B001,12a,Yes,,,,,,,25,,,bad,,SPA_INT,\"Good take, then NG\"\n"
                           "103,3,A,A002,-3,true,,,,,,,25,,,01:00:00:00,,\"unterminated, quote,,,\n"
                           "104,,,,4294967296,True,a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q";
  // The four rows have 21, 19, 18 and 23 fields, and only the first is well formed. An
  // unterminated quote in the third runs to the end of its own line and no further, so the fourth
  // row still reads as a row.
  const auto runs = read_camera_log(text);
  ASSERT_EQ(runs.size(), 4u);
  const LoggedRun& a = runs[0];
  EXPECT_EQ(a.slate, "101");
  EXPECT_EQ(a.scene, "1A");
  // A leading plus is accepted. The other rows' 12a, −3 and 4294967296 (one past 32 bits) give no
  // take rather than a partial or wrapped number.
  EXPECT_EQ(a.take, 12u);
  EXPECT_TRUE(a.circled);
  EXPECT_EQ(a.tc_in_frames, 86400);  // at its FPS column, 23.976
  EXPECT_EQ(a.description, "Wide, slow push ENG");
  EXPECT_EQ(a.language, "ENG");
  EXPECT_EQ(a.notes, "Good take");
  EXPECT_EQ(a.fps_label, "23.976");
  EXPECT_FALSE(a.recovered_malformed_row);
  EXPECT_EQ(a.row_index, 0u);
  const LoggedRun& b = runs[1];  // 19 fields
  EXPECT_EQ(b.take, nullopt);
  // Only the word true counts as circled, in any case and with spaces around it. "Yes" does not.
  EXPECT_FALSE(b.circled);
  EXPECT_EQ(b.tc_in, "bad");
  EXPECT_EQ(b.tc_in_frames, nullopt);
  EXPECT_EQ(b.language, "SPA");
  EXPECT_EQ(b.notes, "Good take, then NG");
  EXPECT_TRUE(b.recovered_malformed_row);
  EXPECT_EQ(b.row_index, 1u);  // the blank line does not count
  const LoggedRun& c = runs[2];  // 18 fields: the quote swallows the rest
  EXPECT_EQ(c.take, nullopt);
  EXPECT_TRUE(c.circled);
  EXPECT_EQ(c.description, "unterminated, quote,,,");
  EXPECT_EQ(c.notes, "");
  EXPECT_TRUE(c.recovered_malformed_row);
  const LoggedRun& d = runs[3];  // 23 fields
  EXPECT_EQ(d.take, nullopt);
  EXPECT_TRUE(d.circled);
  EXPECT_EQ(d.tc_in, "j");
  EXPECT_TRUE(d.recovered_malformed_row);

  // Another column order reads by name; a missing Scene reads the standard second field.
  const auto moved = read_camera_log("Circled,Slate,Timecode In,X,Y,Z,A,B,C,Take\nTRUE,7,00:00:01:00,s,,,,,,9\n");
  // Take stands last here and is found by its heading. With no Scene heading the second field is
  // used, which in this row is the slate cell, so scene and slate are both 7. No rate reaches the
  // row, so one second counts as 24 frames.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].take, 9u);
  EXPECT_EQ(moved[0].slate, "7");
  EXPECT_EQ(moved[0].scene, "7");
  EXPECT_EQ(moved[0].tc_in_frames, 24);
  EXPECT_TRUE(read_camera_log(std::string(kHeader) + "\n\n").empty());

  // 16 fields: Timecode In kept, the rest empty.
  const auto short_row = read_camera_log(std::string(kHeader) + "\n1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,01:00:00:00\n");
  EXPECT_EQ(short_row[0].tc_in, "01:00:00:00");
  EXPECT_EQ(short_row[0].tc_out, "");
  EXPECT_TRUE(short_row[0].recovered_malformed_row);
}

// A file's rows past the row limit are left unread, and a row past the row bound is read only
// to it (on a character boundary), so neither the work nor the answer grows without end.
TEST(CameraLog, RowsPastTheBoundsAreLeftOutAndSaidSo) {
  // Each row is followed by a blank line, which must not use up the limit; if it did, about half
  // the rows would come back.
  auto rows = [](size_t n) {
    std::string text = "Slate,Circled,Timecode In\n";
    for (size_t i = 0; i < n; ++i) text += "x\n\n";
    return text;
  };
  // Exactly at the limit nothing is cut. One row more gives the same number of runs, and only
  // rows_left_unread tells the caller that the log went on.
  for (const size_t n : {kCameraLogRowLimit, kCameraLogRowLimit + 1}) {
    CameraLogCuts cuts;
    EXPECT_EQ(read_camera_log(rows(n), &cuts).size(), kCameraLogRowLimit) << n;
    EXPECT_EQ(cuts.rows_left_unread, n > kCameraLogRowLimit) << n;
    EXPECT_EQ(cuts.long_rows, 0u);
  }

  // The row bound falls inside an "é": the character is left out whole.
  const std::string wide = "7,TRUE,01:00:00:00,x" + std::string(kCameraLogRowBytes - 21, 'w') + "\xC3\xA9,tail";
  CameraLogCuts cuts;
  const auto runs = read_camera_log("\nSlate,Circled,Timecode In,Description\n" + wide + "\n" + wide + "\n8,TRUE\n", &cuts);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].slate, "7");
  EXPECT_EQ(runs[0].description, "x" + std::string(kCameraLogRowBytes - 21, 'w'));
  EXPECT_EQ(runs[2].slate, "8");
  EXPECT_EQ(cuts.long_rows, 2u);
  EXPECT_EQ(cuts.first_long_line, 3u);
  EXPECT_FALSE(cuts.rows_left_unread);
}

TEST(CameraLog, NotesCleanup) {
  // Timestamps at the end of the notes are cut with the comma before them, together with a stray
  // closing quote. The form must be exact: a space in place of the T leaves the text as it is, and
  // an ordinary comma in a note is kept.
  const std::pair<std::string, std::string> rows[] = {
      {"Good take,2024-05-01T10:11:12+02:00,2024-05-01T10:15:40-05:00", "Good take"},
      {"Good take, then NG", "Good take, then NG"},
      {"Good,2024-05-01T10:11:12+02:00\"", "Good"},
      {"x,2024-05-01 10:11:12+02:00", "x,2024-05-01 10:11:12+02:00"},
      {",2024-05-01T10:11:12+02:00", ""},
  };
  for (const auto& [notes, want] : rows) {
    // Quotes in the case are doubled, as CSV requires inside a quoted field, so that the reader
    // sees the note exactly as the table writes it.
    const auto runs = read_camera_log("Slate,Circled,Timecode In,Notes\n1,,,\"" + [&] {
      std::string q;
      for (char ch : notes) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      return q;
    }() + "\"");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].notes, want) << notes;
  }
}

// Well-formed rows split as python's csv module splits them.
TEST(CameraLog, SplitAgreesWithPythonCsv) {
  const std::vector<std::string> rows = {
      "a,b,c", "", ",", "a,", "\"a,b\",c", "\"he said \"\"hi\"\"\",x", " a , b ", "\"\"", "a,\"\",b",
      "x\"y,z", "caf\xC3\xA9,\xE2\x80\x94", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21"};
  test::TempDir dir;
  test::write_text(dir / "rows.json", nlohmann::json(rows).dump());
  // Python's csv gives an empty line no fields at all, while split_csv_row gives one empty field.
  // The script writes [''] for that row so the two can be compared.
  ASSERT_EQ(test::sh("/usr/bin/python3 -c \"import csv,json,sys; rows=json.load(open(sys.argv[1])); "
                     "json.dump([next(csv.reader([r])) if r else [''] for r in rows], open(sys.argv[2],'w'))\" " +
                     (dir / "rows.json").string() + " " + (dir / "want.json").string()),
            0);
  const auto want = nlohmann::json::parse(test::read_text(dir / "want.json"));
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(nlohmann::json(split_csv_row(rows[i])), want[i]) << rows[i];
  // Past python's rules: an unterminated quote runs to the end of the line.
  EXPECT_EQ(split_csv_row("a,\"b,c"), (std::vector<std::string>{"a", "b,c"}));
  // Text after a closing quote is joined to the field, so "a"b reads as ab and the split goes on
  // at the next comma.
  EXPECT_EQ(split_csv_row("\"a\"b,c"), (std::vector<std::string>{"ab", "c"}));
}

}  // namespace
}  // namespace tobrel::script_docs
