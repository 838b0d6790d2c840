// The by-script report from pass results built here, and the document-script assignment on
// JSON-exact transcripts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/passes/asset_registry.hpp"
#include "export/records/export_records_json.hpp"
#include "export/reports/script_assignment.hpp"
#include "export/reports/script_report.hpp"
#include "json/record.hpp"

namespace tobrel::export_ {
namespace {

using transcription::TranscriptLine;
using transcription::TranscriptWord;

// Puts all the words in one line whose times run from the first word's start to the last word's
// end. With no words the transcript still exists, is complete and holds one empty line, which
// differs from having no transcript at all.
ExportTranscript transcript_of(const std::vector<TranscriptWord>& words) {
  ExportTranscript t;
  t.status = "complete";
  TranscriptLine line;
  line.words = words;
  if (!words.empty()) {
    line.start_secs = words.front().start_secs;
    line.end_secs = words.back().end_secs;
  }
  t.lines.push_back(line);
  return t;
}

// One slate "12A" with its rolls registered at 25 fps, and one result of one script.
struct Fixture {
  std::vector<ExportGroup> groups;
  // The groups on their original clock. A test that wants a shifted clock must fill this before
  // its first call to report().
  std::vector<ExportGroup> untouched;
  ExportTimelineState media = new_export_context();
  ExtractedTrackMap tracks;
  // Left empty, so the script's title has to come from the pass result.
  std::vector<ScriptRecord> scripts;
  ScriptStringouts result;

