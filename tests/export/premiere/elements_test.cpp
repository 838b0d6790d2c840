/*
 * Checks the small writers that turn assets, rates, timecodes and markers into Premiere XML, one
 * helper at a time. The table tests compare results with fixed values, while the golden tests hand
 * whole fragments to expect_xmeml_golden under a name. Inputs come mainly from asset and state_at,
 * whose format ids must agree for a format to be found. PremiereIds carries the counters and the
 * files already written from call to call, so a test that wants a full file element starts with a
 * fresh one.
 */
#include "export/premiere/elements.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "common/test_support.hpp"
#include "export/fcpxml/notation.hpp"
#include "export/support/xmeml_judge.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {
namespace {

// Builds a ten-second file whose place on the timeline equals its own timecode: start_secs and
// media_origin_secs are both 36000, ten hours. A test that needs a file off its timecode changes
// start_secs alone afterwards.
ExportAssetEntry asset(std::string id, std::string path, std::string type, double rate) {
  ExportAssetEntry a;
  a.id = std::move(id);
  a.path = std::move(path);
  a.display_name = a.path.substr(a.path.rfind('/') + 1);
  a.filename = a.display_name;
  a.file_type = std::move(type);
  a.format_id = "r1";
  a.frame_rate = rate;
  a.start_secs = 36000.0;
  a.media_origin_secs = 36000.0;
  a.duration_secs = 10.0;
  return a;
}

// r2 stays at 25 fps whatever rate is asked for, so an asset pointed at it can differ from the
// timeline in rate and size.
ExportTimelineState state_at(double rate) {
  ExportTimelineState s;
  s.default_rate = rate;
  s.default_format_id = "r1";
  s.formats = {{"r1", rate, 1920, 1080}, {"r2", 25.0, 3840, 2160}};
  return s;
}

// One rule on every sequence: a rate slowed by 1000/1001 is ntsc at its nominal frames, on a main
// timeline as on a B-roll one (a 47.952 camera was ntsc on one and not the other).
TEST(PremiereElements, RateTable) {
  struct Case {
    double rate;
    Timebase tb;
  };
  const Case cases[] = {
      {23.976, {24, true}},  {23.98, {24, true}},    {24.0, {24, false}},   {25.0, {25, false}},
      {29.97, {30, true}},   {30.0, {30, false}},    {59.94, {60, true}},   {50.0, {50, false}},
      {47.952, {48, true}},  {119.88, {120, true}},  {48.0, {48, false}},   {120.0, {120, false}},
      {0.2, {30, true}},  // counts no frames: the export's fallback rate
  };
  for (const auto& c : cases) EXPECT_EQ(rate_timebase(c.rate), c.tb) << c.rate;
}

TEST(PremiereElements, TimecodeText) {
  // Drop-frame counting skips two labels a minute except in each tenth minute, 108 an hour at
  // 29.97: 30 * 3600 - 108 = 107892 reads 01:00:00;00. Fourteen such hours are 1510488 frames, so
  // 1510520 lies 32 further, one second and two frames. At 59.94 the hour is 216000 - 216 =
  // 215784.
  struct Case {
    int64_t frame;
    double rate;
    std::string text;
    // Differs from frame in the negative row alone, where both the text and the number are written
    // as 0. Ninety hours does not wrap at 24.
    int64_t written_frame;
    std::string format;
  };
  const Case cases[] = {
      {86400, 24.0, "01:00:00:00", 86400, "NDF"},
      {-5, 24.0, "00:00:00:00", 0, "NDF"},
      {int64_t{90} * 3600 * 24, 24.0, "90:00:00:00", int64_t{90} * 3600 * 24, "NDF"},
      {107892, 29.97, "01:00:00;00", 107892, "DF"},
      {1510520, 29.97, "14:00:01;02", 1510520, "DF"},
      {86399, 23.976, "00:59:59:23", 86399, "NDF"},
      {12, 59.94, "00:00:00;12", 12, "DF"},
      {215784, 59.94, "01:00:00;00", 215784, "DF"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_timecode(out, 0, c.frame, c.rate);
    EXPECT_NE(out.find("<string>" + c.text + "</string>"), std::string::npos) << out;
    EXPECT_NE(out.find("<frame>" + std::to_string(c.written_frame) + "</frame>"), std::string::npos) << out;
    EXPECT_NE(out.find("<displayformat>" + c.format + "</displayformat>"), std::string::npos) << out;
  }
}

// A file declares the depth its sound holds, 16 bits where the media said nothing.
TEST(PremiereElements, FileDeclaresItsSoundsDepth) {
  ExportTimelineState state;
  for (uint32_t depth : {16u, 24u, 32u}) {
    auto a = asset("r4", "/m/T01.WAV", "audio", 29.97);
    a.audio_bit_depth = depth;
    // Fresh ids on each pass, because the asset id r4 repeats and a second write under the same
    // ids would give a short reference with no depth in it.
    PremiereIds ids;
    std::string out;
    write_clip_file(out, 0, a, state, ids);
    EXPECT_NE(out.find(fmt::format("<depth>{}</depth>", depth)), std::string::npos) << out;
  }
}

TEST(PremiereElements, ClipitemInOut) {
  const double at_23976 = 863136.0 * 1001.0 / 24000.0;  // where frame 863136 of 23.976 begins
  struct Case {
    // Unless relative is set, a and b are frames at asset_rate counted from timecode zero. In the
    // first row the file starts at 10000 * 25 = 250000, leaving frames 10 and 60; 10 * 24 / 25 =
    // 9.6 rounds to 10 and 57.6 to 58. The trims move the in later and the out earlier, as in 7 +
    // 2 = 9 and 31 - 3 = 28. A negative in is kept: -2 + 1 = -1.
    int64_t a, b, head, tail;
    bool relative;
    double start, asset_rate, timeline_rate;
    std::pair<int64_t, int64_t> want;
  };
  const Case cases[] = {
      // 25 fps in a 24 fps timeline: frames past the file's first frame, rescaled by 24/25.
      {250010, 250060, 0, 0, false, 10000.0, 25.0, 24.0, {10, 58}},
      // 23.976 in 23.976: the same grid, no rescale.
      {863136 + 7, 863136 + 31, 0, 0, false, at_23976, 23.976, 23.976, {7, 31}},
      {863136 + 7, 863136 + 31, 2, 3, false, at_23976, 23.976, 23.976, {9, 28}},
      // Already timeline frames into the file: only the trims apply.
      {-2, 40, 1, 4, true, 36000.0, 25.0, 24.0, {-1, 36}},
      // 25 fps in 29.97: frame 63 of 25 is 75.52 frames of 29.97, rounded once.
      {1260026 + 63, 1260026 + 313, 0, 0, false, 1260026.0 / 25, 25.0, 30000.0 / 1001, {76, 375}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clipitem_in_out(c.a, c.b, c.head, c.tail, c.relative, c.start, c.asset_rate, c.timeline_rate), c.want)
        << c.a;
}

TEST(PremiereElements, CameraAudio) {
  // The answer rests on the type and on the extension of the last path part, whatever its letter
  // case. An audio .mov, an .mxf, a name with no extension and a .mov that belongs to a folder all
  // give false.
  const std::pair<ExportAssetEntry, bool> cases[] = {
      {asset("r3", "/m/A001.MOV", "video", 25), true},   {asset("r3", "/m/A001.r3d", "video", 25), true},
      {asset("r3", "/m/A001.Braw", "video", 25), true},  {asset("r3", "/m/clip.m4v", "video", 25), true},
      {asset("r3", "/m/A001.mxf", "video", 25), false},  {asset("r3", "/m/A001", "video", 25), false},
      {asset("r3", "/m/sound.mov", "audio", 25), false}, {asset("r3", "/m/.mov/A001", "video", 25), false},
  };
  for (const auto& [a, want] : cases) EXPECT_EQ(has_camera_audio(a), want) << a.path;
  EXPECT_EQ(clip_colour_label(0), "Mango");
  EXPECT_EQ(clip_colour_label(3), "Violet");
  EXPECT_EQ(clip_colour_label(4), std::nullopt);
}

TEST(PremiereElements, GoldenElements) {
  const auto state = state_at(24.0);
  auto camera = asset("r3", "/m/Day 1/A001 & B.mov", "video", 25.0);
  camera.format_id = "r2";
  camera.rotation = 90;
  auto unknown_format = asset("r5", "/m/C001.mxf", "video", 23.976);
  // Its media starts on its own grid: frame 863136 of 24000/1001 (09:59:24:00).
  unknown_format.start_secs = unknown_format.media_origin_secs = 863136.0 * 1001 / 24000;
  // r9 is not among the formats of state_at, so this asset covers a lookup that finds nothing.
  unknown_format.format_id = "r9";
  unknown_format.rotation = 0;
  const auto sound = asset("r4", "/m/Zoë_boom.wav", "audio", 24.0);

  BrollTreeClip broll;
  broll.path = "/b/drone.mp4";
  broll.display_name = "drone";
  broll.frame_rate = 47.952;
  broll.duration_secs = 3.0;
  broll.start_secs = 10.0;
  broll.width = 3840;
  broll.height = 2160;
  BrollTreeClip silent = broll;
  silent.has_audio = false;
  BrollTreeClip heard = broll;
  heard.has_audio = true;

  // Writes one asset twice under the same ids, so the golden holds both the full file element and
  // the short reference that follows it.
  auto twice = [&](const ExportAssetEntry& a) {
    PremiereIds ids;
    std::string out;
    write_clip_file(out, 4, a, state, ids);
    write_clip_file(out, 4, a, state, ids);
    return out;
  };
  auto item = [&](const ExportAssetEntry& a, bool sound_only, std::optional<std::string> label) {
    PremiereIds ids;
    // Six are taken already, so the item written is number seven; a writer that ignored the shared
    // counter would show in the golden.
    ids.clipitem_count = 6;
    std::string out;
    // For the 25 fps camera, source frames 25 to 75 past its start are two seconds, and 100 to 148
    // are the same two seconds at the timeline's 24 fps.
    const ClipitemSource source{.name = "A & B — take",
                                .asset = &a,
                                .source_in = timebase::frames_at(a.start_secs, a.frame_rate) + 25,
                                .source_out = timebase::frames_at(a.start_secs, a.frame_rate) + 75,
                                .start = 100,
                                .end = 148,
                                .head_trim = 1,
                                .label = std::move(label)};
    (sound_only ? write_audio_clipitem : write_clipitem)(out, source, state, ids);
    return out;
  };

  const std::vector<std::pair<std::string, std::function<std::string()>>> goldens = {
      {"rate", [] { std::string o; write_rate(o, 2, 23.976); write_rate(o, 2, 47.952); return o; }},
      {"timecode", [] { std::string o; write_timecode(o, 2, 86400, 24.0); write_timecode(o, 2, 48, 47.952); return o; }},
      {"formats", [] { std::string o; write_audio_format(o, 16); write_video_format(o, 1920, 1080, 29.97, std::nullopt);
                       write_broll_video_format(o, 20, 3840, 2160, 47.952); return o; }},
      {"marker", [] {
         std::string o;
         write_marker(o, 12, "Ana: \"yes\" <no>", "it's & more", 10, -1);
         write_sequence_marker(o, 12, {.value = "point", .start_frames = 5, .duration_frames = 1});
         write_sequence_marker(o, 12, {.value = "range", .note = "n", .start_frames = 100, .duration_frames = 48});
         return o;
       }},
      {"bin_tree", [] {
         std::string o;
         write_bin_tree(o, "_SYNC TIMELINES", {{"Ana & Bo", "            <x/>\n"}, {"Empty", ""}});
         write_bin_tree(o, "nothing", {{"a", ""}, {"b", ""}});
         write_bin_open(o, 6, "open");
         write_bin_close(o, 6);
         return o;
       }},
      {"file_video", [&] { return twice(camera); }},
      {"file_unknown_format", [&] { return twice(unknown_format); }},
      {"file_audio", [&] { return twice(sound); }},
      {"broll_file", [&] {
         std::string o;
         write_broll_file(o, 4, silent, "broll-file-0", true);
         write_broll_file(o, 4, heard, "broll-file-1", true);
         write_broll_file(o, 4, heard, "broll-file-1", false);
         return o;
       }},
      {"clipitem_rotated", [&] { return item(camera, false, "Rose"); }},
      {"clipitem_unrotated", [&] { return item(unknown_format, false, std::nullopt); }},
      {"audio_clipitem", [&] { return item(camera, true, std::nullopt); }},
  };
  for (const auto& [name, make] : goldens) test::expect_xmeml_golden(name, make());
}

TEST(PremiereElements, CameraAudioTracks) {
  auto state = state_at(25.0);
  state.assets = {asset("r3", "/m/A001.mov", "video", 25.0), asset("r4", "/m/A002.mxf", "video", 25.0),
                  asset("r5", "/m/B001.mp4", "video", 25.0)};
  state.assets[2].start_secs = 36004.0;
  for (size_t i = 0; i < state.assets.size(); ++i) state.asset_index[state.assets[i].path] = i;
  const LaneFiles lanes{{1, {"/m/A001.mov", "/m/A002.mxf"}}, {2, {"/m/B001.mp4", "/m/gone.mov"}}};
  PremiereIds ids;
  std::string out;
  // Two clip items come out of four paths: A002.mxf has no camera sound and gone.mov is not
  // registered. Lane 3 has no files at all. B001.mp4 starts 4 s after A001.mov, 100 frames at 25
  // fps, and 36000 * 25 is the frame at ten hours.
  write_camera_audio_tracks(out, {1, 2, 3}, lanes, {state, nullptr, true}, ids, 36000 * 25);
  test::expect_xmeml_golden("camera_audio_tracks", out);
  EXPECT_EQ(ids.clipitem_count, 2u);
}

TEST(PremiereElements, PixelAspectNames) {
  using media::PixelAspect;
  // The height settles the name when the aspect is the same: 1440 * 4 / 3 = 1920 at 1080 lines,
  // 960 * 4 / 3 = 1280 at 720. 4320/4739 is about 0.912 and 10/11 about 0.909, so the match cannot
  // rest on equal fractions.
  const struct {
    std::optional<PixelAspect> aspect;
    int64_t height;
    std::string_view name;
    bool anamorphic;
  } rows[] = {
      {std::nullopt, 1080, "square", false},
      {PixelAspect{10, 11}, 480, "NTSC-601", false},
      {PixelAspect{4320, 4739}, 480, "NTSC-601", false},  // the ITU spelling of the same shape
      {PixelAspect{40, 33}, 480, "NTSC-601", true},
      {PixelAspect{59, 54}, 576, "PAL-601", false},
      {PixelAspect{16, 11}, 576, "PAL-601", true},
      {PixelAspect{4, 3}, 1080, "HD-(1440x1080)", false},
      {PixelAspect{4, 3}, 720, "HD-(960x720)", false},
      {PixelAspect{3, 2}, 1080, "HD-(1280x1080)", false},
      {PixelAspect{2, 1}, 1080, "square", false},  // no name: Premiere's own reading
  };
  for (const auto& r : rows) {
    const auto [name, anamorphic] = premiere_pixel_aspect(r.aspect, r.height);
    EXPECT_EQ(name, r.name) << (r.aspect ? media::aspect_text(*r.aspect) : "square");
    EXPECT_EQ(anamorphic, r.anamorphic) << name;
  }
}

}  // namespace
}  // namespace tobrel::export_
