/*
 * Tests reading a broadcast WAV's start time, a count of samples since midnight paired with the
 * sample rate that turns it into seconds. One test passes made-up probe JSON to the parser; the
 * other writes WAV files with ffmpeg and reads them back. Anything that does not give both numbers
 * in range yields no reference at all.
 */
#include "commands/metadata/bwf_reference.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/test_support.hpp"
#include "media/media_test_support.hpp"

namespace tobrel::media {
namespace {

using Json = nlohmann::json;

// The video stream comes first with a rate of 1, so code that took the first stream's rate would
// fail. A null time reference leaves the tag out.
Json probe(Json time_reference, Json sample_rate) {
  Json p = {{"streams", Json::array({{{"codec_type", "video"}, {"sample_rate", "1"}},
                                     {{"codec_type", "audio"}, {"sample_rate", sample_rate}}})},
            {"format", {{"tags", Json::object()}}}};
  if (!time_reference.is_null()) p["format"]["tags"]["time_reference"] = time_reference;
  return p;
}

TEST(BwfReference, ReadsTheProbesTimeReferenceAtTheAudioStreamsRate) {
  struct Case {
    const char* name;
    Json probe;
    std::optional<BwfReference> want;
  };
  // Numbers are accepted as text or as JSON numbers. A time reference of 0 is valid and means
  // midnight, but a rate of 0 is refused because it is the divisor. 4294967296 is the first value
  // past 32 bits.
  const Case cases[] = {
      {"as ffprobe writes it", probe("2419200590", "48000"), BwfReference{2419200590, 48000}},
      {"numbers as numbers", probe(2419200590u, 48000u), BwfReference{2419200590, 48000}},
      {"midnight", probe("0", "44100"), BwfReference{0, 44100}},
      {"no time reference", probe(nullptr, "48000"), std::nullopt},
      {"a time reference that is no number", probe("soon", "48000"), std::nullopt},
      {"a negative one", probe("-1", "48000"), std::nullopt},
      {"past 64 bits", probe("99999999999999999999999", "48000"), std::nullopt},
      {"no sample rate", probe("1", nullptr), std::nullopt},
      {"a rate of nothing", probe("1", "0"), std::nullopt},
      {"a rate past 32 bits", probe("1", "4294967296"), std::nullopt},
      {"no audio stream", Json{{"streams", Json::array()}, {"format", {{"tags", {{"time_reference", "1"}}}}}},
       std::nullopt},
      {"no object", Json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bwf_reference_in_probe(c.probe), c.want) << c.name;
}

TEST(BwfReference, ReadsItFromTheFile) {
  test::TempDir dir;
  const auto wav = dir / "rec.wav", plain = dir / "plain.wav";
  ASSERT_TRUE(test::ffmpeg("-f lavfi -i sine=r=48000:d=0.2 -c:a pcm_s16le -write_bext 1 -metadata "
                           "time_reference=2419200590 " + wav.string()));
  ASSERT_TRUE(test::ffmpeg("-f lavfi -i sine=r=48000:d=0.2 -c:a pcm_s16le " + plain.string()));
  const auto ref = read_bwf_reference(wav.string());
  ASSERT_TRUE(ref);
  EXPECT_EQ(*ref, (BwfReference{2419200590, 48000}));
  // The start stays an exact fraction: 2419200590 / 48000 is 14 hours (2419200000 samples) plus
  // 590 samples, which no rounding may change.
  EXPECT_EQ(ref->start().day, (timebase::ExactSecs{2419200590, 48000}));
  EXPECT_FALSE(read_bwf_reference(plain.string()));
  EXPECT_FALSE(read_bwf_reference((dir / "missing.wav").string()));
}

}  // namespace
}  // namespace tobrel::media
