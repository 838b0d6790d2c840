/*
 * Checks the export's note, summary and naming helpers by exact text, then drives run_export end
 * to end into scratch folders. The run tests start from one small request, often wrap a single
 * pass of ExportPasses to step in mid-build, and compare the folder's files before and after.
 * Together they pin the path of a run: the destination is checked, the documents are built in a
 * staging folder inside it, and the finished files are moved into place. The diagnostics
 * recipient, the XDG_DATA_HOME variable and the tail registry outlive a test, so the tests that
 * change them also undo that.
 */
#include "export/run/export_run.hpp"
#include "export/stringouts/curated_stringouts.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>

#include "diagnostics/diagnostics.hpp"
#include "common/test_support.hpp"
#include "export/reports/broll_summary.hpp"
#include "export/run/export_failure.hpp"
#include "export/reports/export_notes.hpp"
#include "export/passes/loudness.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;

// The line under a report heading, 49 box-drawing characters. Each takes three bytes in UTF-8, so
// the string is 147 bytes long, and since whole texts are compared, another count or a plain
// hyphen would fail the tests that use it.
std::string rule() {
  std::string out;
  for (int i = 0; i < 49; ++i) out += "─";
  return out;
}

// --- B-roll block -------------------------------------------------------------------------

TEST(BrollSummary, Blocks) {
  struct Case {
    BrollSummary in;
    std::vector<std::string> lines;  // after the heading and its rule
  };
  // The stringout count is one more than the bin count: four bins give 5, and no bins still give
  // 1. A bin whose last field is true is counted but credited to nobody, which is why "Named by
  // you" lists Street and Hands and not Other. The fourth case sets its counters to 1 and the
  // fifth to larger numbers, so singular and plural wording are both pinned.
  const std::vector<Case> cases = {
      {{1, {{"Drone — B-roll", "tobrel", false}}, 0, 0, 0, 0, 0},
       {"  1 clip · 1 bin · 2 stringouts", "  Named from the picture.", ""}},
      {{0, {}, 0, 0, 0, 0, 0}, {"  0 clips · 0 bins · 1 stringout", ""}},
      // A sort that failed: every clip in Other B-roll, so nothing was named from the picture.
      {{2, {{"Other B-roll", "tobrel", true}}, 0, 0, 2, 0, 0},
       {"  2 clips · 1 bin · 2 stringouts", "  2 clips were not sorted at export and ship in Other B-roll.", ""}},
      {{5,
        {{"Street", "user", false}, {"Other", "user", true}, {"Sky", "tobrel", false}, {"Hands", "user", false}},
        1,
        1,
        1,
        1,
        1},
       {"  5 clips · 4 bins · 5 stringouts · 1 clip needs your input",
        "  1 clip was not sorted at export and ships in Other B-roll.",
        "  Named from the picture; names you changed are shown as yours.", "  Named by you: Street, Hands",
        "  1 concept carries suggested B-roll (a suggestion, not a pull list).",
        "  1 dismissal no longer matched a concept title and was dropped.",
        "  1 B-roll clip could not be read and was left out.", ""}},
      {{9, {{"A", "tobrel", false}}, 3, 2, 4, 2, 2},
       {"  9 clips · 1 bin · 2 stringouts · 2 clips need your input",
        "  4 clips were not sorted at export and ship in Other B-roll.", "  Named from the picture.",
        "  3 concepts carry suggested B-roll (a suggestion, not a pull list).",
        "  2 dismissals no longer matched a concept title and were dropped.",
        "  2 B-roll clips could not be read and were left out.", ""}},
  };
  // The empty string that ends the lines of a case becomes a blank line, so the block closes with
  // its own gap and can be put straight in front of the next heading.
  for (const auto& c : cases) {
    std::string want = "B-ROLL\n" + rule() + "\n";
    for (const auto& l : c.lines) want += l + "\n";
    EXPECT_EQ(write_broll_summary(c.in), want);
  }
}

// The section is recognised by its heading and the rule on the following line. With that pair
// present the block goes in front of it, once, and the bare second heading in the first text is
// left alone. Without it the block is appended at the end.
TEST(BrollSummary, PlacedBeforeLookAtThese) {
  const std::string look = "LOOK AT THESE\n" + rule() + "\n  Nothing.\n";
  EXPECT_EQ(place_broll_summary("HEAD\n\n" + look + "LOOK AT THESE\n", "BLOCK\n"),
            "HEAD\n\nBLOCK\n" + look + "LOOK AT THESE\n");
  // A mention of the heading without its rule is not the section.
  EXPECT_EQ(place_broll_summary("see LOOK AT THESE\nend\n", "BLOCK\n"), "see LOOK AT THESE\nend\nBLOCK\n");
}

// --- notes --------------------------------------------------------------------------------