  Fixture() {
    media.default_rate = 25;
    ExportGroup g;
    g.id = "grp-12a";
    g.short_code = "12A";
    g.script_id = "s1";
    groups.push_back(g);
    result.script_id = "s1";
    result.title = "From the pass";
    FindAllResult r;
    // The slate's short code, which ties this record to the group above. Document results put the
    // group's id in this field instead.
    r.group_name = "12A";
    r.instrument = "script-first aligner";
    result.records.push_back(r);
  }
  ExportGroup& group() { return groups.front(); }
  FindAllResult& record() { return result.records.front(); }
  // A roll has to be in the group's files and also registered as an asset in media. The path
  // prefix is the same one read() uses, which is how a read meets its roll.
  void roll(const std::string& name, const std::string& tc, double secs) {
    ExportFile f;
    f.path = "/rolls/" + name;
    f.filename = name;
    f.file_type = "audio";
    f.duration_secs = secs;
    f.timecode_start = tc;
    f.frame_rate = 25;
    group().files.push_back(f);
    register_file_asset(media, f, std::nullopt, 25);
  }
  // Returns a reference into the takes vector, so use it at once: the next call to take() may move
  // the elements. The number should stay in 1 to 9, because tc_in adds it after a fixed zero: take
  // 2 gives "01:00:02:00".
  TakeRecord& take(uint32_t n, bool circled = false) {
    TakeRecord t;
    t.slate = "12A";
    t.take = n;
    t.circled = circled;
    t.note = "supervisor " + std::to_string(n);
    t.tc_in = "01:00:0" + std::to_string(n) + ":00";
    group().takes.push_back(t);
    return group().takes.back();
  }
  // Without a take number the read is unlogged, gets a fixed label and covers nothing. With one,
  // it covers a single label and note pair, which a test can replace to make one read stand for
  // several takes. The returned reference lasts until the next read.
  PassRead& read(const std::string& roll, double start, double end, std::optional<uint32_t> take) {
    PassRead r;
    r.label = take ? "12A-" + std::to_string(*take) : "12A-? · unlogged read 1";
    r.note = "cut to lines 1–2";
    r.roll_path = "/rolls/" + roll;
    r.line_numbers = {1, 2};
    r.take = take;
    r.kind = take ? "logged" : "unlogged";
    r.start_secs = start;
    r.end_secs = end;
    if (take) r.covered.emplace_back(r.label, r.note);
    record().reads.push_back(r);
    return record().reads.back();
  }
  ScriptReport report() {
    // With no separate copy given, both clocks are the same and times come out unshifted. The copy
    // is made once, so a second report in the same test still compares with the groups as they
    // were at the first.
    if (untouched.empty()) untouched = groups;
    return write_script_report({result}, groups, untouched, media, tracks, scripts, {"a warning"}, false);
  }
};

TEST(ScriptReport, LoggedRowsCarryTheReadTheTakeAndTheWordsAsThePageShowsThem) {
  Fixture f;
  f.roll("A001.wav", "01:00:00:00", 60);
  f.roll("A002.wav", "01:01:00:00", 60);
  f.take(1);
  f.take(2);
  // A midpoint exactly on the read's end (4.0) belongs to it; one just past it does not.
  f.group().transcript = transcript_of({{"(laughs)", 0.9, 1.0}, {"So", 1.0, 1.2},     {"[inaudible", 1.2, 1.4},
                                        {"crosstalk", 1.4, 1.6}, {"here]", 1.6, 1.8}, {"—we", 1.8, 2.0},
                                        {"—", 2.0, 2.1},         {"aside)", 2.1, 2.2}, {" went ", 2.2, 2.4},
                                        {"--home", 3.8, 4.2},    {"later", 4.1, 4.3}});
  // The window takes words by midpoint: "(laughs)" at 0.95 falls before 1.0, "--home" lies at 4.0
  // and is kept, and "later" at 4.2 is left out.
  f.read("A001.wav", 1.0, 4.0, 1);
  f.read("A002.wav", 0.5, 1.5, std::nullopt);
  f.read("gone.wav", 1.0, 2.0, 2);  // no track record: no row
  const ScriptReport r = f.report();
  ASSERT_EQ(r.scripts.size(), 1u);
  const auto& e = r.scripts[0];
  EXPECT_EQ(e.title, "From the pass");
  ASSERT_EQ(e.slates.size(), 1u);
  const SlateReport& s = e.slates[0];
  EXPECT_EQ(s.group_id, "grp-12a");
  EXPECT_EQ(s.verdict, "pairing OK");
  EXPECT_FALSE(s.pending);
  ASSERT_EQ(s.rows.size(), 3u);
  const ReportRow& logged = s.rows[0];
  EXPECT_EQ(logged.label, "12A-1");
  EXPECT_EQ(logged.kind, "logged");
  EXPECT_EQ(logged.roll, "A001.wav");
  // The raw text joins the words with single spaces and keeps the spaces inside " went ", hence
  // the double gaps.
  EXPECT_EQ(logged.words_raw, "So [inaudible crosstalk here] —we — aside)  went  --home");
  // The cleaned text drops the bracketed remark although it spans three words, the lone dash and
  // the word with the unmatched closing parenthesis, and strips the dashes from "—we" and
  // "--home".
  EXPECT_EQ(logged.words, "So we went home");
  EXPECT_EQ(logged.supervisor_note, "supervisor 1");
  EXPECT_EQ(logged.tc_in, "01:00:01:00");
  EXPECT_EQ(logged.start_secs, 1.0);  // identical clocks: no shift
  EXPECT_EQ(logged.end_secs, 4.0);
  EXPECT_EQ(s.rows[1].kind, "unlogged");
  EXPECT_EQ(s.rows[1].supervisor_note, "");
  EXPECT_EQ(s.rows[1].words_raw, "(laughs) So [inaudible crosstalk");
  // The window ends inside the bracketed remark, so its closing bracket is never reached and
  // everything from the opening bracket on is dropped.
  EXPECT_EQ(s.rows[1].words, "So");
  // Take 2 got no read: it ships inside its paired roll.
  EXPECT_EQ(s.rows[2].label, "12A-2");
  EXPECT_EQ(s.rows[2].kind, "whole");
  EXPECT_EQ(s.rows[2].note, "uncut — this read ships inside its roll");
  EXPECT_EQ(s.rows[2].roll, "A002.wav");
  EXPECT_FALSE(s.rows[2].start_secs);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"a warning"});
}

