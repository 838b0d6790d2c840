// The curated string-outs and the Final Cut Pro document with its Resolve copy, end to end through
// `tobrel-testhost export curated` and `export fcpxml [--resolve]`, on media made with ffmpeg and
// sox: the interview request fixture (Ana on cameras A and B and a three-track poly WAV, Bea on a
// 25 fps camera) with cards of every kind, exclusions, a subject order and two B-roll bins; a
// scripted export of a logged slate and a document script, against `export stringouts`; and the
// empty export, with the Premiere document beside them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <tuple>
#include <nlohmann/json.hpp>

#include "commands/metadata/media_fixtures.hpp"
#include "commands/metadata/metadata_driver.hpp"
#include "common/test_support.hpp"
#include "export/support/fcpxml_judge.hpp"
#include "export/support/findall_request.hpp"
#include "export/support/xmeml_judge.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

media::FileMetadata camera(const std::string& name, const std::string& rate, int secs) {
  const auto p = test::media_fixture(name, test::ffmpeg_gen("-f lavfi -i testsrc2=s=64x36:r=" + rate +
                                                            ":d=" + std::to_string(secs) +
                                                            " -c:v mpeg4 -timecode 10:00:00:00"));
  return media::read_file_metadata(p.string()).value_or(media::FileMetadata{});
}

class ExportDocuments : public ::testing::Test {
 protected:
  // The media of tests/fixtures/export/requests/interview_media.json, made here under the names
  // it gives them: the cameras through the shared media cache, the poly WAV with sox and ffmpeg.
  void SetUp() override {
    const auto media = dir_.path() / "media";
    std::filesystem::create_directories(media);
    for (const auto& [name, rate, secs] : std::vector<std::tuple<std::string, std::string, int>>{
             {"docs_cam_a.mov", "24000/1001", 12},
             {"docs_cam_b.mov", "24000/1001", 12},
             {"docs_cam_c.mov", "25", 12},
             {"docs_broll_sea.mov", "25", 3},
             {"docs_broll_gulls.mov", "24000/1001", 3}}) {
      const auto made = camera(name, rate, secs);
      ASSERT_TRUE(made.timecode_start) << name;
      std::filesystem::copy_file(made.path, media / name);
    }
    const auto raw = dir_.path() / "raw3.wav";
    ASSERT_EQ(test::sh("sox -n -r 48000 -b 24 -c 3 '" + raw.string() + "' synth 12 sine 300 sine 500 sine 700"), 0);
    const auto poly = media / "POLY 1.WAV";
    ASSERT_EQ(test::sh("ffmpeg -v error -y -i '" + raw.string() +
                       "' -c copy -write_bext 1 -metadata time_reference=1728000000 -metadata "
                       "'comment=sTRK1=Boom\nsTRK2=Lav\nsTRK3=Lav2' '" + poly.string() + "'"),
              0);
    ASSERT_TRUE(media::read_file_metadata(poly.string()).value_or(media::FileMetadata{}).timecode_start);
  }

  // The interview export: Ana & Co on cameras A and B and the poly WAV, Bea on a 25 fps camera,
  // cards of every kind, exclusions, a subject order and two B-roll bins with suggestions.
  Json request() const {
    std::string text = test::read_text(test::source_dir() / "tests/fixtures/export/requests/interview_media.json");
    const std::string here = (dir_.path() / "media").string();
    for (size_t at = text.find("@MEDIA@"); at != std::string::npos; at = text.find("@MEDIA@", at + here.size()))
      text.replace(at, 7, here);
    return Json::parse(text);
  }

  std::string run(const std::vector<std::string>& words, const Json& req) {
    const auto path = dir_.path() / "request.json";
    test::write_text(path, req.dump());
    std::vector<std::string> args = {"export"};
    args.insert(args.end(), words.begin(), words.end());
    args.insert(args.begin() + 2, path.string());
    auto out = process::run({.program = (test::build_dir() / "tobrel-testhost").string(), .args = args});
    EXPECT_TRUE(out.ok()) << out.describe() << out.err_text();
    last_err_ = out.err_text();
    return out.out;
  }

