// Embedded WAVs, previews, thumbnails, frames and waveform pictures made by real ffmpeg from
// clips generated at test time; two cards' C0001.MP4 never share an output.
#include <gtest/gtest.h>

#include <cmath>

#include "age/primitives.hpp"
#include "commands/metadata/clip_outputs.hpp"
#include "commands/metadata/media_fixtures.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/files.hpp"
#include "json/record.hpp"
#include "common/ipc_call.hpp"
#include "common/media_checks.hpp"
#include "common/test_support.hpp"

namespace tobrel::media {
namespace {

using test::call_command;
using test::crossings_per_sec;
using test::decode_data_url;
using test::read_wav;
using test::rms;
using test::Wav;
using Json = nlohmann::json;

// Two cards, each with a C0001.MP4: card A holds one 440 Hz track, card B an 880 Hz and a
// 220 Hz track.
struct Cards {
  test::TempDir dir;
  std::string a, b;
  Cards() {
    auto clip_a = test::media_fixture(
        "card_a.mp4", test::ffmpeg_gen("-f lavfi -i testsrc=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                                       "-t 4 -c:v mpeg4 -c:a aac -shortest"));
    auto clip_b = test::media_fixture(
        "card_b.mp4", test::ffmpeg_gen("-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=880:sample_rate=48000 "
                                       "-f lavfi -i sine=frequency=220:sample_rate=48000 -map 0:v -map 1:a -map 2:a -t 4 "
                                       "-c:v mpeg4 -c:a aac -shortest"));
    // GoogleTest's ASSERT macros cannot be used in a constructor, so an ungenerated clip is only
    // reported here; the copy from an empty path below then throws.
    EXPECT_FALSE(clip_a.empty() || clip_b.empty());
    fs::create_directories(dir / "A");
    fs::create_directories(dir / "B");
    a = (dir / "A" / "C0001.MP4").string();
    b = (dir / "B" / "C0001.MP4").string();
    // Tests work on copies, so one may delete cards.a, as the thumbnail test does, without losing
    // the generated clip.
    fs::copy_file(clip_a, a);
    fs::copy_file(clip_b, b);
  }
};

// Mono signed 16-bit samples of any file, decoded by ffmpeg.
std::vector<int16_t> pcm_of(const std::string& path, std::vector<std::string> select = {}) {
  std::vector<std::string> args = {"-v", "error", "-i", path};
  // The selection goes after -i because ffmpeg applies options to the file that follows them; a
  // -map placed before the input would not choose an output stream.
  args.insert(args.end(), select.begin(), select.end());
  // The same 16 kHz mono form as the extracted WAV, so the two sample lists can be compared for
  // equality.
  args.insert(args.end(), {"-ac", "1", "-ar", "16000", "-f", "s16le", "-"});
  auto out = process::run({.program = "ffmpeg", .args = args});
  EXPECT_TRUE(out.ok()) << out.err_text();
  std::vector<int16_t> s(out.out.size() / 2);
  std::memcpy(s.data(), out.out.data(), s.size() * 2);
  return s;
}


// Counts the entries of a scratch folder, so that a caller can show that its work left nothing
// behind. If the folder cannot be had the count is 0, which would look like success, but the
// expectation has already failed the test by then.
size_t scratch_folder_files(std::string_view name) {
  auto dir = scratch_folder(name);
  EXPECT_TRUE(dir);
  return dir ? static_cast<size_t>(std::distance(fs::directory_iterator(*dir), fs::directory_iterator())) : 0;
}

TEST(EmbeddedAudio, TwoCardsGiveTwoWavsEachWithItsOwnSound) {
  Cards cards;
  // A group id that would climb two folders up if it were joined to a path unchanged.
  const std::string group = "../../escape";
  auto wa = extract_embedded_audio_wav(cards.a, 0, group, "01:00:00:00", 4.0, 25.0);
  // Track 1 is card B's second sound, the 220 Hz one, while card A is asked for its only track, 0.
  auto wb = extract_embedded_audio_wav(cards.b, 1, group, "", 4.0, 25.0);
  ASSERT_TRUE(wa) << wa.error();
  ASSERT_TRUE(wb) << wb.error();
  // Both clips share a group and the name C0001.MP4, so the paths must differ by something other
  // than these.
  EXPECT_NE(wa->wav_path, wb->wav_path);
  EXPECT_EQ(wa->filename, fs::path(wa->wav_path).filename().string());
  EXPECT_EQ(wa->filename.rfind("C0001_", 0), 0u);
  EXPECT_TRUE(wa->filename.ends_with("_embed_s0.wav")) << wa->filename;
  EXPECT_TRUE(wb->filename.ends_with("_embed_s1.wav")) << wb->filename;
  EXPECT_EQ(wa->timecode_start, "01:00:00:00");
  EXPECT_EQ(wa->duration_secs, 4.0);
  EXPECT_EQ(wa->frame_rate, 25.0);
  std::string text = json::write_compact(*wa);
  // Key order is checked on the raw text, since parsing into nlohmann::json sorts the keys and
  // would hide a change.
  EXPECT_EQ(text.rfind("{\"wav_path\":", 0), 0u) << text;
  EXPECT_EQ(Json::parse(text), (Json{{"wav_path", wa->wav_path}, {"filename", wa->filename}, {"timecode_start", "01:00:00:00"},
                                     {"duration_secs", 4.0}, {"frame_rate", 25.0}}));

  // The group id cannot lead out of the private temporary folder.
  auto temp = files::process_temp_dir();
  ASSERT_TRUE(temp);
  fs::path folder = fs::path(wa->wav_path).parent_path();
  // The output folder sits directly in the temporary folder: the id became one path component,
  // with its separators and dots made harmless to the path.
  EXPECT_EQ(folder.parent_path(), *temp);
  EXPECT_EQ(folder.filename().string(), concat_folder_name(group));
  // Turning the slash into an underscore and nothing more would give both ids one folder and mix
  // their outputs.
  EXPECT_NE(concat_folder_name("a/b"), concat_folder_name("a_b"));
  EXPECT_EQ(concat_folder_name("grp-1"), "tobrel_concat_grp-1");

  Wav a = read_wav(wa->wav_path), b = read_wav(wb->wav_path);
  EXPECT_EQ(a.rate, 16000u);
  EXPECT_EQ(a.channels, 1u);
  // Sample for sample what ffmpeg makes of each clip's own track.
  EXPECT_EQ(a.samples, pcm_of(cards.a, {"-map", "0:a:0"}));
  // 0:a:1 counts audio streams from zero, as the index argument 1 did for card B.
  EXPECT_EQ(b.samples, pcm_of(cards.b, {"-map", "0:a:1"}));
  // A sine crosses zero twice a cycle: 220 Hz gives 440 crossings a second, where the clip's 880
  // Hz track would give 1760.
  EXPECT_NEAR(crossings_per_sec(b), 440, 15);

  auto bad = extract_embedded_audio_wav(cards.a + ".gone", 0, "g", "", 0, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Embedded audio extraction failed: ", 0), 0u) << bad.error();
  // 34 is the length in bytes of the prefix checked above, so the cause after it may take up to
  // 1200 bytes.
  EXPECT_LE(bad.error().size(), 34u + 300u * 4u);
}

// 40 s of speech, 4 s of silence, then 12 s of a 1 kHz tone.
fs::path speech_then_tone() {
  // Sixteen plays of the sentence (one plus 15 repeats) are cut to 40 s, so the spoken sentence
  // must last at least 2.5 s. The tone then runs from 44 s to 56 s. The exit status is saved
  // before the cleanup, or a successful rm would hide a failed sox.
  return test::media_fixture(
      "speech_gap_tone.wav",
      "d=$(mktemp -d) && espeak-ng -w $d/s.wav 'The quick brown fox jumps over the lazy dog near the quiet river bank.' && "
      "sox $d/s.wav -r 48000 -b 16 $d/s40.wav repeat 15 trim 0 40 && sox -n -r 48000 -c 1 -b 16 $d/z.wav trim 0 4 && "
      "sox -n -r 48000 -c 1 -b 16 $d/t.wav synth 12 sine 1000 vol 0.5 && sox $d/s40.wav $d/z.wav $d/t.wav {out}; "
      "r=$?; rm -rf $d; exit $r");
}

TEST(AudioPreview, StartsWhereTheFirstSilenceEnds) {
  auto src = speech_then_tone();
  ASSERT_FALSE(src.empty());
  for (bool video_route : {false, true}) {
    // The video route counts streams from 0 and the channel route counts tracks from 1, so both
    // calls ask for the first one.
    auto preview = video_route ? extract_preview_audio(src.string(), 0) : extract_audio_preview(src.string(), 1);
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_TRUE(preview->ends_with(video_route ? "_vid_s0_preview.wav" : "_ch1_preview.wav")) << *preview;
    Wav w = read_wav(*preview);
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.channels, 1u);
    EXPECT_NEAR(w.secs(), 10.0, 0.05);
    // 2400 samples are the first 50 ms at 48 kHz. The half-scale tone has an RMS near 11,600, so a
    // result under 3000 means nearly all of that stretch is silent.
    EXPECT_GT(rms(w.samples, 0, 2400), 3000) << "the preview begins inside the silence";
    // 1000 Hz gives 2000 crossings a second, which tells the tone from the speech that comes
    // before the silence.
    EXPECT_NEAR(crossings_per_sec(w), 2000, 40) << "the preview is not the tone after the silence";
  }
}

TEST(AudioPreview, ShortFilesPreviewWhatTheyHave) {
  auto speech = test::media_fixture(
      "speech_10s.wav", "d=$(mktemp -d) && espeak-ng -w $d/s.wav 'Every card starts at the first clip again.' && "
                        "sox $d/s.wav -r 48000 -b 16 {out} repeat 6 trim 0 10; r=$?; rm -rf $d; exit $r");
  ASSERT_FALSE(speech.empty());
  // No silence to start from: the channel preview would start at 30 s, past the end.
  auto preview = call_command("extract_audio_preview", {{"path", speech.string()}, {"track", 1}});
  ASSERT_TRUE(preview) << preview.error();
  Wav w = read_wav(preview->get<std::string>());
  // The whole 10 s file comes back, so the start fell back to 0 rather than 30.
  EXPECT_NEAR(w.secs(), 10.0, 0.05);
  // Measured over the whole preview, this rules out a file of the right length that holds no
  // sound.
  EXPECT_GT(rms(w.samples, 0, w.samples.size()), 1000);

  Cards cards;
  auto clip = call_command("extract_video_audio_preview", {{"path", cards.b}, {"streamIndex", 1}});
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_TRUE(clip->get<std::string>().ends_with("_vid_s1_preview.wav"));
  Wav c = read_wav(clip->get<std::string>());
  // The clip is shorter than the usual 10 s window, so its preview is as long as the clip.
  EXPECT_NEAR(c.secs(), 4.0, 0.1);
  EXPECT_NEAR(crossings_per_sec(c), 440, 15);

  // Tracks count from 1 on this route, so 0 has to be refused rather than taken as the first
  // channel.
  auto none = call_command("extract_audio_preview", {{"path", speech.string()}, {"track", 0}});
  ASSERT_FALSE(none);
  auto missing = call_command("extract_audio_preview", {{"path", "/nonexistent/x.wav"}, {"track", 1}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("FFmpeg channel extract failed: ", 0), 0u) << missing.error();
}

TEST(AudioPreview, WindowAndSilenceLines) {
  // The rows agree with a start held to at most probe minus 10, and at least 0. A silence ending
  // at 52 in a 56 s file starts at 46 to keep a full 10 s; a fallback of 30 in a 20 s file starts
  // at 10. A probe of 0 means the length is unknown, so the fallback stands. The length follows
  // short files down, but not below 1 s.
  struct Case {
    std::optional<double> silence;
    double fallback, probe, start, length;
  } cases[] = {
      {44.2, 30, 56, 44.2, 10}, {std::nullopt, 30, 0, 30, 10}, {std::nullopt, 30, 10, 0, 10}, {std::nullopt, 30, 20, 10, 10},
      {std::nullopt, 0, 6, 0, 6}, {std::nullopt, 0, 0.5, 0, 1},  {52, 0, 56, 46, 10},
  };
  for (const auto& c : cases) {
    auto w = preview_window(c.silence, c.fallback, c.probe);
    EXPECT_DOUBLE_EQ(w.start, c.start) << c.probe;
    EXPECT_DOUBLE_EQ(w.length, c.length) << c.probe;
  }
  // A silence_end that reads nan is passed over, and the next line with a real number is used.
  EXPECT_EQ(first_silence_end("[silencedetect @ 0x1] silence_start: 40\n"
                              "[silencedetect @ 0x1] silence_end: nan | silence_duration: 4\n"
                              "[silencedetect @ 0x1] silence_end: 44.0123 | silence_duration: 4.01\n"),
            44.0123);
  // A slightly negative end is raised to 0, as a preview cannot start before the file.
  EXPECT_EQ(first_silence_end("silence_end: -0.2 | x"), 0.0);
  // A silence that starts but has no end line gives no start point.
  EXPECT_EQ(first_silence_end("silence_start: 3"), std::nullopt);
}

// Width and height from a baseline or progressive JPEG's frame header, or a PNG's IHDR.
std::pair<int, int> picture_size(const std::string& b) {
  // The casts matter where char is signed: a byte such as 0x87 would otherwise extend to a
  // negative number and spoil the sum.
  auto be16 = [&](size_t at) { return (uint8_t(b[at]) << 8) | uint8_t(b[at + 1]); };
  if (b.size() > 24 && b.compare(1, 3, "PNG") == 0)
    return {be16(18), be16(22)};
  // Starts after the two-byte start marker and walks from segment to segment. The bound keeps at +
  // 8, the furthest byte read for a size, inside the buffer.
  for (size_t at = 2; at + 9 < b.size();) {
    if (uint8_t(b[at]) != 0xFF) return {0, 0};
    uint8_t marker = uint8_t(b[at + 1]);
    // After the marker come two length bytes and one precision byte, so height is at offset 5 and
    // width at offset 7.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) return {be16(at + 7), be16(at + 5)};
    // A segment's length counts its own two bytes but not the two marker bytes, hence the extra 2.
    at += 2 + be16(at + 2);
  }
  return {0, 0};
}

TEST(Stills, ThumbnailsAre240PixelJpegsKeptPerClip) {
  Cards cards;
  test::TempDir cache;
  test::ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
  const std::string thumbs = (cache / "com.velmora.tobrel" / "proj" / "thumbs").string();
  auto ta = call_command("extract_frame_grab", {{"path", cards.a}, {"cacheDir", thumbs}});
  auto tb = call_command("extract_frame_grab", {{"path", cards.b}, {"cacheDir", thumbs}});
  ASSERT_TRUE(ta && tb);
  // Null is also a successful answer, so success alone does not show that a thumbnail was made.
  ASSERT_TRUE(ta->is_string() && tb->is_string()) << *ta << *tb;
  EXPECT_NE(*ta, *tb);
  std::string jpeg = test::read_text(ta->get<std::string>());
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  // 320x180 scaled to a width of 240 gives a height of 180 * 240 / 320 = 135.
  EXPECT_EQ(picture_size(jpeg), (std::pair{240, 135}));
  EXPECT_EQ(fs::path(ta->get<std::string>()).filename().string(), thumbnail_name(cards.a));

  // Made once: answered again without the clip.
  fs::remove(cards.a);
  EXPECT_EQ(call_command("extract_frame_grab", {{"path", cards.a}, {"cacheDir", thumbs}}).value(), *ta);
  // A clip that is gone and has no stored thumbnail answers null, not an error.
  EXPECT_EQ(call_command("extract_frame_grab", {{"path", cards.a + ".gone"}, {"cacheDir", thumbs}}).value(), Json(nullptr));
  EXPECT_EQ(std::distance(fs::directory_iterator(thumbs), fs::directory_iterator()), 2) << "a failed grab left a file";

  // The second folder is in the cache but outside the app's own folder. The third begins with a
  // valid path and then climbs four levels, so comparing the text of the prefix would not be
  // enough to refuse it.
  for (const std::string& outside : {std::string("/tmp"), (cache / "elsewhere").string(),
                                     thumbs + "/../../../../etc", std::string("relative/thumbs")}) {
    auto r = call_command("extract_frame_grab", {{"path", cards.b}, {"cacheDir", outside}});
    ASSERT_FALSE(r) << outside;
    EXPECT_EQ(r.error(), "The thumbnail folder must be inside Tobrel's cache folder: " + outside);
  }
}

TEST(Stills, FramesDecodeToTheRequestedWidth) {
  Cards cards;
  struct Case {
    Json max_width;
    int width;
  } cases[] = {{nullptr, 320}, {0, 320}, {10, 64}, {200, 200}, {5000, 3840}};
  // A missing or zero width keeps the clip's 320. A request of 10 is raised to 64, and 5000 is
  // lowered to 3840, which still enlarges the picture.
  for (const auto& c : cases) {
    Json args = {{"path", cards.b}, {"timeSecs", 1.5}};
    if (!c.max_width.is_null()) args["maxWidth"] = c.max_width;
    auto r = call_command("extract_frame_at_time", args);
    ASSERT_TRUE(r) << r.error();
    auto jpeg = decode_data_url(r->get<std::string>(), "data:image/jpeg;base64,");
    EXPECT_EQ(picture_size(jpeg).first, c.width) << c.max_width;
  }
  auto frames = scratch_folder_files("tobrel_sync_frames");
  EXPECT_EQ(frames, 0u) << "frame files stay behind";
  // The clip lasts 4 s, so nothing can be decoded at 60 s; the message must name the time instead
  // of handing back an empty picture.
  auto late = call_command("extract_frame_at_time", {{"path", cards.b}, {"timeSecs", 60.0}});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "FFmpeg frame grab failed: the clip has no frame at 60.000 s");
  auto none = call_command("extract_frame_at_time", {{"path", "/nonexistent.mov"}, {"timeSecs", 1.0}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().rfind("FFmpeg frame grab failed: ", 0), 0u) << none.error();
  EXPECT_EQ(still_route_for(cards.a), StillRoute::ffmpeg);
  // These paths need not exist: the extension decides the route, in upper or lower case.
  EXPECT_EQ(still_route_for("/x/A001.BRAW"), StillRoute::braw);
  EXPECT_EQ(still_route_for("/x/A001_C001.r3d"), StillRoute::r3d);
}

// This test program has no SDK beside it: RAW clips answer as on a computer without one.
TEST(Stills, CameraRawRoutesWithoutTheirSdks) {
  test::TempDir cache;
  test::ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
  const std::string thumbs = (cache / "com.velmora.tobrel" / "t").string();
  test::write_text(cache / "A001.braw", "not a clip");
  const std::string braw = (cache / "A001.braw").string();
  auto thumb = extract_thumbnail(braw, thumbs);
  ASSERT_TRUE(thumb) << thumb.error();
  // A clip that gives no picture is a successful call with an empty value, unlike the refused path
  // further down.
  EXPECT_EQ(*thumb, std::nullopt);
  EXPECT_TRUE(fs::is_empty(thumbs)) << "a failed bridge thumbnail leaves no JPEG";
  // The explicit length of 9 keeps the embedded null and the extension after it; built from the
  // literal alone, the string would end at /x/A.
  auto nul = extract_thumbnail(std::string("/x/A\0.R3D", 9), thumbs);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "R3D path contains null byte");

  auto frame = call_command("extract_frame_at_time", {{"path", braw}, {"timeSecs", 1.0}, {"maxWidth", 640}});
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().rfind("BRAW frame extraction failed (-10): Blackmagic RAW SDK is not installed", 0), 0u)
      << frame.error();
  auto wav = extract_embedded_audio_wav(braw, 0, "g", "", 0, 0);
  ASSERT_FALSE(wav);
  // Without the vendor library the bridge says so.
  EXPECT_EQ(wav.error().rfind("BRAW audio extraction failed (-10): Blackmagic RAW SDK is not installed", 0), 0u)
      << wav.error();
}

TEST(Waveform, PictureHasTheRequestedSize) {
  Cards cards;
  auto r = call_command("extract_waveform_at_time", {{"path", cards.a}, {"timeSecs", 1.0}, {"width", 200}, {"height", 60}});
  ASSERT_TRUE(r) << r.error();
  auto png = decode_data_url(r->get<std::string>(), "data:image/png;base64,");
  // Skips the signature's first byte, which is not a letter.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(picture_size(png), (std::pair{200, 60}));
  EXPECT_EQ(scratch_folder_files("tobrel_sync_frames"), 0u);

  // One size for each way out of range: zero width, zero height, too wide and too high.
  for (auto [w, h] : {std::pair{0, 60}, std::pair{200, 0}, std::pair{100000, 60}, std::pair{200, 5000}}) {
    auto big = call_command("extract_waveform_at_time", {{"path", cards.a}, {"timeSecs", 1.0}, {"width", w}, {"height", h}});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), fmt::format("FFmpeg waveform failed: the picture must be between 1x1 and 8192x2048 pixels, not {}x{}", w, h));
  }
  // The window opens 2.5 s before the requested time, so 10.0 gives 7.5, while 1.0 would give -1.5
  // and is held at 0.
  EXPECT_EQ(waveform_window_start(1.0), 0.0);
  EXPECT_EQ(waveform_window_start(10.0), 7.5);
  auto none = call_command("extract_waveform_at_time", {{"path", "/nonexistent.wav"}, {"timeSecs", 1.0}, {"width", 20}, {"height", 20}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().rfind("FFmpeg waveform failed: ", 0), 0u);
}

}  // namespace
}  // namespace tobrel::media
