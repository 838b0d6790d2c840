/*
 * Checks how separately recorded rolls are placed on one interview clock, joined into a single 16
 * kHz mono WAV with silence in the gaps, and later rebuilt to match a stored layout. The layout,
 * list and JSON tests work on plain values, while the rest make short tones with ffmpeg and run
 * the real build. Its results are judged by the WAV itself, through length, silence and zero
 * crossings per second, and by a log of the ffmpeg commands. Some tests go through the named
 * commands, one of them over HTTP to a host process, so that two builds run at once in the same
 * program.
 */
#include "transcription/interview_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "records/file_metadata_json.hpp"
#include "common/media_checks.hpp"
#include "common/test_support.hpp"
#include "json/record.hpp"
#include "lib/ipc.hpp"
#include "media/media_test_support.hpp"
#include "common/ipc_call.hpp"
#include "process/process.hpp"
#include "records/layout_secs_json.hpp"

namespace tobrel::transcription {
namespace {

namespace fs = std::filesystem;
using media::FileMetadata;

// Builds only the metadata and never touches the file, so a test can claim a duration or status
// that the file on disk doesn't have. The file name is taken before `path` is moved from.
FileMetadata roll(std::string path, std::optional<std::string> tc, double duration, std::string status = "ok",
                  std::optional<double> rate = 25.0) {
  FileMetadata f;
  f.filename = fs::path(path).filename().string();
  f.path = std::move(path);
  f.timecode_start = std::move(tc);
  f.timecode_status = std::move(status);
  f.duration_secs = duration;
  f.frame_rate = rate;
  return f;
}

// Each case lists the expected places in time order. A roll goes where its timecode says, unless
// the roll before it is still running; then it follows directly.
TEST(ConcatLayout, PlacesRollsOnTheInterviewClock) {
  struct Case {
    const char* name;
    std::vector<FileMetadata> files;
    // Indexes into `files`, in the order the rolls are placed. Rolls that get no place are missing
    // here, so this can be shorter than `files`.
    std::vector<size_t> positions;
    std::vector<double> starts;
    // The rate for counting the label of a roll that has none of its own. The default is
    // 24000/1001, as the 23.976 row shows.
    timebase::Rate label_rate = timebase::k_default_rate;
  };
  // With equal starts at 3600 s, the second roll moves to 3600 + 4 = 3604, the end of the first.
  // With own rates, twelve frames are 12/24 = 0.5 s in one roll but 12/48 = 0.25 s in the other,
  // giving 0.5 and 1.25. A status of "none" or "zero" keeps a roll out even if its timecode text
  // would parse.
  const Case cases[] = {
      {"one roll", {roll("a", "01:00:00:00", 4)}, {0}, {3600}},
      {"ten seconds apart", {roll("a", "01:00:00:00", 4), roll("b", "01:00:10:00", 2)}, {0, 1}, {3600, 3610}},
      {"equal starts follow each other",
       {roll("a", "01:00:00:00", 4), roll("b", "01:00:00:00", 2)}, {0, 1}, {3600, 3604}},
      {"timecode order, not list order",
       {roll("late", "01:00:10:00", 2), roll("early", "01:00:00:00", 4)}, {1, 0}, {3600, 3610}},
      {"rolls without timecode have no place",
       {roll("none", "01:00:00:00", 9, "none"), roll("zero", "00:00:00:00", 9, "zero"),
        roll("no tc", std::nullopt, 9), roll("a", "01:00:00:00", 4)},
       {3}, {3600}},
      {"an unparsable timecode counts as zero and leads",
       {roll("a", "01:00:00:00", 4), roll("bad", "one o'clock", 2)}, {1, 0}, {0, 3600}},
      {"each roll's label at its own rate",
       {roll("a", "00:00:00:12", 0.5, "ok", 24.0), roll("b", "00:00:01:12", 1, "ok", 48.0)}, {0, 1}, {0.5, 1.25}},
      // Its 36 frames at 24000/1001 begin 1.5015 s into the day; the label's figures (1.5005)
      // are not where its first sample lies.
      {"no rate counts frames at 23.976", {roll("a", "00:00:01:12", 1, "ok", std::nullopt)}, {0}, {36 * 1001.0 / 24000}},
      // Sound beside a 25 fps camera: its label counts at the camera's rate, as sync and the export count it.
      {"no rate counts frames at the group's rate", {roll("a", "10:00:00:00", 1, "ok", std::nullopt)}, {0}, {36000},
       timebase::Rate{25, 1}},
  };
  for (const auto& c : cases) {
    auto placed = concat_layout(c.files, c.label_rate);
    // Must stop the test on a mismatch, since the loop below indexes the expected values by the
    // size of the result.
    ASSERT_EQ(placed.size(), c.positions.size()) << c.name;
    for (size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i].position, c.positions[i]) << c.name;
      EXPECT_NEAR(placed[i].start_secs, c.starts[i], 1e-9) << c.name;
    }
  }
  EXPECT_TRUE(concat_layout({}, timebase::k_default_rate).empty());
}