TEST(ExportNotes, BreathTailsFoldIntoOneNotePerSubject) {
  // Ana's three tails add up as 0.120 + 0.300 + 0.080 = 0.500s with 0.300s the longest, whether or
  // not the words "before the next word" follow the number. The last note has neither a name nor a
  // number; it still counts as one clip end, with 0.000s.
  std::vector<std::string> notes = {
      "INFO — Ana — tail left as a breath 0.120s before the next word",
      "keep me",
      "INFO — Ben — tail left as a breath 0.200s",
      "INFO — Ana — tail left as a breath 0.300s before the next word",
      "INFO — Ana — tail left as a breath 0.080s",
      "INFO —  — tail left as a breath ",
  };
  // Folding edits the list in place. Notes of other kinds keep their place and the folded ones
  // follow them, in the order in which their subjects first appeared, so "keep me" moves up to the
  // front although an Ana note stood before it.
  fold_breath_tail_notes(notes);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "keep me",
                       "INFO — Ana — breath-bounded tails: 3 clip ends kept a breath past the last word (0.500s total, "
                       "longest 0.300s), each stopping 0.02s short of the next transcript word (EI-12)",
                       "INFO — Ben — breath-bounded tails: 1 clip end kept a breath past the last word (0.200s total, "
                       "longest 0.200s), each stopping 0.02s short of the next transcript word (EI-12)",
                       "INFO —  — breath-bounded tails: 1 clip end kept a breath past the last word (0.000s total, "
                       "longest 0.000s), each stopping 0.02s short of the next transcript word (EI-12)",
                   }));
}

// The first copy of a note keeps its place and later ones go. The comparison is exact, so "a "
// with its trailing space counts as a different note from "a".
TEST(ExportNotes, ExactDuplicatesGoOnce) {
  std::vector<std::string> notes = {"a", "b", "a", "a ", "b", "c"};
  remove_duplicate_notes(notes);
  EXPECT_EQ(notes, (std::vector<std::string>{"a", "b", "a ", "c"}));
}

// One subject with one region. Without a decision region_kept stays empty, which is how a group
// looks when the editor has said nothing about the region and the default applies.
ExportGroup talk_group(AnnotatedRegion region, std::optional<RegionDecision> decision = std::nullopt) {
  ExportGroup g;
  g.id = "g1";
  g.subject_name = "Ana";
  g.regions.push_back(std::move(region));
  if (decision) g.region_kept.push_back(*decision);
  return g;
}

TEST(ExportNotes, CrewTalk) {
  AnnotatedRegion r{"production_talk", 10.0, 14.0, "p", "\"rolling\"", "corroborated", std::nullopt, std::nullopt};
  struct Case {
    std::optional<RegionDecision> decision;
    bool covered;
    std::string line_tail;
  };
  const std::vector<Case> cases = {
      {RegionDecision{"production_talk", 10.0, 14.0, "cut", 13.5, 10.5}, false,
       "you said cut — you set the start at 10.500s and the end at 13.500s — cut where a curated clip carries it — "
       "the clip lines above say where"},
      {RegionDecision{"production_talk", 10.0, 14.0, "leave", std::nullopt, std::nullopt}, true,
       "you said leave it in — marked on the timeline"},
      {std::nullopt, false,
       "confirmed, cut by default — cut where a curated clip carries it — the clip lines above say where"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    CoverageSet covered;
    // Coverage is keyed by group id and the region's start in milliseconds, so the region at 10.0
    // s is found under 10000. A key in seconds would not match, and the note would not say that
    // the stretch is marked on the timeline.
    if (c.covered) covered.insert({"g1", 10000});
    add_crew_talk_notes({talk_group(r, c.decision)}, PausePolicy{}, covered, notes);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), "INFO —   Ana 10.000s–14.000s (4.0s) — " + c.line_tail + " — \"rolling\"");
    EXPECT_TRUE(notes.front().starts_with("INFO — SUGGESTED CUTS — production talk: 1 stretch inside answers"))
        << notes.front();
  }
  // A group without regions, or no groups at all, must add nothing, not even the summary note that
  // otherwise leads the list.
  std::vector<std::string> none;
  add_crew_talk_notes({ExportGroup{}}, PausePolicy{}, {}, none);
  add_pause_notes({ExportGroup{}}, PausePolicy{}, none);
  add_off_interview_notes({}, {}, {}, none);
  EXPECT_TRUE(none.empty());
}

TEST(ExportNotes, PausesSummaryNamesTheSetting) {
  ExportGroup g = talk_group({"silence", 1.0, 5.5, "p", std::nullopt, "corroborated", std::nullopt, std::nullopt});
  g.regions.push_back({"silence", 8.0, 9.0, "p", std::string("hum"), "abstained", std::nullopt, std::nullopt});
  std::vector<std::string> notes;
  add_pause_notes({g}, PausePolicy{true, 5.0, 2.5}, notes);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "INFO — SUGGESTED CUTS: 2 pauses found inside answers — 1 cut, 1 left in (1 the app could not "
                       "clear). The setting in force is \"cut every pause over 2.5s unless you say otherwise\"; pauses "
                       "over 5s are the ones Review asks you about, and that threshold moves no cut. Every one of them "
                       "is one click from being put back.",
                       "INFO —   Ana 1.000s–5.500s (4.5s) — clear pause — cut by default — cut where a curated clip "
                       "carries it — the clip lines above say where",
                       "INFO —   Ana 8.000s–9.000s (1.0s) — could not be cleared — the app could not clear it, so it "
                       "stays — left on the timeline — hum",
                   }));
}

