#include "export/premiere/broll.hpp"

#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "export/fcpxml/broll.hpp"
#include "export/support/xmeml_judge.hpp"

namespace tobrel::export_ {
namespace {

BrollTreeClip clip(std::string name, double duration, double rate, bool audio, std::string stringout) {
  BrollTreeClip c;
  c.path = "/b/" + name + ".mov";
  c.display_name = std::move(name);
  c.duration_secs = duration;
  c.frame_rate = rate;
  c.has_audio = audio;
  c.stringout_name = std::move(stringout);
  return c;
}

BrollTree tree() {
  BrollTree t;
  t.clips = {clip("drone", 2.99, 24, false, "Sky — B-roll"), clip("gulls & sea", 3.0, 24, true, "Sky — B-roll"),
             clip("street", 0.01, 24, false, "City — B-roll")};
  t.clips[1].rotation = 90;
  t.stringouts = {{.name = "Sky — B-roll", .base_name = "Sky", .clips = {0, 1}}, {.name = "Empty — B-roll", .base_name = "Empty"},
                  {.name = "City — B-roll", .base_name = "City", .clips = {2}}};
  t.suggestions = {{.card_id = "q-1", .name = "Why — B-roll (suggested)", .clips = {2, 0}},
                   {.card_id = "q-1", .name = "Again — B-roll (suggested)", .clips = {1}}};
  return t;
}

TEST(PremiereBroll, ClipLengthsNeverRunPastTheClip) {
  struct Case {
    double secs, rate;
    int64_t frames;
  };
  for (const auto& c : {Case{2.99, 24, 71}, Case{3.0, 24, 72}, Case{0.01, 24, 1}, Case{0.05, 24, 1},
                        Case{10.0, 23.976, 239}, Case{1.0, 47.952, 47}})
    EXPECT_EQ(broll_clip_frames(c.secs, c.rate), c.frames) << c.secs << " at " << c.rate;
}

TEST(PremiereBroll, AllClipsSequenceWithBinMarkers) {
  const auto t = tree();
  PremiereIds ids;
  std::string out;
  write_broll_sequence(out, t, t.all_clips_name, {0, 1, 2}, true, ids, 10);
  test::expect_xmeml_golden("broll_sequence", out);
  // A second sequence of the same document refers to the files it already defined.
  std::string bin;
  write_broll_sequence(bin, t, "Sky — B-roll", {0}, false, ids, 10);
  EXPECT_NE(bin.find("<file id=\"broll-file-0\"/>"), std::string::npos);
  EXPECT_EQ(bin.find("<marker>\n              <name>Sky"), std::string::npos);
  // Without sound in any clip there is no audio at all.
  EXPECT_EQ(bin.find("<audio>"), std::string::npos);
  tobrel::test::TempDir dir;
  EXPECT_EQ(tobrel::test::judge_xmeml(tobrel::test::minimal_xmeml(out + bin), dir.path()), "");
}

TEST(PremiereBroll, PlaceholdersBecomeSuggestedSequences) {
  const auto t = tree();
  PremiereIds ids;
  const std::string text = "A\n" + broll_placeholder("q-1") + "B\n" + broll_placeholder("q-1") + "C\n" +
                           broll_placeholder("gone") + "D\n";
  const auto filled = fill_broll_placeholders(text, t, ids);
  // Both places of the one card get the first suggestion; the second suggestion of the same card
  // finds nothing left to fill and takes no id.
  EXPECT_EQ(ids.sequence_count, 1u);
  size_t n = 0;
  for (size_t at = filled.find("<name>Why — B-roll (suggested)</name>"); at != std::string::npos;
       at = filled.find("<name>Why — B-roll (suggested)</name>", at + 1))
    ++n;
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(filled.find("Again"), std::string::npos);
  // The placeholder without a suggestion leaves no NUL behind.
  EXPECT_EQ(filled.find('\0'), std::string::npos);
  EXPECT_EQ(filled.find("BROLL-SUGGESTED"), std::string::npos);
  EXPECT_NE(filled.find("C\nD\n"), std::string::npos);
}

}  // namespace
}  // namespace tobrel::export_
