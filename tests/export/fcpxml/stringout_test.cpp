/*
 * Writes stringout projects from a fixed pair of interviews at 25 fps and checks where clips land:
 * lane, offset in the sequence and start in the media. The fixture registers the groups once, and
 * both the project text and the resource section are written from that state, so the ids in one
 * resolve in the other. Times go in as seconds after ten hours and come out as frames of 100/2500
 * s, or as samples of 1/48000 s for sound that falls between frames.
 */
#include "export/fcpxml/stringout.hpp"

#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/support/fcpxml_fixture_records.hpp"
#include "export/support/fcpxml_judge.hpp"
#include "export/fcpxml/resources.hpp"

namespace tobrel::export_ {
namespace {

constexpr double k_ten_hours = 36000.0;

ExportFile media(std::string path, std::string type, double duration, std::string tc, std::string lane) {
  return fixtures::media(std::move(path), std::move(type), duration, std::move(tc), std::move(lane), 25.0);
}

ExportGroup interview(std::string id, std::vector<ExportFile> files) {
  return fixtures::interview(std::move(id), "Ana", std::move(files));
}

// In and out are seconds past ten hours, the timecode the main cameras start at. The lead stays a
// plain length, since it is the empty time laid before the clip.
StringoutClip cut(std::string group, double in, double out, double lead = 0.0) {
  StringoutClip c;
  c.group_id = std::move(group);
  c.in_secs = k_ten_hours + in;
  c.out_secs = k_ten_hours + out;
  c.lead_secs = lead;
  return c;
}

struct Fixture {
  std::vector<ExportGroup> groups{
      interview("a", {media("/m/A.mov", "video", 100, "10:00:00:00", "A"),
                      media("/m/A1.wav", "audio", 100, "10:00:00:00", "R"),
                      media("/m/A2.wav", "audio", 100, "10:00:00:00", "R"),
                      media("/m/A_late.mov", "video", 50, "10:00:02:00", "")}),
      interview("b", {media("/m/B.mov", "video", 100, "10:00:00:00", "B"),
                      media("/m/B1.wav", "audio", 100, "10:00:00:00", "R")}),
  };
  // Members are initialised in declaration order, so groups has to stay above state, which is
  // built from it.
  ExportTimelineState state = register_group_assets(groups, 25.0);

