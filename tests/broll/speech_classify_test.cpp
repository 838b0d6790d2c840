// Classification of B-roll candidates by their sound, on clips made with ffmpeg and espeak-ng:
// in process with injected speech regions where the arithmetic is judged, through the test host
// (real Silero model, events on stderr) where the listening is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include "broll/speech_classify.hpp"
#include "commands/metadata/camera_raw.hpp"
#include "common/build_settings.hpp"
#include "common/test_support.hpp"

namespace tobrel::broll {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ASSERT_EQ leaves only this helper when ffmpeg fails. The Media constructor goes on to its next
// clip, and the failure message carries the arguments. -nostdin keeps ffmpeg from reading the test
// runner's input, and -y lets it overwrite without asking.
void make(const std::string& ffmpeg_args) {
  ASSERT_EQ(test::sh("ffmpeg -nostdin -v error -y " + ffmpeg_args), 0) << ffmpeg_args;
}

// Clips shared by every test of the file, made once.
struct Media {
  test::TempDir dir;
  std::string at(const std::string& name) const { return (dir / name).string(); }

  // Later clips are cut from earlier ones, so the order matters: speech.wav feeds talk100.wav,
  // which feeds the talk, inside, outside and eighty clips.
  Media() {
    const std::string text =
        "We drove out to the harbour before dawn, and the fishermen were already loading their boats. "
        "My grandfather worked these docks for forty years, and he told me every morning felt the same.";
    // Everything below comes after this return, so without espeak-ng not even the tone and silence
    // clips are made.
    if (test::sh(fmt::format("espeak-ng -w {} \"{}\"", at("speech.wav"), text)) != 0) return;
    // -stream_loop -1 repeats the short spoken text without end and -t 100 cuts the result at 100
    // s. The loop has to stand before -i, because it is an input option.
    make(fmt::format("-stream_loop -1 -i {} -t 100 -ar 16000 -ac 1 {}", at("speech.wav"), at("talk100.wav")));
    // 10 s at 16000 Hz gives 160000 samples, the count that the listening window test expects.
    make(fmt::format("-f lavfi -i sine=f=440:d=10 -ar 16000 {}", at("tone.wav")));
    // Inputs 0 and 1 are mixed into [a], and -map 2 takes the picture from the third input. The
    // sound is plainly audible but holds no speech.
    make(fmt::format("-f lavfi -i sine=f=300:d=10 -f lavfi -i anoisesrc=d=10:a=0.05 -f lavfi -i color=s=160x90:r=10:d=10 "
                     "-filter_complex [0][1]amix=inputs=2[a] -map [a] -map 2 -c:v mpeg4 -c:a aac {}",
                     at("tone_noise.mp4")));
    make(fmt::format("-i {} -t 20 -f lavfi -i color=s=160x90:r=10:d=20 -c:v mpeg4 -c:a aac {}", at("talk100.wav"),
                     at("talk.mp4")));
    // anullsrc delivers samples that are all zero, which is what the silent flag is tested with.
    // Its 10 s differ on purpose from the 500 s that the test's record claims.
    make(fmt::format("-f lavfi -i anullsrc=r=48000:cl=stereo -t 10 {}", at("silence.wav")));
    make(fmt::format("-f lavfi -i color=s=160x90:r=10:d=3 -c:v mpeg4 {}", at("picture_only.mp4")));
    // Speech within the middle two minutes of a 300 s clip, and speech only outside them.
    make(fmt::format("-i {} -af adelay=100000:all=1,apad=whole_dur=300 -t 300 {}", at("talk100.wav"), at("inside.wav")));
    // The first 88 s of speech are padded with silence to 212 s, then another 88 s follow, 300 s
    // in all. Speech thus lies at 0-88 and 212-300, two seconds clear of the heard span of 90-210
    // on either side. The single quotes are needed because the shell would end the command at the
    // semicolon.
    make(fmt::format("-i {0} -i {0} -filter_complex '[0]atrim=0:88,apad=whole_dur=212[a];[1]atrim=0:88[b];"
                     "[a][b]concat=n=2:v=0:a=1' {1}",
                     at("talk100.wav"), at("outside.wav")));
    // 80 s: speech in the first and last 30 s, so hearing only its middle would find little.
    make(fmt::format("-i {0} -i {0} -filter_complex '[0]atrim=0:30,apad=whole_dur=50[a];[1]atrim=0:30[b];"
                     "[a][b]concat=n=2:v=0:a=1' {1}",
                     at("talk100.wav"), at("eighty.wav")));
    // The name promises a movie but the content is plain text, so a probe of an existing file can
    // be made to fail.
    test::write_text(dir / "notes.mov", "not a movie");
  }
};

// The clips are built on the first call and shared from then on. The object is never deleted, so
// its folder stays usable until the process ends, whatever the order in which tests and statics
// finish.
const Media& media() {
  static const Media* m = new Media;
  return *m;
}

// Computes the digest independently of the code under test: SHA-256 over the first MiB followed by
// up to one MiB from the end. It reports with EXPECT_EQ because the ASSERT macros cannot be used
// in a function that returns a value.
std::string expected_digest(const fs::path& file, uint64_t size) {
  const uint64_t mib = 1024 * 1024;
  std::string cmd = fmt::format("(head -c {} {}", mib, file.string());
  // The tail is limited to the bytes after the head, so nothing is hashed twice. A file of 1 MiB +
  // 1 adds one byte, a 5 MiB file adds a full MiB, and a file of exactly 1 MiB adds nothing.
  if (size > mib) cmd += fmt::format("; tail -c {} {}", std::min(size - mib, mib), file.string());
  const fs::path out = file.string() + ".sum";
  // The parentheses join both outputs into one stream for sha256sum, and cut keeps the 64 hex
  // digits without the file name column.
  cmd += fmt::format(") | sha256sum | cut -c1-64 > {}", out.string());
  EXPECT_EQ(test::sh(cmd), 0);
  std::string text = test::read_text(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(FileFingerprint, DigestsTheHeadAndTheTailAsSha256sumDoes) {
  test::TempDir dir;
  const uint64_t mib = 1024 * 1024;
  // The sizes sit around the boundaries: exactly the head, one byte of tail, a gap between head
  // and tail, and a file shorter than the head.
  std::vector<std::pair<std::string, uint64_t>> files = {{"one", mib}, {"one_plus", mib + 1}, {"five", 5 * mib}, {"small", 3}};
  for (const auto& [name, size] : files) {
    const fs::path f = dir / name;
    ASSERT_EQ(test::sh(fmt::format("head -c {} /dev/urandom > {}", size, f.string())), 0);
    auto fp = hash_file_sha256(f.string());
    ASSERT_TRUE(fp) << name;
    EXPECT_EQ(fp->size, size);
    EXPECT_EQ(fp->digest, expected_digest(f, size)) << name;
  }
  // A change in the middle of a long file is not seen; one in its last MiB is.
  const fs::path five = dir / "five";
  const auto before = *hash_file_sha256(five.string());
  // In a file of 5242880 bytes the head ends at 1048576 and the tail starts at 4194304, so offset
  // 2500000 falls between them and 5000000 falls in the tail. conv=notrunc keeps dd from cutting
  // the file after the written byte, which would change its size.
  ASSERT_EQ(test::sh("printf X | dd of=" + five.string() + " bs=1 seek=2500000 conv=notrunc status=none"), 0);
  EXPECT_EQ(*hash_file_sha256(five.string()), before);
  ASSERT_EQ(test::sh("printf X | dd of=" + five.string() + " bs=1 seek=5000000 conv=notrunc status=none"), 0);
  EXPECT_NE(*hash_file_sha256(five.string()), before);

  // Nothing to fingerprint: a missing file, a folder, a FIFO (which must not hold the caller).
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(hash_file_sha256((dir / "gone").string()));
  EXPECT_FALSE(hash_file_sha256(dir.path().string()));
  EXPECT_FALSE(hash_file_sha256((dir / "fifo").string()));
}

// Above 120 s the start is (duration - 120) / 2: 300 gives 90 and 121 gives 0.5. At 120 s or less
// the span starts at 0 and the length is passed through, even when it is zero or negative.
TEST(ListeningSpan, IsTheMiddleTwoMinutesOrTheWholeClip) {
  struct Case {
    double duration, start, length;
  } cases[] = {{300, 90, 120}, {80, 0, 80}, {120, 0, 120}, {121, 0.5, 120}, {0, 0, 0}, {-5, 0, -5}};
  for (const auto& c : cases) {
    const auto span = broll_listening_span(c.duration);
    EXPECT_DOUBLE_EQ(span.start_secs, c.start) << c.duration;
    EXPECT_DOUBLE_EQ(span.length_secs, c.length) << c.duration;
  }
  // With a duration of zero there is nothing to decode, so no window comes back although the file
  // itself is readable.
  EXPECT_FALSE(broll_listening_window(media().at("tone.wav"), 0));
  auto window = broll_listening_window(media().at("tone.wav"), 10);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->size(), 160000u);
}

// Regions handed back by a detector the test controls, and how often it was asked.
struct FixedRegions {
  std::vector<align::SpeechRegion> regions;
  bool fails = false;
  int calls = 0;
  // The returned function holds a pointer to this object, so the object must outlive it and must
  // not be moved meanwhile. Calls are counted before the failure check, so a failing run counts
  // too.
  SpeechDetector detector() {
    return [this](std::span<const float>) -> Result<std::vector<align::SpeechRegion>> {
      ++calls;
      if (fails) return fail("the model stopped");
      return regions;
    };
  }
};

// The fraction is the speech seconds over the 10 s heard, rounded to three decimals before it is
// compared, and 0.5 itself already needs input. Regions 1-3 and 4-6.9996 sum to 4.9996 s, so
// 0.49996 becomes 0.5 and asks, while 4.99 s gives 0.499 and stays B-roll. Were the reversed
// region 5-2 subtracted, its case would not reach 0.1.
TEST(BrollClassify, SpeechFractionThresholdAndTheRunsWithoutAModel) {
  const std::string tone = media().at("tone.wav");
  struct Case {
    std::vector<align::SpeechRegion> regions;
    bool fails;
    bool with_model;
    const char* verdict;
    // Empty when the detector fails or there is no model. The verdict is then needs_input, so a
    // clip that could not be judged is not taken for B-roll.
    std::optional<double> fraction;
  } cases[] = {
      {{{0, 5}}, false, true, "needs_input", 0.5},
      {{{0, 4.99}}, false, true, "broll", 0.499},
      {{{1, 3}, {4, 6.9996}}, false, true, "needs_input", 0.5},  // 0.49996 rounds up
      {{{0, 30}}, false, true, "needs_input", 1.0},               // clamped
      {{{5, 2}, {0, 1}}, false, true, "broll", 0.1},             // a reversed region counts as nothing
      {{}, false, true, "broll", 0.0},
      {{{0, 9}}, true, true, "needs_input", std::nullopt},
      {{{0, 1}}, false, false, "needs_input", std::nullopt},
  };
  for (const auto& c : cases) {
    FixedRegions fixed{c.regions, c.fails};
    const SpeechDetector d = fixed.detector();
    // A null detector pointer stands for a run without a model. The input gives path, recorded
    // duration and audio track count; no known clips and no progress callback are passed.
    auto answers = broll_classify({{tone, 10.0, 1}}, {}, c.with_model ? &d : nullptr, {});
    ASSERT_EQ(answers.size(), 1u);
    const auto& v = answers[0];
    EXPECT_EQ(v.verdict, c.verdict) << (c.regions.empty() ? 0 : c.regions[0].end);
    EXPECT_EQ(v.speech_fraction, c.fraction) << (c.regions.empty() ? 0 : c.regions[0].end);
    EXPECT_TRUE(v.has_audio);
    EXPECT_FALSE(v.silent);
    // This holds for the cases without a fraction as well: the sound was decoded and measured even
    // though no model judged it.
    EXPECT_EQ(v.analysed_secs, 10.0);
    EXPECT_EQ(v.duplicate_of, std::nullopt);
  }
}

// Shows which source wins. A probe that works overrides the record, and only when it fails do the
// recorded values count. None of these clips may reach the detector.
TEST(BrollClassify, WhatTheProbeFindsAndSilence) {
  FixedRegions fixed{{{0, 1}}};
  const SpeechDetector d = fixed.detector();
  const std::string notes = media().at("notes.mov");
  struct Case {
    ClassifyInput input;
    // The fields in order are path, verdict, speech fraction, has audio, silent, analysed seconds
    // and the path this clip duplicates.
    ClassifyVerdict want;
  } cases[] = {
      // No audio stream: B-roll whatever the record says.
      {{media().at("picture_only.mp4"), 3.0, 2}, {media().at("picture_only.mp4"), "broll", std::nullopt, false, false, 0, {}}},
      // The probe fails: the record decides, an absent count meaning sound; nothing can be heard.
      {{notes, 12.0, std::nullopt}, {notes, "needs_input", std::nullopt, true, false, 0, {}}},
      {{notes, std::nullopt, 0}, {notes, "broll", std::nullopt, false, false, 0, {}}},
      // Digital silence, its length taken from the probe rather than the wrong record.
      {{media().at("silence.wav"), 500.0, 1}, {media().at("silence.wav"), "broll", std::nullopt, true, true, 10, {}}},
      {{(media().dir / "absent.mov").string(), 40.0, std::nullopt},
       {(media().dir / "absent.mov").string(), "needs_input", std::nullopt, true, false, 0, {}}},
  };
  for (const auto& c : cases) {
    auto answers = broll_classify({c.input}, {}, &d, {});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], c.want) << c.input.path;
  }
  // The detector is shared by all the cases, so this one check covers every clip above.
  EXPECT_EQ(fixed.calls, 0) << "neither silence nor an unheard clip goes to the model";
}

