/*
 * Checks how formats and assets are numbered, declared and written as the FCPXML resource section.
 * Ids come from one running counter: the export state hands them out first, and the B-roll table
 * goes on from the count it is given, so ids stay distinct. The tests build a state or a tree by
 * hand, write the section into a string and compare parts of it with literal XML. The judges then
 * read the whole, and return an empty string when they find no fault.
 */
#include "export/fcpxml/resources.hpp"

#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "export/support/fcpxml_judge.hpp"

namespace tobrel::export_ {
namespace {

BrollTreeClip broll_clip(std::string name, double rate, double duration, uint32_t width = 1920) {
  BrollTreeClip c;
  // The path is built before the name is moved into display_name; the other order would read a
  // moved-from string.
  c.path = "/media/broll/" + name + ".mov";
  c.display_name = std::move(name);
  c.frame_rate = rate;
  c.duration_secs = duration;
  c.width = width;
  return c;
}

TEST(FcpxmlResources, BrollFormatsKeyOnRateToAThousandthAndContinueTheCounter) {
  BrollTree tree;
  tree.clips = {broll_clip("a", 25.0, 4.0), broll_clip("b", 25.0, 2.0), broll_clip("c", 24.999, 3.0),
                broll_clip("d", 50.0, 1.0, 3840)};
  tree.stringouts.push_back({.name = "Sea — B-roll", .base_name = "Sea", .clips = {0, 1, 2}});
  tree.stringouts.push_back({.name = "Air — B-roll", .base_name = "Air", .clips = {3}});
  // Counting goes on from 7: three formats take r8 to r10, then the four assets take r11 to r14,
  // which leaves the count at 14.
  const auto res = build_format_table(tree, 7);
  ASSERT_EQ(res.formats.size(), 3u);  // 25, 24.999, 50 at 3840: the timelines add none
  EXPECT_EQ(res.formats[0].id, "r8");
  EXPECT_EQ(res.formats[1].id, "r9");
  EXPECT_EQ(res.formats[2].id, "r10");
  EXPECT_EQ(res.asset_ids, (std::vector<std::string>{"r11", "r12", "r13", "r14"}));
  EXPECT_EQ(res.asset_format_ids, (std::vector<std::string>{"r8", "r8", "r9", "r10"}));
  EXPECT_EQ(res.resource_count, 14u);
  // 25.0004 equals 25 to the thousandth and finds r8, while 24.999 above is a full thousandth away
  // and got its own format. A size with no entry gives an empty id.
  EXPECT_EQ(find_format_id(res.formats, 1920, 1080, 25.0004, std::nullopt), "r8");
  EXPECT_EQ(find_format_id(res.formats, 1280, 720, 25.0, std::nullopt), "");
}

TEST(FcpxmlResources, SectionSkipsWithheldSourcesAndPassesBothJudges) {
  tobrel::test::TempDir dir;
  auto state = new_export_context();
  state.default_rate = 23.976;
  // The order of these calls fixes the ids expected in the XML below: format r1, camera r2, poly
  // r3, track r4, and then r5 for the B-roll format.
  state.default_format_id = format_resource_id(state, 1920, 1080, 23.976, std::nullopt);
  ExportAssetEntry cam;
  cam.id = next_resource_id(state);
  cam.path = "/media/day 1/Cam A & B \"wide\".mov";
  cam.display_name = "Cam A & B \"wide\".mov";
  cam.file_type = "video";
  cam.format_id = state.default_format_id;
  cam.frame_rate = 23.976;
  // 864000 frames of 1001/24000 s make 36036 s, which the section must write back as 864000 x 1001
  // = 864864000/24000s.
  cam.media_origin_secs = 864000.0 * 1001 / 24000;  // 10:00:00:00 counted at 24000/1001
  // 60 s at 23.976 is 1438.56 frames, written as 1439 of them: 1440439/24000s.
  cam.duration_secs = 60.0;
  ExportAssetEntry poly = cam;
  poly.id = next_resource_id(state);
  poly.path = "/media/day 1/poly.wav";
  poly.display_name = "poly\x01\xFF.wav";
  poly.file_type = "audio";
  ExportAssetEntry track = poly;
  track.id = next_resource_id(state);
  track.path = "/media/_AudioTracks/poly_1.wav";
  track.display_name = "poly — Boom";
  state.assets = {cam, poly, track};
  // The poly stays in the asset list and keeps r3; its path in this set is what must hold it out
  // of the section.
  state.withheld_paths.insert(poly.path);

  BrollTree tree;
  tree.clips = {broll_clip("Sea <1>", 25.0, 4.02)};
  tree.clips[0].start_secs = 3600.0;
  const auto broll = build_format_table(tree, state.resource_count);

  std::string out;
  write_fcp_resource_section(out, state, &tree, &broll);
  EXPECT_EQ(out.find("poly.wav"), std::string::npos);
  EXPECT_NE(out.find("    <asset id=\"r2\" name=\"Cam A &amp; B &quot;wide&quot;.mov\" "
                     "uid=\"r2_Cam_A_&amp;_B_&quot;wide&quot;.mov\" start=\"864864000/24000s\" "
                     "duration=\"1440439/24000s\" hasVideo=\"1\" hasAudio=\"1\" format=\"r1\">\n"
                     "      <media-rep kind=\"original-media\" "
                     "src=\"file:///media/day%201/Cam%20A%20%26%20B%20%22wide%22.mov\"/>\n    </asset>\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<format id=\"r5\" name=\"FFVideoFormat1080p25\" frameDuration=\"100/2500s\" width=\"1920\" "
                     "height=\"1080\" colorSpace=\"1-1-1 (Rec. 709)\"/>"),
            std::string::npos);
  EXPECT_NE(out.find("name=\"Sea &lt;1&gt;\""), std::string::npos);
  EXPECT_NE(out.find("start=\"9000000/2500s\" duration=\"10000/2500s\" hasVideo=\"1\" hasAudio=\"0\" format=\"r5\""),
            std::string::npos);
  EXPECT_EQ(tobrel::test::judge_fcpxml(tobrel::test::minimal_fcpxml(out, ""), dir.path()), "");
}

TEST(FcpxmlResources, ConformOnlyAwayFromTheSequenceRate) {
  auto state = new_export_context();
  state.default_rate = 29.97;
  state.default_format_id = format_resource_id(state, 1920, 1080, 29.97, std::nullopt);
  ExportAssetEntry a;
  a.format_id = format_resource_id(state, 1920, 1080, 23.976, std::nullopt);
  a.frame_rate = 23.976;
  EXPECT_TRUE(needs_conform(a, state));
  // The format is still the 23.976 one, but this rate is close enough to the sequence's 29.97 to
  // need no conform.
  a.frame_rate = 29.9705;
  EXPECT_FALSE(needs_conform(a, state));
  a.frame_rate = 23.976;
  a.format_id = state.default_format_id;
  EXPECT_FALSE(needs_conform(a, state));
  std::string out;
  // With a conform, the tail nests the element two spaces past the given indent of 14 and then
  // closes the clip; without one, the clip closes itself.
  asset_clip_tail(out, true, 14);
  asset_clip_tail(out, false, 14);
  EXPECT_EQ(out, ">\n                <conform-rate scaleEnabled=\"0\"/>\n              </asset-clip>\n/>\n");
}

TEST(FcpxmlResources, JudgesRefuseWhatTheEditorsWould) {
  tobrel::test::TempDir dir;
  const std::string resources =
      "  <resources>\n    <format id=\"r1\" name=\"FFVideoFormat1080p25\" frameDuration=\"100/2500s\"/>\n"
      "  </resources>\n";
  const std::string project =
      "      <project name=\"P\">\n        <sequence format=\"r1\" duration=\"100/2500s\">\n          <spine>\n"
      "            <gap offset=\"0s\" duration=\"100/2500s\">\n"
      "              <asset-clip ref=\"r9\" lane=\"1\" offset=\"0s\" duration=\"100/2500s\"/>\n"
      "            </gap>\n          </spine>\n        </sequence>\n      </project>\n";
  // Only r1 is declared, so the clip's r9 points at nothing. The returned text must carry a fault
  // from each judge.
  const auto faults = tobrel::test::judge_fcpxml(tobrel::test::minimal_fcpxml(resources, project), dir.path());
  EXPECT_NE(faults.find("xmllint"), std::string::npos) << faults;
  EXPECT_NE(faults.find("ref='r9' is not defined"), std::string::npos) << faults;
}

}  // namespace
}  // namespace tobrel::export_
