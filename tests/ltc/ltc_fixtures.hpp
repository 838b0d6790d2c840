#pragma once
// LTC media made at test time with libltc's encoder (fixture_ltc_encode) and ffmpeg.
#include <fmt/format.h>

#include <string>

#include "common/test_support.hpp"

namespace tobrel::test {

struct LtcFixture {
  std::string rate;        // "23.976", "24", "25", "29.97", "30"
  std::string start;       // "HH:MM:SS:FF"
  double seconds = 12.0;
  int ltc_channel = 1;     // -1: none
  std::string other = "tone";
  bool drop_frame = false;
  int channels = 2;
};

inline fs::path make_ltc_wav(const fs::path& dir, const std::string& name, const LtcFixture& f) {
  fs::path out = dir / name;
  std::string cmd = fmt::format("'{}' '{}' {} '{}' {} {} {} {} {}", fixture_program("ltc_encode").string(),
                                out.string(), f.rate, f.start, f.seconds, f.ltc_channel, f.other,
                                f.drop_frame ? "df" : "ndf", f.channels);
  if (sh(cmd) != 0) return {};
  return out;
}

// A MOV with a small video track, the WAV's channels as one PCM stream and a timecode track
// reading 00:00:00:00.
inline fs::path make_ltc_mov(const fs::path& dir, const std::string& name, const LtcFixture& f) {
  fs::path wav = make_ltc_wav(dir, name + ".wav", f);
  if (wav.empty()) return {};
  fs::path out = dir / name;
  std::string rate = f.rate == "23.976" ? "24000/1001" : f.rate == "29.97" ? "30000/1001" : f.rate;
  std::string cmd = fmt::format(
      "ffmpeg -v error -y -f lavfi -i color=c=gray:s=64x64:r={} -i '{}' -t {} -map 0:v -map 1:a "
      "-c:v mpeg4 -q:v 31 -c:a pcm_s16le -timecode '00:00:00{}00' '{}'",
      rate, wav.string(), f.seconds, f.drop_frame ? ";" : ":", out.string());
  if (sh(cmd) != 0) return {};
  return out;
}

}  // namespace tobrel::test
