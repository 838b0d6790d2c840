/*
 * Checks how a path is sorted into camera RAW, video or audio, and which audio stream of a file is
 * chosen. The classification and the choice among given streams run on tables of cases. The last
 * test uses a generated file and takes ffprobe away, to show that the cached choice keeps whatever
 * the first lookup answered.
 */
#include "commands/metadata/media_kind.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "commands/metadata/media_fixtures.hpp"
#include "common/test_support.hpp"
#include "xocn/xocn_mxf_writer.hpp"

namespace tobrel::media {
namespace {

using Json = nlohmann::json;

TEST(MediaKind, RawKindsAndClasses) {
  test::TempDir dir;
  auto xocn = test::xocn_mxf::write({}).bytes;
  std::ofstream(dir / "x.MXF", std::ios::binary).write(reinterpret_cast<const char*>(xocn.data()), static_cast<std::streamsize>(xocn.size()));
  // Has the same extension as x.MXF but no such content, so the pair shows that the content of an
  // MXF file decides its kind.
  test::write_text(dir / "plain.mxf", std::string(5000, 'x'));
  struct Case {
    std::string path;
    std::optional<std::string> kind;
    std::string file_type;
    int media_class;
  };
  // A known RAW kind gives class 2 even when the file type says audio; otherwise video gives 1 and
  // audio 0. "/c/.braw" is a bare name without an extension, and the byte 0xFF, invalid in UTF-8,
  // must not cause a failure.
  const Case cases[] = {
      {"/c/clip.BRAW", "braw", "video", 2},
      {"/c/clip.R3D", "r3d", "audio", 2},
      {"/c/a.r3d", "r3d", "audio", 2},
      {(dir / "x.MXF").string(), "xocn", "video", 2},
      {(dir / "plain.mxf").string(), std::nullopt, "video", 1},
      {"/c/clip.mov", std::nullopt, "video", 1},
      {"/c/a.wav", std::nullopt, "audio", 0},
      {"/c/.braw", std::nullopt, "video", 1},
      {"/c/noext", std::nullopt, "audio", 0},
      {"/c/clip.br\xFF", std::nullopt, "audio", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(raw_sdk_kind_for(c.path), c.kind) << c.path;
    EXPECT_EQ(classify_raw_or_video(c.file_type, c.path), c.media_class) << c.path;
  }
}

TEST(MediaKind, AudioStreamChoice) {
  struct Case {
    Json streams;
    uint32_t preferred;
    uint32_t chosen;
  };
  // The preferred stream is kept if it is usable, otherwise the first usable one is taken: "apac",
  // "none" and a codec name that is not text are passed over. With nothing usable the preferred
  // number returns unchanged, even 3 for a list of two.
  const Case cases[] = {
      {Json::array({{{"codec_name", "apac"}}, {{"codec_name", "aac"}}}), 0, 1},
      {Json::array({{{"codec_name", "aac"}}, {{"codec_name", "pcm_s24le"}}}), 1, 1},
      {Json::array({{{"codec_name", "none"}}, {{"codec_name", "none"}}}), 3, 3},
      {Json::array(), 2, 2},
      {Json::array({{{"codec_name", 5}}, {{"codec_name", "aac"}}}), 0, 1},
      {Json::array({{{"codec_name", "aac"}}}), 7, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_audio_stream(c.streams, c.preferred), c.chosen) << c.streams.dump();
}

TEST(MediaKind, ProbedChoiceIsRememberedEvenWhenFfprobeIsMissing) {
  // Must come before PATH is replaced, because making the file needs ffmpeg.
  auto mov = test::media_fixture("one_audio.mov",
                                 test::ffmpeg_gen("-f lavfi -i anullsrc=cl=mono:r=48000 -t 0.1 -c:a pcm_s16le"));
  ASSERT_FALSE(mov.empty());
  EXPECT_EQ(probe_audio_stream_codecs(mov.string(), 4), 0u);
  {
    test::ScopedEnv no_tools("PATH", "/nonexistent");
    EXPECT_EQ(probe_audio_stream_codecs(mov.string(), 4), 4u);
    EXPECT_EQ(pick_audio_stream_cached(mov.string(), 4), 4u);
  }
  // The fallback answer stays for the life of the process.
  EXPECT_EQ(pick_audio_stream_cached(mov.string(), 4), 4u);
  // The preferred number is part of what the cache remembers: 3 has not been asked before, so the
  // file is probed and its only stream, 0, is answered.
  EXPECT_EQ(pick_audio_stream_cached(mov.string(), 3), 0u);
}

}  // namespace
}  // namespace tobrel::media
