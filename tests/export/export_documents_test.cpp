// The curated string-outs and the Final Cut Pro document with its Resolve copy, end to end through
// `tobrel-testhost export curated` and `export fcpxml [--resolve]`, on media made with ffmpeg and
// sox: an interview of two subjects (Ana on cameras A and B and a three-track poly WAV, Bea on a
// 25 fps camera) with cards of every kind, exclusions, a subject order and two B-roll bins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <nlohmann/json.hpp>

#include "commands/metadata/media_fixtures.hpp"
#include "commands/metadata/metadata_driver.hpp"
#include "common/test_support.hpp"
#include "export/fcpxml_judge.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks that one export request gives agreeing results as composed string-outs, as a Final Cut
// document and as its Resolve copy. The fixture makes the media and builds the request in memory;
// `run` writes it to the scratch folder, calls the test host and returns its stdout, keeping
// stderr in `last_err_` until the next call. `judge` and `check_markers` pass these outputs to
// checkers and return the faults as text, so an empty string means a pass. The tests edit copies
// of the request or load stored ones, and compare some outputs with reference files. Transcript
// times count from the ten-hour start that the media also carry, so the two must change together.
constexpr double k_t0 = 36000.0;  // 10:00:00:00

// Writes the metadata in the shape a request's `files` entry takes. The lane is passed in because
// the metadata does not hold it; B-roll clips pass an empty one.
Json file_json(const media::FileMetadata& m, const std::string& lane) {
  Json f = {{"path", m.path},         {"filename", m.filename},
            {"file_type", m.file_type}, {"duration_secs", m.duration_secs},
            {"lane_id", lane},          {"audio_track_count", m.audio_track_count},
            {"is_bwf", m.is_bwf}};
  // The optional fields are left out when unset, so the request has no key at all rather than a
  // null.
  if (m.frame_rate) f["frame_rate"] = *m.frame_rate;
  if (m.timecode_start) f["timecode_start"] = *m.timecode_start;
  if (m.resolution) f["resolution"] = *m.resolution;
  return f;
}

// Makes a 64x36 test clip whose start timecode matches `k_t0`. A failed read gives empty metadata
// instead of stopping here; `SetUp` then looks for the missing timecode.
media::FileMetadata camera(const std::string& name, const std::string& rate, int secs) {
  const auto p = test::media_fixture(name, test::ffmpeg_gen("-f lavfi -i testsrc2=s=64x36:r=" + rate +
                                                            ":d=" + std::to_string(secs) +
                                                            " -c:v mpeg4 -timecode 10:00:00:00"));
  return media::read_file_metadata(p.string()).value_or(media::FileMetadata{});
}

// Line i of a subject: spoken from t0 + 2i + 0.5 for 1.5 s, one word a line.
Json lines_json(const std::string& who, int count, int interviewer_line) {
  Json lines = Json::array();
  for (int i = 0; i < count; ++i) {
    const double s = k_t0 + 2.0 * i + 0.5, e = s + 1.5;
    const std::string text = who + " answer " + std::to_string(i) + ".";
    lines.push_back({{"start_secs", s},
                     {"end_secs", e},
                     {"text", text},
                     {"speaker", i == interviewer_line ? "INT" : who},
                     {"is_interviewer", i == interviewer_line},
                     {"words", {{{"text", text}, {"start_secs", s}, {"end_secs", e}}}}});
  }
  return lines;
}

// A card entry: `a` and `b` are the first and last transcript line, both included, so (1, 1) is
// one line.
Json row(const std::string& group, int a, int b, const std::string& summary) {
  return {{"group_id", group}, {"lines", {a, b}}, {"summary", summary}};
}

// An analysis segment over lines `a` to `b`, both included. `off_interview` is written only when
// true, so ordinary segments lack the key.
Json segment(int a, int b, bool off = false) {
  Json s = {{"lines", {a, b}}, {"summary", "s"}, {"confidence", 0.9}};
  if (off) s["off_interview"] = true;
  return s;
}

class ExportDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    cam_a_ = camera("docs_cam_a.mov", "24000/1001", 12);
    cam_b_ = camera("docs_cam_b.mov", "24000/1001", 12);
    cam_c_ = camera("docs_cam_c.mov", "25", 12);
    sea_ = camera("docs_broll_sea.mov", "25", 3);
    gulls_ = camera("docs_broll_gulls.mov", "24000/1001", 3);
    // The sound is made in two steps: sox gives three 24-bit channels with a different tone on
    // each, then ffmpeg copies the samples unchanged into a file with a broadcast-wave chunk.
    const auto raw = dir_.path() / "raw3.wav";
    ASSERT_EQ(test::sh("sox -n -r 48000 -b 24 -c 3 '" + raw.string() + "' synth 12 sine 300 sine 500 sine 700"), 0);
    const auto poly = dir_.path() / "POLY 1.WAV";
    // `time_reference` counts samples: 1728000000 / 48000 = 36000 s, the same start as `k_t0`. The
    // `sTRK` lines in the comment name the three tracks. The file name holds a space on purpose of
    // coverage, so the path must stay quoted in the shell.
    ASSERT_EQ(test::sh("ffmpeg -v error -y -i '" + raw.string() +
                       "' -c copy -write_bext 1 -metadata time_reference=1728000000 -metadata "
                       "'comment=sTRK1=Boom\nsTRK2=Lav\nsTRK3=Lav2' '" + poly.string() + "'"),
              0);
    wav_ = media::read_file_metadata(poly.string()).value_or(media::FileMetadata{});
    // Stops before any export if the timecode of camera A, camera C or the WAV could not be read,
    // since the request's times would then have nothing to line up with.
    ASSERT_TRUE(cam_a_.timecode_start && cam_c_.timecode_start && wav_.timecode_start) << wav_.path;
  }

  // Builds a fresh request on each call, so a test can edit its copy without touching another's.
  // Line numbers and times here must agree with `lines_json`, and many expected names and markers
  // below come straight from these values.
  Json request() const {
    Json ana = {{"id", "g1"},
                {"subject_name", "Ana & Co"},
                {"files", {file_json(cam_a_, "A"), file_json(cam_b_, "B"), file_json(wav_, "R")}},
                {"transcript", {{"status", "complete"}, {"lines", lines_json("Ana", 5, 0)}}},
                {"analysis", {{"status", "complete"}, {"raw", {{"segments", {segment(3, 4), segment(1, 2),
                                                                              segment(0, 0), segment(4, 4, true)}}}}}},
                {"regions",
                 {{{"kind", "production_talk"}, {"start_secs", k_t0 + 3.0}, {"end_secs", k_t0 + 3.6},
                   {"producer", "pause"}, {"evidence", "crew: rolling"}}}},
                {"pause_policy", {{"cut_by_default", false}, {"review_over_secs", 5.0}, {"min_secs", 3.0}}}};
    Json bea = {{"id", "g2"},
                {"subject_name", "Bea"},
                {"files", {file_json(cam_c_, "C")}},
                {"transcript", {{"status", "complete"}, {"lines", lines_json("Bea", 5, -1)}}},
                {"analysis", {{"status", "complete"}, {"raw", {{"segments", {segment(0, 1), segment(2, 3)}}}}}}};
    Json bite = row("g1", 1, 1, "The first day");
    bite["soundbite_text"] = "Ana answer 1.";
    bite["soundbite_start"] = k_t0 + 2.5;
    bite["soundbite_end"] = k_t0 + 4.0;
    // The hero card must stay first, because a later test empties it by index. The array order
    // differs from `cardOrder`, which puts the anchor before the question, so the expected names
    // show which of the two orders counts.
    Json cards = {
        {{"id", "hero-quotes"}, {"title", "Selects"}, {"type", "hero"},
         {"entries", {bite, row("g2", 2, 2, "Bea on mornings")}}},
        {{"id", "c-q"}, {"title", "Where it began"}, {"type", "question"},
         {"entries", {row("g1", 1, 2, "start"), row("g2", 0, 1, "begin"), row("g1", 3, 3, "more")}}},
        {{"id", "anchor-1"}, {"title", "The bakery"}, {"type", "anchor"}, {"entries", {row("g2", 2, 3, "bakery")}}},
        {{"id", "c-d"}, {"title", "Mornings"}, {"type", "discovery"},
         {"entries", {row("g1", 1, 2, "start again"), row("g1", 4, 4, "struck")}}},
        {{"id", "outside-the-brief"}, {"title", "Outside"}, {"type", "outside"},
         {"entries", {row("g2", 4, 4, "an aside")}}}};
    // The two clips differ in frame rate and sit in different bins, and both are suggested for the
    // same two concepts. The comma in "Sea, sky" is there for the keyword check.
    Json broll = {{"clips",
                   {{{"path", sea_.path}, {"file", file_json(sea_, "")}, {"bin_id", "b1"}},
                    {{"path", gulls_.path}, {"file", file_json(gulls_, "")}, {"bin_id", "b2"}}}},
                  {"bins", {{{"id", "b1"}, {"name", "Sea, sky"}, {"named_by", "user"}},
                            {{"id", "b2"}, {"name", "Birds"}, {"named_by", "user"}}}},
                  {"suggested",
                   {{{"concept", "Mornings"}, {"path", gulls_.path}},
                    {{"concept", "Mornings"}, {"path", sea_.path}},
                    {{"concept", "Where it began"}, {"path", sea_.path}},
                    {{"concept", "Where it began"}, {"path", gulls_.path}}}}};
    // Only the B-roll flags are given; the interview test still expects the anchor, question and
    // transcript events, so those must not depend on a flag being present.
    Json flags = {{"include_broll", true}, {"include_broll_suggested", true}};
    return {{"groups", {ana, bea}},
            {"cards", cards},
            {"cardOrder", {"hero-quotes", "anchor-1", "c-q", "c-d", "outside-the-brief"}},
            {"subjectOrder", {{{"card_id", "c-q"}, {"subject_ids", {"g2", "g1"}}}}},
            {"excludedSegments", {{{"group_id", "g1"}, {"line_start", 4}, {"line_end", 4}, {"card_id", "c-d"}}}},
            {"briefQuestions", {"Where it began"}},
            {"thematicAnchors", {"The bakery"}},
            {"handlesFrames", 12},
            {"projectMode", "corporate"},
            {"sectionFlags", flags},
            {"broll", broll}};
  }

  // Runs one export command on `req` and returns its stdout. A failed process is recorded as a
  // test failure, but the output is still returned.
  std::string run(const std::vector<std::string>& words, const Json& req) {
    const auto path = dir_.path() / "request.json";
    test::write_text(path, req.dump());
    std::vector<std::string> args = {"export"};
    args.insert(args.end(), words.begin(), words.end());
    // The request path goes right after the subcommand: {"fcpxml", "--resolve"} becomes `export
    // fcpxml <path> --resolve`. `words` must therefore hold at least the subcommand, or the insert
    // position would lie past the end.
    args.insert(args.begin() + 2, path.string());
    auto out = process::run({.program = (test::build_dir() / "tobrel-testhost").string(), .args = args});
    EXPECT_TRUE(out.ok()) << out.describe() << out.err_text();
    // Replaced on every call, so a check on a log message must come before the next `run`. `judge`
    // leaves it alone.
    last_err_ = out.err_text();
    return out.out;
  }

  // Empty when the document passes the DTD, the re-reader and the cross-check against `curated`.
  std::string judge(const std::string& doc, const std::string& curated, const std::vector<std::string>& absent = {}) {
    const auto file = dir_.path() / "doc.fcpxml";
    test::write_text(file, doc);
    // Both checks run even when the first finds something, so a failure shows the faults of each.
    std::string faults = test::judge_fcpxml_file(file);
    test::write_text(dir_.path() / "curated.json", curated);
    std::vector<std::string> args = {(test::source_dir() / "tests" / "export" / "curated_crosscheck.py").string(),
                                     file.string(), (dir_.path() / "curated.json").string()};
    // `absent` names string-outs that `curated` lists but this document is expected to leave out.
    args.insert(args.end(), absent.begin(), absent.end());
    const auto check = process::run({.program = "python3", .args = args});
    if (!check.ok()) faults += "cross-check: " + check.out_text() + check.err_text();
    return faults;
  }

  // The marker EDLs of `req` written as the export names them, beside its Resolve document; empty
  // when every EDL marker sits on its project marker and the setup script, run against the fake
  // Resolve, lays the same markers on the same timelines. The files, in order, go to `files`.
  std::string check_markers(const Json& req, std::string* files = nullptr) {
    const auto folder = dir_.path() / "markers";
    // One test calls this for two requests in the same scratch folder; without the clearing, the
    // first one's EDLs would be there for the second check.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto doc = folder / "Tobrel_Test_resolve.fcpxml";
    test::write_text(doc, run({"fcpxml", "--resolve"}, req));
    // The `edl` command writes its files into the folder and prints their names as a JSON array,
    // which also fixes the order used for `files`.
    const Json names = Json::parse(run({"edl", folder.string()}, req));
    std::string faults;
    // Two passes of the same script: the first compares the EDLs with the document, the second,
    // with `--import`, also gets the source root and goes through the setup script.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{doc.string(), folder.string()},
          std::vector<std::string>{"--import", test::source_dir().string(), doc.string(), folder.string()}}) {
      std::vector<std::string> argv = {(test::source_dir() / "tests/export/marker_edl_crosscheck.py").string()};
      argv.insert(argv.end(), args.begin(), args.end());
      const auto check = process::run({.program = "python3", .args = argv});
      if (!check.ok()) faults += args[0] + ": " + check.out_text() + check.err_text();
    }
    // Each file is appended under a "=== name" line, so one reference text covers names, order and
    // contents. The string is not cleared first.
    if (files)
      for (const auto& name : names) {
        const std::string n = name;
        *files += "=== " + n + "\n" + test::read_text(folder / n);
      }
    return faults;
  }

  tobrel::test::TempDir dir_;
  std::string last_err_;
  media::FileMetadata cam_a_, cam_b_, cam_c_, wav_, sea_, gulls_;
};

