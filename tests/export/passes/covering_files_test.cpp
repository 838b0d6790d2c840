#include "export/passes/covering_files.hpp"

#include <gtest/gtest.h>

#include "export/passes/asset_registry.hpp"

namespace tobrel::export_ {
namespace {

using Path = std::optional<std::string>;

struct Roll {
  std::string path;
  std::string type;
  double at = 0.0;  // where sync placed it
  double duration = 0.0;
  std::optional<std::string> tc;
  double rate = 25.0;
};

ExportGroup group_of(const std::vector<Roll>& rolls) {
  ExportGroup g;
  g.id = "g1";
  for (const auto& r : rolls) {
    ExportFile f;
    f.path = r.path;
    f.filename = r.path.substr(1);
    f.file_type = r.type;
    f.duration_secs = r.duration;
    f.timecode_start = r.tc;
    f.frame_rate = r.rate;
    g.files.push_back(f);
    ExportFileOffset o;
    o.file_path = r.path;
    o.offset_ms = r.at * 1000.0;
    o.placement_method = PlacementMethod::audio_match;
    g.file_offsets.push_back(o);
  }
  return g;
}

TEST(CoveringFiles, TheLargestOverlapWinsAndTheFirstListedOnATie) {
  auto g = group_of({{"/a.mov", "video", 0, 18}, {"/b.mov", "video", 11, 30}, {"/rec.wav", "audio", 0, 100}});
  auto s = register_group_assets({g}, 25.0);
  EXPECT_EQ(best_covering_file(g, s, false, 10, 20), Path("/b.mov"));  // 9 s over 8 s
  EXPECT_EQ(best_covering_file(g, s, false, 12, 17), Path("/a.mov"));  // 5 s each
  EXPECT_EQ(best_covering_file(g, s, false, 50, 60), Path("/rec.wav"));  // no picture rolling
  EXPECT_EQ(best_covering_file(g, s, false, 200, 210), std::nullopt);
  // The lane nudge moves a file for the placed choice only when asked.
  g.lane_offsets_manual["\x1f" "a.mov"] = 20.0;
  EXPECT_EQ(best_covering_file_placed(g, s, false, 12, 17), Path("/a.mov"));
  EXPECT_EQ(best_covering_file_placed(g, s, true, 12, 17), Path("/b.mov"));
}

TEST(CoveringFiles, ASplitRecorderIsRepresentedByItsTracks) {
  auto g = group_of({{"/rec.wav", "audio", 0, 100}});
  ExtractedTrackMap tracks;
  tracks[{"g1", "/rec.wav"}] = {{"/nowhere/rec_Boom_TX.wav", "Boom", 1, true}, {"/nowhere/rec_Lav.wav", "Lav", 2, false}};
  std::vector<std::string> notes;
  auto s = route_audio_channels({g}, tracks, notes);
  EXPECT_EQ(best_covering_file(g, s, false, 10, 20), Path("/nowhere/rec_Boom_TX.wav"));
  auto w = window_in_file_time(g, s, 10, 20);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->file, "/nowhere/rec_Boom_TX.wav");
}

TEST(CoveringFiles, WindowsInTheFilesOwnTime) {
  auto g = group_of({{"/a.mov", "video", 10, 60}});
  auto s = register_group_assets({g}, 25.0);
  EXPECT_EQ(window_in_file_time(g, s, 12, 14), (FileWindow{"/a.mov", 2, 4}));
  EXPECT_FALSE(window_in_file_time(g, s, 100, 104));
  // On timecode: sync placed the camera at 5 s of a timeline that starts at its own timecode.
  auto tc = group_of({{"/a.mov", "video", 5, 60, "01:00:00:00"}});
  auto ts = register_group_assets({tc}, 25.0);
  auto w = window_in_file_time(tc, ts, 3602, 3604);
  ASSERT_TRUE(w);
  EXPECT_DOUBLE_EQ(w->start, 2.0);
  EXPECT_DOUBLE_EQ(w->end, 4.0);
}

TEST(CoveringFiles, ACameraOnAnotherClockIsLookedForAgainByPlacement) {
  // Camera 1 runs three minutes ahead of the recorder it overlaps; camera 2 agrees with it.
  auto g = group_of({{"/cam1.mov", "video", 0, 300, "10:03:00:00"},
                     {"/cam2.mov", "video", 300, 300, "10:05:00:00"},
                     {"/rec.wav", "audio", 0, 600, "10:00:00:00"}});
  auto s = register_group_assets({g}, 25.0);
  ASSERT_TRUE(group_clocks_disagree(g.files, s));
  // By timecode both cameras cover 10 s and the first listed wins; it is off the recorder's clock,
  // so the window is placed again and camera 2 covers it.
  EXPECT_EQ(best_covering_file(g, s, true, 36350, 36360), Path("/cam1.mov"));
  EXPECT_EQ(covering_file_for_window(g, s, 36350, 36360), Path("/cam2.mov"));
  // Camera 1's label is off the recorder's clock, not its placement: it was rolling then.
  EXPECT_EQ(covering_file_for_window(g, s, 36010, 36020), Path("/cam1.mov"));
  EXPECT_EQ(covering_file_for_window(g, s, 36610, 36620), std::nullopt);
}

TEST(CoveringFiles, SplittingAWindowAtFiles) {
  auto g = group_of({{"/a.mov", "video", 0, 10}, {"/b.mov", "video", 15, 15}});
  auto s = register_group_assets({g}, 25.0);
  std::optional<std::string> current;
  auto pieces = split_window_at_files(g, s, current, 5, 20);
  EXPECT_EQ(pieces, (std::vector<FilePiece>{{"/a.mov", 5, 10}, {std::nullopt, 10, 15}, {"/b.mov", 15, 20}}));
  EXPECT_EQ(current, Path("/b.mov"));
  EXPECT_TRUE(split_window_at_files(g, s, current, 20, 20).empty());

  // The current file keeps the window while it rolls, even where another covers it longer.
  g = group_of({{"/a.mov", "video", 0, 100}, {"/b.mov", "video", 0, 100}});
  s = register_group_assets({g}, 25.0);
  current = "/b.mov";
  EXPECT_EQ(split_window_at_files(g, s, current, 10, 20), (std::vector<FilePiece>{{"/b.mov", 10, 20}}));
  current.reset();
  EXPECT_EQ(split_window_at_files(g, s, current, 10, 20), (std::vector<FilePiece>{{"/a.mov", 10, 20}}));
  EXPECT_EQ(current, Path("/a.mov"));

  // Boundaries 0.01 s apart are one cut; the sliver between them is no piece.
  g = group_of({{"/a.mov", "video", 0, 10}, {"/b.mov", "video", 10.01, 20}});
  s = register_group_assets({g}, 25.0);
  current.reset();
  EXPECT_EQ(split_window_at_files(g, s, current, 5, 15),
            (std::vector<FilePiece>{{"/a.mov", 5, 10}, {"/b.mov", 10, 15}}));
}

TEST(CoveringFiles, BestOverlappingVideoAtTheTimelineRate) {
  auto g = group_of({{"/b.mov", "video", 50, 100},
                     {"/a.mov", "video", 0, 50},
                     {"/c.mov", "video", 0, 100, std::nullopt, 30.0},
                     {"/rec.wav", "audio", 0, 100},
                     {"/rec30.wav", "audio", 0, 100, std::nullopt, 30.0}});
  auto s = register_group_assets({g}, 25.0);
  const auto* rec = find_media_file(s, "/rec.wav");
  const auto* v = best_overlapping_video(s, g.files, *rec);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->path, "/a.mov");  // 50 s each: the first by path
  EXPECT_EQ(best_overlapping_video(s, g.files, *find_media_file(s, "/rec30.wav")), nullptr);
  std::vector<ExportFile> only_b = {g.files[0]};
  EXPECT_EQ(best_overlapping_video(s, only_b, *rec)->path, "/b.mov");
}

}  // namespace
}  // namespace tobrel::export_