// A single quote can't be escaped inside a quoted path, so the text closes the quotes, adds an
// escaped quote and opens them again: `it's` becomes `it'\''s`. The entries are separated by
// newlines, with none after the last.
TEST(ConcatList, QuotesEveryPathAndRefusesControlCharacters) {
  auto text = concat_list_text({"/t/silence_0.wav", "/t/it's/clip_0.wav"});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "file '/t/silence_0.wav'\nfile '/t/it'\\''s/clip_0.wav'");
  // Written out as it is, this one path would continue on a new line that reads as a second `file`
  // entry. It is refused as a whole, and the error shows the newline as `?` so that the message
  // stays on one line.
  auto refused = concat_list_text({"/t/a\nfile '/etc/passwd'"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "/t/a?file '/etc/passwd' holds a control character");
}

// JSON has no notation for NaN or infinity, so both are written as null. Reading null gives NaN,
// which means an infinity doesn't survive the round trip.
TEST(LayoutSecs, NotANumberIsWrittenAsNullAndReadBack) {
  LayoutSecs secs{0.0, 10.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  json::Writer w;
  w.begin_object();
  write_concat_layout_secs(w, secs);
  w.end_object();
  EXPECT_EQ(w.text(), R"({"concat_layout_secs":[0.0,10.5,null,null]})");
  auto back = json::read_text<LayoutSecs>("[0.0,10.5,null]");
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[1], 10.5);
  // NaN is unequal even to itself, so a plain comparison could not confirm it.
  EXPECT_TRUE(std::isnan((*back)[2]));
}

// Rolls made with ffmpeg in a private folder, and an ffmpeg on PATH that logs its arguments
// before running the real one.
class InterviewAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    // `$*` joins the arguments so that each run adds one line to the log, while `"$@"` passes them
    // on unchanged. The real program is called by its full path because a lookup by name would
    // find this script again.
    test::write_text(dir_ / "bin" / "ffmpeg",
                     "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + (dir_ / "ffmpeg.log").string() +
                         "\"\nexec /usr/bin/ffmpeg \"$@\"\n");
    fs::permissions(dir_ / "bin" / "ffmpeg", fs::perms::owner_all);
    // The script's folder comes first so that it hides the installed ffmpeg; the rest of PATH
    // stays for the other programs.
    path_.emplace("PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH"));
  }

  // A mono tone, or a stereo one with 440 Hz on channel 1 and 880 Hz on channel 2.
  std::string tone(const std::string& name, double secs, bool stereo = false) {
    // The stereo form merges two separate sines, so the pitch found in a built WAV tells which
    // channel was taken.
    const fs::path p = dir_ / name;
    const std::string d = std::to_string(secs);
    const std::string args =
        stereo ? "-f lavfi -i sine=f=440:r=48000:d=" + d + " -f lavfi -i sine=f=880:r=48000:d=" + d +
                     " -filter_complex amerge=inputs=2 -c:a pcm_s24le " + p.string()
               : "-f lavfi -i sine=f=440:r=48000:d=" + d + " -c:a pcm_s16le " + p.string();
    EXPECT_TRUE(test::ffmpeg(args)) << name;
    return p.string();
  }
  // An empty string stands for no log yet, which lets a test delete the log and search it
  // afterwards whether or not ffmpeg ran.
  std::string ffmpeg_log() { return fs::exists(dir_ / "ffmpeg.log") ? test::read_text(dir_ / "ffmpeg.log") : ""; }

  test::TempDir dir_;
  // Optional because PATH can be changed only once SetUp has made the folder. Declared after
  // `dir_`, it is destroyed first, so PATH is restored before the folder goes.
  std::optional<test::ScopedEnv> path_;
};