  std::string write(const std::vector<StringoutClip>& clips, StringoutLanes layout,
                    const std::vector<StringoutMarker>& markers = {}) const {
    std::string out;
    write_fcp_stringout(out, "Selects & more", clips, groups, state, {}, layout, markers);
    return out;
  }
  std::string judged(const std::string& projects) const {
    tobrel::test::TempDir dir;
    std::string resources;
    write_fcp_resource_section(resources, state, nullptr, nullptr);
    return tobrel::test::judge_fcpxml(tobrel::test::minimal_fcpxml(resources, projects), dir.path());
  }
};

TEST(FcpxmlStringout, LeadsAndLengthsLayTheGap) {
  const Fixture f;
  // Clip one fills frames 0 to 100. The 1.5 s lead is 37.5 frames and rounds to 38, so clip two
  // runs from 138 to 188; 0.8 s is 20 frames, so clip three runs from 208 to 283, which is also
  // the length of the gap.
  const auto out = f.write({cut("b", 0, 4), cut("b", 10, 12, 1.5), cut("b", 20, 23, 0.8)}, StringoutLanes::group_bands);
  EXPECT_NE(out.find("<gap offset=\"0s\" duration=\"28300/2500s\">"), std::string::npos) << out;
  for (const char* offset : {"offset=\"0s\"", "offset=\"13800/2500s\"", "offset=\"20800/2500s\""}) {
    EXPECT_NE(out.find(std::string("name=\"B.mov\" lane=\"1\" ") + offset), std::string::npos) << offset;
  }
  EXPECT_NE(out.find("name=\"B1.wav\" lane=\"2\" offset=\"20800/2500s\" start=\"90050000/2500s\" duration=\"7500/2500s\""),
            std::string::npos)
      << out;
  EXPECT_EQ(f.judged(out), "");
}

TEST(FcpxmlStringout, ALateCameraStartsInsideTheClip) {
  const Fixture f;
  const auto out = f.write({cut("a", 0, 4)}, StringoutLanes::group_bands);
  // The camera starts 2 s into a 4 s cut, so it is laid 50 frames in, from its own first frame
  // (36002 s x 25 = 900050), and covers the remaining 50.
  EXPECT_NE(out.find("name=\"A_late.mov\" lane=\"2\" offset=\"5000/2500s\" start=\"90005000/2500s\" "
                     "duration=\"5000/2500s\""),
            std::string::npos)
      << out;
  EXPECT_EQ(f.judged(out), "");
}

TEST(FcpxmlStringout, GroupBandsAndPackedAudio) {
  const Fixture f;
  const std::vector<StringoutClip> clips{cut("a", 10, 14), cut("b", 10, 14)};
  // Group a: A 1, A1 2, A2 3, A_late 4 (the late camera has no key). Group b's band starts at 4.
  const auto bands = f.write(clips, StringoutLanes::group_bands);
  EXPECT_NE(bands.find("name=\"A2.wav\" lane=\"3\""), std::string::npos) << bands;
  EXPECT_NE(bands.find("name=\"B.mov\" lane=\"1\""), std::string::npos);
  // Bands keep the two groups' sound apart even though the clips follow one another: A2 is on lane
  // 3 and B1 on 6.
  EXPECT_NE(bands.find("name=\"B1.wav\" lane=\"6\""), std::string::npos) << bands;
  const auto packed = f.write(clips, StringoutLanes::packed_audio);
  // Two video lanes at most (A and the keyless camera): sound from lane 3.
  EXPECT_NE(packed.find("name=\"A_late.mov\" lane=\"2\""), std::string::npos) << packed;
  EXPECT_NE(packed.find("name=\"A1.wav\" lane=\"3\""), std::string::npos) << packed;
  EXPECT_NE(packed.find("name=\"A2.wav\" lane=\"4\""), std::string::npos);
  // The second clip begins where the first ends, so B1 can take lane 3 again instead of a lane of
  // its own.
  EXPECT_NE(packed.find("name=\"B1.wav\" lane=\"3\""), std::string::npos);
  EXPECT_EQ(f.judged(bands + packed), "");
}

TEST(FcpxmlStringout, MarkersAndTheEmptyProject) {
  const Fixture f;
  const std::vector<StringoutMarker> markers{
      {.value = "zero", .note = "", .start_frames = 0, .duration_frames = 0, .kind = k_kind_circled},
      {.value = "one", .note = "a \"note\"", .start_frames = 10, .duration_frames = 1, .kind = k_kind_ordinary},
      {.value = "long", .note = "", .start_frames = 20, .duration_frames = 30, .kind = k_kind_to_do},
  };
  const auto out = f.write({cut("b", 0, 4)}, StringoutLanes::group_bands, markers);
  // A marker of no length is still written one frame long. The circled and to-do kinds carry a
  // completed attribute, the ordinary one does not, and an empty note leaves no attribute.
  EXPECT_NE(out.find("<marker start=\"0s\" duration=\"100/2500s\" value=\"zero\" completed=\"0\"/>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<marker start=\"1000/2500s\" duration=\"100/2500s\" value=\"one\" note=\"a &quot;note&quot;\"/>"),
            std::string::npos);
  EXPECT_NE(out.find("<marker start=\"2000/2500s\" duration=\"3000/2500s\" value=\"long\" completed=\"0\"/>"),
            std::string::npos);
  EXPECT_EQ(f.judged(out), "");

  // With no clips the markers are dropped too, and the project keeps a zero-length sequence with
  // an empty spine.
  const auto empty = f.write({}, StringoutLanes::group_bands, markers);
  EXPECT_EQ(empty,
            "      <project name=\"Selects &amp; more\">\n"
            "        <sequence format=\"r1\" duration=\"0s\" tcStart=\"0s\" tcFormat=\"NDF\">\n"
            "          <spine/>\n        </sequence>\n      </project>\n");
}

TEST(FcpxmlStringout, SoundOffTheFrameGridIsCountedInSamples) {
  const Fixture f;
  // An in-point 0.3 of a frame past a boundary: picture stays on its frame, sound keeps the offset.
  const auto out = f.write({cut("b", 0.3 / 25.0, 4.3 / 25.0 + 2)}, StringoutLanes::group_bands);
  EXPECT_NE(out.find("name=\"B.mov\" lane=\"1\" offset=\"0s\" start=\"90000000/2500s\""), std::string::npos) << out;
  // At 25 fps a frame is 1920 samples, so 0.3 of one is 576, added to 36000 s x 48000 =
  // 1728000000. That is under half a frame, so the offset is kept.
  EXPECT_NE(out.find("name=\"B1.wav\" lane=\"2\" offset=\"0s\" start=\"1728000576/48000s\""), std::string::npos)
      << out;
  EXPECT_EQ(f.judged(out), "");

  // The recorder's clock runs 0.4 of a frame behind the camera's and the in-point sits 0.3 of a
  // frame before a boundary: 0.7 of a frame before the picture's frame, so it moves to one
  // sample after it.
  Fixture behind;
  for (auto& a : behind.state.assets) {
    // The shift of 768 samples is made in the registered asset while the groups keep their
    // timecode, so it has to come before write reads the state.
    if (a.path == "/m/B1.wav") a.media_origin_secs -= 0.4 / 25.0;
  }
  const auto held = behind.write({cut("b", 10 - 0.3 / 25.0, 12)}, StringoutLanes::group_bands);
  EXPECT_NE(held.find("name=\"B.mov\" lane=\"1\" offset=\"0s\" start=\"90025000/2500s\""), std::string::npos)
      << held;
  // The in-point at frame 249.7 puts the picture on 250, which is 480000 samples past ten hours;
  // the extra 1 is the sample after that boundary.
  EXPECT_NE(held.find("name=\"B1.wav\" lane=\"2\" offset=\"0s\" start=\"1728480001/48000s\""), std::string::npos)
      << held;
  EXPECT_EQ(behind.judged(held), "");
}

}  // namespace
}  // namespace tobrel::export_