// A text against its reviewed reference under tests/ref/export (TOBREL_UPDATE_REF=1 rewrites it).
void expect_reference_text(const std::string& text, const std::string& name) {
  // With the variable set, the reference is written before it is read back, so the comparison
  // passes and the change has to be judged in the file's diff.
  const auto ref = test::source_dir() / "tests/ref/export" / name;
  if (std::getenv("TOBREL_UPDATE_REF")) test::write_text(ref, text);
  EXPECT_EQ(text, test::read_text(ref)) << name;
}

// The document with every media path reduced to its file name: generated media and scratch
// tracks live in folders that differ from run to run.
void expect_reference(const std::string& doc, const std::string& name) {
  static const std::regex folder("file://[^\"]*/");
  expect_reference_text(std::regex_replace(doc, folder, "file:///media/"), name);
}

std::vector<std::string> names_of(const Json& curated) {
  std::vector<std::string> names;
  for (const auto& s : curated["stringouts"]) names.push_back(s["name"]);
  return names;
}

// Returns a reference into `curated`, so the caller must keep the parsed document alive while
// using it. A missing name is recorded as a failure, and the static null gives the reference
// something to point at.
const Json& stringout(const Json& curated, const std::string& name) {
  for (const auto& s : curated["stringouts"])
    if (s["name"] == name) return s;
  static const Json none;
  ADD_FAILURE() << "no string-out " << name;
  return none;
}