TEST(ScriptReport, OnlyTheScriptFirstAlignerSettlesASlate) {
  // Each pair is an instrument and whether the slate is still pending. A missing instrument counts
  // as pending, like any other than the aligner's exact name.
  for (const auto& [instrument, pending] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {"script-first aligner", false}, {"transcript matcher", true}, {std::nullopt, true}}) {
    Fixture f;
    f.record().instrument = instrument;
    EXPECT_EQ(f.report().scripts[0].slates[0].pending, pending);
  }
}

TEST(ScriptReport, AWholeReadOverThreeTakesGivesThreeRowsWithOneSetOfTimesAndWords) {
  Fixture f;
  f.roll("A001.wav", "01:00:00:00", 60);
  f.take(1);
  // All three takes share the number 1 and differ by sub-take, which is set through the returned
  // reference before the next take is added.
  f.take(1).sub_take = "A";
  f.take(1, true).sub_take = "B";
  f.group().transcript = transcript_of({{"all", 0.0, 0.5}, {"of", 0.5, 1.0}, {"it", 1.0, 1.5}});
  PassRead& whole = f.read("A001.wav", 0, 60, 1);
  whole.kind = "whole";
  // Replaces the single pair that read() put there. Each pair becomes a row with its own label and
  // note, and the row picks up the matching take's details: "12A-1.B ★" gets sub-take B and the
  // circled flag. Times and words come from the shared read, so they are equal in all three.
  whole.covered = {{"12A-1", "uncut a"}, {"12A-1.A", "uncut b"}, {"12A-1.B ★", "uncut c"}};
  const auto rows = f.report().scripts[0].slates[0].rows;
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].kind, "whole");
    EXPECT_EQ(rows[i].words, "all of it");
    EXPECT_EQ(rows[i].start_secs, 0.0);
    EXPECT_EQ(rows[i].end_secs, 60.0);
  }
  EXPECT_EQ(rows[0].label, "12A-1");
  EXPECT_EQ(rows[1].label, "12A-1.A");
  EXPECT_EQ(rows[2].label, "12A-1.B ★");
  EXPECT_EQ(rows[2].note, "uncut c");
  EXPECT_EQ(rows[2].sub_take, "B");
  EXPECT_TRUE(rows[2].circled);
  EXPECT_FALSE(rows[0].circled);
}

TEST(ScriptReport, ADisagreeingPairingIsTheVerdictANoticeAndTheNoteOfEveryAddedTake) {
  Fixture f;
  f.roll("A001.wav", "01:00:00:00", 60);
  f.take(1);
  f.take(2);
  // Notices from the pass come first in the ledger; the pairing sentence follows with the slate's
  // code in front.
  f.record().refused_notes = {"a pass notice"};
  const SlateReport s = f.report().scripts[0].slates[0];
  const std::string sentence = "COUNTS DISAGREE (1 rolls, 2 take numbers)";
  EXPECT_EQ(s.verdict, sentence);
  EXPECT_EQ(s.ledger.notices, (std::vector<std::string>{"a pass notice", "12A — " + sentence}));
  // There are no reads here, so both rows are added for the takes. With one roll against two take
  // numbers no take can be tied to a roll, which leaves the roll name empty and the times null.
  ASSERT_EQ(s.rows.size(), 2u);
  for (const auto& row : s.rows) {
    EXPECT_EQ(row.note, sentence);
    EXPECT_EQ(row.roll, "");
    EXPECT_FALSE(row.start_secs);
  }
}