  // The logged slate heard on three rolls, and a narration read from a document on one roll of
  // another subject, placed by its transcript.
  Json scripted_request() const {
    Json req = test::slate_request(dir_.path(), false);
    const std::vector<std::string> narration = {"The harbour wakes before the town", "Boats go out one by one"};
    const double origin = *timebase::timecode_to_secs("11:00:00:00", 23.976);
    Json lines = Json::array();
    std::vector<std::pair<double, std::string>> spoken;
    double t = 3.0;
    for (const auto& text : narration) {
      spoken.emplace_back(t, test::upper(text));
      auto [line, end] = test::spoken_line(origin, t, text);
      lines.push_back(std::move(line));
      t = end + 1.0;
    }
    const auto roll = dir_.path() / "N001.wav";
    test::write_tone_media(roll, false, 20, spoken);
    Json script = {{"id", "doc:narr"},
                   {"title", "Narration"},
                   {"source", "document"},
                   {"document_path", "/docs/Narration.docx"},
                   {"lines", Json::array()}};
    for (size_t i = 0; i < narration.size(); ++i) script["lines"].push_back({{"number", i + 1}, {"text", narration[i]}});
    req["scripts"].push_back(script);
    req["groups"].push_back({{"id", "narrator"},
                             {"subject_name", "Noor"},
                             {"short_code", "NO"},
                             {"files",
                              {{{"path", roll.string()},
                                {"filename", "N001.wav"},
                                {"file_type", "audio"},
                                {"duration_secs", 20},
                                {"timecode_start", "11:00:00:00"},
                                {"lane_id", "sound"},
                                {"doc_scripts", {{{"script_id", "doc:narr"}, {"lines_found", 2}}}}}}},
                             {"transcript", {{"status", "complete"}, {"lines", lines}}},
                             {"transcription_lane_ids", {"sound"}}});
    return req;
  }

  // Empty when the document passes the DTD, the re-reader and the cross-check against `curated`
  // (or the scripted string-outs of `export stringouts`).
  std::string judge(const std::string& doc, const std::string& curated, const std::vector<std::string>& absent = {}) {
    const auto file = dir_.path() / "doc.fcpxml";
    test::write_text(file, doc);
    std::string faults = test::judge_fcpxml_file(file);
    test::write_text(dir_.path() / "curated.json", curated);
    std::vector<std::string> args = {(test::source_dir() / "tests" / "export" / "support" / "curated_crosscheck.py").string(),
                                     file.string(), (dir_.path() / "curated.json").string()};
    args.insert(args.end(), absent.begin(), absent.end());
    const auto check = process::run({.program = "python3", .args = args});
    if (!check.ok()) faults += "cross-check: " + check.out_text() + check.err_text();
    return faults;
  }

  // The marker EDLs of `req` written as the export names them, beside its Resolve document; empty
  // when every EDL marker sits on its project marker and the setup script, run against the fake
  // Resolve, lays the same markers on the same timelines. The files, in order, go to `files`.
  // `edit`, when given, changes the written files before the checks read them.
  std::string check_markers(const Json& req, std::string* files = nullptr,
                            const std::function<void(const std::filesystem::path&)>& edit = {}) {
    const auto folder = dir_.path() / "markers";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto doc = folder / "Tobrel_Test_resolve.fcpxml";
    test::write_text(doc, run({"fcpxml", "--resolve"}, req));
    const Json names = Json::parse(run({"edl", folder.string()}, req));
    if (edit) edit(folder);
    std::string faults;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{doc.string(), folder.string()},
          std::vector<std::string>{"--import", test::source_dir().string(), doc.string(), folder.string()}}) {
      std::vector<std::string> argv = {(test::source_dir() / "tests/export/support/marker_edl_crosscheck.py").string()};
      argv.insert(argv.end(), args.begin(), args.end());
      const auto check = process::run({.program = "python3", .args = argv});
      if (!check.ok()) faults += args[0] + ": " + check.out_text() + check.err_text();
    }
    if (files)
      for (const auto& name : names) {
        const std::string n = name;
        *files += "=== " + n + "\n" + test::read_text(folder / n);
      }
    return faults;
  }

  tobrel::test::TempDir dir_;
  std::string last_err_;
};