// The earliest usable roll covers 0 to 4 s and the other starts ten seconds after it and lasts
// two, so the total is 12 s with 6 s of silence between. The roll at 01:00:05:00 would fall into
// that gap, but its status keeps it out.
TEST_F(InterviewAudioTest, JoinsRollsWithSilenceInTheGaps) {
  std::vector<FileMetadata> files = {
      roll(tone("stereo.wav", 2, true), "01:00:10:00", 2),
      roll(tone("ignored.wav", 1), "01:00:05:00", 1, "none"),
      roll(tone("first.wav", 4, true), "01:00:00:00", 4),
  };
  // Starts the log afresh so that the searches below see the build's own runs and not the making
  // of the tones, `ignored.wav` among them.
  fs::remove(dir_ / "ffmpeg.log");
  // Track numbers count from one: track 2 is the second channel, which ffmpeg calls `c1`.
  auto audio = build_interview_audio(files, 2, "group one", timebase::k_default_rate);
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->interview_start_tc, "01:00:00:00");
  EXPECT_EQ(audio->interview_start_secs, 3600);
  EXPECT_EQ(audio->total_duration_secs, 12);
  EXPECT_EQ(audio->concat_layout_secs, (LayoutSecs{0, 10}));
  const fs::path wav = audio->output_path;
  EXPECT_EQ(wav.filename(), "interview_audio.wav");
  EXPECT_EQ(wav.parent_path().filename(), "tobrel_concat_group one");

  EXPECT_EQ(test::ffprobe_value(wav, "a:0", "stream=codec_name,sample_rate,channels"), "pcm_s16le\n16000\n1");
  auto w = test::read_wav(wav);
  ASSERT_NEAR(w.secs(), 12.0, 0.01);
  // Cuts out a stretch given in seconds, at 16000 samples each. The ranges used below keep clear
  // of the joins, where a few samples either way would disturb the measurement.
  auto part = [&](double from, double to) {
    return std::vector<int16_t>(w.samples.begin() + static_cast<long>(from * 16000),
                                w.samples.begin() + static_cast<long>(to * 16000));
  };
  // A sine crosses zero twice in each cycle, so 880 Hz gives 1760 crossings per second; the first
  // channel's 440 Hz would give 880.
  EXPECT_NEAR(test::crossings_per_sec(part(0.1, 3.9)), 1760, 10);  // channel 2's 880 Hz
  EXPECT_EQ(test::rms(part(4.05, 9.95), 0, 16000 * 5), 0);         // the gap
  EXPECT_NEAR(test::crossings_per_sec(part(10.1, 11.9)), 1760, 10);  // channel 2's 880 Hz

  const std::string log = ffmpeg_log();
  EXPECT_NE(log.find("-f lavfi -i anullsrc=r=16000:cl=mono -t 6.000000 -c:a pcm_s16le"), std::string::npos) << log;
  EXPECT_NE(log.find("-af pan=mono|c0=c1 -ar 16000 -c:a pcm_s16le"), std::string::npos) << log;
  EXPECT_NE(log.find("-f concat -safe 0 -i file:"), std::string::npos) << log;
  EXPECT_EQ(log.find("ignored.wav"), std::string::npos) << log;
  // Only the WAV stays behind.
  std::vector<std::string> left;
  // The folder must not keep the cut rolls, the silence or the list that the join was made from.
  for (const auto& e : fs::directory_iterator(wav.parent_path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"interview_audio.wav"});
}