// Marker values in the order the string-out holds them; callers rely on that order.
std::vector<std::string> marker_values(const Json& s) {
  std::vector<std::string> v;
  for (const auto& m : s["markers"]) v.push_back(m["value"]);
  return v;
}

// The curated text is made once and both documents are judged against it, so a difference between
// the two compositions shows up as a fault in one of them.
TEST_F(ExportDocuments, InterviewExportComposesOnceForBothDocuments) {
  const Json req = request();
  const auto curated_text = run({"curated"}, req);
  const Json curated = Json::parse(curated_text);
  EXPECT_THAT(names_of(curated),
              ::testing::ElementsAre("★ Selects — All Subjects", "★ Soundbites — All Subjects", "Anchors — All Themes",
                                     "The bakery — All Subjects", "Where it began — All Subjects", "Mornings — All Subjects", "✦ Outside the Brief",
                                     "Full Story — All Concepts", "Ana & Co — Full Interview",
                                     "Bea — Full Interview"));
  // The soundbite message comes from the `curated` run, and has to be checked before `fcpxml`
  // replaces `last_err_`.
  EXPECT_THAT(last_err_, HasSubstr("[SOUNDBITE] Ana & Co L1-1"));
  EXPECT_EQ(stringout(curated, "Where it began — All Subjects")["event"], "_QUESTIONS");
  EXPECT_EQ(stringout(curated, "The bakery — All Subjects")["event"], "_ANCHORS");
  // Bea first on the question card, as the editor ordered it; crew talk last, to do.
  EXPECT_THAT(marker_values(stringout(curated, "Where it began — All Subjects")),
              ::testing::ElementsAre("Bea", "Ana & Co", "crew talk · 1 s"));
  EXPECT_THAT(marker_values(stringout(curated, "★ Selects — All Subjects")),
              ::testing::ElementsAre("Ana & Co: The first day", "Bea: Bea on mornings"));
  // The struck row is out of its card; the Full Interview drops the off-interview segment
  // carried by no card, keeps spoken order and names the carrying card once.
  EXPECT_EQ(stringout(curated, "Mornings — All Subjects")["clips"].size(), 1u);
  const auto& full = stringout(curated, "Ana & Co — Full Interview");
  // The first line of each clip is enough to show order and omission: segments were given as 3, 1,
  // 0, 4, and 1, 3 is expected.
  std::vector<int> firsts;
  for (const auto& c : full["clips"]) firsts.push_back(c["lines"][0]);
  EXPECT_THAT(firsts, ::testing::ElementsAre(1, 3));
  EXPECT_THAT(marker_values(full), ::testing::Contains("Where it began"));

  const auto fcp = run({"fcpxml"}, req);
  EXPECT_EQ(judge(fcp, curated_text), "") << fcp;
  expect_reference(fcp, "documents_interview.fcpxml");
  EXPECT_THAT(last_err_, HasSubstr("[cross-clock] group 'Ana & Co (g1)': cross_clock=false"));
  for (const char* event : {"_SYNC TIMELINES", "_BINS", "_TOBREL", "_ANCHORS", "_QUESTIONS", "_BROLL", "_TRANSCRIPTS"})
    EXPECT_THAT(fcp, HasSubstr(std::string("<event name=\"") + event + "\">")) << event;
  // The comma in the bin name must come out as U+201A, a low quote that looks like one, because a
  // comma separates keywords in an FCPXML keyword value.
  EXPECT_THAT(fcp, HasSubstr("<keyword-collection name=\"Sea\u201A sky\"/>"));
  EXPECT_THAT(fcp, HasSubstr("<collection-folder name=\"Suggested for concepts\">"));
  // The gulls are in their bin and in both suggestions: three keywords.
  const auto broll_event = fcp.substr(fcp.find("<event name=\"_BROLL\">"));
  // Searching for the name followed by `start=` finds the clip in the event. Cutting at the
  // closing tag keeps the next clip's keywords from satisfying the match.
  const auto gulls = broll_event.substr(broll_event.find("gulls.mov\" start="));
  EXPECT_THAT(gulls.substr(0, gulls.find("</asset-clip>")),
              ::testing::AllOf(HasSubstr("value=\"Birds\"/>"), HasSubstr("value=\"Mornings — B-roll (suggested)\"/>"),
                               HasSubstr("value=\"Where it began — B-roll (suggested)\"/>")));
  // The question card's project sits in _QUESTIONS.
  const auto questions = fcp.find("<event name=\"_QUESTIONS\">");
  // The search starts at the event's tag. If the event were missing, the start would be `npos` and
  // the search would fail too.
  EXPECT_NE(fcp.find("Where it began — All Subjects", questions), std::string::npos);

  const auto resolve = run({"fcpxml", "--resolve"}, req);
  EXPECT_EQ(judge(resolve, curated_text), "") << resolve;
  expect_reference(resolve, "documents_interview_resolve.fcpxml");
  // The Resolve copy gathers everything under one event and has neither the bins event nor keyword
  // collections.
  EXPECT_THAT(resolve, HasSubstr("<event name=\"Tobrel\">"));
  EXPECT_THAT(resolve, Not(HasSubstr("_BINS")));
  EXPECT_THAT(resolve, Not(HasSubstr("keyword-collection")));
  EXPECT_THAT(last_err_, Not(HasSubstr("[cross-clock]")));
  // The poly WAV stands as its three tracks, without the source.
  EXPECT_THAT(resolve, Not(HasSubstr("name=\"POLY 1.WAV\"")));
  // Mornings is followed directly by its suggested B-roll; without a transcript flag the event
  // would end on the B-roll, with it the transcripts come before.
  const auto mornings = resolve.find("<project name=\"Mornings — All Subjects\">");
  // Starting one past the Mornings tag skips that tag itself, so `next` is the project that
  // follows it, whichever it is.
  const auto next = resolve.find("<project name=", mornings + 1);
  const std::string suggested = "<project name=\"Mornings — B-roll (suggested)\">";
  EXPECT_EQ(resolve.compare(next, suggested.size(), suggested), 0) << resolve.substr(next, 80);
}

