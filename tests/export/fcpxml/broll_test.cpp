/*
 * Checks how B-roll shots become a Final Cut project: first the whole-frame length of a shot, then
 * the XML written for a tree of four shots in three bins. The second test builds a format table
 * from the tree and hands the same table to the project writer and the resource writer, so the
 * format ids in both parts agree. Text searches pin single attributes, and the judge then takes
 * both parts as one document.
 */
#include "export/fcpxml/broll.hpp"

#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "export/support/fcpxml_judge.hpp"

namespace tobrel::export_ {
namespace {

BrollTreeClip shot(std::string name, double rate, double duration) {
  BrollTreeClip c;
  // Built before the next line moves from `name`, which can't be relied on afterwards.
  c.path = "/media/broll/" + name + ".mov";
  c.display_name = std::move(name);
  c.frame_rate = rate;
  c.duration_secs = duration;
  return c;
}

TEST(FcpxmlBroll, ShotLengthsNeverOutrunTheirMedia) {
  // A part frame is dropped, not rounded: 4.02 s at 25 fps is 100.5 frames and gives 100.
  EXPECT_EQ(broll_clip_frames(4.02, 25.0), 100);
  EXPECT_EQ(broll_clip_frames(3.999, 25.0), 99);
  // Half a frame, or no length at all, still gives one frame.
  EXPECT_EQ(broll_clip_frames(0.02, 25.0), 1);
  EXPECT_EQ(broll_clip_frames(0.0, 25.0), 1);
  EXPECT_EQ(broll_clip_frames(4.0, 25.0), 100);
}

TEST(FcpxmlBroll, AllClipsProjectMarksEachBinAndPassesBothJudges) {
  tobrel::test::TempDir dir;
  BrollTree tree;
  tree.clips = {shot("Waves & rocks", 25.0, 4.02), shot("Gulls", 25.0, 3.999), shot("Cliff", 23.976, 0.02),
                shot("Boat", 25.0, 2.0)};
  tree.clips[2].start_secs = 864000.0 * 1001 / 24000;  // 10:00:00:00 at 24000/1001
  tree.stringouts.push_back({.name = "Sea — B-roll", .base_name = "Sea", .clips = {0, 1, 2}});
  tree.stringouts.push_back({.name = "Harbour — B-roll", .base_name = "Harbour", .clips = {3}});
  // Starts with the same clip as Harbour: the later bin names the marker.
  tree.stringouts.push_back({.name = "Boats — B-roll", .base_name = "Boats", .clips = {3}});
  const auto res = build_format_table(tree, 0);

  std::string projects;
  write_fcp_broll_project(projects, tree, res, tree.all_clips_name, {0, 1, 2, 3}, true);
  std::string resources = "  <resources>\n";
  write_fcp_resources(resources, tree.clips, res);
  resources += "  </resources>\n";

  // The shots take 100, 99, 1 and 50 frames, 250 in all, at 100/2500 s each.
  EXPECT_NE(projects.find("<sequence format=\"r1\" duration=\"25000/2500s\" tcStart=\"0s\" tcFormat=\"NDF\">"),
            std::string::npos);
  EXPECT_NE(projects.find("<chapter-marker start=\"0s\" duration=\"100/2500s\" value=\"Sea (3 clips)\" "
                          "posterOffset=\"0s\"/>"),
            std::string::npos);
  EXPECT_NE(projects.find("value=\"Boats (1 clip)\""), std::string::npos);
  EXPECT_EQ(projects.find("Harbour (1 clip)"), std::string::npos);
  // The 23.976 shot is conformed, its start in its own frames, its length in the project's.
  EXPECT_NE(projects.find("offset=\"19900/2500s\" start=\"864864000/24000s\" duration=\"100/2500s\" format=\"r2\" "
                          "tcFormat=\"NDF\">\n              <conform-rate scaleEnabled=\"0\"/>\n"),
            std::string::npos)
      << projects;
  EXPECT_NE(projects.find("value=\"Waves &amp; rocks\" note=\"Waves &amp; rocks · 4.0 s\""), std::string::npos);
  // An empty string means the judge found no faults.
  EXPECT_EQ(tobrel::test::judge_fcpxml(tobrel::test::minimal_fcpxml(resources, projects), dir.path()), "");

  // With no clip indices the project is still written, with an empty spine, although the tree
  // holds clips.
  std::string empty;
  write_fcp_broll_project(empty, tree, res, "Empty — B-roll", {}, false);
  EXPECT_NE(empty.find("duration=\"0s\" tcStart=\"0s\" tcFormat=\"DF\">\n          <spine>\n          </spine>"),
            std::string::npos);
}

}  // namespace
}  // namespace tobrel::export_
