/*
 * Checks the state an export run carries: the ids it gives to formats and assets, the default
 * format it takes from the groups' video, lookup of an asset by path, and the pairing of pictures
 * with sound. Each test makes a fresh state with new_export_context, fills it through
 * format_resource_id or register_asset, and hands it to the function under test. Ids come from one
 * counter in that state, so the order of registration decides which literal such as "r1" is
 * expected. The pairing tests read start and duration from registered assets, not from the group's
 * files, so the assets have to be registered before map_group_files runs.
 */
#include "export/passes/export_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tobrel::export_ {
namespace {

// The path doubles as the filename. Rate and resolution stay unset unless given, which is how a
// row describes a video without a rate.
ExportFile file(std::string path, std::string type, std::optional<double> rate = std::nullopt,
                std::optional<std::string> resolution = std::nullopt) {
  ExportFile f;
  f.path = std::move(path);
  f.filename = f.path;
  f.file_type = std::move(type);
  f.frame_rate = rate;
  f.resolution = std::move(resolution);
  return f;
}

ExportGroup group(std::string id, std::vector<ExportFile> files) {
  ExportGroup g;
  g.id = std::move(id);
  g.files = std::move(files);
  return g;
}

// What asset registration does, cut down to what these rules read.
const ExportAssetEntry& register_asset(ExportTimelineState& s, std::string path, std::string type, double start,
                                       double duration) {
  ExportAssetEntry a;
  a.id = next_resource_id(s);
  // Copied rather than moved, because the path is needed again below as the key of asset_index.
  a.path = path;
  a.file_type = std::move(type);
  a.start_secs = start;
  a.duration_secs = duration;
  // Has to run before the push: the size at this point is the position the new asset is about to
  // take.
  s.asset_index[path] = s.assets.size();
  s.assets.push_back(std::move(a));
  // The reference points into s.assets, which the next registration grows, so callers copy the id
  // out of it at once.
  return s.assets.back();
}

TEST(ExportState, ResourceIdsComeFromOneCounter) {
  auto s = new_export_context();
  EXPECT_EQ(s.resource_count, 0u);
  EXPECT_TRUE(s.default_format_id.empty());
  EXPECT_EQ(s.default_rate, k_export_fallback_rate.fps());  // 30000/1001
  EXPECT_EQ(format_resource_id(s, 1920, 1080, 25.0, std::nullopt), "r1");
  EXPECT_EQ(format_resource_id(s, 1920, 1080, 25.0, std::nullopt), "r1");  // a repeat does not advance the counter
  EXPECT_EQ(s.resource_count, 1u);
  EXPECT_EQ(register_asset(s, "/a.wav", "audio", 0, 1).id, "r2");
  // The asset in between took r2, so the second format is r3.
  EXPECT_EQ(format_resource_id(s, 3840, 2160, 25.0, std::nullopt), "r3");
  // 23.976 and 23.98 stand for one rate and so share their format.
  EXPECT_EQ(format_resource_id(s, 1920, 1080, 23.976, std::nullopt), "r4");
  EXPECT_EQ(format_resource_id(s, 1920, 1080, 23.98, std::nullopt), "r4");
  // The key spells the rate as a fraction, followed by the frame size: 23.976 is filed under
  // 24000/1001.
  EXPECT_EQ(s.format_index.count("24000/1001_1920x1080"), 1u);
  EXPECT_EQ(s.format_index.count("25/1_3840x2160"), 1u);
  ASSERT_EQ(s.formats.size(), 3u);
  EXPECT_EQ(s.formats[2], (ExportFormatEntry{"r4", 23.976, 1920, 1080}));
  // The index holds a position in formats, not the number in the id: r4 sits at 2 because the
  // asset used up r2 without adding a format.
  EXPECT_EQ(s.format_index.at("24000/1001_1920x1080"), 2u);
  // Pixels of another shape make another format of the same size and rate.
  EXPECT_EQ(format_resource_id(s, 1920, 1080, 25.0, media::PixelAspect{4, 3}), "r5");
  EXPECT_EQ(format_resource_id(s, 1920, 1080, 25.0, media::PixelAspect{4, 3}), "r5");
  EXPECT_EQ(s.formats.back(), (ExportFormatEntry{"r5", 25.0, 1920, 1080, media::PixelAspect{4, 3}}));
}

// The fallbacks 7 and 9 differ from each other and from every size in the rows, so a result shows
// which side fell back. With exactly two pieces each side falls back alone, as "3840xHD" gives
// 3840 and 9; with one piece or three, both do.
TEST(ExportState, ParseFrameSize) {
  const struct {
    std::optional<std::string> text;
    std::pair<uint32_t, uint32_t> size;
  } rows[] = {
      {"3840x2160", {3840, 2160}},
      {"3840 x 2160", {7, 9}},  // pieces with spaces do not read
      {"1920", {7, 9}},
      {"1920x1080x2", {7, 9}},
      {"3840xHD", {3840, 9}},
      {"+3840x2160", {3840, 2160}},
      {"-1920x1080", {7, 1080}},  // a negative side is no side
      {"0x0", {7, 9}},
      {"4294967296x1080", {7, 1080}},  // past a 32-bit signed number
      {"3840X2160", {3840, 2160}},
      {"640\u00D7360", {640, 360}},  // as the probe writes it
      {"640\u00D7360x2", {7, 9}},
      {"", {7, 9}},
      {std::nullopt, {7, 9}},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_frame_size(r.text, 7, 9), r.size) << r.text.value_or("(none)");
}

// The first row puts a sound file with a rate of 48 ahead of the videos, and 25 from the first
// video still wins over it and over the later 50. Rates under 0.5, NaN and infinity give way to
// the fallback rate, while 0.5 itself is kept. The size falls back separately: a video without a
// rate still supplies its 1280x720.
TEST(ExportState, RunRateAndDefaultFormat) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    std::vector<ExportGroup> groups;
    double rate;
    uint32_t width, height;
  } rows[] = {
      {"first video of the export",
       {group("a", {file("/s.wav", "audio", 48.0)}),
        group("b", {file("/v1.mov", "video", 25.0, "3840x2160"), file("/v2.mov", "video", 50.0)})},
       25.0, 3840, 2160},
      {"only video has no rate", {group("a", {file("/v.mov", "video", std::nullopt, "1280x720")})}, k_export_fallback_rate.fps(), 1280, 720},
      {"sound only", {group("a", {file("/s.wav", "audio", 25.0)})}, k_export_fallback_rate.fps(), 1920, 1080},
      {"no groups", {}, k_export_fallback_rate.fps(), 1920, 1080},
      {"a rate below half a frame", {group("a", {file("/v.mov", "video", 0.2)})}, k_export_fallback_rate.fps(), 1920, 1080},
      {"a rate that is no number", {group("a", {file("/v.mov", "video", nan)})}, k_export_fallback_rate.fps(), 1920, 1080},
      {"an endless rate", {group("a", {file("/v.mov", "video", INFINITY)})}, k_export_fallback_rate.fps(), 1920, 1080},
      {"a zero rate", {group("a", {file("/v.mov", "video", 0.0, "-1x-1")})}, k_export_fallback_rate.fps(), 1920, 1080},
      {"half a frame is a rate", {group("a", {file("/v.mov", "video", 0.5)})}, 0.5, 1920, 1080},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(group_video_rate(r.groups), r.rate);
    auto s = new_export_context();
    apply_run_default_format(s, r.groups);
    EXPECT_EQ(s.default_rate, r.rate);
    EXPECT_EQ(std::make_pair(s.default_width, s.default_height), std::make_pair(r.width, r.height));
    // Applying the default also registers it as a format, and on a fresh state that takes the
    // first id.
    EXPECT_EQ(s.default_format_id, "r1");
    ASSERT_EQ(s.formats.size(), 1u);
    EXPECT_EQ(s.formats[0], (ExportFormatEntry{"r1", r.rate, r.width, r.height}));
  }
  // The first picture's pixel aspect is the run's too; square pixels are said by none.
  for (const auto& [said, kept] : {std::pair<std::string, std::optional<media::PixelAspect>>{"16:11", media::PixelAspect{16, 11}},
                                   {"1:1", std::nullopt}}) {
    auto wide = file("/v.mov", "video", 25.0, "720x576");
    wide.sample_aspect_ratio = said;
    auto s = new_export_context();
    apply_run_default_format(s, {group("a", {wide})});
    EXPECT_EQ(s.default_aspect, kept) << said;
    EXPECT_EQ(s.formats.at(0), (ExportFormatEntry{"r1", 25.0, 720, 576, kept})) << said;
  }
}