TEST(ExportNotes, OffInterviewDemotedByDefault) {
  ExportGroup g;
  g.id = "g1";
  g.subject_name = "Ana";
  CardEntry e;
  e.group_id = "g1";
  e.lines = {3, 5};
  e.off_interview = true;
  e.summary = "Are we rolling?";
  ExportCard hero{"hero-quotes", "Hero", "hero", {e}};
  std::vector<std::string> notes;
  add_off_interview_notes({g}, {hero}, {}, notes);
  EXPECT_EQ(notes,
            (std::vector<std::string>{
                "INFO — Ana: lines 3-5 are tagged OFF-INTERVIEW by the analysis (production talk, not the "
                "interview) — DEMOTED BY DEFAULT from Ana — Full Interview. It still ships in Ana — Sync and "
                "Ana — Full Transcript, and one click in the panel's REMOVED box puts it back anywhere. \"Are we "
                "rolling?\"",
                "INFO — Off-interview: 1 tagged segment demoted by default from the curated timelines, 0 kept "
                "by the editor, 0 excluded by the editor. They ship in the Sync and Full Transcript timelines. "
                "Nothing was deleted — every one is one click from coming back.",
            }));
}

// --- names ----------------------------------------------------------------------------------

TEST(ExportNames, BaseNames) {
  struct Case {
    std::string dir, project, want;
  };
  // A destination whose last folder starts with "Tobrel_" supplies the whole name, and project and
  // date are then ignored. Otherwise the name is built from the project, each space, colon and
  // slash turning into one underscore without merging, so ": " becomes two, while the é of "Café"
  // stays. A project without a name is called Tobrel.
  const std::vector<Case> cases = {
      {"/Volumes/Edit/Out", "Q3 Review: Part 2/3", "Tobrel_Q3_Review__Part_2_3_2026-03-01"},
      {"/Volumes/Edit/Out", "Café Noir", "Tobrel_Café_Noir_2026-03-01"},
      {"/Volumes/Edit/Out", "", "Tobrel_Tobrel_2026-03-01"},
      {"/Volumes/Edit/Tobrel_Doc_2026-03-01.fcpxml", "Other", "Tobrel_Doc_2026-03-01.fcpxml"},
      {"/Volumes/Edit/Tobrel_Doc_2026-02-01", "Other", "Tobrel_Doc_2026-02-01"},
      {"/Volumes/Edit/Tobrel_/", "Other", "Tobrel"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_base_name(c.dir, c.project, "2026-03-01"), c.want) << c.dir;
  // An unknown mode and a missing one both fall back to 24 frames, the same as "observational", so
  // a new mode gets that value until it is given one of its own.
  for (auto [mode, frames] : std::vector<std::pair<std::optional<std::string>, int64_t>>{
           {"corporate", 12}, {"intimate", 36}, {"observational", 24}, {"odd", 24}, {std::nullopt, 24}})
    EXPECT_EQ(hero_handles_frames(mode), frames);
}

TEST(ExportFailureRecord, SevenLines) {
  // A std::tm counts years from 1900 and months from zero, so 126 and 2 stand for March 2026. The
  // same clock gives both the "Generated" line and the date in the project name, and an empty
  // phase is printed as "none".
  std::tm now{};
  now.tm_year = 126;
  now.tm_mon = 2;
  now.tm_mday = 1;
  now.tm_hour = 15;
  now.tm_min = 30;
  now.tm_sec = 12;
  EXPECT_EQ(export_failure_record_text({"/Volumes/Edit/Out", "Q3 Review: Part 2/3", "", "Failed to write x: y"}, now,
                                       "1.2.3"),
            "TOBREL EXPORT FAILURE RECORD\nGenerated: 2026-03-01 15:30:12\nApp version: 1.2.3\nProject: "
            "Tobrel_Q3_Review__Part_2_3_2026-03-01\nDestination: /Volumes/Edit/Out\nLast phase: none\nError: Failed "
            "to write x: y\n");
}

// --- the run --------------------------------------------------------------------------------

// An age identity of the test's own, its recipient sealing for the rest of the program.
struct TestIdentity {
  // The folder must be declared before the key path, because members are initialised in
  // declaration order and the path is built from the folder.
  test::TempDir dir;
  fs::path key = dir / "key.txt";
  TestIdentity() {
    EXPECT_EQ(test::sh("age-keygen -o '" + key.string() + "' 2>/dev/null"), 0);
    const std::string text = test::read_text(key);
    const auto at = text.find("# public key: ");
    // age-keygen writes the public key into the key file as a comment line. The 14 is the length
    // of "# public key: ", so the substring runs from just after that label to the end of the
    // line, without the newline.
    commands::set_diagnostics_recipient_for_tests(text.substr(at + 14, text.find('\n', at) - at - 14));
  }
  // The recipient belongs to the program and not to this object. It is dropped here because the
  // private key disappears with the folder, and whatever a later test sealed for it could no
  // longer be opened.
  ~TestIdentity() { commands::set_diagnostics_recipient_for_tests(""); }
  // Decrypts with the test's own private key and so proves that the file was sealed for it. A
  // failure comes back as a fixed text instead of an exception, so a caller that searches the
  // result for expected words simply does not find them.
  std::string open(const fs::path& sealed) {
    const fs::path out = dir / "plain.txt";
    if (test::sh("age -d -i '" + key.string() + "' -o '" + out.string() + "' '" + sealed.string() + "'") != 0)
      return "(did not open)";
    return test::read_text(out);
  }
};

// A finished transcript of three lines, starting at 0, 2 and 4 seconds and lasting 1.5 seconds
// each. The group has no media files and no cards, which keeps a run quick; tests that need files
// add them to the request.
ExportGroup interview() {
  ExportGroup g;
  g.id = "g1";
  g.subject_name = "Ana";
  g.transcript = ExportTranscript{"complete", {}};
  for (int i = 0; i < 3; ++i) {
    TranscriptLine l;
    l.start_secs = i * 2.0;
    l.end_secs = i * 2.0 + 1.5;
    l.speaker = "ANA";
    l.text = fmt::format("line {}", i);
    g.transcript->lines.push_back(std::move(l));
  }
  return g;
}

// The order of the members matters: the scratch folder comes first because the data path and the
// output path lie inside it, and XDG_DATA_HOME has to point there before a run keeps its
// diagnostics. The output folder is only named here, so the first run has to create it.
struct RunFixture : ::testing::Test {
  test::TempDir home;
  test::ScopedEnv data{"XDG_DATA_HOME", (home / "data").string()};
  TestIdentity identity;
  fs::path out = home / "Out";
  ExportRequest request() {
    ExportRequest r;
    r.groups = std::vector<ExportGroup>{interview()};
    r.export_dir = out.string();
    r.project_name = "Café Noir";
    return r;
  }
};

TEST_F(RunFixture, WritesEveryFileAndSealsTheBody) {
  auto log = std::make_shared<PhaseLog>();
  auto r = run_export(request(), ProgressSink{false, log});
  ASSERT_TRUE(r) << r.error();
  // The report is called "<base>_report.txt", so its stem ends in the seven characters of
  // "_report", and cutting those off gives the base name the other files share. The base holds the
  // date of the run, which is why it is taken from the result and not written out here.
  const std::string base = fs::path(r->report_path).stem().string();
  ASSERT_TRUE(base.starts_with("Tobrel_Café_Noir_")) << base;
  EXPECT_EQ(r->fcpxml_path, (out / "FinalCutPro" / (base.substr(0, base.size() - 7) + ".fcpxml")).string());
  for (const auto& p : {r->fcpxml_path, r->resolve_path, r->premiere_path, r->report_path})
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
  EXPECT_TRUE(fs::is_regular_file(out / "_manifest.json"));
  EXPECT_TRUE(fs::is_regular_file(out / "DaVinciResolve" / "_routing.json"));
  EXPECT_EQ(r->marker_edl_count, 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(out / "DaVinciResolve" / "markers"), fs::directory_iterator()), 1);
  EXPECT_EQ(r->events, (std::vector<std::string>{"_SYNC TIMELINES", "_BINS", "_TRANSCRIPTS"}));
  EXPECT_EQ(r->timeline_count, 0u);
  EXPECT_FALSE(r->broll);

  // The diagnostics record holds the full record of this export.
  ASSERT_FALSE(r->diagnostics_path.empty());
  EXPECT_EQ(fs::path(r->diagnostics_path),
            commands::diagnostics_dir() / (base.substr(0, base.size() - 7) + "_diagnostics.age"));
  EXPECT_NE(identity.open(r->diagnostics_path).find("Ana"), std::string::npos);

  std::vector<std::string> phases;
  for (const auto& e : log->entries()) phases.push_back(fmt::format("{} {}/{}", e.phase, e.i, e.n));
  EXPECT_EQ(phases, (std::vector<std::string>{"build 1/4", "build 2/4", "build 3/4", "build 4/4", "writing 1/1"}));

  const std::string manifest = test::read_text(out / "_manifest.json");
  EXPECT_NE(manifest.find("\"hero_handles_frames\": 24"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\"project_mode\": \"observational\""), std::string::npos);

  // A second export into a folder named like an export reuses its name and replaces its files.
  auto again = request();
  // The folder name starts with "Tobrel_", so it becomes the base name and no date is added. That
  // is what makes the run after this one land on the same file names, and the single entry counted
  // in FinalCutPro shows that it replaced the document.
  again.export_dir = (out / "Tobrel_Reel").string();
  auto second = run_export(again, ProgressSink{});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->report_path, (out / "Tobrel_Reel" / "Tobrel_Reel_report.txt").string());
  ASSERT_TRUE(run_export(again, ProgressSink{}));
  EXPECT_EQ(std::distance(fs::directory_iterator(out / "Tobrel_Reel" / "FinalCutPro"), fs::directory_iterator()), 1);
}