// A broadcast WAV's first sample lies where its time reference says, off every frame grid; its
// label is only that rounded to a frame. The joined audio starts at that sample, and a later
// roll lies as far in as its own reference says.
TEST_F(InterviewAudioTest, BroadcastRollsStartAtTheirTimeReference) {
  // Writes the time reference, a count of samples since midnight, into the WAV itself. The
  // metadata gets only the rounded label and `is_bwf`, so the exact start has to come from the
  // file.
  auto bwf = [&](const std::string& name, uint64_t reference, const std::string& label) {
    const fs::path p = dir_ / name;
    EXPECT_TRUE(test::ffmpeg("-f lavfi -i sine=f=440:r=48000:d=2 -c:a pcm_s16le -write_bext 1 -metadata time_reference=" +
                             std::to_string(reference) + " " + p.string()));
    FileMetadata f = roll(p.string(), label, 2);
    f.is_bwf = true;
    return f;
  };
  // 14 hours are 50,400 s, or 2,419,200,000 samples at 48 kHz. The extra 590 are about 12 ms, less
  // than one frame, which is why the label still reads 14:00:00:00.
  constexpr uint64_t first = 2419200590;  // 14:00:00 and 590 samples at 48 kHz
  // The later roll is listed first, so the layout must also sort. It starts 480,007 samples after
  // the other, 10 s and 7 samples, where the labels alone would say exactly 10 s.
  const std::vector<FileMetadata> files = {bwf("later.wav", first + 480007, "14:00:10:00"),
                                           bwf("first.wav", first, "14:00:00:00")};
  const auto placed = concat_layout(files, timebase::k_default_rate);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].position, 1u);
  // Multiplying by 48000 turns seconds back into samples, so the tolerance is a thousandth of a
  // sample and rounding to a frame could not pass.
  EXPECT_NEAR(placed[0].start_secs * 48000, static_cast<double>(first), 1e-3);
  auto audio = build_interview_audio(files, 1, "bwf", timebase::k_default_rate);
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->interview_start_tc, "14:00:00:00");
  EXPECT_NEAR(audio->interview_start_secs * 48000, static_cast<double>(first), 1e-3);
  ASSERT_EQ(audio->concat_layout_secs.size(), 2u);
  EXPECT_NEAR(audio->concat_layout_secs[1] * 48000, 480007, 1e-3);
}

// In the last case the first roll is given as 0.995 s long and the next starts at 1 s. That leaves
// a gap of 5 ms, far less than a frame, so no silence is made for it and the second roll still
// counts as starting at 1 s.
TEST_F(InterviewAudioTest, SmallGapsAndOverlapsGetNoSilence) {
  const std::string a = tone("a.wav", 1, true), b = tone("b.wav", 1);
  struct Case {
    const char* name;
    std::vector<FileMetadata> files;
    uint32_t track;
    std::vector<double> layout;
    double total;
    double wav_secs;
  };
  // 25 fps: a frame is 40 ms, so the 5 ms gap comes from a 1.005 s first roll ending 5 ms early.
  const Case cases[] = {
      {"one roll", {roll(a, "00:00:00:00", 1)}, 0, {0}, 1, 1},
      {"equal starts", {roll(a, "00:00:00:00", 1), roll(b, "00:00:00:00", 1)}, 1, {0, 1}, 2, 2},
      {"a 5 ms gap", {roll(a, "00:00:00:00", 0.995), roll(b, "00:00:01:00", 1)}, 1, {0, 1}, 2, 2},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "ffmpeg.log");
    // The case name doubles as the group id, so each case builds in a folder of its own.
    auto audio = build_interview_audio(c.files, c.track, c.name, timebase::k_default_rate);
    ASSERT_TRUE(audio) << c.name << ": " << audio.error();
    EXPECT_EQ(std::vector<double>(audio->concat_layout_secs), c.layout) << c.name;
    EXPECT_NEAR(audio->total_duration_secs, c.total, 1e-9) << c.name;
    // Measured from the file itself, so the reported total and the actual sound are checked apart
    // from each other.
    const auto w = test::read_wav(audio->output_path);
    EXPECT_NEAR(w.secs(), c.wav_secs, 0.01) << c.name;
    // Roll a is stereo: channel 1 holds 440 Hz.
    EXPECT_NEAR(test::crossings_per_sec(std::vector<int16_t>(w.samples.begin() + 1600, w.samples.begin() + 14400)), 880, 10)
        << c.name;
    const std::string log = ffmpeg_log();
    EXPECT_EQ(log.find("anullsrc"), std::string::npos) << c.name;
    // The space after `c0=c0` marks the end of the filter, so a mix of several channels would not
    // match.
    EXPECT_NE(log.find("pan=mono|c0=c0 "), std::string::npos) << c.name;  // track 0 and 1: the first channel
  }
}

