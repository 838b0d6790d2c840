// The listening commands on media generated at test time with espeak-ng, sox and ffmpeg, run
// through the dispatcher against real ffmpeg and ffprobe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fmt/format.h>

#include "commands/metadata/media_fixtures.hpp"
#include "common/files.hpp"
#include "common/ipc_call.hpp"
#include "common/media_checks.hpp"
#include "common/siphash_reference.hpp"
#include "common/test_support.hpp"
#include "media/media_test_support.hpp"
#include "sync/listening.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::sync {
namespace {

using test::call_command;
using Json = nlohmann::json;

// The text must stay free of apostrophes, because story() puts it between single quotes in a shell
// command. Its sentences differ from one another, so a stretch cut from the speech matches at one
// place and a measured offset has one right answer.
constexpr const char* k_story =
    "Morning light crept across the harbour while fishermen sorted their nets. A gull argued with another gull over "
    "a scrap of bread. Somewhere behind the market a radio played an old song about trains. The baker opened his "
    "shutters and the smell of warm rolls drifted down the lane. Children ran past the church with a red kite that "
    "refused to fly. Two old men played chess under the plane tree and said nothing for an hour. By noon the ferry "
    "had brought three hundred visitors and a brass band. The mayor gave a short speech that nobody could hear over "
    "the wind. Later it rained, briefly, and everybody pretended not to mind.";

// The body's exit status is saved in r before rm runs; without that the shell would report the
// status of rm and a failed render would pass for a good one. Bodies join their steps with &&, so
// the first failing step ends the chain and gives the status.
std::string in_temp(const std::string& body) { return "d=$(mktemp -d) && " + body + "; r=$?; rm -rf $d; exit $r"; }

// About 37 s of speech that never repeats itself, 48 kHz mono.
fs::path story() {
  // fmt::format turns {{out}} into {out}, the placeholder that the fixtures built without fmt pass
  // on as it stands.
  return test::media_fixture("listen_story.wav", in_temp(fmt::format("espeak-ng -s 160 -w $d/s.wav '{}' && "
                                                                     "sox $d/s.wav -r 48000 -b 16 {{out}}",
                                                                     k_story)));
}

// A 300 Hz tone for 2 s, 4.2 s of digital silence, then speech that starts at once.
fs::path tone_gap_speech() {
  // The silence effect cuts whatever quiet espeak-ng puts before the first word. Without it the
  // gap would run on past 2 + 4.2 = 6.2 s, and the expected end of the silence in
  // EndOfTheOpeningSilence would be wrong. Given several inputs, sox joins them in order: tone,
  // gap, speech.
  return test::media_fixture(
      "listen_tone_gap_speech.wav",
      in_temp("espeak-ng -w $d/s.wav 'Every card starts at the first clip again, and the editor listens for the slate.' && "
              "sox $d/s.wav -r 48000 -b 16 $d/t.wav silence 1 0.01 1% && "
              "sox -n -r 48000 -c 1 -b 16 $d/a.wav synth 2 sine 300 vol 0.5 && "
              "sox -n -r 48000 -c 1 -b 16 $d/z.wav trim 0 4.2 && sox $d/a.wav $d/z.wav $d/t.wav {out}"));
}

// In noise no two stretches look alike, so a cut that starts one sample off fails a comparison of
// samples. 120 s leaves room for the longest cut taken from it, 95 s from second 10, which ends at
// 105 s.
fs::path noise_120s() {
  return test::media_fixture("listen_noise_120.wav", "sox -n -r 48000 -c 1 -b 16 {out} synth 120 whitenoise vol 0.3");
}

// A copy at a path of its own, so no other test shares its cache keys.
struct Copy {
  // The directory is a member so that it lives as long as the path that points into it.
  test::TempDir dir;
  std::string path;
  explicit Copy(const fs::path& src) {
    // EXPECT only records the failure. With an empty source path copy_file throws, which ends the
    // test there.
    EXPECT_FALSE(src.empty());
    // The source's extension is kept, so a .mka fixture becomes copy.mka.
    path = (dir / ("copy" + src.extension().string())).string();
    fs::copy_file(src, path);
  }
};

// Appends the low n bytes of v, least significant first: le(b, 48000, 4) adds 80 bb 00 00. n may
// be at most 8, since a shift by 64 bits or more is undefined.
void le(std::vector<uint8_t>& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The closing 0xff never occurs in UTF-8 text, so it marks where a text ends: "ab" followed by "c"
// gives other bytes than "a" followed by "bc".
void text_ff(std::vector<uint8_t>& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0xff);
}
// Padding with zeros keeps the name at 16 digits even when the hash has leading zeros.
std::string hex(uint64_t v) { return fmt::format("{:016x}", v); }

// The path, then the file's size and modification time in ns: a file replaced under its name
// is keyed anew.
void file_key(std::vector<uint8_t>& b, const std::string& path) {
  text_ff(b, path);
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  le(b, static_cast<uint64_t>(st.st_size), 8);
  // Seconds and nanoseconds become one count, so 5 s and 7 ns gives 5000000007. Two writes within
  // the same second can therefore still lead to different keys.
  le(b, static_cast<uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(st.st_mtim.tv_nsec), 8);
}

// Builds the expected cache name apart from the service, with the reference hash. The order and
// width of the fields are part of the key, so changing either here or in the service breaks the
// match. The file is read for its size and time at the moment of the call, so it must exist and be
// in the state the command saw.
std::string segment_name(const std::string& path, int64_t start_ms, int64_t dur_ms, uint64_t ltc_hash = 0) {
  std::vector<uint8_t> b;
  file_key(b, path);
  le(b, static_cast<uint64_t>(start_ms), 8);
  le(b, static_cast<uint64_t>(dur_ms), 8);
  le(b, 48000, 4);
  le(b, 2, 4);
  le(b, ltc_hash, 8);
  return "pb_" + hex(test::reference_siphash13(b)) + ".wav";
}

fs::path temp_folder(const std::string& name) { return *files::process_temp_dir() / name; }

// Entries of a cache folder whose name holds the text.
size_t entries_with(const fs::path& dir, const std::string& part) {
  size_t n = 0;
  std::error_code ec;
  // With the error_code overload a folder that does not exist gives an end iterator, so the count
  // is 0 and nothing is thrown. Tests may ask about a cache folder before anything has created it.
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().find(part) != std::string::npos) ++n;
  return n;
}