// Every regular file under `dir` with its bytes, paths relative to it.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  // Comparing two of these maps shows files that were added, removed or changed. A missing folder
  // gives an empty map, since the iterator would throw on it. Folders get no entry of their own
  // and linked folders are not entered, so a leftover empty folder does not show; some tests ask
  // staging_of for that.
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = test::read_text(e.path());
  return out;
}

TEST_F(RunFixture, RefusesADestinationInTheWayBeforeAnyWork) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> block;
    std::function<std::string(const fs::path&)> message;
  };
  // Each block puts one obstacle into the destination, and message gives the complete error
  // expected for it. The path named is that of the obstacle: in the last case it is Reel.mov
  // itself and not the FinalCutPro folder that was to be created below it.
  const std::vector<Case> cases = {
      {"file where Premiere/ belongs", [](const fs::path& d) { test::write_text(d / "Premiere", "x"); },
       [](const fs::path& d) { return "Failed to create Premiere directory: " + (d / "Premiere").string() + ": Not a directory"; }},
      {"folder where the Premiere document belongs",
       [](const fs::path& d) { fs::create_directories(d / "Premiere" / "Tobrel_Reel_premiere.xml" / "inside"); },
       [](const fs::path& d) {
         return "Failed to write Premiere XML file: " + (d / "Premiere" / "Tobrel_Reel_premiere.xml").string() +
                ": Is a directory";
       }},
      {"file where markers/ belongs",
       [](const fs::path& d) {
         fs::create_directories(d / "DaVinciResolve");
         test::write_text(d / "DaVinciResolve" / "markers", "x");
       },
       [](const fs::path& d) {
         return "Failed to create markers directory: " + (d / "DaVinciResolve" / "markers").string() +
                ": Not a directory";
       }},
      {"the export folder under a file", [](const fs::path& d) { test::write_text(d / "Reel.mov", "x"); },
       [](const fs::path& d) { return "Failed to create FinalCutPro directory: " + (d / "Reel.mov").string() + ": Not a directory"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = out / "Tobrel_Reel";
    fs::remove_all(out);
    fs::create_directories(dir);
    // An earlier report gives the run something it could wrongly remove. The snapshot is taken
    // after the obstacle is in place, so equal maps at the end mean that neither of the two was
    // touched.
    test::write_text(dir / "Tobrel_Reel_report.txt", "the previous export's report");
    c.block(dir);
    const auto before = files_in(out);
    auto req = request();
    // The last case is picked out by the start of its name, because its export folder has to lie
    // below the blocking file. Renaming that case without changing this line would send the export
    // to the ordinary folder.
    req.export_dir = std::string(c.name).starts_with("the export folder") ? (dir / "Reel.mov" / "Tobrel_X").string()
                                                                          : dir.string();
    auto log = std::make_shared<PhaseLog>();
    auto r = run_export(req, ProgressSink{false, log});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message(dir));
    // An empty phase log shows that the refusal came before the first build step, so an editor
    // does not wait through a build that could not be written.
    EXPECT_TRUE(log->entries().empty()) << "work began";
    EXPECT_EQ(files_in(out), before);  // nothing written, nothing removed, no staging left
  }
}