// An empty list and a list in which no roll has a usable timecode are told apart. A missing file
// is noticed only when its track is cut out, and the error then names its path.
TEST_F(InterviewAudioTest, FailuresNameTheirStep) {
  EXPECT_EQ(build_interview_audio(std::vector<FileMetadata>{}, 1, "g", timebase::k_default_rate).error(), "No audio files provided");
  EXPECT_EQ(build_interview_audio(std::vector{roll("x", std::nullopt, 1, "none")}, 1, "g", timebase::k_default_rate).error(),
            "No audio files with valid timecodes found");
  auto missing = build_interview_audio(std::vector{roll((dir_ / "gone.wav").string(), "00:00:00:00", 1)}, 1, "g",
                                       timebase::k_default_rate);
  ASSERT_FALSE(missing);
  // `rfind` with position 0 can match only at the start, so this is a prefix test. What follows
  // the prefix is ffmpeg's own wording and is left open.
  EXPECT_EQ(missing.error().rfind("FFmpeg track extraction failed for " + (dir_ / "gone.wav").string() + ": ", 0), 0u)
      << missing.error();
}

// GCC 12 misreads the destruction of this table of optionals as reading them uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(InterviewAudioTest, RebuildRefusesWhatNoLongerLinesUp) {
  // Rolls end to end, so a build is one ffmpeg run per roll and the join.
  const std::string a = tone("A001.wav", 1), b = tone("A002.wav", 1);
  const std::vector<FileMetadata> files = {roll(a, "00:00:00:00", 1), roll(b, "00:00:01:00", 1)};
  struct Case {
    const char* name;
    std::vector<FileMetadata> files;
    // Holds the stored start, total duration and layout, in that order. A value that is absent is
    // not compared, so a row can test one of them alone.
    StoredInterviewAudio stored;
    std::string error;  // empty: passes
  };
  // Names a file that is never created; its timecode and duration play no part, because missing
  // files are reported before anything is compared.
  const auto gone = [&](const char* name) { return roll((dir_ / name).string(), "00:00:09:00", 1); };
  // Sound without a rate beside a 25 fps camera, laid out by a build that counted its labels at
  // 23.976 (240 and 264 frames: 10.01 s and 11.011 s): laid out so again.
  const std::vector<FileMetadata> sound = {roll(a, "00:00:10:00", 1, "ok", std::nullopt),
                                           roll(b, "00:00:11:00", 1, "ok", std::nullopt)};
  // The start is compared, then the duration, then the layout. In "duration moved" the total is
  // 2.0 s against a stored 1.5, so the error says 0.500 s and names the last roll, although the
  // layout's 9 would be further off. In the row with the ineligible roll, the second place lies at
  // 1 s against a stored 1.25, and the name must be that of the roll placed there, found through
  // its position in the list.
  const Case cases[] = {
      {"as stored", files, {0.0, 2.0, std::vector<double>{0, 1}}, ""},
      {"a millisecond off passes", files, {0.001, 2.001, std::vector<double>{0.001, 0.999}}, ""},
      {"laid out at 23.976 before", sound, {10.01, 2.001, std::vector<double>{0, 1.001}}, ""},
      {"laid out at the camera's 25", sound, {10.0, 2.0, std::vector<double>{0, 1}}, ""},
      {"empty list", {}, {}, "Can't rebuild this interview's audio — its transcription source no longer matches any file in the group."},
      {"one missing", {files[0], gone("B001.wav")}, {},
       "Can't rebuild this interview's audio — 1 source file is not available, starting with \"B001.wav\". Reconnect "
       "the volume and press play again."},
      {"three missing", {gone("B001.wav"), files[0], gone("B002.wav"), gone("B003.wav")}, {},
       "Can't rebuild this interview's audio — 3 source files are not available, starting with \"B001.wav\". "
       "Reconnect the volume and press play again."},
      {"start moved", files, {1.0, std::nullopt, std::nullopt},
       "Can't play this interview — the rebuilt audio doesn't line up with its transcript (\"A001.wav\" is 1.000 s "
       "off). The media has changed since it was transcribed."},
      {"duration moved", files, {0.0, 1.5, std::vector<double>{0, 9}},
       "Can't play this interview — the rebuilt audio doesn't line up with its transcript (\"A002.wav\" is 0.500 s "
       "off). The media has changed since it was transcribed."},
      {"an ineligible first roll still names the roll at the place",
       {roll(b, "00:00:00:00", 1, "none"), files[1], files[0]}, {std::nullopt, std::nullopt, std::vector<double>{0, 1.25}},
       "Can't play this interview — the rebuilt audio doesn't line up with its transcript (\"A002.wav\" is 0.250 s "
       "off). The media has changed since it was transcribed."},
      {"5 entries where 6 were stored", files, {std::nullopt, std::nullopt, std::vector<double>{0, 1, 2, 3, 4, 5}},
       "Can't play this interview — the rebuilt audio doesn't line up with its transcript (2 clips instead of 6). "
       "The media has changed since it was transcribed."},
  };
  // Keeps the path from the last row that passed. The rows share the group "rebuild" and so build
  // the same WAV, which lets the check after the loop see what the final refusal did to it. The
  // last row therefore has to be one that fails only after building, not one with missing files.
  std::string wav;
  for (const auto& k : cases) {
    auto rebuilt = rebuild_interview_audio(k.files, 1, "rebuild", timebase::Rate{25, 1}, k.stored);
    if (k.error.empty()) {
      ASSERT_TRUE(rebuilt) << k.name << ": " << rebuilt.error();
      EXPECT_TRUE(concat_cache_present(*rebuilt)) << k.name;
      wav = *rebuilt;
    } else {
      ASSERT_FALSE(rebuilt) << k.name;
      EXPECT_EQ(rebuilt.error(), k.error) << k.name;
    }
  }
  // The last refusal deleted the WAV it had built.
  EXPECT_FALSE(concat_cache_present(wav));
  // A path that is absent or empty counts as no cached audio and is not an error.
  EXPECT_FALSE(concat_cache_present(std::nullopt));
  EXPECT_FALSE(concat_cache_present(""));
}
#pragma GCC diagnostic pop

