#include "export/passes/asset_placement.hpp"

#include <gtest/gtest.h>

#include "export/passes/asset_registry.hpp"

namespace tobrel::export_ {
namespace {

ExportFile media(std::string path, std::string type, double duration, std::optional<std::string> tc = std::nullopt) {
  ExportFile f;
  f.path = std::move(path);
  f.filename = f.path.substr(1);
  f.file_type = std::move(type);
  f.duration_secs = duration;
  f.timecode_start = std::move(tc);
  f.frame_rate = 25.0;
  f.lane_id = "L-" + f.filename;
  return f;
}

ExportGroup placed_group(std::vector<std::pair<ExportFile, double>> files) {
  ExportGroup g;
  g.id = "g1";
  for (auto& [f, at] : files) {
    ExportFileOffset o;
    o.file_path = f.path;
    o.offset_ms = at * 1000.0;
    o.placement_method = PlacementMethod::audio_match;
    g.file_offsets.push_back(o);
    g.files.push_back(f);
  }
  return g;
}

TEST(AssetPlacement, AnchoredAssetsRoundThroughTheirAnchor) {
  auto g = placed_group({{media("/rec.wav", "audio", 100), 1.1}, {media("/cam.mov", "video", 50), 1.12}});
  auto s = register_group_assets({g}, 25.0);
  const auto& cam = *find_media_file(s, "/cam.mov");
  PlacementContext plain{s, &g, false};
  EXPECT_EQ(place_asset(plain, cam).start_frame, 28);  // its own position rounded
  s.sound_pairs[{"g1", "/cam.mov"}] = find_media_file(s, "/rec.wav")->id;
  const auto p = place_asset(plain, cam);
  EXPECT_EQ(p.start_frame, 29);  // round(27.5) + round(0.5)
  EXPECT_DOUBLE_EQ(p.start_secs, 29 / 25.0);
  EXPECT_NEAR(p.remainder_secs, 1.12 - 1.16, 1e-12);
  // Without the group the anchor table is not consulted; an anchor id with no asset falls back.
  EXPECT_EQ(place_asset({s, nullptr, false}, cam).start_frame, 28);
  s.sound_pairs[{"g1", "/cam.mov"}] = "r99";
  EXPECT_EQ(place_asset(plain, cam).start_frame, 28);
}

TEST(AssetPlacement, ManualLaneOffsetsApplyOnlyWhenAsked) {
  auto g = placed_group({{media("/cam.mov", "video", 50), 10.0}});
  auto s = register_group_assets({g}, 25.0);
  const auto& cam = *find_media_file(s, "/cam.mov");
  g.lane_offsets_manual["L-cam.mov\x1f" "cam.mov"] = 2.5;
  g.lane_offsets_manual["L-cam.mov\x1f" "other.mov"] = 9.0;
  EXPECT_DOUBLE_EQ(manual_lane_offset(g, cam), 2.5);
  const auto nudged = place_asset({s, &g, true}, cam);
  EXPECT_EQ(nudged.offset_frames, 63);  // round(62.5), halves away from zero
  EXPECT_DOUBLE_EQ(nudged.offset_secs, 2.5);
  EXPECT_EQ(nudged.start_frame, 313);
  const auto plain = place_asset({s, &g, false}, cam);
  EXPECT_EQ(plain.start_frame, 250);
  EXPECT_EQ(plain.offset_frames, 0);
  g.lane_offsets_manual.clear();
  EXPECT_EQ(manual_lane_offset(g, cam), 0.0);
}

TEST(AssetPlacement, GroupExtentsAndOrigins) {
  auto cam = media("/cam.mov", "video", 10, "00:00:00:00");
  auto rec = media("/rec.wav", "audio", 20);
  auto g = placed_group({{cam, 4.0}, {rec, 2.0}});
  g.files.push_back(media("/unregistered.mov", "video", 99));
  auto s = register_group_assets({placed_group({{cam, 4.0}, {rec, 2.0}})}, 25.0);
  PlacementContext ctx{s, &g, false};
  EXPECT_EQ(earliest_placement_frame(g.files, ctx), 50);
  EXPECT_EQ(latest_end_frame(g.files, ctx), std::optional<int64_t>(550));  // 2 s + 20 s
  const std::vector<ExportFile> none = {media("/x", "audio", 1)};
  EXPECT_EQ(earliest_placement_frame(none, ctx), 0);
  EXPECT_FALSE(latest_end_frame(none, ctx));
  // No file carries a real timecode: the smallest origin of all registered files.
  EXPECT_DOUBLE_EQ(earliest_timecode_start(g.files, s), 0.0);
  EXPECT_EQ(earliest_timecode_start(none, s), 0.0);
}

// The transcript runs on the clock of the sound it was heard on; its words land on the group
// timeline (first frame 0) where that sound sits.
TEST(AssetPlacement, TranscriptTimesOnTheGroupTimeline) {
  struct Case {
    const char* what;
    std::optional<std::string> cam_tc, rec_tc;
    double cam_at, rec_at;
    double origin;
  };
  const Case cases[] = {
      // No timecode: transcript time is sync time; the timeline starts at the first file.
      {"no timecode", std::nullopt, std::nullopt, 4.0, 2.0, 2.0},
      // Both files at 14:00:00:00, placed from 0 by sync: a word at 50,402 s is 2 s in.
      {"timecode, placed from zero", "14:00:00:00", "14:00:00:00", 0.0, 0.0, 50400.0},
      {"timecode, recorder rolls later", "14:00:00:00", "14:00:03:00", 0.0, 3.0, 50400.0},
      // Clocks three minutes apart: the recorder's clock counts.
      {"clocks apart", "10:03:00:00", "10:00:00:00", 1.0, 0.0, 36000.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto g = placed_group({{media("/cam.mov", "video", 300, c.cam_tc), c.cam_at},
                           {media("/rec.wav", "audio", 300, c.rec_tc), c.rec_at}});
    auto s = register_group_assets({g}, 25.0);
    const auto o = transcript_origin({s, &g, false});
    EXPECT_DOUBLE_EQ(o.origin_secs, c.origin);
    EXPECT_EQ(o.rate, 25.0);
    EXPECT_EQ(o.frame_of(c.origin + 2.0), std::optional<int64_t>(50));
    // A line a fraction of a frame early is on the first frame; earlier, or past the
    // timeline's end, is on no frame.
    EXPECT_EQ(o.frame_of(c.origin - 0.01), std::optional<int64_t>(0));
    EXPECT_FALSE(o.frame_of(c.origin - 0.1));
    EXPECT_FALSE(o.frame_of(c.origin + static_cast<double>(o.length_frames) / 25.0));
  }
  // A nudge of the recorder's lane carries its words with it.
  auto g = placed_group({{media("/cam.mov", "video", 300, "14:00:00:00"), 0.0},
                         {media("/rec.wav", "audio", 300, "14:00:00:00"), 0.0}});
  g.lane_offsets_manual["L-rec.wav\x1frec.wav"] = 1.0;
  auto s = register_group_assets({g}, 25.0);
  EXPECT_DOUBLE_EQ(transcript_origin({s, &g, true}).origin_secs, 50399.0);
  EXPECT_DOUBLE_EQ(transcript_origin({s, &g, false}).origin_secs, 50400.0);
}

TEST(AssetPlacement, LookupsByIdAndTheMissingPrimaryAsset) {
  std::vector<ExportAssetEntry> assets(3);
  assets[0].id = "r2";
  assets[1].id = "r3";
  assets[1].path = "/first";
  assets[2].id = "r3";
  EXPECT_EQ(find_asset_by_id(assets, "r3"), &assets[1]);
  EXPECT_EQ(find_asset_by_id(assets, "r4"), nullptr);
  ResolvedSegment seg;
  seg.primary_asset_id = "r2";
  testing::internal::CaptureStderr();
  EXPECT_EQ(segment_primary_asset(seg, assets), &assets[0]);
  seg.primary_asset_id = "r9";
  seg.source_name = "A001";
  seg.start_secs = 12.3456;
  EXPECT_EQ(segment_primary_asset(seg, assets), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[EXPORT] BUG: segment primary asset id \"r9\" (A001 · 12.346s) is not in the asset registry — the "
            "segment's content anchor and audio in-point projection are both unavailable and its audio lanes will "
            "emit unanchored truth\n");
}

TEST(AssetPlacement, TimecodeText) {
  struct Case {
    double secs, rate;
    const char* text;
  } cases[] = {{3661.5, 23.976, "01:00:57:20"}, {0.0, 25.0, "00:00:00:00"}, {3600.04, 25.0, "01:00:00:01"},
               {59.999, 30.0, "00:01:00:00"},   {10.0, 0.4, "00:00:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(timecode_text(c.secs, c.rate), c.text) << c.secs << " at " << c.rate;
}

TEST(AssetPlacement, RangeHasSubjectLine) {
  std::vector<TranscriptLine> lines(3);
  lines[0].is_interviewer = true;
  lines[1].is_interviewer = true;
  auto row = [](std::vector<uint64_t> l) {
    CardEntry e;
    e.lines = std::move(l);
    return e;
  };
  EXPECT_FALSE(range_has_subject_line(lines, row({1})));
  EXPECT_FALSE(range_has_subject_line(lines, row({2, 1})));
  EXPECT_FALSE(range_has_subject_line(lines, row({0, 1})));  // all the interviewer's
  EXPECT_FALSE(range_has_subject_line(lines, row({0, 3})));  // past the last line
  EXPECT_TRUE(range_has_subject_line(lines, row({0, 2, 0})));
}

}  // namespace
}  // namespace tobrel::export_
