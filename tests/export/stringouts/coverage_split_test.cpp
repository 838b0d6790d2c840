/*
 * Checks how a planned clip is split where the recording moves to another file or a question is
 * taken out, how edges land on whole frames, and how kept crew talk becomes markers. The tests
 * build a group, register its files in a timeline state, then run the code on a clip that points
 * at one of those files. Registration has to come first, since the clip takes its asset id from
 * the state. Where the log on stderr is part of the behaviour, it is captured and compared too.
 */
#include "export/stringouts/coverage_split.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "export/passes/asset_registry.hpp"

namespace tobrel::export_ {
namespace {

// The whole text becomes a single word as long as the line, so the first and last word times equal
// the line's own start and end.
TranscriptLine line(bool interviewer, const char* text, double start, double end) {
  TranscriptLine l;
  l.is_interviewer = interviewer;
  l.text = text;
  l.start_secs = start;
  l.end_secs = end;
  l.words = {{text, start, end}};
  return l;
}

// Each roll is a path with its start and end in timeline seconds: {10, 20} gives a duration of 10
// s and an offset of 10000 ms. Without lines the transcript stays unset, leaving a group that has
// media only.
ExportGroup group_of(std::vector<TranscriptLine> lines, std::vector<std::pair<std::string, std::pair<double, double>>> rolls) {
  ExportGroup g;
  g.id = "g1";
  g.subject_name = "Ana";
  if (!lines.empty()) g.transcript = ExportTranscript{"complete", std::move(lines)};
  for (const auto& [path, span] : rolls) {
    ExportFile f;
    f.path = path;
    f.filename = path.substr(1);
    f.file_type = "audio";
    f.duration_secs = span.second - span.first;
    g.files.push_back(f);
    ExportFileOffset o;
    o.file_path = path;
    o.offset_ms = span.first * 1000.0;
    o.placement_method = PlacementMethod::audio_match;
    g.file_offsets.push_back(o);
  }
  return g;
}

// In and out begin equal to the window, so a difference between them in a result was made by the
// code under test. The path must already be registered in `state`, because the lookup result is
// dereferenced straight away.
StringoutClip clip_on(const ExportTimelineState& state, const std::string& path, double w0, double w1,
                      uint64_t last_line = 0) {
  StringoutClip c;
  c.group_id = "g1";
  c.subject_name = "Ana";
  c.asset_id = find_media_file(state, path)->id;
  c.in_secs = w0;
  c.out_secs = w1;
  c.window_start_secs = w0;
  c.window_end_secs = w1;
  c.last_line = last_line;
  c.frame_rate = 25;
  return c;
}

struct Cut {
  double in, out, w0, w1;
  bool operator==(const Cut&) const = default;
};
std::vector<Cut> cuts(const std::vector<StringoutClip>& clips) {
  std::vector<Cut> out;
  for (const auto& c : clips) out.push_back({c.in_secs, c.out_secs, c.window_start_secs, c.window_end_secs});
  return out;
}
[[maybe_unused]] void PrintTo(const Cut& c, std::ostream* os) { *os << "(" << c.in << "," << c.out << " | " << c.w0 << "," << c.w1 << ")"; }

TEST(CoverageSplit, AcrossFilesTheHandlesGoOnTheOuterEndsOnly) {
  const std::vector<ExportGroup> groups{group_of({}, {{"/a.wav", {0, 10}}, {"/b.wav", {10, 20}}})};
  const auto state = register_group_assets(groups, 25.0);
  struct Case {
    double w0, w1;
    std::vector<Cut> expected;
  } cases[] = {
      {5, 15, {{4.52, 10, 5, 10}, {10, 15.48, 10, 15}}},
      {0.2, 19.8, {{0, 10, 0.2, 10}, {10, 20, 10, 19.8}}},  // never outside the files
  };
  // At 25 fps the 12-frame handle is 0.48 s: the window 5–15 opens at 4.52 and closes at 15.48,
  // and the join at 10 gets none. In the second case 0.2 − 0.48 and 19.8 + 0.48 leave the media,
  // so they stop at 0 and 20.
  for (const auto& c : cases) {
    // googletest holds one stderr capture at a time, so each round has to collect its own before
    // the next one starts.
    testing::internal::CaptureStderr();
    const auto out = split_by_coverage(clip_on(state, "/a.wav", c.w0, c.w1), groups, state, 12, false);
    const std::string log = testing::internal::GetCapturedStderr();
    const auto got = cuts(out);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].in, c.expected[i].in, 1e-9);
      EXPECT_NEAR(got[i].out, c.expected[i].out, 1e-9);
      EXPECT_NEAR(got[i].w0, c.expected[i].w0, 1e-9);
      EXPECT_NEAR(got[i].w1, c.expected[i].w1, 1e-9);
    }
    EXPECT_EQ(out[1].asset_id, find_media_file(state, "/b.wav")->id);
    EXPECT_EQ(log, fmt::format("[EXPORT] Coverage split: Ana — {:.1f}s window → 2 piece(s) across 2 file(s), 0 hole(s)\n",
                               c.w1 - c.w0));
  }
}