// The staging folder of a run under way in `dir`.
fs::path staging_of(const fs::path& dir) {
  // Returns the first match, and directory order is not fixed, so the answer is definite only
  // while one such entry exists. An empty path means there is none. The folder itself must exist,
  // because the iterator throws otherwise.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".tobrel-export-")) return e.path();
  return {};
}

TEST_F(RunFixture, AWriteThatFailsLeavesThePreviousExportAsItWas) {
  auto req = request();
  req.export_dir = (out / "Tobrel_Reel").string();
  ASSERT_TRUE(run_export(req, ProgressSink{}));
  const auto before = files_in(out);
  ASSERT_TRUE(before.contains("Tobrel_Reel/FinalCutPro/Tobrel_Reel.fcpxml"));

  // Mid-build, something takes the Premiere document's place in the staging folder: its write fails.
  ExportPasses passes = default_export_passes();
  // The wrapper runs inside the build, when the staging folder already exists. It puts a folder
  // with something in it where the document is to be written, then lets the real builder do its
  // work, so the run goes on normally until the write fails. The added comment and the new subject
  // name make the new output differ from the old, so equal files afterwards prove that nothing was
  // moved.
  passes.build_premiere_timelines = [&](const PremiereTimelineInputs& in) {
    const fs::path stage = staging_of(out / "Tobrel_Reel");
    EXPECT_FALSE(stage.empty());
    fs::create_directories(stage / "Premiere" / "Tobrel_Reel_premiere.xml" / "x");
    auto doc = build_premiere_timelines(in);
    doc.text += "<!-- new -->";
    return doc;
  };
  (*req.groups)[0].subject_name = "Ben";
  auto r = run_export(req, ProgressSink{}, passes);
  ASSERT_FALSE(r);
  // The message gives the path in the destination, not the one in the staging folder. The system's
  // reason after the last colon is left open.
  EXPECT_TRUE(r.error().starts_with("Failed to write Premiere XML file: " +
                                    (out / "Tobrel_Reel" / "Premiere" / "Tobrel_Reel_premiere.xml").string() + ": "))
      << r.error();
  EXPECT_EQ(files_in(out), before);
  EXPECT_TRUE(staging_of(out / "Tobrel_Reel").empty());
}

