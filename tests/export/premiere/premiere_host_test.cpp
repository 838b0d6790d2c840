// The Premiere document end to end through `tobrel-testhost export premiere`, on media made with
// ffmpeg and sox: two 23.976 cameras and a three-track broadcast WAV in one interview, a 25 fps
// camera with no subject name in another, and two B-roll shots in one bin, both suggested for a
// concept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "common/test_support.hpp"
#include "export/support/export_media_json.hpp"
#include "export/support/xmeml_judge.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr double k_t0 = 36000.0;

Json word(const char* text, double start, double end) {
  return {{"text", text}, {"start_secs", k_t0 + start}, {"end_secs", k_t0 + end}};
}

Json line(const char* text, double start, double end, Json words) {
  return {{"start_secs", k_t0 + start}, {"end_secs", k_t0 + end}, {"text", text}, {"speaker", "ANA"},
          {"words", std::move(words)}};
}

Json entry(const char* group, uint64_t line_index, const char* subject) {
  return {{"lines", {line_index, line_index}}, {"group_id", group},
          {"subject", {{"id", group}, {"name", subject}, {"code", "AN"}}}};
}

class ExportPremiere : public test::ExportMediaTest {
 protected:
  void SetUp() override { make_media("sound"); }

  Json request() const {
    Json g1 = {{"id", "g1"},
               {"subject_name", "Ana"},
               {"files",
                {test::export_file_json(cam_a_, "A"), test::export_file_json(cam_b_, "B"),
                 test::export_file_json(wav_, "R")}},
               {"transcript",
                {{"status", "complete"},
                 {"lines",
                  {line("The sea called.", 0.5, 1.5, {word("The", 0.5, 0.7), word("sea", 0.8, 1.1), word("called.", 1.2, 1.5)}),
                   line("So I went.", 2.0, 3.0, {word("So", 2.0, 2.2), word("I", 2.3, 2.4), word("went.", 2.5, 3.0)})}}}}};
    Json g2 = {{"id", "g2"}, {"subject_name", ""}, {"files", {test::export_file_json(cam_c_, "C")}}};
    // Struck from the Selects, kept as a soundbite: the hero card has no Selects row left.
    Json hero_row = entry("g1", 0, "Ana");
    hero_row["select_excluded"] = true;
    hero_row["soundbite_text"] = "The sea called.";
    hero_row["soundbite_start"] = k_t0 + 0.5;
    hero_row["soundbite_end"] = k_t0 + 1.5;
    Json cards = {{{"id", "hero-quotes"}, {"title", "Hero"}, {"type", "hero"}, {"entries", {hero_row}}},
                  {{"id", "c-q"}, {"title", "Why the sea?"}, {"type", "question"}, {"entries", {entry("g1", 1, "Ana")}}},
                  {{"id", "d-1"}, {"title", "Calling"}, {"type", "discovery"}, {"entries", {entry("g1", 0, "Ana")}}},
                  {{"id", "outside-the-brief"}, {"title", "Outside"}, {"type", "otb"}, {"entries", {entry("g1", 1, "Ana")}}}};
    Json broll = {{"clips",
                   {{{"path", sea_.path}, {"file", test::export_file_json(sea_, "")}, {"bin_id", "b1"}},
                    {{"path", gulls_.path}, {"file", test::export_file_json(gulls_, "")}, {"bin_id", "b1"}}}},
                  {"bins", {{{"id", "b1"}, {"name", "Sea, sky"}, {"named_by", "user"}}}},
                  {"suggested",
                   {{{"concept", "Why the sea?"}, {"path", sea_.path}}, {{"concept", "Why the sea?"}, {"path", gulls_.path}}}}};
    return {{"groups", {g1, g2}},
            {"cards", cards},
            {"briefQuestions", {"Why the sea?"}},
            {"projectName", "Harbour & Sea"},
            {"handlesFrames", 0},
            {"sectionFlags", {{"include_broll", true}, {"include_broll_suggested", true}}},
            {"broll", broll}};
  }

  process::Output run(const std::string& subcommand, const Json& body) {
    test::write_text(dir_.path() / "request.json", body.dump());
    return process::run({.program = (test::build_dir() / "tobrel-testhost").string(),
                         .args = {"export", subcommand, (dir_.path() / "request.json").string()}});
  }

  // Empty when every curated sequence of `doc` matches what `export curated` composes for `body`.
  std::string crosscheck(const std::string& doc, const Json& body) {
    const auto curated = run("curated", body);
    if (!curated.ok()) return "export curated: " + curated.describe() + curated.err_text();
    test::write_text(dir_.path() / "doc.xml", doc);
    test::write_text(dir_.path() / "curated.json", curated.out);
    const auto check =
        process::run({.program = "python3",
                      .args = {(test::source_dir() / "tests" / "export" / "support" / "xmeml_crosscheck.py").string(),
                               (dir_.path() / "doc.xml").string(), (dir_.path() / "curated.json").string()}});
    return check.ok() ? std::string() : check.out_text() + check.err_text();
  }

};

