#include "export/fcpxml/notation.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "process/process.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {
namespace {

TEST(FcpxmlNotation, RatesDurationsAndFormatNames) {
  struct Row {
    double rate;
    const char* frame;
    const char* tag;
    const char* tc;
  };
  const Row rows[] = {
      {23.976, "1001/24000s", "2398", "NDF"}, {24.0, "100/2400s", "24", "NDF"},
      {25.0, "100/2500s", "25", "NDF"},       {29.97, "1001/30000s", "2997", "DF"},
      {30.0, "100/3000s", "30", "NDF"},       {50.0, "1000/50000s", "50", "NDF"},
      {59.94, "1001/60000s", "5994", "DF"},   {60.0, "100/6000s", "60", "NDF"},
      {47.952, "1001/48000s", "48", "NDF"},   {48.0, "1000/48000s", "48", "NDF"},
      {119.88, "1001/120000s", "120", "NDF"}, {23.98, "1001/24000s", "2398", "NDF"},
      // A figure off the usual rates is its own exact rate, the one every clock counts it at (a
      // fraction made from its rounded whole ran about a second an hour apart from it).
      {23.5, "2/47s", "24", "NDF"},           {12.5, "2/25s", "13", "NDF"},
      // One that counts no frames is declared at the export's fallback rate, as the xmeml declares it.
      {0.2, "1001/30000s", "2997", "DF"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.rate);
    EXPECT_EQ(fcp_frame_duration(r.rate), r.frame);
    EXPECT_EQ(fcp_format_name(1080, r.rate), std::string("FFVideoFormat1080p") + r.tag);
    EXPECT_EQ(fcp_tc_format(r.rate), r.tc);
  }
  EXPECT_EQ(fcp_time(100, 25.0), "10000/2500s");
  EXPECT_EQ(fcp_time(1, 29.97), "1001/30000s");
  EXPECT_EQ(fcp_time(0, 25.0), "0s");
  EXPECT_EQ(fcp_time(-3, 25.0), "0s");
  EXPECT_EQ(timebase::frames_at(1.5 / 25.0, 25.0), 2);  // halves away from zero
  EXPECT_EQ(timebase::frames_at(-1.5 / 25.0, 25.0), -2);
}

TEST(FcpxmlNotation, EscapingLeavesNothingXmlCannotHold) {
  EXPECT_EQ(xml_escape("Tom & \"Jerry\" <it's>"), "Tom &amp; &quot;Jerry&quot; &lt;it&apos;s&gt;");
  EXPECT_EQ(xml_escape("caf\xC3\xA9 \xE2\x80\x94 ok"), "caf\xC3\xA9 \xE2\x80\x94 ok");
  // A control character and a byte that is not UTF-8, as a Linux file name may hold them.
  EXPECT_EQ(xml_escape("take\x01" "1\xFF.wav"), "take 1\xEF\xBF\xBD.wav");
  EXPECT_EQ(xml_escape("a\tb\nc\rd\x0B" "e\x1F"), "a\tb\nc\rd e ");
  EXPECT_EQ(xml_escape("x\xEF\xBF\xBEy\xEF\xBF\xBFz"), "x y z");
  EXPECT_EQ(keyword_safe_text("Sea, sky"), "Sea\xE2\x80\x9A sky");
  EXPECT_EQ(xml_escape(keyword_safe_text("A, B & C")), "A\xE2\x80\x9A B &amp; C");
  EXPECT_EQ(fcp_asset_uid("r3", "Cam A & B.mov"), "r3_Cam_A_&amp;_B.mov");
}

TEST(FcpxmlNotation, FileUrlGivesThePathBackByteForByte) {
  EXPECT_EQ(file_url("/media/A-1_b.~/x.mov"), "file:///media/A-1_b.~/x.mov");
  EXPECT_EQ(file_url("/a b/\xC3\xA9"), "file:///a%20b/%C3%A9");
  const std::string path = "/media/Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0/100% #1 & co/\xFF" "clip.mov";
  const auto url = file_url(path);
  ASSERT_EQ(url.find_first_of(" #&\xFF"), std::string::npos);
  const auto back = process::run(
      {.program = "python3",
       .args = {"-c", "import sys,urllib.parse;sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(sys.argv[1][7:]))",
                url}});
  ASSERT_TRUE(back.ok()) << back.describe();
  EXPECT_EQ(back.out, path);
}

TEST(FcpxmlNotation, LaneStartsStayOnTheFrameGridOrItsSamples) {
  // Video is whole frames of its own rate.
  EXPECT_EQ(fcp_lane_start(LaneMedia::video, 4.04, 25.0, std::nullopt, {}).text, "10100/2500s");
  // Audio on a frame: frames. 0.3 of a frame past one: samples.
  EXPECT_EQ(fcp_lane_start(LaneMedia::audio, 0.4, 25.0, std::nullopt, {}).text, "1000/2500s");
  EXPECT_EQ(fcp_lane_start(LaneMedia::audio, 10.3 / 25.0, 25.0, std::nullopt, {}).text, "19776/48000s");
  // Under a covering video: 0.7 of a frame before its boundary moves to one sample after it;
  // a whole frame past it comes back to half a frame less one sample.
  EXPECT_EQ(fcp_lane_start(LaneMedia::audio, 9.3 / 25.0, 25.0, int64_t{10}, {}).text, "19201/48000s");
  EXPECT_EQ(fcp_lane_start(LaneMedia::audio, 11.0 / 25.0, 25.0, int64_t{10}, {}).text, "20159/48000s");
  EXPECT_EQ(fcp_lane_start(LaneMedia::audio, 10.3 / 25.0, 25.0, int64_t{10}, {}).text, "19776/48000s");
  EXPECT_EQ(fcp_lane_start(LaneMedia::audio, 0.0, 25.0, std::nullopt, {}).text, "0s");
  // At a 10-hour timecode in 29.97 the sample count follows the frame grid, not 48000 x t.
  const double tc10h = 1078921.0 / 29.97;  // frame 1078921 counted at 29.97
  EXPECT_EQ(fcp_lane_start(LaneMedia::audio, tc10h, 29.97, std::nullopt, {}).text, fcp_time(1078921, 29.97));
  const double past = (1078921.0 + 0.3) / 29.97;
  EXPECT_EQ(fcp_lane_start(LaneMedia::audio, past, 29.97, std::nullopt, {}).text,
            fmt::format("{}/48000s", std::llround((1078921.0 + 0.3) * 1001.0 / 30000.0 * 48000.0)));
}

TEST(FcpxmlNotation, LaneStartsCountFromAStartBetweenFrames) {
  // A broadcast WAV from sample 2419200590 at 48 kHz: its own grid starts there, 0.37 of a
  // frame past a 29.97 frame; frames and samples are counted from it, never from the clock's zero.
  const FcpStart wav{241920059, 4800, 2419200590.0 / 48000.0};
  EXPECT_EQ(fcp_start_text(wav), "241920059/4800s");
  EXPECT_EQ(fcp_start_text({}), "0s");
  const struct {
    LaneMedia media;
    double into_secs;  // after the start
    double rate;
    std::optional<int64_t> boundary;  // frames into the asset
    std::string start;
  } rows[] = {
      {LaneMedia::audio, 0.0, 29.97, std::nullopt, "241920059/4800s"},
      {LaneMedia::audio, 2.0 / 25.0, 25.0, std::nullopt, "6048011075/120000s"},        // + 2 frames
      {LaneMedia::audio, 0.3 / 25.0, 25.0, std::nullopt, "2419201166/48000s"},         // + 576 samples
      // Never held to a picture's frame: it shares no grid with one.
      {LaneMedia::audio, 9.3 / 25.0, 25.0, int64_t{10}, "2419218446/48000s"},
      {LaneMedia::audio, 11.0 / 25.0, 25.0, int64_t{10}, "6048054275/120000s"},
      {LaneMedia::video, 2.4 / 25.0, 25.0, std::nullopt, "6048011075/120000s"},        // 2 frames: video is whole frames
  };
  for (const auto& r : rows)
    EXPECT_EQ(fcp_lane_start(r.media, wav.clock_secs + r.into_secs, r.rate, r.boundary, wav).text, r.start) << r.into_secs;
  EXPECT_EQ(fcp_time_after({1001 * 5, 30000, 0.0}, 3, 29.97), fcp_time(8, 29.97));  // a start on the grid keeps its form
}

}  // namespace
}  // namespace tobrel::export_