// Copies are recognised by content, not by name or record. A copy of an earlier clip in the
// request takes over that clip's answer, and a copy of a known clip gets fixed defaults without
// being heard.
TEST(BrollClassify, CopiesTakeTheFirstAnswerOrTheDefaultsOfAKnownClip) {
  test::TempDir dir;
  const fs::path tone = dir / "A001.wav", copy1 = dir / "B001.wav", copy2 = dir / "C001.wav";
  fs::copy_file(media().at("tone.wav"), tone);
  fs::copy_file(tone, copy1);
  fs::copy_file(tone, copy2);
  const fs::path filed = dir / "filed.mp4", filed_copy = dir / "again.mp4";
  fs::copy_file(media().at("tone_noise.mp4"), filed);
  fs::copy_file(filed, filed_copy);

  // Seven of the 10 s are speech, so each tone that is listened to scores 0.7 and needs input.
  FixedRegions fixed{{{0, 7}}};
  const SpeechDetector d = fixed.detector();
  std::vector<std::pair<size_t, size_t>> progress;
  // The two copies carry records that would mislead if they were used: one has no values at all,
  // the other claims zero audio tracks. The first entry in the known list does not exist and must
  // simply be passed over.
  auto answers = broll_classify({{tone.string(), 10.0, 1},
                                 {copy1.string(), std::nullopt, std::nullopt},
                                 {copy2.string(), std::nullopt, 0},
                                 {filed_copy.string(), 10.0, 1},
                                 {tone.string(), 10.0, 1},
                                 {(dir / "gone.mov").string(), std::nullopt, 0}},
                                {(dir / "unreadable").string(), filed.string()}, &d,
                                [&](size_t done, size_t total) { progress.emplace_back(done, total); });
  ASSERT_EQ(answers.size(), 6u);
  const ClassifyVerdict first{tone.string(), "needs_input", 0.7, true, false, 10, std::nullopt};
  EXPECT_EQ(answers[0], first);
  for (size_t i : {1, 2}) {
    ClassifyVerdict copy = first;
    // Only the path and the duplicate reference differ from the first answer; fraction, flags and
    // analysed seconds are taken over.
    copy.path = i == 1 ? copy1.string() : copy2.string();
    copy.duplicate_of = tone.string();  // the third names the first as well
    EXPECT_EQ(answers[i], copy);
  }
  // The file does hold sound and its record says one track, yet the answer is B-roll without audio
  // and with nothing analysed, because the match with the known clip settles it first.
  EXPECT_EQ(answers[3], (ClassifyVerdict{filed_copy.string(), "broll", std::nullopt, false, false, 0, filed.string()}));
  EXPECT_EQ(answers[4], first) << "a path given twice is heard again, not a copy of itself";
  EXPECT_EQ(answers[5], (ClassifyVerdict{(dir / "gone.mov").string(), "broll", std::nullopt, false, false, 0, std::nullopt}));
  // The two calls are for the first tone and for the same path given again as the fifth entry.
  EXPECT_EQ(fixed.calls, 2) << "copies are not listened to";
  // Progress comes once for each clip, in order and counted from 1, also for copies and for the
  // missing file, so it reaches the total.
  EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));

  progress.clear();
  // Known clips are only compared against. Alone they produce neither answers nor progress.
  EXPECT_TRUE(broll_classify({}, {filed.string()}, &d, [&](size_t a, size_t b) { progress.emplace_back(a, b); }).empty());
  EXPECT_TRUE(progress.empty());
}