// Every full `file` element's id by the path it names.
std::map<std::string, std::string> xmeml_file_ids(const std::string& doc) {
  std::map<std::string, std::string> out;
  const std::regex file("<file id=\"([^\"]+)\">\\s*<name>[^<]*</name>\\s*<pathurl>([^<]+)</pathurl>");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), file); it != std::sregex_iterator(); ++it)
    out[(*it)[2]] = (*it)[1];
  return out;
}

std::map<std::string, std::string> fcpxml_asset_ids(const std::string& doc) {
  std::map<std::string, std::string> out;
  const std::regex asset("<asset id=\"(r[0-9]+)\"[^>]*>\\s*<media-rep [^>]*src=\"([^\"]+)\"");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), asset); it != std::sregex_iterator(); ++it)
    out[(*it)[2]] = (*it)[1];
  return out;
}

// The document with the paths of this machine's media and scratch folders made fixed.
std::string portable(std::string doc) {
  const std::string media = "file://" + (test::build_dir() / "test-media").string();
  for (size_t at = doc.find(media); at != std::string::npos; at = doc.find(media, at)) doc.replace(at, media.size(), "file:///MEDIA");
  doc = std::regex_replace(doc, std::regex("file://[^<\"]*/tobrel-premiere-[A-Za-z0-9]{6}"), "file:///SCRATCH");
  return std::regex_replace(doc, std::regex("file://[^<\"]*/sound/"), "file:///SOUND/");
}

TEST_F(ExportPremiere, InterviewExportOnRealMedia) {
  const auto out = run("premiere", request());
  ASSERT_TRUE(out.ok()) << out.describe() << out.err_text();
  const std::string doc = out.out;

  EXPECT_THAT(doc, HasSubstr("<name>Tobrel — Harbour &amp; Sea</name>"));
  EXPECT_THAT(doc, HasSubstr("            <name>Unnamed</name>\n            <children>\n            </children>"));
  EXPECT_THAT(doc, HasSubstr("<name>Unnamed — Sync</name>"));
  // The hero card has no Selects row left, and still ships its soundbite.
  EXPECT_THAT(doc, HasSubstr("<name>★ Hero</name>"));
  EXPECT_THAT(doc, HasSubstr("<name>Soundbites - All Subjects</name>"));
  EXPECT_THAT(doc, Not(HasSubstr("Selects")));
  for (const char* bin : {"Questions", "Discovered", "Outside the Brief", "Full Story"})
    EXPECT_THAT(doc, HasSubstr(std::string("<name>") + bin + "</name>")) << bin;
  const size_t card = doc.find("<name>Why the sea? - All Subjects</name>");
  ASSERT_NE(card, std::string::npos);
  const size_t suggested = doc.find("<name>Why the sea? — B-roll (suggested)</name>");
  ASSERT_NE(suggested, std::string::npos);
  EXPECT_LT(card, suggested);
  EXPECT_LT(doc.find("<name>_BROLL</name>"), doc.find("<name>_TOBREL</name>"));
  EXPECT_EQ(doc.find('\0'), std::string::npos);
  EXPECT_THAT(doc, Not(HasSubstr("BROLL-SUGGESTED:")));
  // The recorder stands as its three tracks.
  EXPECT_THAT(doc, Not(HasSubstr("POLY%201.WAV<")));

  // Every file carries the id the Final Cut Pro document gives the same media.
  Json parts = request();
  parts["section_flags"] = parts["sectionFlags"];
  const auto fcp = run("fcpxml-parts", parts);
  ASSERT_TRUE(fcp.ok()) << fcp.err_text();
  const auto fcp_ids = fcpxml_asset_ids(fcp.out);
  size_t compared = 0;
  for (const auto& [url, id] : xmeml_file_ids(doc)) {
    if (id.starts_with("broll-file-") || url.find("/tobrel-premiere-") != std::string::npos) continue;
    ASSERT_TRUE(fcp_ids.count(url)) << url;
    EXPECT_EQ(fcp_ids.at(url), id) << url;
    ++compared;
  }
  EXPECT_GE(compared, 3u);

  tobrel::test::expect_xmeml_golden("premiere_export", portable(doc));
  EXPECT_EQ(tobrel::test::judge_xmeml(doc, dir_.path()), "") << doc;

  // Each curated sequence holds the string-out Final Cut Pro gets: the same clips on the same
  // frames, the same markers.
  EXPECT_EQ(crosscheck(doc, request()), "");
}

// The request fixtures as the page sends them (their media are not on this machine): the document
// stays valid and carries the composed string-outs.
TEST_F(ExportPremiere, RequestFixturesGiveValidDocuments) {
  for (const char* name : {"interview.json", "scripted.json", "document_script.json", "broll.json", "empty.json"}) {
    SCOPED_TRACE(name);
    const Json req = Json::parse(test::read_text(test::source_dir() / "tests/fixtures/export/requests" / name));
    const auto out = run("premiere", req);
    ASSERT_TRUE(out.ok()) << out.err_text();
    EXPECT_EQ(out.out.find('\0'), std::string::npos);
    EXPECT_EQ(tobrel::test::judge_xmeml(out.out, dir_.path()), "") << out.out;
    EXPECT_EQ(crosscheck(out.out, req), "");
    if (std::string_view(name) == "scripted.json") {
      EXPECT_THAT(out.out, Not(HasSubstr("_TOBREL")));
    }
  }
}

}  // namespace
}  // namespace tobrel::export_