// Cutting the sound out of a camera clip gives a WAV in the group's folder together with the
// fields a roll needs, so that it can be joined like any other. The timecode comes back as it was
// passed in; the clip is made without one.
TEST_F(InterviewAudioTest, CameraSoundBecomesARollOfTheGroup) {
  const fs::path clip = dir_ / "A001.mov";
  ASSERT_TRUE(test::ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2 -c:v mpeg4 "
                           "-c:a pcm_s16le -shortest " + clip.string()));
  // `streamIndex` counts the sound streams alone: 0 finds the sound here although the clip also
  // has a picture stream.
  auto wav = test::call_command("extract_video_audio_to_wav", {{"filePath", clip.string()},
                                                               {"streamIndex", 0},
                                                               {"groupId", "cams"},
                                                               {"timecodeStart", "10:00:00:00"},
                                                               {"durationSecs", 2.0},
                                                               {"frameRate", 25.0}});
  ASSERT_TRUE(wav) << wav.error();
  const fs::path path = (*wav)["wav_path"].get<std::string>();
  EXPECT_EQ(path.parent_path().filename(), "tobrel_concat_cams");
  EXPECT_EQ((*wav)["filename"], path.filename().string());
  EXPECT_EQ((*wav)["timecode_start"], "10:00:00:00");
  EXPECT_EQ((*wav)["duration_secs"], 2.0);
  EXPECT_EQ((*wav)["frame_rate"], 25.0);
  EXPECT_EQ(test::ffprobe_value(path, "a:0", "stream=sample_rate,channels"), "16000\n1");

  EXPECT_EQ(test::call_command("concat_cache_present", {{"path", path.string()}}), nlohmann::json(true));
  // A null path and a request without any path both answer false and don't fail, so a caller can
  // ask before it has a WAV.
  EXPECT_EQ(test::call_command("concat_cache_present", {{"path", nullptr}}), nlohmann::json(false));
  EXPECT_EQ(test::call_command("concat_cache_present", nlohmann::json::object()), nlohmann::json(false));
}