// An emptied hero card keeps its project in the Final Cut document but loses it in the Resolve
// copy. The second half switches every listed section off except sync.
TEST_F(ExportDocuments, HeroWithoutRowsAndOnlySync) {
  Json req = request();
  req["cards"][0]["entries"] = Json::array();
  const auto curated_text = run({"curated"}, req);
  const auto fcp = run({"fcpxml"}, req);
  EXPECT_THAT(fcp, HasSubstr("<project name=\"★ Selects — All Subjects\">\n        <sequence"));
  EXPECT_EQ(judge(fcp, curated_text), "");
  const auto resolve = run({"fcpxml", "--resolve"}, req);
  // The curated list still holds the hero string-out, so its name is passed as absent; otherwise
  // the cross-check would report it missing.
  EXPECT_EQ(judge(resolve, curated_text, {"★ Selects — All Subjects"}), "");

  Json only_sync = request();
  only_sync["sectionFlags"] = {{"include_sync", true},       {"include_bins", false},  {"include_tobrels", false},
                               {"include_hero", false},      {"include_otb", false},   {"include_transcripts", false},
                               {"include_full_story", false}, {"include_anchors", false}, {"include_scripts", false},
                               {"include_broll", false},     {"include_broll_suggested", false}};
  const auto sync = run({"fcpxml", "--resolve"}, only_sync);
  size_t projects = 0;
  const std::regex project_name("<project name=\"([^\"]*)\">");
  for (auto it = std::sregex_iterator(sync.begin(), sync.end(), project_name); it != std::sregex_iterator(); ++it) {
    ++projects;
    EXPECT_THAT((*it)[1].str(), ::testing::EndsWith(" — Sync"));
  }
  // One sync project for each of the two subjects. The count also guards the loop above, which
  // would pass without a single match.
  EXPECT_EQ(projects, 2u) << sync;
  EXPECT_EQ(test::judge_fcpxml(sync, dir_.path()), "");
}