TEST_F(RunFixture, AFileTheExportReadsWhereAnExportFileGoesIsRefusedAndKept) {
  // A media file of the project stands where the new export puts one of its files (by that path,
  // or as a second name of the same file): the export refuses, naming it, and moves nothing.
  const fs::path dir = out / "Tobrel_Reel";
  struct Case {
    const char* name;
    fs::path at;
    bool hard_link;
  };
  const std::vector<Case> cases = {
      {"the report", dir / "Tobrel_Reel_report.txt", false},
      {"a marker list, by a second name", dir / "DaVinciResolve" / "markers" / "Tobrel_Reel_resolve_Transcript_Ana_markers.edl", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    auto req = request();
    req.export_dir = dir.string();
    ASSERT_TRUE(run_export(req, ProgressSink{}));
    // In the first case the media file itself stands at the export's path. In the second it lives
    // outside the output folder and the export's path is a hard link to it, so comparing paths
    // would miss it and the two have to be recognised as the same file.
    const fs::path media = c.hard_link ? home / "A001.wav" : c.at;
    // The first run has already put its own file here. It has to go, because a hard link cannot be
    // created over an existing name.
    fs::remove(c.at);
    test::write_text(media, "the roll the editor recorded");
    if (c.hard_link) fs::create_hard_link(media, c.at);
    ExportFile f;
    f.path = media.string();
    f.filename = media.filename().string();
    f.file_type = "audio";
    (*req.groups)[0].files.push_back(f);
    const auto before = files_in(out);
    auto r = run_export(req, ProgressSink{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to move the new export into place: " + c.at.string() + ": a file this export reads stands there");
    EXPECT_EQ(files_in(out), before);
    EXPECT_TRUE(staging_of(dir).empty());
  }
}

TEST_F(RunFixture, OnlyAStagingFolderThisProgramMadeIsFinished) {
  const fs::path dir = out / "Tobrel_Reel";
  auto req = request();
  req.export_dir = dir.string();
  ASSERT_TRUE(run_export(req, ProgressSink{}));
  // Copies of a run's own staging folder, taken while it builds: what a kill there leaves. One is
  // then given a link to a folder outside, as a planted one would have.
  const fs::path elsewhere = home / "elsewhere";
  test::write_text(elsewhere / "Tobrel_Reel_resolve_X_markers.edl", "the editor's own file");
  ExportPasses passes = default_export_passes();
  passes.build_premiere_timelines = [&](const PremiereTimelineInputs& in) {
    // The stage is looked up before the copies are made, because their names carry the same prefix
    // and would match as well. Copying a live stage gives the copies whatever the program puts
    // there to recognise its own folders.
    const fs::path stage = staging_of(dir);
    fs::copy(stage, dir / ".tobrel-export-cut", fs::copy_options::recursive);
    fs::copy(stage, dir / ".tobrel-export-linked", fs::copy_options::recursive);
    return build_premiere_timelines(in);
  };
  ASSERT_TRUE(run_export(req, ProgressSink{}, passes));
  fs::create_directories(dir / ".tobrel-export-linked" / "DaVinciResolve");
  fs::create_directory_symlink(elsewhere, dir / ".tobrel-export-linked" / "DaVinciResolve" / "markers");
  // The list names a path that leads through the link. A run that acted on it would take the
  // editor's file out of the outside folder and put it among the markers, so the checks after the
  // run look at both ends.
  test::write_text(dir / ".tobrel-export-linked" / ".whole", "DaVinciResolve/markers/Tobrel_Reel_resolve_X_markers.edl\n");
  test::write_text(dir / ".tobrel-export-file", "a file named like one");
  const auto before = files_in(out);

  auto r = run_export(req, ProgressSink{});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(dir / ".tobrel-export-cut"));  // its own, cut short: removed without a word
  EXPECT_EQ(test::read_text(elsewhere / "Tobrel_Reel_resolve_X_markers.edl"), "the editor's own file");
  EXPECT_FALSE(fs::exists(dir / "DaVinciResolve" / "markers" / "Tobrel_Reel_resolve_X_markers.edl"));
  const auto after = files_in(out);
  // The run replaces its own documents, so the snapshots are not compared whole. Just the entries
  // of the linked folder and of the plain file have to be unchanged, and at() throws if one of
  // them is gone.
  for (const auto& [rel, bytes] : before) {
    if (rel.starts_with("Tobrel_Reel/.tobrel-export-linked") || rel == "Tobrel_Reel/.tobrel-export-file") {
      EXPECT_EQ(after.at(rel), bytes) << rel;  // left as it was
    }
  }
  const std::string prefix = " was left as it is: it is named like an export's staging folder, but ";
  std::vector<std::string> left_notes;
  for (const auto& w : r->warnings)
    if (w.find(prefix) != std::string::npos) left_notes.push_back(w);
  EXPECT_EQ(left_notes,
            (std::vector<std::string>{(dir / ".tobrel-export-file").string() + prefix + "it is no folder",
                                      (dir / ".tobrel-export-linked").string() + prefix + "it holds " +
                                          (dir / ".tobrel-export-linked" / "DaVinciResolve" / "markers").string() +
                                          ", which is neither a plain file nor a folder"}));
}

TEST_F(RunFixture, OneExportIntoAFolderAtATime) {
  // The two promises hold the first run in a known place: inside tells the test that the run has
  // reached its build and holds the folder, and release lets it go on. They are declared before
  // the future, so they are still there when its thread finishes.
  std::promise<void> inside, release;
  ExportPasses passes = default_export_passes();
  passes.build_fcp_timelines = [&](const FcpDocumentInputs& in) {
    inside.set_value();
    release.get_future().wait();
    return build_fcp_timelines(in);
  };
  // The launch policy is needed. A deferred task would not start until get() is called, and the
  // wait on the next line would not end.
  auto first = std::async(std::launch::async, [&] { return run_export(request(), ProgressSink{}, passes); });
  inside.get_future().wait();
  auto second = run_export(request(), ProgressSink{});
  // The first run is released before the second is judged. A failed assertion leaves the test at
  // once, and the future's destructor waits for its thread, which would otherwise still be waiting
  // for this promise.
  release.set_value();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Another export into " + out.string() + " is still running; try again when it has finished");
  auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::is_regular_file(r->fcpxml_path));
  EXPECT_TRUE(run_export(request(), ProgressSink{}));  // and the folder is free again
}

TEST_F(RunFixture, NamesTooLongForTheDiskAreShortenedToFit) {
  // The text added per round is 25 bytes long, as the Ü takes two, so the loop ends after 16
  // rounds at 400 bytes. That is well over the 255 bytes that common file systems allow for one
  // name, the limit checked below for every part of each path.
  std::string project;
  while (project.size() < 400) project += "Überlange Dokumentation ";
  auto req = request();
  req.project_name = project;
  auto r = run_export(req, ProgressSink{});
  ASSERT_TRUE(r) << r.error();
  for (const auto& [rel, bytes] : files_in(out))
    for (const auto& part : fs::path(rel)) EXPECT_LE(part.string().size(), 255u) << rel;
  const std::string base = fs::path(r->report_path).filename().string();
  EXPECT_TRUE(base.starts_with("Tobrel_Überlange_Dokumentation_")) << base;
  // The document and the report share one shortened base, so the cut has to leave room for the
  // suffixes too. The shortening must also give the same result each time, or the second export
  // would stand beside the first instead of replacing it.
  EXPECT_EQ(fs::path(r->fcpxml_path).stem().string() + "_report.txt", base);
  EXPECT_TRUE(fs::is_regular_file(r->diagnostics_path));
  // The same name again, so a second export replaces the first's files.
  ASSERT_TRUE(run_export(req, ProgressSink{}));
  EXPECT_EQ(std::distance(fs::directory_iterator(out / "FinalCutPro"), fs::directory_iterator()), 1);
}

TEST_F(RunFixture, MediaGoneSinceSyncIsNamedInTheWarningsAndTheReport) {
  // Only the first of the two files exists. Its content is no real video, and still it must not be
  // reported, because the warning is about a missing file and not an unreadable one. The export
  // succeeds either way.
  test::write_text(home / "A001.mov", "not really a film");
  auto req = request();
  auto& g = (*req.groups)[0];
  for (const char* name : {"A001.mov", "B001.mov"}) {
    ExportFile f;
    f.path = (home / name).string();
    f.filename = name;
    f.file_type = "video";
    g.files.push_back(f);
  }
  auto r = run_export(req, ProgressSink{});
  ASSERT_TRUE(r) << r.error();
  const std::string want = "MEDIA MISSING — Ana: B001.mov is not at " + (home / "B001.mov").string() +
                           " (No such file or directory (os error 2)); the timelines still point there, so the NLE "
                           "will show it offline until it is relinked";
  ASSERT_FALSE(r->warnings.empty());
  EXPECT_EQ(r->warnings.front(), want);
  for (const auto& w : r->warnings) EXPECT_EQ(w.find("A001.mov is not at"), std::string::npos) << w;
  const std::string report = test::read_text(r->report_path);
  // The warning has to follow the heading's rule directly, which makes it the first thing in the
  // section.
  EXPECT_NE(report.find("LOOK AT THESE\n" + rule() + "\n  " + want + "\n"), std::string::npos) << report;
}

TEST_F(RunFixture, DiagnosticsThatCannotBeKeptAreANote) {
  fs::create_directories(home / "data");
  // A plain file where the parent of the diagnostics folder should be makes creating that folder
  // fail. The run still succeeds; the lost record shows as an empty path and as the last of the
  // warnings.
  test::write_text(commands::diagnostics_dir().parent_path(), "in the way");
  auto r = run_export(request(), ProgressSink{});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->diagnostics_path, "");
  ASSERT_FALSE(r->warnings.empty());
  EXPECT_TRUE(
      r->warnings.back().starts_with("INFO — the diagnostics could not be kept on this computer (could not "
                                     "create "))
      << r->warnings.back();
  EXPECT_TRUE(r->warnings.back().ends_with("). The export itself is complete."));
}