// One `tobrel-testhost invoke broll_classify`: the answer and the event lines.
struct HostRun {
  int status = -1;
  json answer;
  std::vector<json> events;
  std::string err;
};

// Arguments travel through a file, the answer comes back on stdout and the events on stderr. HOME
// and XDG_CACHE_HOME point into the given folder, so the host's cache is home/cache, a path the
// raw clip test relies on.
HostRun invoke_classify(const json& args, const fs::path& home, const fs::path& host = test::build_dir() / "tobrel-testhost") {
  const fs::path out = home / "out.txt", err = home / "err.txt", in = home / "args.json";
  test::write_text(in, args.dump());
  HostRun r;
  r.status = test::sh(fmt::format("HOME={0} XDG_CACHE_HOME={0}/cache {1} invoke broll_classify @{2} > {3} 2> {4}",
                                  home.string(), host.string(), in.string(), out.string(), err.string()));
  r.err = test::read_text(err);
  // On failure stdout is not parsed and the answer stays null, so callers check the status first.
  if (r.status == 0) r.answer = json::parse(test::read_text(out));
  std::istringstream lines(r.err);
  // Lines without the event prefix are skipped. The prefix is 30 characters long including its
  // last space, so substr(30) starts at the JSON.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("event broll-classify-progress ", 0) == 0) r.events.push_back(json::parse(line.substr(30)));
  return r;
}