// A text against its reviewed reference under tests/ref/export (TOBREL_UPDATE_REF=1 rewrites it).
void expect_reference_text(const std::string& text, const std::string& name) {
  const auto ref = test::source_dir() / "tests/ref/export" / name;
  if (std::getenv("TOBREL_UPDATE_REF")) test::write_text(ref, text);
  EXPECT_EQ(text, test::read_text(ref)) << name;
}

// The document with every media path reduced to its file name: generated media and scratch
// tracks live in folders that differ from run to run.
std::string reduced(const std::string& doc) {
  static const std::regex folder("file://[^<\"]*/");
  return std::regex_replace(doc, folder, "file:///media/");
}

void expect_reference(const std::string& doc, const std::string& name) { expect_reference_text(reduced(doc), name); }

std::vector<std::string> names_of(const Json& curated) {
  std::vector<std::string> names;
  for (const auto& s : curated["stringouts"]) names.push_back(s["name"]);
  return names;
}

const Json& stringout(const Json& curated, const std::string& name) {
  for (const auto& s : curated["stringouts"])
    if (s["name"] == name) return s;
  static const Json none;
  ADD_FAILURE() << "no string-out " << name;
  return none;
}

std::vector<std::string> marker_values(const Json& s) {
  std::vector<std::string> v;
  for (const auto& m : s["markers"]) v.push_back(m["value"]);
  return v;
}

TEST_F(ExportDocuments, InterviewExportComposesOnceForBothDocuments) {
  const Json req = request();
  const auto curated_text = run({"curated"}, req);
  const Json curated = Json::parse(curated_text);
  EXPECT_THAT(names_of(curated),
              ::testing::ElementsAre("★ Selects — All Subjects", "★ Soundbites — All Subjects", "Anchors — All Themes",
                                     "The bakery — All Subjects", "Where it began — All Subjects", "Mornings — All Subjects", "✦ Outside the Brief",
                                     "Full Story — All Concepts", "Ana & Co — Full Interview",
                                     "Bea — Full Interview"));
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
  EXPECT_THAT(fcp, HasSubstr("<keyword-collection name=\"Sea\u201A sky\"/>"));
  EXPECT_THAT(fcp, HasSubstr("<collection-folder name=\"Suggested for concepts\">"));
  // The gulls are in their bin and in both suggestions: three keywords.
  const auto broll_event = fcp.substr(fcp.find("<event name=\"_BROLL\">"));
  const auto gulls = broll_event.substr(broll_event.find("gulls.mov\" start="));
  EXPECT_THAT(gulls.substr(0, gulls.find("</asset-clip>")),
              ::testing::AllOf(HasSubstr("value=\"Birds\"/>"), HasSubstr("value=\"Mornings — B-roll (suggested)\"/>"),
                               HasSubstr("value=\"Where it began — B-roll (suggested)\"/>")));
  // The question card's project sits in _QUESTIONS.
  const auto questions = fcp.find("<event name=\"_QUESTIONS\">");
  EXPECT_NE(fcp.find("Where it began — All Subjects", questions), std::string::npos);

  const auto resolve = run({"fcpxml", "--resolve"}, req);
  EXPECT_EQ(judge(resolve, curated_text), "") << resolve;
  expect_reference(resolve, "documents_interview_resolve.fcpxml");
  EXPECT_THAT(resolve, HasSubstr("<event name=\"Tobrel\">"));
  EXPECT_THAT(resolve, Not(HasSubstr("_BINS")));
  EXPECT_THAT(resolve, Not(HasSubstr("keyword-collection")));
  EXPECT_THAT(last_err_, Not(HasSubstr("[cross-clock]")));
  // The poly WAV stands as its three tracks, without the source.
  EXPECT_THAT(resolve, Not(HasSubstr("name=\"POLY 1.WAV\"")));
  // Mornings is followed directly by its suggested B-roll; without a transcript flag the event
  // would end on the B-roll, with it the transcripts come before.
  const auto mornings = resolve.find("<project name=\"Mornings — All Subjects\">");
  const auto next = resolve.find("<project name=", mornings + 1);
  const std::string suggested = "<project name=\"Mornings — B-roll (suggested)\">";
  EXPECT_EQ(resolve.compare(next, suggested.size(), suggested), 0) << resolve.substr(next, 80);
}