Result<Json> segment(const std::string& command, const std::string& path, double start, double duration) {
  return call_command(command, {{"path", path}, {"startSecs", start}, {"durationSecs", duration}});
}

TEST(PlaybackSegmentMedia, KeyedCutsOfTheRightStretch) {
  Copy src(noise_120s());
  const auto source = test::read_wav(src.path);
  ASSERT_EQ(source.rate, 48000u);
  // The table holds the request first, then what the key and the cut must hold. A request of 200 s
  // is cut to 30 s for playback and to 95 s for audition; 0 s is raised to 50 ms, or 0.05 * 48000
  // = 2400 samples; a start of -3 becomes 0 while the duration stays 1.25 s, or 60000 samples.
  struct Case {
    const char* command;
    double start, duration;
    int64_t start_ms, dur_ms;
    size_t samples;
  } cases[] = {
      {"extract_playback_segment", 25.5, 200, 25500, 30000, 30 * 48000},
      {"extract_audition_segment", 10, 200, 10000, 95000, 95 * 48000},
      {"extract_playback_segment", 4, 0, 4000, 50, 2400},
      {"extract_playback_segment", -3, 1.25, 0, 1250, 60000},
  };
  for (const auto& c : cases) {
    auto r = segment(c.command, src.path, c.start, c.duration);
    ASSERT_TRUE(r) << r.error();
    fs::path wav = r->get<std::string>();
    EXPECT_EQ(wav.parent_path(), temp_folder("tobrel_playback_cache"));
    EXPECT_EQ(wav.filename().string(), segment_name(src.path, c.start_ms, c.dur_ms)) << c.start;
    auto w = test::read_wav(wav.string());
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.channels, 1u);
    EXPECT_EQ(w.bits, 16u);
    // This has to be an ASSERT: the comparison below reads 2400 samples from the cut, which is
    // exactly the length of the shortest case.
    ASSERT_EQ(w.samples.size(), c.samples) << c.start;
    // The split seek lands on the very sample: the cut is the source from its start on.
    const size_t first = static_cast<size_t>(std::max(c.start, 0.0) * 48000);
    // For the start at 25.5 s the cut must begin with source sample 25.5 * 48000 = 1224000.
    EXPECT_TRUE(std::equal(w.samples.begin(), w.samples.begin() + 2400, source.samples.begin() + first)) << c.start;
  }
}