TEST(ScriptReport, ARollRefusedAtSyncGivesARowForEachOfItsTakes) {
  Fixture f;
  f.roll("A001.wav", "01:00:00:00", 60);
  ExportRefusal refused;
  refused.file_path = "/rolls/A002.wav";
  refused.filename = "A002.wav";
  refused.file_type = "audio";
  // One minute later than A001.wav, so the refused roll comes second and pairs with take 2. It
  // still counts as a roll, which is why two rolls meet two takes and the verdict is OK.
  refused.label_tc = "01:01:00:00";
  refused.fps = 25;
  f.group().refusals.push_back(refused);
  f.take(1);
  f.take(2);
  const SlateReport s = f.report().scripts[0].slates[0];
  EXPECT_EQ(s.verdict, "pairing OK (1 roll refused at sync)");
  // The refused roll's row comes before the one added for take 1, so the rows are not in take
  // order.
  ASSERT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(s.rows[0].kind, "refused");
  EXPECT_EQ(s.rows[0].label, "12A-2");
  EXPECT_EQ(s.rows[0].roll, "A002.wav");
  EXPECT_EQ(s.rows[0].note, "refused at sync — roll A002.wav in its own group");
  EXPECT_TRUE(s.rows[0].lines.empty());
  EXPECT_EQ(s.rows[1].label, "12A-1");
  EXPECT_EQ(s.rows[1].kind, "whole");
}

TEST(ScriptReport, TimesGoOntoTheUntouchedClockOnlyWhenTheWordsLineUp) {
  Fixture f;
  f.roll("A001.wav", "01:00:00:00", 60);
  f.take(1);
  f.group().transcript = transcript_of({{"one", 11.0, 11.5}, {"two", 12.0, 12.5}});
  f.untouched = f.groups;
  // The words match those of the working transcript but sit about 10 s earlier. The last one ends
  // at 2.6 instead of 2.5, so the two ends of a read need different shifts.
  f.untouched[0].transcript = transcript_of({{"one", 1.0, 1.5}, {"two", 2.0, 2.6}});
  f.read("A001.wav", 10.5, 13.0, 1);
  auto row = f.report().scripts[0].slates[0].rows[0];
  // The start moves by the first covered word's difference, 11.0 − 1.0 = 10, so 10.5 becomes 0.5.
  // The end moves by the last covered word's, 12.5 − 2.6 = 9.9, so 13.0 becomes 3.1.
  EXPECT_DOUBLE_EQ(*row.start_secs, 0.5);
  EXPECT_DOUBLE_EQ(*row.end_secs, 13.0 - (12.5 - 2.6));
  // Different word counts: the working clock stays.
  f.untouched[0].transcript = transcript_of({{"one", 1.0, 1.5}});
  row = f.report().scripts[0].slates[0].rows[0];
  EXPECT_EQ(row.start_secs, 10.5);
  EXPECT_EQ(row.end_secs, 13.0);

  // No word covered: the word nearest the window's middle gives one shift to both ends.
  const auto shift = map_to_transcript_clock(f.groups[0].transcript,
                                             transcript_of({{"one", 1.0, 1.5}, {"two", 2.0, 2.6}}), 20, 21);
  ASSERT_TRUE(shift);
  // The middle of the window is 20.5 and "two" is the nearest word. Its starts differ by 12.0 −
  // 2.0 = 10, and that value serves both ends, not the 9.9 its end times would give.
  EXPECT_EQ(*shift, (std::pair{10.0, 10.0}));
  EXPECT_FALSE(map_to_transcript_clock(std::nullopt, f.groups[0].transcript, 0, 1));
}

ScriptStringouts document_result(const std::string& group_id) {
  ScriptStringouts r;
  r.script_id = "doc:3f9c";
  r.title = "Narration";
  FindAllResult g;
  // Holds the group's id, not a short code; an id that matches no group leaves the row without
  // times.
  g.group_name = group_id;
  g.instrument = "transcript matcher";
  PassRead read;
  read.label = "Narration · read 1";
  read.note = "pickup L2";
  read.roll_path = "/vo/VO_01.wav";
  read.line_numbers = {2, 1};
  read.kind = "read";
  read.start_secs = 10;
  read.end_secs = 12;
  read.line_windows = {{2, 10, 11}, {1, 11, 12}};
  g.reads.push_back(read);
  r.records.push_back(g);
  return r;
}