TEST_F(ExportDocuments, HeroWithoutRowsAndOnlySync) {
  Json req = request();
  req["cards"][0]["entries"] = Json::array();
  const auto curated_text = run({"curated"}, req);
  const auto fcp = run({"fcpxml"}, req);
  EXPECT_THAT(fcp, HasSubstr("<project name=\"★ Selects — All Subjects\">\n        <sequence"));
  EXPECT_EQ(judge(fcp, curated_text), "");
  const auto resolve = run({"fcpxml", "--resolve"}, req);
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
  EXPECT_EQ(projects, 2u) << sync;
  EXPECT_EQ(test::judge_fcpxml(sync, dir_.path()), "");
}

// A concept card that ships no row still carries the B-roll suggested for it: each document
// holds that timeline once, read back by an XML reader of its own.
TEST_F(ExportDocuments, SuggestedBrollOfAConceptWithoutRows) {
  Json req = request();
  for (auto& card : req["cards"])
    if (card["id"] == "c-d") card["entries"] = Json::array();
  const auto count = [&](const std::string& doc, const char* tag) {
    const auto file = dir_.path() / "counted.xml";
    test::write_text(file, doc);
    const auto out = process::run(
        {.program = "python3",
         .args = {"-c",
                  "import sys, xml.etree.ElementTree as ET\n"
                  "root = ET.parse(sys.argv[1]).getroot()\n"
                  "names = [e.get('name') or e.findtext('name') for e in root.iter(sys.argv[2])]\n"
                  "print(names.count('Mornings \u2014 B-roll (suggested)'), names.count('Mornings \u2014 All Subjects'))",
                  file.string(), tag}});
    EXPECT_TRUE(out.ok()) << out.err_text();
    return out.out_text();
  };
  const auto fcp = run({"fcpxml"}, req);
  const auto resolve = run({"fcpxml", "--resolve"}, req);
  const auto premiere = run({"premiere"}, req);
  // The suggestion once everywhere; the empty concept timeline only in the copy for Resolve.
  EXPECT_EQ(count(fcp, "project"), "1 0\n");
  EXPECT_EQ(count(resolve, "project"), "1 1\n");
  EXPECT_EQ(count(premiere, "sequence"), "1 0\n");
  EXPECT_EQ(test::judge_xmeml(premiere, dir_.path()), "") << premiere;
}

TEST_F(ExportDocuments, EmptyExportHoldsOnlyTheAlwaysWrittenEvents) {
  const Json empty = Json::parse(test::read_text(test::source_dir() / "tests/fixtures/export/requests/empty.json"));
  const auto fcp = run({"fcpxml"}, empty);
  EXPECT_EQ(test::judge_fcpxml(fcp, dir_.path()), "") << fcp;
  EXPECT_THAT(fcp, HasSubstr("<event name=\"_SYNC TIMELINES\">\n    </event>"));
  EXPECT_THAT(fcp, HasSubstr("<event name=\"_BINS\">\n    </event>"));
  EXPECT_THAT(fcp, HasSubstr("<event name=\"_TRANSCRIPTS\">\n    </event>"));
  for (const char* absent : {"_TOBREL", "_ANCHORS", "_QUESTIONS", "_BROLL", "_SCRIPTS", "<project"})
    EXPECT_THAT(fcp, Not(HasSubstr(absent))) << absent;
  const auto resolve = run({"fcpxml", "--resolve"}, empty);
  EXPECT_EQ(test::judge_fcpxml(resolve, dir_.path()), "") << resolve;
  EXPECT_EQ(Json::parse(run({"curated"}, empty))["stringouts"].size(), 0u);
  const auto premiere = run({"premiere"}, empty);
  EXPECT_EQ(test::judge_xmeml(premiere, dir_.path()), "") << premiere;
  expect_reference(fcp, "documents_empty.fcpxml");
  expect_reference(resolve, "documents_empty_resolve.fcpxml");
  test::expect_xmeml_golden("premiere_empty", reduced(premiere));
}