TEST(PlaybackSegmentMedia, CacheHitsAndMisses) {
  Copy src(noise_120s());
  // 12.0 s and the later 12.0004 s are 12000 and 12000.4 ms, which both round to 12000. The two
  // requests therefore share one key.
  auto first = segment("extract_playback_segment", src.path, 12.0, 3);
  ASSERT_TRUE(first) << first.error();
  const fs::path wav = first->get<std::string>();
  // A mark in the cached file survives a second request 0.4 ms later: no new render.
  std::string bytes = test::read_text(wav);
  // Changing the last byte leaves the length as it was, so the file still looks like a complete
  // render and the mark shows whether it was written again.
  bytes[bytes.size() - 1] = 'M';
  test::write_text(wav, bytes);
  auto again = segment("extract_playback_segment", src.path, 12.0004, 3);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->get<std::string>(), wav.string());
  EXPECT_EQ(test::read_text(wav).back(), 'M');

  // 44 bytes (a header, no samples) is rendered again; 45 bytes is answered as it is.
  const fs::path dir = temp_folder("tobrel_playback_cache");
  for (size_t size : {44u, 45u}) {
    // The file is planted under the very name that the request for second 20 and 2 s will look up,
    // which avoids rendering a real one first.
    const fs::path planted = dir / segment_name(src.path, 20000, 2000);
    test::write_text(planted, std::string(size, 'x'));
    auto r = segment("extract_playback_segment", src.path, 20, 2);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->get<std::string>(), planted.string());
    // 2 s of 16-bit mono at 48 kHz is 2 * 96000 = 192000 bytes of samples. With the header a real
    // render is larger than that.
    if (size == 44) EXPECT_GT(fs::file_size(planted), 2u * 96000) << "rendered over the header-only file";
    else EXPECT_EQ(fs::file_size(planted), 45u);
    // Removing the planted file keeps 45 bytes of filler from staying in the cache as the answer
    // for this key.
    fs::remove(planted);
  }
}

// The left channel carries 440 Hz and the right one 1000 Hz, so the pitch of the result tells
// which channels went into it. The registration enters the key as a hash, which is why the mix
// rendered before it is not handed out again.
TEST(PlaybackSegmentMedia, LtcRegistrationRendersAgainWithoutTheLtcChannel) {
  Copy src(test::media_fixture("listen_two_tones.wav", "sox -n -r 48000 -c 2 -b 16 {out} synth 6 sine 440 sine 1000 vol 0.4"));
  auto mixed = segment("extract_playback_segment", src.path, 1, 2);
  ASSERT_TRUE(mixed) << mixed.error();
  // The pair is stream 0, channel 1: the channel with the 1000 Hz tone.
  remember_ltc_channels(src.path, {{0, 1}});
  auto without = segment("extract_playback_segment", src.path, 1, 2);
  ASSERT_TRUE(without) << without.error();
  EXPECT_NE(mixed->get<std::string>(), without->get<std::string>());
  // The set is hashed as the stream and then the channel, 4 bytes for either, and that hash
  // becomes the last field of the segment key.
  std::vector<uint8_t> refs;
  le(refs, 0, 4);
  le(refs, 1, 4);
  EXPECT_EQ(fs::path(without->get<std::string>()).filename().string(),
            segment_name(src.path, 1000, 2000, test::reference_siphash13(refs)));
  // A sine crosses zero twice in a cycle, so the remaining 440 Hz gives 880 crossings a second.
  EXPECT_NEAR(test::crossings_per_sec(test::read_wav(without->get<std::string>())), 880, 10);
  // An empty set brings the hash for this path back to 0, so the registration does not outlast the
  // test.
  remember_ltc_channels(src.path, {});
}