TEST(CoverageSplit, APlannedSplitNeverOpensBeforeTheFirstWord) {
  auto g = group_of({}, {{"/a.wav", {0, 10}}, {"/b.wav", {10, 20}}});
  TranscriptLine l = line(false, "Going on.", 5, 15);
  // The helper's single word would run across the file change at 10 s; these two leave the join in
  // the gap between 9.5 and 10.5.
  l.words = {{"Going", 5, 9.5}, {"on.", 10.5, 15}};
  g.transcript = ExportTranscript{"complete", {l}};
  const std::vector<ExportGroup> groups{g};
  const auto state = register_group_assets(groups, 25.0);
  testing::internal::CaptureStderr();
  const auto got = cuts(split_by_coverage(clip_on(state, "/a.wav", 4, 16), groups, state, 12, false));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR(got[0].in, 5.0, 1e-9);  // 4.5 less the handle, floored at the first word
  EXPECT_NEAR(got[0].w0, 4.5, 1e-9);
  EXPECT_NEAR(got[1].out, 16.0, 1e-9);  // 15.98, up onto its frame
}

TEST(CoverageSplit, SubClipsAroundRemovedQuestions) {
  const std::vector<ExportGroup> groups{group_of({line(false, "I went home.", 1, 3), line(true, "And?", 3.5, 4.5),
                                                  line(false, "I slept well.", 5, 7), line(true, "Then?", 7.5, 8.5),
                                                  line(false, "I woke up.", 9, 11)},
                                                 {{"/a.wav", {0, 100}}})};
  const auto state = register_group_assets(groups, 25.0);
  testing::internal::CaptureStderr();
  // Both questions sit on the same file as the answers, so the splits come from the removals and
  // not from a file change. At the tail, 11 + 0.5 + 0.48 = 11.98 s is frame 299.5, which goes up
  // to 300, or 12.0 s; the window end stays at 11.5.
  const auto out = split_by_coverage(clip_on(state, "/a.wav", 0.5, 11.5, 4), groups, state, 12, false);
  const std::string log = testing::internal::GetCapturedStderr();
  // The head stops at the first word; inner ends keep the plan's breath (0.02 s short of the
  // question) and only the last end gets the half second and the handle, up onto its frame.
  const std::vector<Cut> expected{{1, 3.48, 0.5, 3.48}, {5, 7.48, 5, 7.48}, {9, 12.0, 9, 11.5}};
  const auto got = cuts(out);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].in, expected[i].in, 1e-9) << i;
    EXPECT_NEAR(got[i].out, expected[i].out, 1e-9) << i;
    EXPECT_NEAR(got[i].w0, expected[i].w0, 1e-9) << i;
    EXPECT_NEAR(got[i].w1, expected[i].w1, 1e-9) << i;
  }
  EXPECT_EQ(log, "[EXPORT] Hybrid removal: Ana — 11.0s → 7.0s (3 sub-clips, 3 SUBJ runs, speech_map=no)\n");

  // One sub-span that is the window itself: the clip unchanged, nothing logged.
  testing::internal::CaptureStderr();
  const auto same = clip_on(state, "/a.wav", 1, 3, 0);
  EXPECT_EQ(split_by_coverage(same, groups, state, 12, false), std::vector<StringoutClip>{same});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A group outside the export: unchanged too.
  auto stranger = same;
  stranger.group_id = "elsewhere";
  EXPECT_EQ(split_by_coverage(stranger, groups, state, 12, false), std::vector<StringoutClip>{stranger});
}