TEST(ScriptReport, ADocumentResultIsADocumentScriptEvenWithoutItsWireRecord) {
  ExportGroup g;
  g.id = "grp-vo";
  g.transcript = transcript_of({{"a", 10.0, 10.5}, {"b", 11.0, 11.5}});
  ExportGroup moved = g;
  moved.transcript = transcript_of({{"a", 0.0, 0.5}, {"b", 1.0, 1.5}});
  const ExportTimelineState media = new_export_context();
  const ExtractedTrackMap tracks;
  // The working groups come before the untouched ones. Here the untouched words lie exactly 10 s
  // earlier.
  ScriptReport r = write_script_report({document_result("grp-vo")}, {g}, {moved}, media, tracks, {}, {}, true);
  const auto& e = r.scripts[0];
  EXPECT_EQ(e.source, "document");
  ASSERT_EQ(e.groups.size(), 1u);
  // The same instrument leaves a slate pending in the test above, but not this document group.
  EXPECT_TRUE(e.groups[0].pending == false);
  const auto& row = e.groups[0].rows[0];
  // A document row takes its words from the script's lines and not from the transcript, so without
  // the script record there is nothing to show.
  EXPECT_EQ(row.words, "");
  // No asset is registered for this roll, yet the row is kept and named after the last part of the
  // path. A slate read in that position gets no row.
  EXPECT_EQ(row.roll, "VO_01.wav");
  EXPECT_EQ(row.start_secs, 0.0);
  EXPECT_EQ(row.end_secs, 2.0);
  ASSERT_EQ(row.line_windows.size(), 2u);
  EXPECT_EQ(row.line_windows[0], (LineWindow{2, 0.0, 1.0}));
  const auto text = nlohmann::json::parse(json::write_compact(r));
  // Fields with no value are left out of a script's object altogether, while an empty slate list
  // is still written as an array.
  EXPECT_FALSE(text["scripts"][0].contains("notes"));
  EXPECT_FALSE(text["scripts"][0].contains("context"));
  EXPECT_FALSE(text["scripts"][0].contains("document_path"));
  EXPECT_EQ(text["scripts"][0]["slates"], nlohmann::json::array());

  // With the record: the lines' texts in the read's order, and its notes and path.
  ScriptRecord wire;
  wire.id = "doc:3f9c";
  wire.title = "Café Noir — narration";
  wire.source = "document";
  wire.lines = {{1, "The first line.", {}}, {2, "The second.", {}}};
  wire.context = {"A café at night."};
  wire.document_path = "/docs/cafe.docx";
  r = write_script_report({document_result("grp-vo")}, {g}, {moved}, media, tracks, {wire}, {}, true);
  // The record's title wins over the one in the pass result.
  EXPECT_EQ(r.scripts[0].title, "Café Noir — narration");
  EXPECT_EQ(r.scripts[0].groups[0].rows[0].words, "The second. The first line.");
  EXPECT_EQ(r.scripts[0].document_path, "/docs/cafe.docx");

  // Word counts that differ: null times, unless the working group has no transcript at all.
  moved.transcript = transcript_of({{"a", 0.0, 0.5}});
  r = write_script_report({document_result("grp-vo")}, {g}, {moved}, media, tracks, {}, {}, true);
  // Two words against one allow no mapping. A slate row would keep its working times here; a
  // document row gives up its times and its line windows.
  EXPECT_FALSE(r.scripts[0].groups[0].rows[0].start_secs);
  EXPECT_TRUE(r.scripts[0].groups[0].rows[0].line_windows.empty());
  g.transcript.reset();
  r = write_script_report({document_result("grp-vo")}, {g}, {moved}, media, tracks, {}, {}, true);
  // With no working transcript there is nothing to compare, so the read's own times go out
  // unchanged.
  EXPECT_EQ(r.scripts[0].groups[0].rows[0].start_secs, 10.0);
  EXPECT_EQ(r.scripts[0].groups[0].rows[0].line_windows.size(), 2u);
  // A group that is not found: no times, no windows.
  r = write_script_report({document_result("elsewhere")}, {g}, {moved}, media, tracks, {}, {}, true);
  EXPECT_FALSE(r.scripts[0].groups[0].rows[0].start_secs);
  EXPECT_TRUE(r.scripts[0].groups[0].rows[0].line_windows.empty());
}