// Paths are compared as stored: ".." is not resolved and case counts, so another spelling of the
// same file finds nothing.
TEST(ExportState, FindMediaFileByExactPath) {
  auto s = new_export_context();
  register_asset(s, "/m/a.wav", "audio", 0, 1);
  // An assertion, not an expectation, because the next line dereferences the pointer.
  ASSERT_NE(find_media_file(s, "/m/a.wav"), nullptr);
  EXPECT_EQ(find_media_file(s, "/m/a.wav")->id, "r1");
  EXPECT_EQ(find_media_file(s, "/m/../m/a.wav"), nullptr);
  EXPECT_EQ(find_media_file(s, "/m/a.WAV"), nullptr);
}

TEST(ExportState, PicturePairsWithTheSoundItOverlapsMost) {
  auto s = new_export_context();
  const auto roll1 = register_asset(s, "/s/roll1.wav", "audio", 0, 100).id;
  const auto roll2 = register_asset(s, "/s/roll2.wav", "audio", 90, 100).id;
  register_asset(s, "/v/cam.mov", "video", 80, 30);     // 20 s over roll1, 20 s over roll2: the first wins
  register_asset(s, "/v/late.mov", "video", 95, 40);    // 5 s over roll1, 40 s over roll2
  register_asset(s, "/v/apart.mov", "video", 500, 10);  // over neither
  register_asset(s, "/v/extra.mov", "video", 10, 5);
  // Roll2 is listed before roll1, yet the tie over cam.mov goes to roll1, so the order of the
  // group's files does not settle it.
  auto g = group("g1", {file("/v/late.mov", "video"), file("/s/roll2.wav", "audio"), file("/v/cam.mov", "video"),
                        file("/s/roll1.wav", "audio"), file("/v/apart.mov", "video"), file("/v/unregistered.mov", "video")});
  // extra.mov reaches the group only through this list; cam.mov is in both places and still gets a
  // single pair.
  s.group_extra_paths["g1"] = {"/v/extra.mov", "/v/cam.mov"};
  // A pair left from another group, which must be gone afterwards: mapping replaces the pairs
  // instead of adding to them.
  s.sound_pairs[{"old", "/x"}] = "r99";
  map_group_files(s, {g});
  // Keyed by group id and picture path, with the sound's asset id as the value. apart.mov overlaps
  // no sound and unregistered.mov has no asset, so neither has an entry.
  const std::map<std::pair<std::string, std::string>, std::string> want{
      {{"g1", "/v/cam.mov"}, roll1}, {{"g1", "/v/late.mov"}, roll2}, {{"g1", "/v/extra.mov"}, roll1}};
  EXPECT_EQ(s.sound_pairs, want);
}

