/*
 * Tests how embedded audio tracks and channels get their display names. Most cases pass hand-made
 * probe JSON or description text straight to the parsing functions; the last two tests build real
 * media with ffmpeg and go through the functions that take a path. Track lists come from the
 * probe's audio streams. Channel labels come from the names in a broadcast WAV description, else
 * from the channel layout, else from numbered defaults.
 */
#include "commands/metadata/audio_tracks.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/metadata/media_fixtures.hpp"

namespace tobrel::media {
namespace {

using Json = nlohmann::json;
using Labels = std::vector<std::string>;

// Builds a stereo stream by default. update replaces top-level keys, so an extra `channels` of 6
// overrides the 2.
Json stream(std::string codec, Json extra = Json::object()) {
  Json s = {{"codec_name", codec}, {"channels", 2}};
  s.update(extra);
  return s;
}

TEST(AudioTracks, LabelsFromTheProbe) {
  struct Case {
    const char* name;
    Json streams;
    std::vector<VideoAudioTrack> tracks;
  };
  // The first number is the stream's position among the audio streams and the name shows it plus
  // one. A dropped stream still uses up its position: after apac at 0, the aac track is {1, 2,
  // "Embedded Audio 2 (Stereo)"}. Titles win over handler names, both are trimmed, and generic
  // handler names are ignored. A missing channel count is taken as 1, which adds no suffix.
  const Case cases[] = {
      {"untitled stereo, und",
       Json::array({stream("aac", {{"tags", {{"language", "und"}}}}), stream("aac", {{"tags", {{"language", "und"}}}})}),
       {{0, 2, "Embedded Audio 1 (Stereo)"}, {1, 2, "Embedded Audio 2 (Stereo)"}}},
      {"language eng", Json::array({stream("aac", {{"tags", {{"language", "eng"}}}})}), {{0, 2, "Embedded Audio 1 (Stereo) — eng"}}},
      {"generic handler names",
       Json::array({stream("aac", {{"tags", {{"handler_name", "Apple Core Media Audio"}}}}),
                    stream("aac", {{"tags", {{"handler_name", "soundhandler"}}}}),
                    stream("aac", {{"tags", {{"handler_name", " Boom "}}}}),
                    stream("aac", {{"tags", {{"handler_name", "Boom"}, {"title", " Lav 1 "}}}})}),
       {{0, 2, "Embedded Audio 1 (Stereo)"}, {1, 2, "Embedded Audio 2 (Stereo)"}, {2, 2, "Boom"}, {3, 2, "Lav 1"}}},
      {"apac keeps the next position", Json::array({stream("apac"), stream("aac")}), {{1, 2, "Embedded Audio 2 (Stereo)"}}},
      {"unknown codecs", Json::array({stream("unknown"), stream("none"), stream(""), {{"channels", 1}}}), {}},
      {"no channel count", Json::array({{{"codec_name", "pcm_s16le"}}}), {{0, 1, "Embedded Audio 1"}}},
      {"six channels", Json::array({stream("pcm_s24le", {{"channels", 6}}), stream("pcm_s24le", {{"channels", 6}, {"channel_layout", "5.1"}})}),
       {{0, 6, "Embedded Audio 1 (6 ch)"}, {1, 6, "Embedded Audio 2 (5.1)"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(tracks_from_probe({{"streams", c.streams}}), c.tracks) << c.name;
  EXPECT_TRUE(tracks_from_probe(Json::object()).empty());
  // A `streams` value that is not an array gives an empty list instead of an exception.
  EXPECT_TRUE(tracks_from_probe({{"streams", "x"}}).empty());
}

TEST(AudioTracks, SceneTakeAndTrackNamesFromTheDescription) {
  // Keys are case-sensitive. The last value wins, as the next check shows, so scene 12A survives
  // only because `sscene=9` is not recognised.
  EXPECT_EQ(scene_take_from_description("sSCENE=12A\r\nsTAKE=3\r\nsscene=9\n"), (BwfSceneTake{"12A", "3", std::nullopt}));
  EXPECT_EQ(scene_take_from_description("sSCENE=1\nsSCENE=\nsSCENE=2\nsSPEED=025.000-ND"), (BwfSceneTake{"2", std::nullopt, "025.000-ND"}));
  EXPECT_EQ(scene_take_from_description("  \n "), BwfSceneTake{});

  struct Case {
    std::string description;
    uint32_t channels;
    Labels labels;
  };
  // Names are ordered by track number and then packed without gaps: sTRK1 and sTRK3 on three
  // channels give Boom, Lav and a default for the third place. Repeated numbers are both kept in
  // file order, so `+1` and `1` fill two places. Empty, negative and non-numeric entries are
  // dropped, and names beyond the channel count are cut off.
  const Case cases[] = {
      {"sTRK2=Lav\nsTRK1=Boom\n", 3, {"Boom", "Lav", "Track 3"}},
      {"sTRK1=Boom\nsTRK3=Lav\n", 3, {"Boom", "Lav", "Track 3"}},
      {"sTRK+1=Boom\nsTRK2=\nsTRKx=Bad\nsTRK-1=Neg\nsTRK1=Boom 2\n", 2, {"Boom", "Boom 2"}},
      {"sTRK1=A\nsTRK2=B\nsTRK3=C\n", 2, {"A", "B"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(labels_from_track_names(track_names_from_description(c.description), c.channels), c.labels) << c.description;
  // The number is larger than 32 bits can hold, so the entry is dropped rather than wrapped to
  // another track.
  EXPECT_TRUE(track_names_from_description("sTRK99999999999=Big\n").empty());
}

TEST(AudioTracks, LabelsFromTheChannelLayout) {
  struct Case {
    std::optional<std::string> probe;
    uint32_t channels;
    Labels labels;
  };
  // A layout is used only if its channel count fits: 5.1 names six channels, so with eight the
  // defaults apply, whose last two are Mix L and Mix R. A suffix in brackets such as `(side)` does
  // not change the labels. For a single channel, a known layout beats the title, and the title is
  // used when the layout is N/A. Layout names are case-sensitive, so `Stereo` falls back to
  // numbers.
  const Case cases[] = {
      {"channel_layout=5.1\n", 6, {"Front Left", "Front Right", "Front Center", "LFE", "Side Left", "Side Right"}},
      {"channel_layout=5.1\n", 8, {"Track 1", "Track 2", "Track 3", "Track 4", "Track 5", "Track 6", "Mix L", "Mix R"}},
      {"channel_layout=3.0(back)\n", 3, {"Front Left", "Front Right", "Front Center"}},
      {"channel_layout=quad(side)\n", 4, {"Front Left", "Front Right", "Back Left", "Back Right"}},
      {"channel_layout=mono\nTAG:title=Boom\n", 1, {"Mono"}},
      {"channel_layout=N/A\nTAG:title= Boom \n", 1, {"Boom"}},
      {"channel_layout=Stereo\n", 2, {"Track 1", "Track 2"}},
      {std::nullopt, 4, {"Track 1", "Track 2", "Mix L", "Mix R"}},
      {"", 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(labels_from_layout_probe(c.probe, c.channels), c.labels) << c.probe.value_or("none");
}

TEST(AudioTracks, DisplayNames) {
  // The undetermined language is matched without regard to case, and one channel without a layout
  // gets no suffix.
  EXPECT_EQ(audio_track_display_name(0, 1, std::nullopt, "UND"), "Embedded Audio 1");
  EXPECT_EQ(audio_track_display_name(2, 2, "stereo", std::nullopt), "Embedded Audio 3 (Stereo)");
  EXPECT_EQ(audio_track_display_name(0, 8, "7.1", "ger"), "Embedded Audio 1 (7.1) — ger");
  EXPECT_EQ(audio_track_display_name(0, 0, std::nullopt, std::nullopt), "Embedded Audio 1 (0 ch)");
}

// --- real files ---------------------------------------------------------------------------------

TEST(AudioTracksOfFiles, StereoAndSixChannelTracksMatchFfprobe) {
  // The video is mapped first, so the audio streams are 1 and 2 in the file while the expected
  // track positions are 0 and 1.
  auto mov = test::media_fixture(
      "tracks.mov", test::ffmpeg_gen("-f lavfi -i testsrc=size=32x32:rate=25 -f lavfi -i anullsrc=cl=stereo:r=48000 "
                                     "-f lavfi -i anullsrc=cl=5.1:r=48000 -t 0.2 -map 0 -map 1 -map 2 -c:v mpeg4 -c:a pcm_s16le "
                                     "-metadata:s:a:0 language=eng"));
  ASSERT_FALSE(mov.empty());
  auto tracks = get_video_audio_tracks(mov.string());
  ASSERT_TRUE(tracks) << tracks.error();
  EXPECT_EQ(*tracks, (std::vector<VideoAudioTrack>{{0, 2, "Embedded Audio 1 (Stereo) — eng"}, {1, 6, "Embedded Audio 2 (5.1)"}}));
  auto probe = test::ffprobe_json(mov);
  uint32_t ordinal = 0;
  for (const auto& s : probe["streams"]) {
    if (s["codec_type"] != "audio") continue;
    ASSERT_LT(ordinal, tracks->size());
    EXPECT_EQ((*tracks)[ordinal].channel_count, s["channels"]);
    ++ordinal;
  }
  // Catches an audio stream that the list left out; the assertion inside the loop catches the
  // opposite.
  EXPECT_EQ(ordinal, tracks->size());

  auto missing = get_video_audio_tracks("/nonexistent/clip.mov");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "FFprobe failed: No such file or directory (os error 2)");
}

TEST(AudioTracksOfFiles, BroadcastWavLabels) {
  // The doubled backslashes leave `\r\n` for the shell's printf to turn into line ends. The track
  // lines are written in reverse, so the labels below also prove the sorting.
  auto wav = test::media_fixture(
      "labels.wav", "ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=cl=stereo:r=48000 -t 0.1 -c:a pcm_s24le -write_bext 1 "
                    "-metadata comment=\"$(printf 'sSCENE=12A\\r\\nsTAKE=3\\r\\nsSPEED=023.976-ND\\nsTRK2=Lav\\nsTRK1=Boom')\" {out}");
  // This file is made without a description, so its labels have to come from the 5.1 layout.
  auto wav51 = test::media_fixture("six.wav", test::ffmpeg_gen("-f lavfi -i anullsrc=cl=5.1:r=48000 -t 0.1 -c:a pcm_s16le"));
  ASSERT_FALSE(wav.empty());
  ASSERT_FALSE(wav51.empty());
  EXPECT_EQ(read_bwf_scene_take(wav.string()), (BwfSceneTake{"12A", "3", "023.976-ND"}));
  EXPECT_EQ(read_channel_labels(wav.string(), 2), (Labels{"Boom", "Lav"}));
  EXPECT_EQ(read_channel_labels(wav51.string(), 6),
            (Labels{"Front Left", "Front Right", "Front Center", "LFE", "Side Left", "Side Right"}));
  EXPECT_EQ(read_bwf_scene_take(wav51.string()), BwfSceneTake{});
  EXPECT_EQ(read_bwf_scene_take("/nonexistent.wav"), BwfSceneTake{});
  // A file that cannot be read gives default labels, not an error, so callers still get one label
  // per channel.
  EXPECT_EQ(read_channel_labels("/nonexistent.wav", 2), (Labels{"Track 1", "Track 2"}));
  EXPECT_TRUE(read_channel_labels(wav.string(), 0).empty());
}

}  // namespace
}  // namespace tobrel::media