TEST(ScriptReport, KeysAreWrittenInOrderWithNulls) {
  Fixture f;
  f.roll("A001.wav", "01:00:00:00", 60);
  f.take(1);
  const std::string text = json::write_compact(f.report());
  // The opening brace is part of the search text, which fixes label as the first key. Unset values
  // such as sub_take and tier are written as null and not left out.
  EXPECT_NE(text.find(R"({"label":"12A-1","take":1,"sub_take":null,"tier":null,"circled":false,"kind":"whole",)"),
            std::string::npos)
      << text;
  // The closing brace fixes these two as the last keys of the report.
  EXPECT_NE(text.find(R"("warnings":["a warning"],"models_ready":false})"), std::string::npos) << text;
}

// --- document script assignment ------------------------------------------------------------

ExportGroup transcribed(const std::string& id, const std::string& status, std::vector<TranscriptWord> words) {
  ExportGroup g;
  g.id = id;
  g.transcript = transcript_of(words);
  // Overrides the "complete" that transcript_of sets, so a test can have a group whose
  // transcription is unfinished.
  g.transcript->status = status;
  return g;
}

void add_file(ExportGroup& g, const std::string& path, double secs, std::optional<std::string> tc = std::nullopt) {
  ExportFile f;
  f.path = path;
  // For a path without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path
  // becomes the name.
  f.filename = path.substr(path.rfind('/') + 1);
  f.file_type = "audio";
  f.duration_secs = secs;
  f.timecode_start = tc;
  g.files.push_back(f);
}

// The words of a text, one a second from `start`.
std::vector<TranscriptWord> spoken(const std::string& text, double start) {
  std::vector<TranscriptWord> out;
  size_t pos = 0;
  while (pos < text.size()) {
    // The last word has no space after it, so the search gives npos. Clamping it to the text's
    // size makes the next position size + 1 and ends the loop; unclamped, adding 1 would wrap to 0
    // and start again.
    const size_t end = std::min(text.find(' ', pos), text.size());
    out.push_back({text.substr(pos, end - pos), start, start + 0.8});
    start += 1;
    pos = end + 1;
  }
  return out;
}

ScriptRecord document(const std::string& id, std::vector<std::string> lines, std::string source = "document") {
  ScriptRecord s;
  s.id = id;
  s.source = source;
  // Lines are numbered from 1 in the order given. A source other than the default makes a record
  // that is not a document script.
  for (size_t i = 0; i < lines.size(); ++i) s.lines.push_back({static_cast<uint32_t>(i + 1), lines[i], {}});
  return s;
}

const std::string k_long = "the harbour lights were burning all night long";  // 8 tokens
const std::string k_short = "we sailed at dawn";                                // 4 tokens

TEST(DocumentScripts, OnlyTranscribedGroupsAreAskedAndOnlyLongLinesAnchorAFile) {
  ExportGroup a = transcribed("a", "complete", spoken(k_long + " " + k_short, 0));
  add_file(a, "/a/1.wav", 100);
  ExportGroup running = transcribed("r", "running", spoken(k_long, 0));
  add_file(running, "/r/1.wav", 100);
  ExportGroup empty = transcribed("e", "complete", {});
  add_file(empty, "/e/1.wav", 100);
  ExportGroup shorts = transcribed("s", "complete", spoken(k_short + " " + k_short, 0));
  add_file(shorts, "/s/1.wav", 100);
  // The first script has both lines, the second just the short one, the third just the long one.
  // The second is therefore assigned nowhere, although its line is spoken in two of the groups
  // asked.
  const std::vector<ScriptRecord> scripts = {document("doc:1", {k_long, k_short}),
                                             document("doc:2", {k_short}),
                                             document("doc:3", {k_long})};
  const auto answer = match_document_scripts({a, running, empty, shorts}, scripts);
  // A complete transcript with no words still counts as asked, and so does a group that ends up
  // with no assignment. The running one is left out although it holds the long line.
  EXPECT_EQ(answer.asked_groups, (std::vector<std::string>{"a", "e", "s"}));
  ASSERT_EQ(answer.assignments.size(), 1u);
  EXPECT_EQ(answer.assignments[0].path, "/a/1.wav");
  // Equal anchors keep the order of the scripts.
  EXPECT_EQ(answer.assignments[0].scripts,
            (std::vector<DocScriptRef>{{"doc:1", 2, 8}, {"doc:3", 1, 8}}));
  EXPECT_EQ(json::write_compact(answer),
            R"({"asked_groups":["a","e","s"],"assignments":[{"path":"/a/1.wav","group_id":"a","scripts":[)"
            R"({"script_id":"doc:1","lines_found":2,"anchor_tokens":8},{"script_id":"doc:3","lines_found":1,"anchor_tokens":8}]}]})");

  // No document script at all: nothing is asked, however transcribed the groups are.
  const auto none = match_document_scripts({a}, {document("logged", {k_long}, "slate log")});
  EXPECT_TRUE(none.asked_groups.empty());
  EXPECT_TRUE(none.assignments.empty());
}

