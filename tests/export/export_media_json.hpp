#pragma once
// Media made with ffmpeg for the export tests that run `tobrel-testhost export …`, described as
// the page sends a file in an export request.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/metadata/media_fixtures.hpp"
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

}  // namespace tobrel::test