// The page may start a rebuild while a full run builds the same group: two builds in one program
// must not overwrite each other's segments or delete the WAV the other one answers.
TEST_F(InterviewAudioTest, TwoBuildsOfOneGroupAtOnceLeaveOneWholeWav) {
  // Four rolls of 1.5 s start at 0, 2, 4 and 6 s, so each build makes several segments and
  // half-second gaps, and the whole should last 6 + 1.5 = 7.5 s.
  std::vector<FileMetadata> files;
  for (int i = 0; i < 4; ++i)
    files.push_back(roll(tone("r" + std::to_string(i) + ".wav", 1.5), "00:00:0" + std::to_string(2 * i) + ":00", 1.5));
  const int port = test::free_tcp_port();
  const int sink = ::open("/dev/null", O_WRONLY);
  // The host is a separate process that handles both requests, so the two builds really share one
  // program. TMPDIR points into the test's folder, to keep what the host writes there.
  auto host = process::StartedChild::start({.program = (test::build_dir() / "tobrel-testhost").string(),
                                            .args = {"--port", std::to_string(port), "--ui", dir_.path().string()},
                                            .stdout_fd = sink,
                                            .stderr_fd = sink,
                                            .extra_env = {{"TMPDIR", dir_.path().string()}}});
  ::close(sink);
  ASSERT_TRUE(host) << host.error();
  httplib::Client probe("127.0.0.1", port);
  // The child needs a moment before it listens; a request sent at once could be refused and be
  // mistaken for a failed build.
  ASSERT_TRUE(test::wait_until([&] { return static_cast<bool>(probe.Get("/")); })) << "the test host never listened";

  nlohmann::json args = {{"audioFiles", json::encode(files)}, {"trackNumber", 1}, {"groupId", "same group"}};
  // Each thread fills only its own slot, so no lock is needed. A slot stays empty if no reply
  // came, which is checked on the main thread after the join.
  std::optional<std::pair<int, std::string>> answers[2];
  std::thread calls[2];
  for (int i = 0; i < 2; ++i) {
    // `i` is captured by value because the loop goes on changing it while the thread runs.
    calls[i] = std::thread([&, i] {
      httplib::Client c("127.0.0.1", port);
      // The reply comes only when the whole build is done, several ffmpeg runs later, so the
      // client is given a full minute.
      c.set_read_timeout(60, 0);
      if (auto r = c.Post("/ipc/concatenate_audio", args.dump(), "application/json")) answers[i].emplace(r->status, r->body);
    });
  }
  // Both threads must be joined before the first ASSERT: one that failed earlier would leave the
  // test and destroy running threads, which ends the whole program.
  for (auto& t : calls) t.join();
  for (auto& a : answers) {
    ASSERT_TRUE(a);
    EXPECT_EQ(a->first, 200) << a->second;
  }
  const auto audio = nlohmann::json::parse(answers[0]->second);
  // Both answers have to agree in full, the output path included, so the one WAV read below is
  // what both callers were given.
  EXPECT_EQ(audio, nlohmann::json::parse(answers[1]->second));
  const auto wav = test::read_wav(audio["output_path"].get<std::string>());
  ASSERT_NEAR(wav.secs(), 7.5, 0.01);
  // Listens from 6 s to the end, the place of the last roll. A WAV cut short or joined from
  // overwritten segments would not hold the 440 Hz tone there.
  EXPECT_NEAR(test::crossings_per_sec(std::vector<int16_t>(wav.samples.begin() + 16000 * 6, wav.samples.end())), 880, 10);
  host->kill_and_reap();
}

// The cursor is what carries the search from one call to the next: each call resumes behind the
// file reported last. Here the first call passes index 0 and reports 1, the second passes 2 and
// reports 3, and the third finds the list used up.
TEST(FirstMissingPath, StepsPastFilesThatExist) {
  test::TempDir dir;
  test::write_text(dir / "here.wav", "x");
  // A link whose target doesn't exist must count as missing, since there is nothing behind it to
  // read.
  fs::create_symlink(dir / "nowhere.wav", dir / "dangling.wav");
  std::vector<FileMetadata> files = {roll((dir / "here.wav").string(), std::nullopt, 1),
                                     roll((dir / "dangling.wav").string(), std::nullopt, 1),
                                     roll((dir / "here.wav").string(), std::nullopt, 1),
                                     roll((dir / "gone.wav").string(), std::nullopt, 1)};
  size_t cursor = 0;
  EXPECT_EQ(first_missing_path(files, cursor), (dir / "dangling.wav").string());
  EXPECT_EQ(first_missing_path(files, cursor), (dir / "gone.wav").string());
  EXPECT_EQ(first_missing_path(files, cursor), std::nullopt);
  // Set back to the start, as the calls above left the cursor at the end, where even a missing
  // file would no longer be found.
  cursor = 0;
  EXPECT_EQ(first_missing_path(std::span(files).first(1), cursor), std::nullopt);
}

}  // namespace
}  // namespace tobrel::transcription