TEST(DocumentScripts, FileWindowsIncludeTheirStartAndExcludeTheirEnd) {
  // Three files of 10 s back to back; five of a line's six words make a read, four do not. The
  // line that starts exactly at 10 s is heard in the second file only with that word; the line
  // whose fifth word starts exactly at 20 s is heard neither in the second file nor the third.
  std::vector<TranscriptWord> words;
  auto say = [&](const char* w, double at) { words.push_back({w, at, at + 0.5}); };
  say("grey", 10.0), say("gulls", 11), say("circled", 12), say("the", 13), say("old", 14);
  say("fishermen", 15), say("mended", 16), say("nets", 17), say("beside", 18), say("quiet", 20.0), say("boats", 21);
  ExportGroup g = transcribed("g", "complete", words);
  for (const char* f : {"/g/1.wav", "/g/2.wav", "/g/3.wav"}) add_file(g, f, 10);
  // Offsets are in milliseconds, so the windows are 0 to 10, 10 to 20 and 20 to 30 s. The second
  // file hears four words of the nets line, at 15 to 18 s, and the third hears two.
  g.file_offsets = {{"/g/1.wav", 0.0, false, PlacementMethod::mst_root},
                    {"/g/2.wav", 10000.0, false, PlacementMethod::audio_match},
                    {"/g/3.wav", 20000.0, false, PlacementMethod::audio_match}};
  const auto answer = match_document_scripts(
      {g}, {document("doc:gulls", {"grey gulls circled the old lighthouse"}),
            document("doc:nets", {"fishermen mended nets beside quiet boats"})});
  ASSERT_EQ(answer.assignments.size(), 1u);
  EXPECT_EQ(answer.assignments[0].path, "/g/2.wav");
  // The anchor counts all six words of the line, although "lighthouse" was not spoken.
  EXPECT_EQ(answer.assignments[0].scripts, (std::vector<DocScriptRef>{{"doc:gulls", 1, 6}}));
}

TEST(DocumentScripts, OneTimecodedFilePutsEveryFileAtItsTimecode) {
  // Sync placed the second at 100 s, but once one file carries a timecode every file sits at
  // its timecode: the line said an hour and ten seconds in is then in the second file's window.
  ExportGroup g = transcribed("g", "complete", spoken(k_long, 3610));
  add_file(g, "/g/1.wav", 30, "00:00:00:00");
  add_file(g, "/g/2.wav", 30, "01:00:00:00");
  g.file_offsets = {{"/g/1.wav", 0.0, false, PlacementMethod::mst_root},
                    {"/g/2.wav", 100000.0, false, PlacementMethod::audio_match}};
  const auto answer = match_document_scripts({g}, {document("doc:1", {k_long})});
  ASSERT_EQ(answer.assignments.size(), 1u);
  EXPECT_EQ(answer.assignments[0].path, "/g/2.wav");
  EXPECT_EQ(answer.assignments[0].scripts, (std::vector<DocScriptRef>{{"doc:1", 1, 8}}));
}

}  // namespace
}  // namespace tobrel::export_