TEST(BrollClassifyCommand, ListensWithTheModelThroughTheTestHost) {
  test::TempDir home;
  const auto& m = media();
  // The clips also cover the accepted spellings: an object, an array in the order path, duration,
  // track count, absent fields, an explicit null, and an unknown key that is ignored. A null
  // "known" counts as no known clips.
  json clips = json::array({json{{"path", m.at("tone_noise.mp4")}, {"duration_secs", 10}, {"audio_track_count", 1}},
                            json::array({m.at("talk.mp4"), 20, 1}),
                            json{{"path", m.at("inside.wav")}},
                            json{{"path", m.at("outside.wav")}, {"duration_secs", nullptr}},
                            json{{"path", m.at("eighty.wav")}, {"extra", true}},
                            json{{"path", m.at("notes.mov")}}});
  HostRun r = invoke_classify({{"clips", clips}, {"known", nullptr}}, home.path());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.answer.size(), 6u) << r.answer.dump();
  // A null fraction becomes -1, so a clip that was never judged fails the "greater than" checks.
  auto fraction = [&](size_t i) {
    const json& f = r.answer[i]["speech_fraction"];
    return f.is_number() ? f.get<double>() : -1.0;
  };

  EXPECT_EQ(r.answer[0]["verdict"], "broll") << r.answer[0];
  EXPECT_LT(fraction(0), 0.2);
  EXPECT_EQ(r.answer[1]["verdict"], "needs_input") << r.answer[1];
  EXPECT_GT(fraction(1), 0.6);
  // 300 s clips are heard from 90 s to 210 s only.
  EXPECT_EQ(r.answer[2]["analysed_secs"], 120.0);
  EXPECT_EQ(r.answer[2]["verdict"], "needs_input") << r.answer[2];
  // The speech runs from 100 s to 200 s, at most 100 of the 120 s heard (0.83). The bound of 0.6
  // leaves room for pauses between words.
  EXPECT_GT(fraction(2), 0.6);
  EXPECT_EQ(r.answer[3]["analysed_secs"], 120.0);
  EXPECT_EQ(r.answer[3]["verdict"], "broll") << r.answer[3];
  // The heard span of 90-210 s lies wholly within the silence between 88 s and 212 s.
  EXPECT_LT(fraction(3), 0.05);
  // An 80 s clip is heard whole.
  EXPECT_EQ(r.answer[4]["analysed_secs"], 80.0);
  EXPECT_EQ(r.answer[4]["verdict"], "needs_input") << r.answer[4];
  // Speech fills at most 60 of the 80 s, or 0.75 before pauses are taken off.
  EXPECT_GT(fraction(4), 0.6);
  // The probe fails and the clip has no count: audible, but there is nothing to hear.
  EXPECT_EQ(r.answer[5], (json{{"path", m.at("notes.mov")}, {"verdict", "needs_input"}, {"speech_fraction", nullptr},
                               {"has_audio", true}, {"silent", false}, {"analysed_secs", 0.0}, {"duplicate_of", nullptr}}));

  ASSERT_EQ(r.events.size(), 6u) << r.err;
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(r.events[i], (json{{"done", i + 1}, {"total", 6}}));

  // An empty list is a valid request that succeeds with an empty array, unlike a request with no
  // "clips" at all, which is refused below.
  HostRun empty = invoke_classify({{"clips", json::array()}}, home.path());
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.answer, json::array());
  EXPECT_TRUE(empty.events.empty()) << empty.err;

  // Arguments that do not decode fail the whole request before any clip is heard.
  for (const json& bad : {json{{"clips", {{{"duration_secs", 3}}}}}, json{{"clips", {{{"path", "x"}, {"audio_track_count", -1}}}}},
                          json{{"clips", {{{"path", "x"}, {"audio_track_count", 1.5}}}}}, json{{"clips", {5}}},
                          json{{"clips", json::array()}, {"known", "x"}}, json::object()}) {
    HostRun refused = invoke_classify(bad, home.path());
    EXPECT_EQ(refused.status, 1) << bad.dump();
    EXPECT_NE(refused.err.find("invalid args"), std::string::npos) << refused.err;
    // The absence of events shows that decoding stopped the request before the first clip was
    // counted.
    EXPECT_TRUE(refused.events.empty());
  }
}