TEST(ExportState, GroupsWithoutSound) {
  auto s = new_export_context();
  register_asset(s, "/s/a.wav", "audio", 0, 10);
  register_asset(s, "/s/b.wav", "audio", 0, 10);
  const auto cam_a = register_asset(s, "/v/a.mov", "video", 0, 10).id;
  register_asset(s, "/v/b.mov", "video", 5, 10);
  const auto cam_c = register_asset(s, "/v/c.mov", "video", 0, 10).id;

  // Every sound file is a reference: nothing to pair.
  map_group_files(s, {group("sound", {file("/s/a.wav", "audio"), file("/s/b.wav", "audio")})});
  EXPECT_TRUE(s.sound_pairs.empty());

  // Picture only: the sync reference when it is one of the group's, else the first picture by path.
  auto pictures = group("pic", {file("/v/c.mov", "video"), file("/v/b.mov", "video"), file("/v/a.mov", "video")});
  pictures.sync_reference_file = "/v/c.mov";
  map_group_files(s, {pictures});
  // The reference is what the others pair with and gets no entry of its own.
  EXPECT_EQ(s.sound_pairs, (std::map<std::pair<std::string, std::string>, std::string>{
                               {{"pic", "/v/a.mov"}, cam_c}, {{"pic", "/v/b.mov"}, cam_c}}));
  pictures.sync_reference_file = "/v/elsewhere.mov";
  map_group_files(s, {pictures});
  // a.mov becomes the reference although the group lists it last, and its own pair from the
  // previous call is dropped.
  EXPECT_EQ(s.sound_pairs, (std::map<std::pair<std::string, std::string>, std::string>{
                               {{"pic", "/v/b.mov"}, cam_a}, {{"pic", "/v/c.mov"}, cam_a}}));
}

}  // namespace
}  // namespace tobrel::export_