TEST_F(RunFixture, ScriptedExportRunsNoAuditAndBrollNeedsItsSwitch) {
  std::atomic<int> audits = 0;
  ExportPasses passes = default_export_passes();
  // Stands in for the real audit and counts its calls. The clip count of 7 is a mark that can be
  // looked for in the manifest, to tell whether the audit's result got there.
  passes.audit_export_parity = [&](auto&&...) {
    ++audits;
    ParityAudit a;
    a.counts.clips = 7;
    return a;
  };
  auto req = request();
  BrollExportWire wire;
  wire.clips.push_back(nlohmann::json{{"path", "/m/b.mov"}});
  req.broll = wire;
  ASSERT_TRUE(run_export(req, ProgressSink{}, passes));
  EXPECT_EQ(audits, 1);
  EXPECT_NE(test::read_text(out / "_manifest.json").find("\"clips\": 7"), std::string::npos);
  EXPECT_EQ(test::read_text(out / "_manifest.json").find("\"broll\""), std::string::npos);

  (*req.groups)[0].script_id = "s1";
  // With a script on the group the same request becomes a scripted export. The counter staying at
  // 1 shows that the audit was not called again, and the manifest, rewritten in the same folder,
  // has a scripts section and no trace of the 7.
  auto r = run_export(req, ProgressSink{}, passes);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(audits, 1);
  const std::string manifest = test::read_text(out / "_manifest.json");
  EXPECT_NE(manifest.find("\"scripts\": {\n    \"circled\": 0,"), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("\"clips\": 7"), std::string::npos);
}

