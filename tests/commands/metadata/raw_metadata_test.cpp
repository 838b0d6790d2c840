/*
 * Checks the metadata records made for camera RAW clips. BRAW and R3D clips are small text files
 * of key=value lines, written to a temporary folder and read by a driver program in one run; its
 * output lines come back as JSON in the order the commands were given. Two further tests call in
 * this process: one for paths that fail early, and one that writes a synthetic X-OCN clip and
 * checks both its header data and the reason given for having no preview.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/metadata/camera_raw.hpp"
#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "media/media_test_support.hpp"
#include "xocn/xocn_mxf_writer.hpp"

namespace tobrel::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Records of RAW clips from a program that has the stand-in SDKs beside it.
std::vector<json> records(const std::vector<std::string>& args) {
  std::vector<json> r;
  for (const auto& line : test::run_raw_driver(args).lines) {
    std::string text = test::raw_driver_output(line);
    // A successful command prints an object; an error prints plain text, which is kept as a JSON
    // string so a test can compare it without a parse exception.
    r.push_back(text.rfind("{", 0) == 0 ? json::parse(text) : json(text));
  }
  return r;
}

TEST(RawMetadata, RecordsOfBrawAndR3dClips) {
  test::TempDir dir;
  const std::string braw = (dir / "B001_C002.braw").string();
  test::write_text(braw, "FAKE-BRAW\nwidth=6144\nheight=3456\nfps=23.976024\nframes=240\ntimecode=10:00:00:00\naudio_channels=2\n"
                         "audio_rate=48000\naudio_bits=24\naudio_samples=10\n");
  // Zero width and zero rate: the record must leave resolution and rate null and give a duration
  // of 0, not divide 240 frames by 0.
  const std::string still = (dir / "still.braw").string();
  test::write_text(still, "FAKE-BRAW\nwidth=0\nheight=3456\nfps=0\nframes=240\n");
  const std::string r3d = (dir / "A001_C002.R3D").string();
  test::write_text(r3d, "FAKE-R3D\nwidth=8192\nheight=4320\nfps=25\nframes=50\nedge_tc=01.02.03.04\ncamera_id=  \n"
                        "reel_id= A001 \nreel_id_full=A001_C002\naudio_channels=4\naudio_samples=10\n");
  const std::string blank = (dir / "A002.R3D").string();
  test::write_text(blank, "FAKE-R3D\nwidth=64\nheight=64\nfps=25\nframes=5\nedge_tc=00.00.00.00\ncamera_id= \nreel_id=\n");
  auto r = records({"-", "core-braw-meta", braw, "--", "-", "core-braw-meta", still, "--", "-", "core-r3d-meta", r3d,
                    "--", "-", "core-r3d-meta", blank, "--", "-", "core-braw-meta", (dir / "notes.braw").string()});
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0]["codec"], "BRAW");
  EXPECT_EQ(r[0]["file_type"], "video");
  EXPECT_EQ(r[0]["filename"], "B001_C002.braw");
  // 240 frames / 23.976024 fps = 10.01 s.
  EXPECT_NEAR(r[0]["duration_secs"].get<double>(), 10.01, 1e-3);
  EXPECT_EQ(r[0]["frame_rate_display"], "23.976 fps");
  EXPECT_EQ(r[0]["resolution"], "6144×3456");
  EXPECT_EQ(r[0]["timecode_start"], "10:00:00:00");
  EXPECT_EQ(r[0]["timecode_status"], "ok");
  EXPECT_EQ(r[0]["audio_track_count"], 2);
  EXPECT_EQ(r[0]["created_at_source"], "filesystem");

  EXPECT_TRUE(r[1]["frame_rate"].is_null());
  EXPECT_EQ(r[1]["duration_secs"], 0.0);
  EXPECT_EQ(r[1]["duration_display"], "0m 0s");
  EXPECT_TRUE(r[1]["resolution"].is_null());
  EXPECT_EQ(r[1]["timecode_status"], "none");

  EXPECT_EQ(r[2]["codec"], "R3D");
  EXPECT_EQ(r[2]["timecode_start"], "01:02:03:04");
  // The blank camera_id is passed over, and the spaces around A001 in reel_id are trimmed.
  EXPECT_EQ(r[2]["reel_name"], "A001");
  EXPECT_EQ(r[2]["reel_id_camera_set"], "A001");
  EXPECT_EQ(r[2]["reel_id_full"], "A001_C002");
  EXPECT_EQ(r[2]["audio_track_count"], 4);
  EXPECT_EQ(r[2]["duration_display"], "0m 2s");

  // A timecode of all zeros is reported as zero, apart from no timecode at all, which gives none
  // as in the still above.
  EXPECT_EQ(r[3]["timecode_status"], "zero");
  EXPECT_TRUE(r[3]["reel_name"].is_null());
  EXPECT_TRUE(r[3]["reel_id_camera_set"].is_null());
  EXPECT_TRUE(r[3]["reel_id_full"].is_null());

  EXPECT_EQ(r[4], "BRAW SDK error (-12): OpenClip failed (hr=0x80004005)");
}

TEST(RawMetadata, FailuresBeforeAnySdkCall) {
  // The explicit lengths keep the text after the embedded null; built from the bare literal, the
  // string would stop at the first letter and hold no null to refuse.
  EXPECT_EQ(read_braw_metadata(std::string("a\0b.braw", 8)).error(), "BRAW path contains null byte");
  EXPECT_EQ(read_r3d_metadata(std::string("a\0b.R3D", 7)).error(), "R3D path contains null byte");
  auto missing = read_r3d_metadata("/nonexistent/A001.R3D");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().rfind("R3D SDK error (-5): InitializeSdk failed", 0) == 0) << missing.error();
}

// Linux has no X-OCN picture decoder: the clip's sound and timecode work, its preview says why.
TEST(RawMetadata, XocnClipWithoutDecoderGetsTheLinuxReason) {
  test::TempDir dir;
  auto w = test::xocn_mxf::write({});
  const std::string clip = (dir / "X001.mxf").string();
  test::write_text(clip, std::string(w.bytes.begin(), w.bytes.end()));
  auto info = read_xocn_clip_info(clip);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->codec, "XOCN");
  EXPECT_EQ(info->width, 4096u);
  auto answer = test::call_command("preview_absence_reason", {{"path", clip}}).value();
  EXPECT_EQ(answer["kind"], "xocn_decoder_missing");
  EXPECT_EQ(answer["headline"], "No preview — Sony X-OCN needs an X-OCN picture decoder");
  EXPECT_EQ(answer["message"], xocn_guidance_text());
  EXPECT_EQ(answer["message"].get<std::string>().find("macOS"), std::string::npos);
}

}  // namespace
}  // namespace tobrel::media