// Extracting sound from a raw clip puts a WAV into a shared cache folder. The run has to remove
// what it made itself and keep what it found there.
TEST(BrollClassifyCommand, RawClipsLeaveOnlyTheWavsThatWereThereBefore) {
  test::TempDir home, clips;
  // The stand-in Blackmagic SDK answers this clip's sound as a test pattern.
  auto braw = [&](const std::string& name) {
    const fs::path p = clips / name;
    // 96000 samples at 48000 Hz and 48 frames at 24 fps both make 2 s, which agrees with the
    // recorded duration passed below.
    test::write_text(p, "FAKE-BRAW\nname=" + name + "\nwidth=1920\nheight=1080\nfps=24\nframes=48\n"
                        "audio_channels=2\naudio_rate=48000\naudio_bits=24\naudio_samples=96000\n");
    return p.string();
  };
  const std::string fresh = braw("A001.braw"), kept = braw("A002.BRAW");
  // This must be the folder the host works out from XDG_CACHE_HOME, or the WAV placed here would
  // not be found.
  const fs::path folder = home / "cache" / std::string(build::bundle_identifier) / std::string(media::k_braw_audio_folder);
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  struct stat kept_stat {};
  // The cache key takes in the clip's file status, so it has to be read after the clip has been
  // written.
  ASSERT_EQ(::stat(kept.c_str(), &kept_stat), 0);
  const fs::path present = folder / media::raw_audio_cache_name(kept, "braw", media::clip_audio_cache_key(kept, kept_stat));
  make(fmt::format("-f lavfi -i sine=f=440:d=10 -ar 16000 {}", present.string()));
  // A file that belongs to none of the clips, to show that the cleanup does not empty the folder.
  test::write_text(folder / "other_feature_audio.wav", "someone else's");

  // The host from the fixtures folder is used instead of the default one. The clips are arrays of
  // two values, which leaves the audio track count absent.
  HostRun r = invoke_classify({{"clips", json::array({json::array({fresh, 2.0}), json::array({kept, 2.0}),
                                                      json::array({braw("broken.r3d"), 2.0})})}},
                              home.path(), test::build_dir() / "fixtures" / "tobrel-testhost");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.answer.size(), 3u);
  EXPECT_EQ(r.answer[0]["has_audio"], true) << r.answer[0];
  EXPECT_EQ(r.answer[0]["analysed_secs"], 2.0) << r.answer[0] << r.err;
  // The WAV already there was heard, not written again.
  EXPECT_EQ(r.answer[1]["analysed_secs"], 2.0) << r.answer[1];
  // A clip whose sound cannot be extracted is asked about.
  EXPECT_EQ(r.answer[2], (json{{"path", clips.path().string() + "/broken.r3d"}, {"verdict", "needs_input"},
                               {"speech_fraction", nullptr}, {"has_audio", true}, {"silent", false},
                               {"analysed_secs", 0.0}, {"duplicate_of", nullptr}}));

  // Directory order is unspecified, hence the sort. The expected list relies on the cache name
  // sorting before "other_feature_audio.wav". The WAV made for the first clip must be gone.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{present.filename().string(), "other_feature_audio.wav"}));
}

}  // namespace
}  // namespace tobrel::broll