TEST(PlaybackSegmentMedia, TheProbedStreamIsMappedNotFfmpegsPick) {
  // ffmpeg alone would take the stereo stream (more channels); the first decodable one is wanted.
  Copy src(test::media_fixture(
      "listen_mono_then_stereo.mka",
      test::ffmpeg_gen("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -f lavfi -i "
                       "sine=frequency=1000:sample_rate=48000:duration=6 -filter_complex '[1:a]pan=stereo|c0=c0|c1=c0[s]' "
                       "-map 0:a -map '[s]' -c:a pcm_s16le")));
  auto r = segment("extract_playback_segment", src.path, 1, 2);
  ASSERT_TRUE(r) << r.error();
  // The tones tell the streams apart: the mono one at 440 Hz gives 880 crossings a second, while
  // the stereo one at 1000 Hz would give 2000.
  EXPECT_NEAR(test::crossings_per_sec(test::read_wav(r->get<std::string>())), 880, 10);
}

TEST(PlaybackSegmentMedia, NothingToPlayAndFailures) {
  Copy src(tone_gap_speech());
  const fs::path dir = temp_folder("tobrel_playback_cache");
  // The fixture is the tone, the gap and one spoken sentence, so second 100 lies far past its end.
  auto none = segment("extract_playback_segment", src.path, 100, 2);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No audio in " + src.path + " over [100.000s, 102.000s] — nothing to play.");
  // A file left under this name would be found by the next request for the same span, so a failed
  // extraction must not leave one.
  EXPECT_FALSE(fs::exists(dir / segment_name(src.path, 100000, 2000)));
  EXPECT_EQ(entries_with(dir, ".partial"), 0u) << "the partial file is gone too";

  auto missing = segment("extract_audition_segment", "/nonexistent/take.wav", 0, 2);
  ASSERT_FALSE(missing);
  // rfind with position 0 can match only at the start, so this tests a prefix. The rest of the
  // message comes from the tool and may differ between its versions.
  EXPECT_EQ(missing.error().rfind("Playback extraction failed for /nonexistent/take.wav: ", 0), 0u) << missing.error();
  EXPECT_EQ(missing.error().find('\n'), std::string::npos);
  // durationSecs is left out, and the command has to answer with an error instead of assuming a
  // length.
  auto bad = call_command("extract_playback_segment", {{"path", src.path}, {"startSecs", 1}});
  EXPECT_FALSE(bad);
}