// The export's tails are its own: one registered outside it is neither seen nor touched.
TEST_F(RunFixture, WithoutAHeroCardNoTailIsHeardAndOthersAreLeftAlone) {
  // The registry is shared by the whole program, so it is emptied first to make the count below
  // exact, and emptied again after the check so that this span does not reach other tests.
  clear_tail_registry();
  register_tail_span("g1", TailSpan{1.0, 1.5, -40, -20, 0});
  auto log = std::make_shared<PhaseLog>();
  auto r = run_export(request(), ProgressSink{false, log});
  ASSERT_TRUE(r) << r.error();
  // The starting value is one the registry would not give here, so a callback that did not run
  // would fail the check instead of passing unnoticed.
  size_t spans = 99;
  with_audio_tail_state([&](AudioTailState& s) { spans = s.span_registry.size(); });
  EXPECT_EQ(spans, 1u);
  clear_tail_registry();
  for (const auto& e : log->entries()) EXPECT_NE(e.phase, "audio_tails");
  for (const auto& w : r->warnings) EXPECT_EQ(w.find("audio-true tails"), std::string::npos) << w;
}

TEST(ExportFailureSlot, TakenOnceAndEmptiedWhenARecordCannotBeWritten) {
  test::TempDir home;
  test::ScopedEnv data{"XDG_DATA_HOME", (home / "data").string()};
  TestIdentity identity;
  keep_export_failure_record({"/o/Out", "A", "Writing project files", "Failed to write FCPXML file: no"});
  auto first = take_export_failure_record();
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::path(*first).filename().string().starts_with("Tobrel_A_")) << *first;
  EXPECT_NE(identity.open(*first).find("\nLast phase: Writing project files\nError: Failed to write FCPXML file: no\n"),
            std::string::npos);
  EXPECT_FALSE(take_export_failure_record());

  // A second record replaces the first as the one to be taken, so the name comes from the folder
  // Tobrel_Two. Taking it empties the slot, as the check before this showed.
  keep_export_failure_record({"/o/Tobrel_One", "A", "", "first"});
  keep_export_failure_record({"/o/Tobrel_Two", "A", "", "second"});
  auto second = take_export_failure_record();
  ASSERT_TRUE(second);
  EXPECT_TRUE(fs::path(*second).filename().string().starts_with("Tobrel_Two_failure_")) << *second;

  // The third record is written and waiting when a plain file takes the place of the diagnostics
  // folder, so the fourth cannot be written. The slot must then be empty: handing out the third
  // would pass off an older failure, whose file is gone, as the latest one.
  keep_export_failure_record({"/o/Tobrel_Three", "A", "", "third"});
  fs::remove_all(commands::diagnostics_dir());
  test::write_text(commands::diagnostics_dir(), "in the way");
  keep_export_failure_record({"/o/Tobrel_Four", "A", "", "fourth"});
  EXPECT_FALSE(take_export_failure_record());
}

}  // namespace
}  // namespace tobrel::export_