// An empty request is valid input: the documents must still pass the judge, with three events
// present but empty and no project at all.
TEST_F(ExportDocuments, EmptyExportHoldsOnlyTheAlwaysWrittenEvents) {
  const auto fcp = run({"fcpxml"}, Json::object());
  EXPECT_EQ(test::judge_fcpxml(fcp, dir_.path()), "") << fcp;
  EXPECT_THAT(fcp, HasSubstr("<event name=\"_SYNC TIMELINES\">\n    </event>"));
  EXPECT_THAT(fcp, HasSubstr("<event name=\"_BINS\">\n    </event>"));
  EXPECT_THAT(fcp, HasSubstr("<event name=\"_TRANSCRIPTS\">\n    </event>"));
  for (const char* absent : {"_TOBREL", "_ANCHORS", "_QUESTIONS", "_BROLL", "_SCRIPTS", "<project"})
    EXPECT_THAT(fcp, Not(HasSubstr(absent))) << absent;
  const auto resolve = run({"fcpxml", "--resolve"}, Json::object());
  EXPECT_EQ(test::judge_fcpxml(resolve, dir_.path()), "") << resolve;
  EXPECT_EQ(Json::parse(run({"curated"}, Json::object()))["stringouts"].size(), 0u);
}

// A `script_id` on one group is enough to make the whole export scripted, even though Bea has none
// and the `scripts` list is empty. The cards stay in the request, yet their string-outs must not
// appear in either document.
TEST_F(ExportDocuments, ScriptedExportWritesNoBins) {
  Json req = request();
  req["groups"][0]["script_id"] = "s1";
  req["scripts"] = Json::array();
  const auto fcp = run({"fcpxml"}, req);
  EXPECT_EQ(test::judge_fcpxml(fcp, dir_.path()), "") << fcp;
  for (const char* absent : {"_BINS", "_TOBREL", "_ANCHORS", "_QUESTIONS"})
    EXPECT_THAT(fcp, Not(HasSubstr(absent))) << absent;
  const auto resolve = run({"fcpxml", "--resolve"}, req);
  EXPECT_EQ(test::judge_fcpxml(resolve, dir_.path()), "") << resolve;
  EXPECT_THAT(resolve, Not(HasSubstr("All Subjects")));
}