// In points go down and out points up onto the timeline's frames (25 fps), never outside the
// media: a file from 0.3 s to 10.0 s, and one that ends between frames.
TEST(CoverageSplit, EdgesSnapOutwardOntoFrames) {
  const std::vector<ExportGroup> groups{group_of({}, {{"/a.wav", {0.3, 10.0}}, {"/b.wav", {20.0, 29.99}}})};
  const auto state = register_group_assets(groups, 25.0);
  struct Case {
    const char* path;
    double in, out, snapped_in, snapped_out;
  } cases[] = {
      {"/a.wav", 1.01, 2.01, 1.0, 2.04},
      {"/a.wav", 1.0, 2.0, 1.0, 2.0},     // already on frames
      {"/a.wav", 5.029, 6.001, 5.0, 6.04},  // 29 ms before a frame is still that frame
      {"/a.wav", 0.31, 9.99, 0.32, 10.0},   // the file's first and last whole frames
      {"/b.wav", 21.0, 29.985, 21.0, 29.96},
  };
  // 1.01 s is frame 25.25 and goes down to 25; 2.01 s is 50.25 and goes up to 51, or 2.04 s. Going
  // down from 0.31 would give 0.28, before the file starts at 0.3, so frame 8 is used; going up
  // from 29.985 would give 30.0, past 29.99, so frame 749 is used.
  for (const auto& c : cases) {
    auto clip = clip_on(state, c.path, c.in, c.out);
    snap_clip_to_frames(clip, state);
    EXPECT_NEAR(clip.in_secs, c.snapped_in, 1e-9) << c.in;
    EXPECT_NEAR(clip.out_secs, c.snapped_out, 1e-9) << c.out;
  }
  auto unknown = clip_on(state, "/a.wav", 1.01, 2.01);
  // With no asset behind the id the clip keeps its edges as they are, off the frame grid.
  unknown.asset_id = "r404";
  snap_clip_to_frames(unknown, state);
  EXPECT_EQ(unknown.in_secs, 1.01);
}

TEST(CrewTalk, KeptRegionsBecomeOneMarkerEach) {
  auto g = group_of({}, {{"/a.wav", {0, 100}}});
  // The 3.0 is the figure that divides the two regions below: a limit of 5.0 would have kept both.
  g.pause_policy = {true, 5.0, 3.0};
  AnnotatedRegion talk;
  talk.kind = "production_talk";
  talk.verdict = "corroborated";
  talk.evidence = "crew asks for quiet";
  talk.start_secs = 4;
  talk.end_secs = 6.5;  // 2.5 s: under the minimum, it ships
  AnnotatedRegion cut = talk;
  cut.start_secs = 20;
  cut.end_secs = 23.5;  // 3.5 s: cut
  g.regions = {talk, cut};
  const std::vector<ExportGroup> groups{g};
  EXPECT_EQ(kept_production_talk(g), std::vector<AnnotatedRegion>{talk});
  const auto state = register_group_assets(groups, 25.0);
  const auto whole = clip_on(state, "/a.wav", 0, 30);
  // The marker starts at the base plus the region's place in the clip, 50 + 4 × 25 = 150, and 2.5
  // s are 62.5 frames, rounded up to 63.
  EXPECT_EQ(crew_talk_notes(whole, groups, state, 50),
            (std::vector<CrewTalkNote>{{{"g1", 4000}, "crew asks for quiet", 150, 63}}));

  // The region across two pieces laid one after the other: one marker over both.
  std::vector<CrewTalkNote> notes;
  // The pieces show frames 100–125 and 125–163 of the region, so the second call has to lengthen
  // the first note to 63 frames instead of adding one. Its base is 125 because the first piece
  // lasts 5 s.
  merge_crew_talk_notes(notes, clip_on(state, "/a.wav", 0, 5), groups, state, 0);
  merge_crew_talk_notes(notes, clip_on(state, "/a.wav", 5, 10), groups, state, 125);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].start, 100);
  EXPECT_EQ(notes[0].duration, 63);
  EXPECT_EQ(crew_talk_marker(notes[0], 25.0),
            (StringoutMarker{"crew talk · 3 s", "crew asks for quiet", 100, 63, k_kind_to_do}));
  // Two frames are 0.08 s, and the title still says 1 s, not 0.
  EXPECT_EQ(crew_talk_marker({{"g1", 0}, "", 0, 2}, 25.0).value, "crew talk · 1 s");
}

}  // namespace
}  // namespace tobrel::export_