// Every scripted project holds the clips `export stringouts` lays out, on the same frames with
// the same markers, in the Final Cut document and its Resolve copy alike.
TEST_F(ExportDocuments, ScriptedExportCarriesTheScriptedStringouts) {
  const Json req = scripted_request();
  const auto stringouts_text = run({"stringouts", "--no-listening"}, req);
  const Json stringouts = Json::parse(stringouts_text);
  ASSERT_EQ(stringouts["scripts"].size(), 2u);
  EXPECT_FALSE(stringouts["scripts"][0]["takes"]["clips"].empty());
  EXPECT_FALSE(stringouts["scripts"][1]["lines"]["clips"].empty());

  const auto fcp = run({"fcpxml"}, req);
  EXPECT_EQ(judge(fcp, stringouts_text), "") << fcp;
  EXPECT_THAT(fcp, HasSubstr("<event name=\"_SCRIPTS\">"));
  EXPECT_THAT(fcp, HasSubstr("<project name=\"Narration — Lines\">"));
  EXPECT_THAT(fcp, Not(HasSubstr("_BINS")));
  expect_reference(fcp, "documents_scripted.fcpxml");

  const auto resolve = run({"fcpxml", "--resolve"}, req);
  EXPECT_EQ(judge(resolve, stringouts_text), "") << resolve;
  expect_reference(resolve, "documents_scripted_resolve.fcpxml");

  const auto premiere = run({"premiere"}, req);
  EXPECT_EQ(test::judge_xmeml(premiere, dir_.path()), "") << premiere;
  EXPECT_THAT(premiere, Not(HasSubstr("_TOBREL")));
  test::expect_xmeml_golden("premiere_scripted", reduced(premiere));
}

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
  for (const char* name : {"interview.json", "scripted.json", "document_script.json", "broll.json", "empty.json"}) {
    SCOPED_TRACE(name);
    const Json req = Json::parse(test::read_text(test::source_dir() / "tests/fixtures/export/requests" / name));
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
    std::string edls;
    EXPECT_EQ(check_markers(req, &edls), "");
    expect_reference_text(edls, std::string("markers_") + name + ".txt");
  }
}

// The same on the interview made with real media: the Full Interviews without the struck line and
// the uncarried aside, the Anchors title over its first subject, and B-roll timelines at their own
// rates (a 25 fps bin in a 23.976 fps project).
TEST_F(ExportDocuments, MarkerFilesOfTheMediaInterviewMatchTheirTimelines) {
  std::string edls;
  EXPECT_EQ(check_markers(request(), &edls), "");
  EXPECT_THAT(edls, HasSubstr("TITLE: Sea, sky - B-roll\nFCM: NON-DROP FRAME\n"));
  expect_reference_text(edls, "markers_interview_media.txt");

  // A marker a frame off its clip is caught; the setup script lays it where the file says.
  const auto faults = check_markers(request(), nullptr, [](const std::filesystem::path& folder) {
    const auto file = folder / "Tobrel_Test_resolve_Subject_Bea_markers.edl";
    std::string text = test::read_text(file);
    for (size_t at = text.find("00:00:04:12"); at != std::string::npos; at = text.find("00:00:04:12", at))
      text.replace(at, 11, "00:00:04:13");
    test::write_text(file, text);
  });
  EXPECT_THAT(faults, HasSubstr("Subject_Bea_markers.edl: 'The bakery' at frame 109, the project has it at [108]\n"));
  EXPECT_THAT(faults, Not(HasSubstr("--import"))) << faults;
}

}  // namespace
}  // namespace tobrel::export_
