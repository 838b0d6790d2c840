// The FCPXML writers end to end through `tobrel-testhost export fcpxml-parts`, on media made with
// ffmpeg and sox and read back as the project reads it: two 23.976 cameras and a three-channel
// broadcast WAV at 10:00:00:00 in one interview, a 25 fps camera in another.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/test_support.hpp"
#include "export/support/export_media_json.hpp"
#include "export/support/fcpxml_judge.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;

using test::export_file_json;

class FcpxmlParts : public test::ExportMediaTest {
 protected:
  void SetUp() override { make_media("media & more"); }

  Json request() const {
    const double t0 = 36000.0;
    Json line = {{"start_secs", t0 + 1.0}, {"end_secs", t0 + 2.0}, {"text", "Sea, sky & \x01 more"}, {"speaker", "ANA"}};
    Json g1 = {{"id", "g1"},
               {"subject_name", "Ana & Bea"},
               {"files", {export_file_json(cam_a_, "A"), export_file_json(cam_b_, "B"), export_file_json(wav_, "R")}},
               {"transcript", {{"status", "complete"}, {"lines", {line}}}}};
    Json g2 = {{"id", "g2"}, {"subject_name", ""}, {"files", {export_file_json(cam_c_, "C")}}};
    Json broll = {{"clips",
                   {{{"path", sea_.path}, {"file", export_file_json(sea_, "")}, {"bin_id", "b1"}},
                    {{"path", gulls_.path}, {"file", export_file_json(gulls_, "")}, {"bin_id", "b1"}}}},
                  {"bins", {{{"id", "b1"}, {"name", "Sea, sky"}, {"named_by", "user"}}}}};
    return {{"groups", {g1, g2}},
            {"section_flags", {{"include_broll", true}}},
            {"broll", broll},
            {"stringout_name", "Selects"},
            {"stringout_clips",
             {{{"group_id", "g1"}, {"in_secs", t0 + 0.5}, {"out_secs", t0 + 2.5}},
              {{"group_id", "g2"}, {"in_secs", t0 + 1.0}, {"out_secs", t0 + 3.0}, {"lead_secs", 0.5}}}},
            {"stringout_markers", {{{"value", "Sea"}, {"start_frames", 0}, {"kind", 3}}}}};
  }

  std::string run(const std::vector<std::string>& extra) {
    test::write_text(dir_.path() / "request.json", request().dump());
    std::vector<std::string> args = {"export", "fcpxml-parts", (dir_.path() / "request.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto out = process::run({.program = (test::build_dir() / "tobrel-testhost").string(), .args = args});
    EXPECT_TRUE(out.ok()) << out.describe() << out.err_text();
    return out.out;
  }

};

TEST_F(FcpxmlParts, RealMediaGivesDocumentsBothJudgesPass) {
  const auto doc = run({});
  ASSERT_FALSE(doc.empty());
  // Each asset starts at its timecode in frames of its own rate.
  EXPECT_THAT(doc, HasSubstr("fcpxml_cam_a.mov\" start=\"864864000/24000s\""));
  EXPECT_THAT(doc, HasSubstr("fcpxml_cam_c.mov\" start=\"90000000/2500s\""));
  // The recorder stands as its three tracks, each on its own lane after the two cameras.
  EXPECT_EQ(doc.find("POLY 1.WAV\""), std::string::npos);
  for (const char* lane : {"lane=\"3\"", "lane=\"4\"", "lane=\"5\""}) EXPECT_THAT(doc, HasSubstr(lane));
  EXPECT_THAT(doc, HasSubstr("<project name=\"Ana &amp; Bea — Sync\">"));
  EXPECT_THAT(doc, HasSubstr("<project name=\"Unnamed — Sync\">"));
  EXPECT_THAT(doc, HasSubstr("value=\"ANA: Sea, sky &amp;   more\""));
  EXPECT_THAT(doc, HasSubstr("<marker start=\"0s\" duration=\"1001/24000s\" value=\"Sea\" completed=\"0\"/>"));
  // The B-roll bin as a project of whole shots, marked in the all-clips project.
  EXPECT_THAT(doc, HasSubstr("value=\"Sea, sky (2 clips)\""));
  // Laid out at 23.976 (the tie goes to the first shot): the 4 s shot at 25 fps is conformed and
  // one frame shorter than 4 s rounds to, so it never runs past its media.
  EXPECT_THAT(doc, HasSubstr("fcpxml_broll_sea.mov\" offset=\"96096/24000s\" start=\"90000000/2500s\" "
                             "duration=\"95095/24000s\" format=\"r10\" tcFormat=\"NDF\">\n"
                             "              <conform-rate scaleEnabled=\"0\"/>"));
  EXPECT_EQ(tobrel::test::judge_fcpxml(doc, dir_.path()), "") << doc;

  const auto packed = run({"--packed"});
  EXPECT_NE(packed, doc);
  EXPECT_EQ(tobrel::test::judge_fcpxml(packed, dir_.path()), "");
}

}  // namespace
}  // namespace tobrel::export_