TEST(ActiveAudioMedia, EndOfTheOpeningSilence) {
  Copy src(tone_gap_speech());
  // The wanted time counts from the start of the file, not of the span. The midpoints are 0 + 20 /
  // 2 = 10, 7 + 5 / 2 = 9.5 and, with the duration raised to 0.05 s, 2 + 0.05 / 2 = 2.025. These
  // are plain arithmetic and get a tight tolerance; the detected end of the gap is allowed a
  // thirtieth of a second.
  struct Case {
    double start, duration, want, within;
  } cases[] = {
      {2, 20, 2 + 4.2, 1.0 / 30},  // the span opens with the 4.2 s gap
      {0, 20, 10, 1e-9},           // opens with the tone: the gap starts at 2 s, past 0.5 s
      {7, 5, 9.5, 1e-9},           // speech throughout: the midpoint
      {2, 0, 2.025, 1e-9},         // 0.05 s, all silence: the midpoint
  };
  for (const auto& c : cases) {
    auto r = call_command("find_active_audio_start", {{"path", src.path}, {"startSecs", c.start}, {"durationSecs", c.duration}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_NEAR(r->get<double>(), c.want, c.within) << c.start << " " << c.duration;
  }
  auto past = find_active_audio_start(src.path, 100, 5);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "Audio activity scan failed for " + src.path + ": no audio samples in the requested span");
  EXPECT_EQ(entries_with(temp_folder("tobrel_playback_cache"), "scan_"), 0u) << "scan files live only during a call";
}

// The story recorded twice: a reference that starts 5 s into it, and clips that are a noisier,
// filtered copy of a stretch of it.
struct TwoRecordings {
  fs::path reference, later, earlier;
  // Offsets follow from where the pieces are cut out of the story. The reference starts at 5 s, so
  // a clip cut at 22.3 s lies at 22.3 - 5 = 17.3 and one cut at 2.5 s lies at 2.5 - 5 = -2.5.
  // Change one trim value and the wanted offsets in FindsKnownOffsetsBothWays must follow.
  TwoRecordings() {
    const fs::path s = story();
    EXPECT_FALSE(s.empty());
    reference = test::media_fixture("listen_reference.wav", fmt::format("sox '{}' {{out}} trim 5", s.string()));
    // The noise lasts 18 s like the cuts it is mixed into. $d is left for the shell, so either
    // command writes the noise to its own temporary directory.
    const std::string noise = "sox -n -r 48000 -c 1 -b 16 $d/n.wav synth 18 whitenoise vol 0.05";
    // 17.3 s into the reference.
    later = test::media_fixture(
        "listen_clip_later.wav",
        in_temp(fmt::format("sox '{}' $d/c.wav trim 22.3 18 && {} && sox -m $d/c.wav $d/n.wav {{out}} lowpass 3000",
                            s.string(), noise)));
    // 2.5 s before the reference starts; a second, quiet audio stream beside it is mixed in.
    earlier = test::media_fixture(
        "listen_clip_earlier.mka",
        in_temp(fmt::format("sox '{}' $d/c.wav trim 2.5 18 && {} && sox -m $d/c.wav $d/n.wav $d/b.wav highpass 200 && "
                            "sox -n -r 48000 -c 1 -b 16 $d/q.wav synth 18 pinknoise vol 0.02 && "
                            "ffmpeg -nostdin -v error -y -i $d/b.wav -i $d/q.wav -map 0:a -map 1:a -c:a pcm_s16le {{out}}",
                            s.string(), noise)));
    EXPECT_FALSE(reference.empty() || later.empty() || earlier.empty());
  }
};

size_t suggest_temp_files() { return entries_with(*files::process_temp_dir(), "tobrel_suggest_"); }

TEST(OffsetSuggestionMedia, FindsKnownOffsetsBothWays) {
  TwoRecordings rec;
  // Both windows contain the answer: 15 ± 30 covers 17.3, and 0 ± 10 covers -2.5. The second case
  // needs lags below zero, because that clip begins before the reference does.
  struct Case {
    fs::path clip;
    double center, half, want;
  } cases[] = {{rec.later, 15, 30, 17.3}, {rec.earlier, 0, 10, -2.5}};
  for (const auto& c : cases) {
    auto r = call_command("suggest_offset", {{"clipPath", c.clip.string()}, {"referencePath", rec.reference.string()},
                                             {"centerSecs", c.center}, {"halfWindowSecs", c.half}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_NEAR(r->at("offset_secs").get<double>(), c.want, 1e-3) << c.clip;
    // What the ingest workspace requires before it trusts a suggestion.
    EXPECT_GE(r->at("ncc").get<double>(), 0.45) << c.clip;
    EXPECT_GE(r->at("prominence").get<double>(), 6) << c.clip;
  }
  EXPECT_EQ(suggest_temp_files(), 0u);
}

// A 180 s half window with a two-minute clip: a reference longer than one transform takes together
// with the clip. Clips near both edges of the window are placed where they were cut from.
TEST(OffsetSuggestionMedia, WidestWindowFindsClipsNearBothEdges) {
  // The search can need 2 * 180 s of window, 120 s of clip and 1 s more, 481 s in all, so 500 s of
  // reference covers it to the end.
  const fs::path reference =
      test::media_fixture("listen_wide_reference.wav", "sox -n -r 16000 -c 1 -b 16 {out} synth 500 pinknoise vol 0.4");
  ASSERT_FALSE(reference.empty());
  // The value is both the place where the clip is cut and the offset expected back. The window of
  // 180 ± 180 runs from 0 to 360 s, which puts 2 and 355 close to its edges. It is also part of
  // the fixture's name, so the three clips do not overwrite one another.
  for (const double at : {2.0, 200.0, 355.0}) {
    const fs::path clip = test::media_fixture(
        fmt::format("listen_wide_clip_{}.wav", at),
        in_temp(fmt::format("sox '{}' $d/c.wav trim {} 120 && sox -n -r 16000 -c 1 -b 16 $d/n.wav synth 120 whitenoise "
                            "vol 0.05 && sox -m $d/c.wav $d/n.wav {{out}} lowpass 3000",
                            reference.string(), at)));
    ASSERT_FALSE(clip.empty());
    auto r = call_command("suggest_offset", {{"clipPath", clip.string()}, {"referencePath", reference.string()},
                                             {"centerSecs", 180}, {"halfWindowSecs", 180}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_NEAR(r->at("offset_secs").get<double>(), at, 1e-3) << at;
    EXPECT_GE(r->at("ncc").get<double>(), 0.45) << at;
    EXPECT_GE(r->at("prominence").get<double>(), 6) << at;
  }
  EXPECT_EQ(suggest_temp_files(), 0u);
}

// One side fails while the other is readable, then the reverse. Whichever raw file was already
// written when the failure came has to be gone afterwards.
TEST(OffsetSuggestionMedia, ExtractionFailuresLeaveNoTemporaryFiles) {
  TwoRecordings rec;
  auto no_ref = suggest_offset(rec.later.string(), "/nonexistent/ref.wav", 10, 30);
  ASSERT_FALSE(no_ref);
  EXPECT_NE(no_ref.error().find("/nonexistent/ref.wav"), std::string::npos) << no_ref.error();
  auto no_clip = suggest_offset("/nonexistent/clip.mka", rec.reference.string(), 10, 30);
  ASSERT_FALSE(no_clip);
  EXPECT_EQ(no_clip.error().rfind("ffprobe (stream count) failed for /nonexistent/clip.mka: ", 0), 0u) << no_clip.error();
  EXPECT_EQ(suggest_temp_files(), 0u);
}

// Like segment_name, this rebuilds the key by hand, and the file must exist when it is called.
// Colour is keyed as it is spelled, so #3ddc84 and #3DDC84 give different names. The boost is a
// flag of 0 or 1, followed by its text only when there is one.
std::string wave_name(const std::string& path, int64_t start_ms, int64_t dur_ms, uint32_t w, uint32_t h,
                      const std::string& colour, const char* boost) {
  std::vector<uint8_t> b;
  file_key(b, path);
  le(b, static_cast<uint64_t>(start_ms), 8);
  le(b, static_cast<uint64_t>(dur_ms), 8);
  le(b, w, 4);
  le(b, h, 4);
  text_ff(b, colour);
  le(b, boost ? 1 : 0, 8);
  if (boost) text_ff(b, boost);
  le(b, 0, 8);
  le(b, 3, 4);
  return "wf_" + hex(test::reference_siphash13(b)) + ".png";
}

// Colour and gain are Json so that a test can pass nullptr, which is sent as a null value.
Result<Json> waveform(const std::string& path, double start, double duration, uint32_t w, uint32_t h, Json colour,
                      Json gain) {
  return call_command("inspect_waveform", {{"path", path}, {"startSecs", start}, {"durationSecs", duration},
                                           {"width", w}, {"height", h}, {"color", colour}, {"gain", gain}});
}

TEST(WaveformInspectMedia, PicturesOfTheRequestedSizeCachedByKey) {
  Copy src(tone_gap_speech());
  test::TempDir out;
  const fs::path dir = temp_folder("tobrel_wave_cache");
  // A null colour is keyed as #3ddc84, and the gains 4 and 2 as the texts 12 and 6. In the last
  // case the width of 0 is drawn as 1 pixel, but the key holds the 0 that was requested.
  struct Case {
    uint32_t w, h;
    Json colour, gain;
    const char* size;
    const char* key_colour;
    const char* boost;
  } cases[] = {
      {200, 60, nullptr, nullptr, "200x60", "#3ddc84", nullptr},
      {120, 40, "#3DDC84", 4, "120x40", "#3DDC84", "12"},
      {0, 30, "#ff0000", 2, "1x30", "#ff0000", "6"},
  };
  for (const auto& c : cases) {
    // A negative start draws from 0 and a duration of 0 draws 0.05 s (200 samples at 4 kHz).
    auto r = waveform(src.path, -1, 0, c.w, c.h, c.colour, c.gain);
    ASSERT_TRUE(r) << r.error();
    const fs::path png = out / fmt::format("{}x{}.png", c.w, c.h);
    test::write_text(png, test::decode_data_url(r->get<std::string>(), "data:image/png;base64,"));
    EXPECT_EQ(test::ffprobe_size(png), c.size);
    EXPECT_TRUE(fs::exists(dir / wave_name(src.path, 0, 50, c.w, c.h, c.key_colour, c.boost))) << c.size;
  }

  // The second request is answered from the cache; gain 1 is the same picture as no gain.
  const fs::path cached = dir / wave_name(src.path, 1000, 3000, 200, 50, "#3ddc84", nullptr);
  ASSERT_TRUE(waveform(src.path, 1, 3, 200, 50, nullptr, nullptr));
  test::write_text(cached, "cached");
  // The first request left colour and gain null; this one spells out the default colour and gain
  // 1. Both must lead to the same name, where the planted text now stands in place of the picture.
  auto hit = waveform(src.path, 1, 3, 200, 50, "#3ddc84", 1);
  ASSERT_TRUE(hit) << hit.error();
  EXPECT_EQ(test::decode_data_url(hit->get<std::string>(), "data:image/png;base64,"), "cached");
  // An empty file at the name is drawn again.
  test::write_text(cached, "");
  ASSERT_TRUE(waveform(src.path, 1, 3, 200, 50, nullptr, nullptr));
  // 100 bytes is a low bar for a picture, but above both the empty file and the 6 bytes planted
  // before.
  EXPECT_GT(fs::file_size(cached), 100u);
}

TEST(WaveformInspectMedia, RefusalsAndRenderFailures) {
  Copy src(tone_gap_speech());
  // The colours fail for three reasons: no leading #, five digits instead of six, and g, which is
  // not a hex digit. The two sizes break one limit at a time, so width and height are tested
  // apart.
  struct Case {
    Json colour, gain;
    uint32_t w, h;
    std::string error;
  } cases[] = {
      {"3ddc84", nullptr, 100, 20, "Internal: invalid waveform colour 3ddc84 — expected #RRGGBB hex."},
      {"#3ddc8", nullptr, 100, 20, "Internal: invalid waveform colour #3ddc8 — expected #RRGGBB hex."},
      {"#3ddc8g", nullptr, 100, 20, "Internal: invalid waveform colour #3ddc8g — expected #RRGGBB hex."},
      {nullptr, 3, 100, 20, "Internal: invalid waveform gain 3 — expected 1, 2 or 4."},
      {nullptr, nullptr, 100000, 20, "Internal: invalid waveform size 100000x20 — expected at most 8192x2048."},
      {nullptr, nullptr, 100, 5000, "Internal: invalid waveform size 100x5000 — expected at most 8192x2048."},
  };
  for (const auto& c : cases) {
    auto r = waveform(src.path, 0, 2, c.w, c.h, c.colour, c.gain);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }

  // A picture clip without sound: ffmpeg fails, and nothing is left at the cached name.
  Copy silent(test::media_fixture("listen_video_only.mp4",
                                  test::ffmpeg_gen("-f lavfi -i testsrc=size=64x64:rate=10 -t 1 -c:v mpeg4")));
  auto r = waveform(silent.path, 0, 1, 100, 20, nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("waveform render failed for " + silent.path + ": ", 0), 0u) << r.error();
  const fs::path dir = temp_folder("tobrel_wave_cache");
  EXPECT_FALSE(fs::exists(dir / wave_name(silent.path, 0, 1000, 100, 20, "#3ddc84", nullptr)));
  EXPECT_EQ(entries_with(dir, ".partial"), 0u);
}

// A file replaced under its name (another file, or the same length rewritten later) is heard
// and drawn anew, never answered from what the old file left in the caches.
TEST(PlaybackSegmentMedia, AFileReplacedUnderItsNameIsReadAgain) {
  const fs::path tone = test::media_fixture("listen_tone_3s.wav", "sox -n -r 48000 -c 1 -b 16 {out} synth 3 sine 300 vol 0.5");
  const fs::path noise = test::media_fixture("listen_noise_3s.wav", "sox -n -r 48000 -c 1 -b 16 {out} synth 3 whitenoise vol 0.3");
  // With equal lengths the modification time is the only part of the file's key that changes in
  // the second case.
  ASSERT_EQ(fs::file_size(tone), fs::file_size(noise));
  struct Case {
    const char* what;
    bool same_length;
  } cases[] = {{"another file", false}, {"the same length rewritten", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Copy src(tone);
    auto before = segment("extract_playback_segment", src.path, 1, 1);
    auto picture_before = waveform(src.path, 0, 3, 200, 50, nullptr, nullptr);
    ASSERT_TRUE(before && picture_before);
    // The time is read before the file is replaced, so that the new time can be set exactly one
    // second after it.
    const auto modified = fs::last_write_time(src.path);
    if (c.same_length) {
      fs::copy_file(noise, src.path, fs::copy_options::overwrite_existing);
    } else {
      // The replacement lasts 120 s instead of 3, so its size changes the key as well.
      fs::remove(src.path);
      fs::copy_file(noise_120s(), src.path);
    }
    // A coarse clock could give the rewrite the old time: move it on, as any later write would be.
    fs::last_write_time(src.path, modified + std::chrono::seconds(1));
    auto after = segment("extract_playback_segment", src.path, 1, 1);
    ASSERT_TRUE(after) << after.error();
    EXPECT_NE(after->get<std::string>(), before->get<std::string>());
    const auto heard = test::read_wav(after->get<std::string>());
    const auto source = test::read_wav(src.path);
    ASSERT_EQ(heard.samples.size(), 48000u);
    // The request began at second 1, so the cut must equal the new file from sample 48000 on. The
    // ASSERT on the length above keeps this from passing on an empty cut.
    EXPECT_TRUE(std::equal(heard.samples.begin(), heard.samples.end(), source.samples.begin() + 48000));
    auto picture_after = waveform(src.path, 0, 3, 200, 50, nullptr, nullptr);
    ASSERT_TRUE(picture_after) << picture_after.error();
    // The command returns the picture itself as a data URL, not a path, so this compares what was
    // drawn.
    EXPECT_NE(picture_after->get<std::string>(), picture_before->get<std::string>());
  }
}

}  // namespace
}  // namespace tobrel::sync
