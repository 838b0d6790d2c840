#pragma once
// Media made with ffmpeg for the export tests that run `tobrel-testhost export …`, described as
// the page sends a file in an export request.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/metadata/media_fixtures.hpp"
#include "common/test_support.hpp"
#include "commands/metadata/metadata_driver.hpp"

namespace tobrel::test {

inline nlohmann::json export_file_json(const media::FileMetadata& m, const std::string& lane) {
  nlohmann::json f = {{"path", m.path},           {"filename", m.filename},
                      {"file_type", m.file_type}, {"duration_secs", m.duration_secs},
                      {"lane_id", lane},          {"audio_track_count", m.audio_track_count},
                      {"is_bwf", m.is_bwf}};
  if (m.frame_rate) f["frame_rate"] = *m.frame_rate;
  if (m.timecode_start) f["timecode_start"] = *m.timecode_start;
  return f;
}

// A 4 s test picture at `rate` starting at 10:00:00:00, read back as the project reads it.
inline media::FileMetadata export_camera(const std::string& name, const std::string& rate) {
  const auto p = media_fixture(
      name, ffmpeg_gen("-f lavfi -i testsrc2=s=64x36:r=" + rate + ":d=4 -c:v mpeg4 -timecode 10:00:00:00"));
  return media::read_file_metadata(p.string()).value_or(media::FileMetadata{});
}

// A three-channel broadcast WAV (tracks "Boom", "Lav", "Lav2") of 4 s at 10:00:00:00, written to
// `path` by way of `scratch`; empty metadata when it could not be made.
inline media::FileMetadata export_poly_wav(const std::filesystem::path& path, const std::filesystem::path& scratch) {
  const auto raw = scratch / "raw3.wav";
  if (sh("sox -n -r 48000 -b 24 -c 3 '" + raw.string() + "' synth 4 sine 300 sine 500 sine 700") != 0) return {};
  std::filesystem::create_directories(path.parent_path());
  if (sh("ffmpeg -v error -y -i '" + raw.string() +
         "' -c copy -write_bext 1 -metadata time_reference=1728000000 -metadata "
         "'comment=sTRK1=Boom\nsTRK2=Lav\nsTRK3=Lav2' '" + path.string() + "'") != 0)
    return {};
  return media::read_file_metadata(path.string()).value_or(media::FileMetadata{});
}

// The media of the document tests: cameras A and B at 23.976 and C at 25 in the interviews, the
// sea (25) and gulls (23.976) as B-roll, and the poly WAV under `wav_folder` of the scratch folder.
class ExportMediaTest : public ::testing::Test {
 protected:
  void make_media(const std::string& wav_folder) {
    cam_a_ = export_camera("fcpxml_cam_a.mov", "24000/1001");
    cam_b_ = export_camera("fcpxml_cam_b.mov", "24000/1001");
    cam_c_ = export_camera("fcpxml_cam_c.mov", "25");
    sea_ = export_camera("fcpxml_broll_sea.mov", "25");
    gulls_ = export_camera("fcpxml_broll_gulls.mov", "24000/1001");
    wav_ = export_poly_wav(dir_.path() / wav_folder / "POLY 1.WAV", dir_.path());
    ASSERT_TRUE(cam_a_.timecode_start && cam_c_.timecode_start && wav_.timecode_start) << wav_.path;
  }

  TempDir dir_;
  media::FileMetadata cam_a_, cam_b_, cam_c_, wav_, sea_, gulls_;
};

}  // namespace tobrel::test