// The request fixtures as the page sends them (their media are not on this machine): both
// documents stay valid and carry the composed string-outs.
TEST_F(ExportDocuments, RequestFixturesGiveValidDocuments) {
  for (const char* name : {"interview.json", "scripted.json", "document_script.json", "broll.json"}) {
    SCOPED_TRACE(name);
    const Json req = Json::parse(test::read_text(test::source_dir() / "tests/fixtures/export/requests" / name));
    // Each fixture is judged against its own curated output, since the string-outs differ from one
    // request to the next.
    const auto curated = run({"curated"}, req);
    EXPECT_EQ(judge(run({"fcpxml"}, req), curated), "");
    EXPECT_EQ(judge(run({"fcpxml", "--resolve"}, req), curated), "");
  }
}

// The marker EDLs of the interview and scripted fixtures: on their timelines' markers, imported by
// the setup script onto the same timelines, and as reviewed.
TEST_F(ExportDocuments, MarkerFilesMatchTheirTimelines) {
  for (const char* name : {"interview", "scripted"}) {
    SCOPED_TRACE(name);
    const Json req = Json::parse(test::read_text(test::source_dir() / "tests/fixtures/export/requests" / (std::string(name) + ".json")));
    // Declared inside the loop because `check_markers` appends; a shared string would carry the
    // interview's EDLs into the scripted reference.
    std::string edls;
    EXPECT_EQ(check_markers(req, &edls), "");
    // Compared as written, without the path replacement used for documents, so EDL text that held
    // a scratch path would not match from run to run.
    expect_reference_text(edls, std::string("markers_") + name + ".txt");
  }
}

}  // namespace
}  // namespace tobrel::export_
