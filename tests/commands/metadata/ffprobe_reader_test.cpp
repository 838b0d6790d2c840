/*
 * Checks how an ffprobe answer becomes a FileMetadata record, at two levels. The FfprobeRecord
 * tests build the JSON by hand, mostly with video_probe or wav_probe, and pass it to
 * record_from_probe, usually through read, so odd values need no media file. The FfprobeReader
 * tests call read_ffprobe_metadata on real files and compare many of the fields with ffprobe's own
 * answer for the same file. Two of those tests change state shared by the whole process, the
 * current folder and PATH, and have to put it back.
 */
#include "commands/metadata/ffprobe_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "commands/metadata/media_fixtures.hpp"
#include "common/test_support.hpp"
#include "records/file_metadata_json.hpp"

namespace tobrel::media {
namespace {

namespace fs = std::filesystem;

// A probe answer with one video stream of the given fields (merged over a plain one).
Json video_probe(Json video_fields, Json format = Json::object()) {
  Json video = {{"codec_type", "video"}, {"codec_name", "h264"}, {"r_frame_rate", "25/1"}, {"width", 64}, {"height", 48}};
  // An empty {} argument arrives as JSON null, on which update would throw, hence the guard. The
  // merge is shallow: a given field, such as tags, replaces a plain one whole.
  if (video_fields.is_object()) video.update(video_fields);
  return {{"streams", Json::array({video})}, {"format", format}};
}

// The sample rate is a string because ffprobe writes it as one; tests pass "0" to stand for a
// useless rate.
Json wav_probe(Json format_tags, std::string sample_rate = "48000") {
  return {{"streams", Json::array({{{"codec_type", "audio"}, {"codec_name", "pcm_s24le"}, {"sample_rate", sample_rate}, {"channels", 2}}})},
          {"format", {{"duration", "1.0"}, {"tags", format_tags}}}};
}

// A failed conversion is reported and an empty record returned, so the caller's checks go on
// without dereferencing a missing value. With no mtime given, no date can come from the file
// system.
FileMetadata read(const Json& probe, const std::string& path = "/m/clip.mov", std::optional<int64_t> mtime = std::nullopt) {
  auto r = record_from_probe(probe, path, mtime);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : FileMetadata{};
}

TEST(FfprobeRecord, FrameRates) {
  struct Case {
    Json r_frame_rate;
    std::optional<double> rate;
    std::optional<std::string> display;
  };
  // The display keeps up to three decimals and drops trailing zeros: 30000/1001 is 29.97003, shown
  // as 29.97. A plain "50" without a slash is read as a whole rate.
  const Case cases[] = {
      {"24000/1001", 23.976023976023978, "23.976 fps"},
      {"25/1", 25.0, "25 fps"},
      {"30000/1001", 30000.0 / 1001, "29.97 fps"},
      {"50", 50.0, "50 fps"},
      {"0/0", std::nullopt, std::nullopt},
      // A rate of zero cannot turn frames into seconds: the record says the rate is unknown.
      {"0/1", std::nullopt, std::nullopt},
      {nullptr, std::nullopt, std::nullopt},
      {"a/b", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Json fields = c.r_frame_rate.is_null() ? Json::object() : Json{{"r_frame_rate", c.r_frame_rate}};
    Json probe = video_probe(fields);
    // Null stands for a missing key. Leaving the field out of the merge is not enough, because
    // video_probe supplies 25/1 by default.
    if (c.r_frame_rate.is_null()) probe["streams"][0].erase("r_frame_rate");
    auto m = read(probe);
    // Compared exactly, so the rate must be the plain quotient and not a rounded 23.976.
    EXPECT_EQ(m.frame_rate, c.rate) << c.r_frame_rate;
    EXPECT_EQ(m.frame_rate_display, c.display) << c.r_frame_rate;
  }
}

TEST(FfprobeRecord, ZeroRateNeverMakesAnInfiniteTimecode) {
  auto m = read(video_probe({{"r_frame_rate", "0/1"}, {"tags", {{"timecode", "01:00:00:05"}}}}), "/m/a.mov", 3600);
  EXPECT_FALSE(m.frame_rate);
  EXPECT_EQ(m.timecode_status, "ok");
  EXPECT_TRUE(m.has_valid_tc);  // read at 23.976, one hour, file modified at 01:00 UTC
  nlohmann::json j = m.duration_secs;
  // nlohmann::json writes infinity and NaN as null, so the text 0.0 shows that the stored number
  // is finite.
  EXPECT_EQ(j.dump(), "0.0");
}

TEST(FfprobeRecord, DurationsAndTheirDisplay) {
  struct Case {
    Json duration;
    double secs;
    std::string display;
  };
  // Seconds are cut, not rounded: 59.6 stays 59s, and 3725.9 is 3600 + 120 + 5.9, shown as 1h 2m
  // 5s. Hours appear once there is one. The JSON number 12 counts as 0, since a duration is read
  // from a string.
  const Case cases[] = {
      {"59.6", 59.6, "0m 59s"}, {"3600", 3600, "1h 0m 0s"}, {"3725.9", 3725.9, "1h 2m 5s"},
      {"nan", 0, "0m 0s"},      {"x", 0, "0m 0s"},         {12, 0, "0m 0s"},
  };
  for (const auto& c : cases) {
    auto m = read(video_probe({}, {{"duration", c.duration}}));
    EXPECT_DOUBLE_EQ(m.duration_secs, c.secs) << c.duration;
    EXPECT_EQ(m.duration_display, c.display) << c.duration;
  }
  // A negative length shows as zero rather than with minus signs.
  EXPECT_EQ(format_duration_display(-5), "0m 0s");
}

TEST(FfprobeRecord, TimecodeTagsAndTheirStatus) {
  struct Case {
    Json probe;
    std::optional<std::string> tc;
    std::string status;
  };
  // The tag is found in upper case, under time_code, and at format level as well as on the stream.
  // An empty tag is kept and still reads ok, while a number is ignored. For the time references,
  // 172800000 / 48000 is 3600 s; at 24000/1001 that is nearest to frame 86314, and 86314 = 3596 *
  // 24 + 10 gives 00:59:56:10. At 25 it is 90000 frames, exactly one hour.
  const Case cases[] = {
      {video_probe({{"tags", {{"timecode", "00:00:00:00"}}}}), "00:00:00:00", "zero"},
      {video_probe({{"tags", {{"TIMECODE", "00:00:00;00"}}}}), "00:00:00;00", "zero"},
      {video_probe({{"tags", {{"timecode", "01:00:00;00"}}}}), "01:00:00;00", "ok"},
      {video_probe({}, {{"tags", {{"time_code", "02:00:00:00"}}}}), "02:00:00:00", "ok"},
      {video_probe({{"tags", {{"timecode", ""}}}}), "", "ok"},
      {video_probe({{"tags", {{"timecode", 5}}}}), std::nullopt, "none"},
      // A time reference is labelled with its nearest frame at the recorder's speed: one hour
      // from midnight at 48 kHz is 86313.6 frames of 23.976 (base 24).
      {wav_probe({{"time_reference", "172800000"}}), "00:59:56:10", "ok"},
      {wav_probe({{"time_reference", "+172800000"}, {"comment", "sSCENE=1\nsSPEED=025.000-ND\n"}}), "01:00:00:00", "ok"},
      // 19:01:35 at 29.97, drop frame as the speed says (frame 2052796), and the same count
      // labelled non-drop when it says so; a drop flag at 25 changes nothing.
      {wav_probe({{"time_reference", "3287758663"}, {"comment", "sSPEED=029.970-DF\n"}}), "19:01:35;00", "ok"},
      {wav_probe({{"time_reference", "3287758663"}, {"comment", "sSPEED=029.970-ND\n"}}), "19:00:26:16", "ok"},
      {wav_probe({{"time_reference", "4147154400"}, {"comment", "sSPEED=029.970-DF\n"}}), "23:59:59;04", "ok"},
      {wav_probe({{"time_reference", "180000000"}, {"comment", "sSPEED=025.000-DF\n"}}), "01:02:30:00", "ok"},
      {wav_probe({{"time_reference", "notanumber"}}), std::nullopt, "none"},
      // A sample rate of zero says nothing about the start: no timecode, not an infinite one.
      {wav_probe({{"time_reference", "172800000"}}, "0"), std::nullopt, "none"},
      // A speed that is no number and one that is no camera's speed read alike: the 23.976 label.
      {wav_probe({{"time_reference", "172800000"}, {"comment", "sSPEED=nan\nsSPEED=025.000-ND\n"}}), "01:00:00:00", "ok"},
  };
  // In the last row the first sSPEED line reads nan and is skipped, and the second one, at 25,
  // sets the label.
  for (const auto& c : cases) {
    // The .wav path matters: the time reference is used for a broadcast WAV, as the .aif check at
    // the end of this test shows.
    auto m = read(c.probe, "/m/a.wav");
    EXPECT_EQ(m.timecode_start, c.tc) << c.probe.dump();
    EXPECT_EQ(m.timecode_status, c.status) << c.probe.dump();
  }
  // Speeds that are not numbers, not positive, not finite or above 1000 are ignored, and the label
  // falls back to 23.976. 1000.01 lies just past the limit that the next check accepts.
  for (const char* speed : {"abc", "000.000", "0.000-ND", "1e308", "nan-DF", "inf", "-inf", "-025.000-ND", "1e400",
                            "999999999999999", "1000.01-ND"}) {
    const auto m = read(wav_probe({{"time_reference", "172800000"}, {"comment", fmt::format("sSPEED={}\n", speed)}}),
                        "/m/a.wav");
    EXPECT_EQ(m.timecode_start, "00:59:56:10") << speed;
    EXPECT_EQ(m.timecode_status, "ok") << speed;
    // The sample count does not depend on the speed, so an unreadable speed must not lose it.
    EXPECT_EQ(m.time_reference_samples, 172800000u) << speed;
  }
  // The fastest speed a camera runs at still counts.
  EXPECT_EQ(read(wav_probe({{"time_reference", "172800000"}, {"comment", "sSPEED=1000.000-ND\n"}}), "/m/a.wav")
                .timecode_start,
            "01:00:00:00");
  // The record keeps the exact start beside its label, for a broadcast WAV only.
  const auto wav = read(wav_probe({{"time_reference", "3287758663"}}), "/m/a.wav");
  EXPECT_EQ(wav.time_reference_samples, 3287758663u);
  // The sample count means nothing without its rate, so the record carries both.
  EXPECT_EQ(wav.sample_rate, 48000u);
  EXPECT_FALSE(read(wav_probe({{"time_reference", "3287758663"}}), "/m/a.aif").time_reference_samples);
}

TEST(FfprobeRecord, AudioChannelsKindAndCodec) {
  Json probe = {{"streams", Json::array({{{"codec_type", "audio"}, {"codec_name", "pcm_s16le"}, {"channels", 1}},
                                         {{"codec_type", "audio"}, {"codec_name", "pcm_s16le"}, {"channels", 1}},
                                         {{"codec_type", "audio"}, {"codec_name", "aac"}, {"channels", 2}},
                                         {{"codec_type", "audio"}, {"codec_name", "aac"}}})},
                {"format", Json::object()}};
  auto m = read(probe, "/m/A001.aif");
  // Channels are summed over the streams, 1 + 1 + 2, and the stream that gives no channel count
  // adds one.
  EXPECT_EQ(m.audio_track_count, 5u);
  EXPECT_EQ(m.file_type, "audio");
  // The first audio stream names the codec, though later ones are aac.
  EXPECT_EQ(m.codec, "pcm_s16le");
  EXPECT_FALSE(m.is_bwf);
  EXPECT_EQ(m.lane_id, "audio:A001");

  // A codec name of "none" is replaced by the file's four-letter tag.
  auto fourcc = read(video_probe({{"codec_name", "none"}, {"codec_tag_string", "avc1"}}));
  EXPECT_EQ(fourcc.codec, "avc1");
  EXPECT_EQ(read(Json::object()).codec, "unknown");
}

TEST(FfprobeRecord, ProResRawGoesThroughTheAvfoundationLayer) {
  // Calls record_from_probe directly because read treats an error as a test failure. The codec
  // name is "none" here as in the avc1 case, so the tag aprn is what selects this route.
  auto r = record_from_probe(video_probe({{"codec_name", "none"}, {"codec_tag_string", "aprn"}}), "/m/raw.mov", std::nullopt);
  ASSERT_FALSE(r);
  // The prefix stops at the bracket because the code inside may differ between computers.
  EXPECT_EQ(r.error().rfind("AVFoundation metadata read failed (", 0), 0u) << r.error();
}

TEST(FfprobeRecord, CreationDates) {
  const int64_t mtime = 1700000000;  // 2023-11-14 UTC
  auto tagged = read(video_probe({}, {{"tags", {{"creation_time", "2024-03-05T10:11:12.000000Z"}}}}), "/m/a.mov", mtime);
  EXPECT_EQ(tagged.created_at, "2024-03-05");
  // The source tells a date taken from the tags apart from one taken from the file's modification
  // time.
  EXPECT_EQ(tagged.created_at_source, "media");
  EXPECT_EQ(tagged.creation_time_unix, 1709633472);

  auto compact = read(video_probe({}, {{"tags", {{"date", "20240305"}}}}), "/m/a.mov", mtime);
  // 20240305 has no dashes and does not qualify as a date, so the modification time supplies both
  // the day and the Unix time.
  EXPECT_EQ(compact.created_at, "2023-11-14");
  EXPECT_EQ(compact.created_at_source, "filesystem");
  EXPECT_EQ(compact.creation_time_unix, mtime);

  // A tenth byte inside a multi-byte character does not qualify; the stream tag is next.
  auto split = read(video_probe({{"tags", {{"creation_time", "2021-01-02 x"}}}}, {{"tags", {{"date", "2024-03-0\xC3\xA9"}}}}));
  EXPECT_EQ(split.created_at, "2021-01-02");
  // With neither tags nor a modification time the date stays empty.
  EXPECT_FALSE(read(Json::object()).created_at);

  struct DateCase {
    std::string text;
    std::optional<int64_t> unix;
  };
  // An offset is taken off to reach UTC: +01:00 makes the moment 3600 s earlier and -00:30 makes
  // it 1800 s later. A text without a zone is read as UTC and fractions are dropped. A day without
  // a time gives no moment, and 30 February is refused.
  const DateCase dates[] = {
      {"2024-03-05T10:11:12Z", 1709633472},
      {"2024-03-05t10:11:12.5+01:00", 1709629872},
      {"2024-03-05 10:11:12-00:30", 1709635272},
      {"2024-03-05T10:11:12", 1709633472},
      {"2024-03-05 10:11:12.25ZZ", 1709633472},
      {"2024-03-05", std::nullopt},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"20240305", std::nullopt},
  };
  for (const auto& d : dates) EXPECT_EQ(parse_media_date(d.text), d.unix) << d.text;
}

TEST(FfprobeRecord, RotationReelAndLane) {
  struct Case {
    Json fields;
    std::optional<int32_t> rotation;
  };
  // 89.6 is rounded to 90. A rotation written as a string in the side data is passed over, and the
  // rotate tag, trimmed of spaces, is used in its place.
  const Case cases[] = {
      {{{"side_data_list", Json::array({{{"side_data_type", "Display Matrix"}, {"rotation", -90}}})}}, -90},
      {{{"side_data_list", Json::array({{{"rotation", 89.6}}})}}, 90},
      {{{"side_data_list", Json::array({{{"rotation", "90"}}})}, {"tags", {{"rotate", " 180 "}}}}, 180},
      {{{"tags", {{"rotate", "x"}}}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read(video_probe(c.fields)).rotation, c.rotation) << c.fields.dump();

  // The pixel aspect is kept reduced, and only when the pixels are not square.
  const std::pair<Json, std::optional<std::string>> aspects[] = {
      {"40:33", "40:33"}, {"80:66", "40:33"}, {"4/3", "4:3"}, {"1:1", std::nullopt}, {"2:2", std::nullopt},
      {"0:1", std::nullopt}, {"4:0", std::nullopt}, {"-4:3", std::nullopt}, {"N/A", std::nullopt},
      {4, std::nullopt},
  };
  // 80:66 is divided by 2 to give 40:33, and 2:2 becomes 1:1 and is dropped as square. A zero or
  // negative part, or a value that is not text, gives nothing.
  for (const auto& [sar, kept] : aspects)
    EXPECT_EQ(read(video_probe({{"sample_aspect_ratio", sar}})).sample_aspect_ratio, kept) << sar.dump();
  EXPECT_FALSE(read(video_probe({})).sample_aspect_ratio);

  // A reel of spaces is empty once trimmed, so the lane takes the file's stem instead. The
  // upper-case .WAV still counts as broadcast WAV.
  auto blank_reel = read(wav_probe({{"reel_name", "  "}}), "/snd/A001.WAV");
  EXPECT_FALSE(blank_reel.reel_name);
  EXPECT_EQ(blank_reel.lane_id, "audio:A001");
  EXPECT_TRUE(blank_reel.is_bwf);
  auto reel = read(wav_probe({{"REEL_NAME", " R7 "}}), "/snd/take.bwf");
  EXPECT_EQ(reel.reel_name, "R7");
  // A real reel name goes before the file's stem, so the lane is not audio:take.
  EXPECT_EQ(reel.lane_id, "audio:R7");
  // Lanes belong to audio files: a reel tag on a video gives none.
  EXPECT_FALSE(read(video_probe({{"tags", {{"reel", "R1"}}}})).lane_id);
}

// --- real files ---------------------------------------------------------------------------------

double rate_of(const std::string& r) {
  // Needs the slash that ffprobe writes in r_frame_rate: both halves are converted and divided, as
  // the reader's own exact result requires.
  auto slash = r.find('/');
  return std::stod(r.substr(0, slash)) / std::stod(r.substr(slash + 1));
}

TEST(FfprobeReader, MovAt23976WithTimecodeMatchesFfprobe) {
  auto mov = test::media_fixture(
      "tc2398.mov", test::ffmpeg_gen("-f lavfi -i testsrc=size=64x48:rate=24000/1001 -f lavfi -i sine=sample_rate=48000 -t 0.3 "
                                     "-c:v mpeg4 -c:a aac -ac 2 -timecode 01:00:00:00 -metadata creation_time=2024-03-05T10:11:12Z"));
  ASSERT_FALSE(mov.empty());
  auto m = read_ffprobe_metadata(mov.string());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->frame_rate, 23.976023976023978);
  EXPECT_EQ(m->frame_rate_display, "23.976 fps");
  EXPECT_EQ(m->timecode_start, "01:00:00:00");
  EXPECT_EQ(m->timecode_status, "ok");
  EXPECT_EQ(m->creation_time_unix, 1709633472);
  EXPECT_EQ(m->created_at, "2024-03-05");
  EXPECT_EQ(m->created_at_source, "media");

  Json probe = test::ffprobe_json(mov);
  const Json& v = probe["streams"][0];
  // Stops here if stream 0 is not the picture, since the lines below read video fields from it.
  ASSERT_EQ(v["codec_type"], "video");
  EXPECT_EQ(m->file_type, "video");
  EXPECT_EQ(m->codec, v["codec_name"]);
  EXPECT_EQ(*m->frame_rate, rate_of(v["r_frame_rate"]));
  // The separator is the multiplication sign, not the letter x.
  EXPECT_EQ(m->resolution, fmt::format("{}×{}", v["width"].get<int>(), v["height"].get<int>()));
  EXPECT_EQ(m->timecode_start, v["tags"]["timecode"]);
  // Exact equality holds because both sides convert the same decimal text.
  EXPECT_EQ(m->duration_secs, std::stod(probe["format"]["duration"].get<std::string>()));
  // The clip has one stereo stream, so the sum of channels equals that stream's count of 2.
  EXPECT_EQ(m->audio_track_count, probe["streams"][1]["channels"]);
  EXPECT_EQ(m->filename, "tc2398.mov" == mov.filename() ? "tc2398.mov" : mov.filename().string());
  EXPECT_FALSE(m->is_bwf);
  EXPECT_FALSE(m->lane_id);
  EXPECT_FALSE(m->rotation);
  EXPECT_FALSE(m->sample_aspect_ratio);
}

TEST(FfprobeReader, AnamorphicFileKeepsFfprobesPixelAspect) {
  auto mov = test::media_fixture("sar4033.mov", test::ffmpeg_gen("-f lavfi -i testsrc=size=720x480:rate=30000/1001 -t 0.2 "
                                                                 "-vf setsar=40/33 -c:v mpeg4"));
  ASSERT_FALSE(mov.empty());
  auto m = read_ffprobe_metadata(mov.string());
  ASSERT_TRUE(m) << m.error();
  // Checks the fixture first: if the encoder had lost the 40/33 aspect, this line would show it
  // before the reader is blamed.
  EXPECT_EQ(test::ffprobe_json(mov)["streams"][0]["sample_aspect_ratio"], "40:33");
  EXPECT_EQ(m->sample_aspect_ratio, "40:33");
  // Matches the end of the written record: a missing rotation is written as null rather than left
  // out, and the pixel aspect is the last key.
  EXPECT_NE(serialize_file_metadata(*m).find(R"("rotation":null,"sample_aspect_ratio":"40:33"})"), std::string::npos);
}

TEST(FfprobeReader, RotatedFileMatchesFfprobeSideData) {
  // Encodes first, then copies the stream with a rotate tag, so that the rotation is stored in the
  // file and the pixels stay unturned. The status is saved before the rm so that a failed copy
  // still fails the recipe.
  auto mp4 = test::media_fixture("rot90.mp4",
                                 "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 0.2 -c:v mpeg4 {out}.src.mp4 && "
                                 "ffmpeg -nostdin -v error -y -i {out}.src.mp4 -c copy -metadata:s:v:0 rotate=90 -f mp4 {out}; "
                                 "s=$?; rm -f {out}.src.mp4; exit $s");
  ASSERT_FALSE(mp4.empty());
  auto m = read_ffprobe_metadata(mp4.string());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->rotation, 90);
  EXPECT_EQ(m->rotation, test::ffprobe_json(mp4)["streams"][0]["side_data_list"][0]["rotation"]);
}

// The description is a printf format inside single quotes in a shell command, so it must hold no
// single quote and no stray percent sign. The doubled backslashes in the callers reach printf as
// escapes. The shell strips newlines from the end of $(...), so the last line arrives without its
// line break.
std::string bwf_recipe(const std::string& description) {
  return "ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=48000 -t 0.2 -c:a pcm_s24le -write_bext 1 "
         "-metadata time_reference=172800000 -metadata comment=\"$(printf '" + description + "')\" {out}";
}

TEST(FfprobeReader, BroadcastWavTimeReferenceMatchesFfprobe) {
  auto wav = test::media_fixture("tref.wav", bwf_recipe("sSCENE=12A\\r\\nsTAKE=3\\n"));
  auto wav25 = test::media_fixture("tref25.wav", bwf_recipe("sSPEED=025.000-ND\\n"));
  ASSERT_FALSE(wav.empty());
  ASSERT_FALSE(wav25.empty());
  auto m = read_ffprobe_metadata(wav.string());
  ASSERT_TRUE(m) << m.error();
  Json probe = test::ffprobe_json(wav);
  EXPECT_EQ(probe["format"]["tags"]["time_reference"], "172800000");
  // Without a speed line the hour from midnight is labelled at 23.976, ten frames past 59:56.
  EXPECT_EQ(m->timecode_start, "00:59:56:10");
  EXPECT_EQ(m->timecode_status, "ok");
  EXPECT_EQ(m->file_type, "audio");
  EXPECT_EQ(m->codec, probe["streams"][0]["codec_name"]);
  EXPECT_EQ(m->audio_track_count, probe["streams"][0]["channels"]);
  EXPECT_EQ(m->duration_secs, std::stod(probe["format"]["duration"].get<std::string>()));
  EXPECT_TRUE(m->is_bwf);
  EXPECT_EQ(m->lane_id, "audio:" + wav.stem().string());
  // A sound file has neither a frame rate nor a picture size, even though its timecode was
  // labelled at a rate.
  EXPECT_FALSE(m->frame_rate);
  EXPECT_FALSE(m->resolution);

  auto m25 = read_ffprobe_metadata(wav25.string());
  ASSERT_TRUE(m25) << m25.error();
  // The same time reference as the first file: the speed line alone changes the label, to 90000
  // frames at 25.
  EXPECT_EQ(m25->timecode_start, "01:00:00:00");

  // A recorder's speed that reads as no speed keeps the file's start: the 23.976 label and the
  // exact time reference, as a file without the line has.
  for (const char* speed : {"1e308", "nan-DF", "0.000-ND"}) {
    // The speed is part of the fixture's name, so the three files do not share one.
    const auto f = test::media_fixture(fmt::format("tref-{}.wav", speed), bwf_recipe(fmt::format("sSPEED={}\\n", speed)));
    ASSERT_FALSE(f.empty()) << speed;
    auto unreadable = read_ffprobe_metadata(f.string());
    ASSERT_TRUE(unreadable) << unreadable.error();
    EXPECT_EQ(unreadable->timecode_start, "00:59:56:10") << speed;
    EXPECT_EQ(unreadable->time_reference_samples, 172800000u) << speed;
    EXPECT_EQ(unreadable->sample_rate, 48000u) << speed;
  }
}

TEST(FfprobeReader, ProtocolLikeNamesAreFiles) {
  auto mov = test::media_fixture("plain.mov", test::ffmpeg_gen("-f lavfi -i testsrc=size=32x32:rate=25 -t 0.1 -c:v mpeg4"));
  ASSERT_FALSE(mov.empty());
  test::TempDir dir;
  auto old = fs::current_path();
  // The names must be passed bare to look like an ffmpeg protocol; an absolute path would start
  // with a slash and test nothing. The fixture's own path has to be absolute, as it is still used
  // after this change.
  fs::current_path(dir.path());
  for (std::string name : {"concat:plain.mov", "http:plain.mov", "pipe:0"}) {
    fs::copy_file(mov, dir / name);
    auto m = read_ffprobe_metadata(name);
    // An EXPECT rather than an ASSERT, because an early return would skip restoring the current
    // folder below.
    EXPECT_TRUE(m && m->codec == "mpeg4") << name << ": " << (m ? m->codec : m.error());
  }
  fs::current_path(old);
}

TEST(FfprobeReader, FailureTexts) {
  test::TempDir dir;
  auto missing = read_ffprobe_metadata((dir / "nothing.mov").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "FFprobe failed on file: No such file or directory (os error 2)");
  // A file ffprobe refuses: its status is the cause, never an empty one.
  test::write_text(dir / "junk.mov", "not a movie");
  auto junk = read_ffprobe_metadata((dir / "junk.mov").string());
  ASSERT_FALSE(junk);
  // Compared whole, so a failure with nothing to quote from the tool still has to name its exit
  // status.
  EXPECT_EQ(junk.error(), "FFprobe failed on file: ffprobe exited with status 1");

  // The bin folder was not created, so ffprobe cannot be found. This comes last because the
  // changed PATH lasts to the end of the test and the checks above need the real tool.
  test::ScopedEnv path("PATH", (dir / "bin").string());
  auto no_tool = read_ffprobe_metadata((dir / "junk.mov").string());
  ASSERT_FALSE(no_tool);
  // The reason in the middle comes from the system and may vary, so the beginning and the install
  // hint are checked separately.
  EXPECT_EQ(no_tool.error().rfind("Failed to run ffprobe: ", 0), 0u) << no_tool.error();
  EXPECT_NE(no_tool.error().find(". Is FFprobe installed? Run: sudo apt install ffmpeg"), std::string::npos);
}

}  // namespace
}  // namespace tobrel::media
