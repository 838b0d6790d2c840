/*
 * Checks how a card's pair of transcript line indices becomes a clip, and how a list of such rows
 * becomes timeline items. A small builder makes one group with three spoken lines on a single
 * audio file, whose placement and length the tests can vary. The group has to be registered as
 * assets first, because both resolvers take that state beside the groups. A failure comes back as
 * an empty result or a dropped item, plus a text in the caller's notes, so the tests compare notes
 * as closely as clips.
 */
#include "export/stringouts/row_resolution.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.hpp"
#include "export/passes/asset_registry.hpp"

namespace tobrel::export_ {
namespace {

// The whole text stands as one word spanning the line, so word bounds and line bounds are the same
// times.
TranscriptLine line(const char* text, double start, double end) {
  TranscriptLine l;
  l.text = text;
  l.start_secs = start;
  l.end_secs = end;
  l.words = {{text, start, end}};
  return l;
}

// Ana's three answers, on one file placed at `file_at` and lasting `file_secs`.
ExportGroup group_on(double file_at, double file_secs) {
  ExportGroup g;
  g.id = "g1";
  g.subject_name = "Ana";
  g.transcript = ExportTranscript{"complete", {line("First one.", 1, 3), line("Second one.", 4, 6), line("Third one.", 7, 9)}};
  ExportFile f;
  f.path = "/media/cam.wav";
  f.filename = "cam.wav";
  f.file_type = "audio";
  f.duration_secs = file_secs;
  g.files.push_back(f);
  ExportFileOffset o;
  o.file_path = f.path;
  // Placement is given in seconds and stored in milliseconds, so 0.8 becomes 800. The transcript
  // times do not move with it, which lets a test slide the file under fixed words.
  o.offset_ms = file_at * 1000.0;
  o.placement_method = PlacementMethod::audio_match;
  g.file_offsets.push_back(o);
  return g;
}

// Line indices count from 0, and a usable row needs two of them, the first and the last line.
CardEntry row_of(std::vector<uint64_t> lines, const char* group = "g1") {
  CardEntry r;
  r.group_id = group;
  r.lines = std::move(lines);
  r.summary = "about the first day";
  return r;
}

bool has_note(const std::vector<std::string>& notes, const std::string& text) {
  for (const auto& n : notes)
    if (n == text) return true;
  return false;
}

TEST(ResolveTranscriptLines, Failures) {
  const std::vector<ExportGroup> groups{group_on(0, 100)};
  const auto state = register_group_assets(groups, 25.0);
  struct Case {
    CardEntry row;
    const char* note;
  } cases[] = {
      {row_of({40, 38}), "RESOLVE FAIL: line_start=40 > line_end=38 for Ana"},
      {row_of({0, 3}), "RESOLVE FAIL: line_end=3 >= transcript.lines.len()=3 for Ana"},
      {row_of({1}), "RESOLVE FAIL: lines.len()=1 for Ana (need 2)"},
      {row_of({0, 1}, "g9"), "RESOLVE FAIL: no group for group_id=g9"},
  };
  // Fresh notes for each case let the equality check prove that a failing row leaves exactly one
  // note.
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    EXPECT_FALSE(resolve_transcript_lines(c.row, groups, state, 12, notes)) << c.note;
    EXPECT_EQ(notes, std::vector<std::string>{c.note});
  }
  // Both ends are inclusive: 2 is the last valid index of three lines, and giving it twice selects
  // that single line.
  std::vector<std::string> notes;
  const auto last = resolve_transcript_lines(row_of({2, 2}), groups, state, 12, notes);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->last_line, 2u);
}

TEST(ResolveTranscriptLines, HandlesAsFarAsTheFileAllows) {
  // The file starts 0.2 s before the window: of the 12 frames of head handle 7 are missing.
  const std::vector<ExportGroup> groups{group_on(0.8, 100)};
  const auto state = register_group_assets(groups, 25.0);
  std::vector<std::string> notes;
  // The handle of 12 frames is 0.48 s at 25 fps. Only 0.2 s, or 5 frames, of the file lie before
  // the window at 1.0, which leaves 7 missing.
  const auto clip = resolve_transcript_lines(row_of({0, 0}), groups, state, 12, notes, std::pair{1.0, 3.0});
  ASSERT_TRUE(clip);
  EXPECT_TRUE(has_note(notes, "Ana: head handle short by 7f — \"about the first day\"")) << ::testing::PrintToString(notes);
  // The in point stops at the file's start and is given on the group's clock; as an offset into
  // the file it would be 0. The window start stays at the requested time, without the handle.
  EXPECT_NEAR(clip->in_secs, 0.8, 1e-9);
  EXPECT_NEAR(clip->window_start_secs, 1.0, 1e-9);
  EXPECT_EQ(clip->kind, k_kind_plain);

  // A file starting 1 s into the window: more is missing than the handles hold, so no handle note.
  const std::vector<ExportGroup> late{group_on(2.0, 100)};
  const auto late_state = register_group_assets(late, 25.0);
  notes.clear();
  ASSERT_TRUE(resolve_transcript_lines(row_of({0, 0}), late, late_state, 12, notes, std::pair{1.0, 3.0}));
  for (const auto& n : notes) EXPECT_EQ(n.find("handle short"), std::string::npos) << n;
}

TEST(ResolveTranscriptLines, NoPlanWithTheFileLateGivesOnlyThePastTheEndNote) {
  // The interviewer's lines plan no piece; the file starts 1 s into the window, past the handles.
  auto g = group_on(5.0, 100);
  g.transcript->lines[1].is_interviewer = true;
  const std::vector<ExportGroup> groups{g};
  const auto state = register_group_assets(groups, 25.0);
  std::vector<std::string> notes;
  // The window opens at 4.0 and the file at 5.0, hence the 1.00 s in the note. Only the notes
  // matter here; the return value is not looked at.
  resolve_transcript_lines(row_of({1, 1}), groups, state, 12, notes, std::pair{4.0, 6.0});
  EXPECT_TRUE(has_note(notes, "Ana: the clip for \"about the first day\" runs past the end of \"cam.wav\" — 1.00s at "
                              "the head of speech is MISSING FROM THE CLIP. No single file covers this whole moment, "
                              "so the window was cut back to the one chosen to cover it. Resolution: check this "
                              "subject's sync placement, or move the segment boundary so the moment sits inside one "
                              "clip."))
      << ::testing::PrintToString(notes);
  for (const auto& n : notes) EXPECT_EQ(n.find("handle short"), std::string::npos) << n;
}

CardEntry bite_row(double start, double end) {
  // The row spans all three lines, so a short item shows that the length comes from the soundbite
  // times and not from the lines.
  CardEntry r = row_of({0, 2});
  r.soundbite_text = "First one.";
  r.soundbite_start = start;
  r.soundbite_end = end;
  return r;
}

TEST(ResolveAnalysisItems, SoundbiteOffsetsAndFailures) {
  const std::vector<ExportGroup> groups{group_on(0, 100)};
  const auto state = register_group_assets(groups, 25.0);
  auto no_window = bite_row(0, 0);
  // These two fields do not stand in for the soundbite window: with soundbite_start and
  // soundbite_end both 0, the row still resolves to nothing.
  no_window.bite_start = 1;
  no_window.bite_end = 3;
  auto suggested = bite_row(4, 6);
  suggested.select_source = "ai";
  const std::vector<CardEntry> rows{bite_row(1, 3), no_window, suggested};
  std::vector<std::string> notes;
  const auto items = resolve_analysis_items(rows, groups, state, 12, "soundbites", notes);
  ASSERT_EQ(items.size(), 2u);
  // The index is the position among the input rows, so the dropped row 1 leaves a hole between 0
  // and 2.
  EXPECT_EQ(items[0]["index"], 0);
  EXPECT_EQ(items[1]["index"], 2);
  EXPECT_EQ(items[0]["timeline_offset_frames"], 0);
  // Offsets add up the durations of the items that resolved; a dropped row takes up no time.
  EXPECT_EQ(items[1]["timeline_offset_frames"], items[0]["duration_frames"]);
  EXPECT_GT(items[0]["duration_frames"].get<int64_t>(), 40);
  // A select_source left at its default is reported as "sentence", while "ai" is reported as
  // "suggested".
  EXPECT_EQ(items[0]["select_source"], "sentence");
  EXPECT_EQ(items[1]["select_source"], "suggested");
  EXPECT_EQ(items[0]["subject"], "Ana");
  EXPECT_TRUE(has_note(notes, "INFO — Ana: ★ Soundbites item 1 is listed by the analysis and resolves to no clip — it "
                              "carries no deliverable soundbite window (absent from the manifest)"))
      << ::testing::PrintToString(notes);

  // Items of 100 and 50 frames (each bite widened by 4 frames at the head and 2 at the tail) with
  // a row that fails between them: offsets 0 and 100.
  const std::vector<CardEntry> spaced{bite_row(1, 4.76), bite_row(0, 0), bite_row(7, 8.76)};
  notes.clear();
  const auto placed = resolve_analysis_items(spaced, groups, state, 12, "soundbites", notes);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0]["duration_frames"], 100);
  EXPECT_EQ(placed[0]["timeline_offset_frames"], 0);
  EXPECT_EQ(placed[1]["duration_frames"], 50);
  EXPECT_EQ(placed[1]["timeline_offset_frames"], 100);

  // Keys in byte order, compact: the same text python writes for the same object.
  test::TempDir dir;
  const auto path = dir / "item.json";
  { std::ofstream(path) << items[1].dump(); }
  // The temporary stream above is destroyed at the end of its statement, which flushes and closes
  // the file before python opens it.
  const auto again = dir / "again.json";
  // Needs python3 on the path. By default json.dumps escapes non-ASCII characters, so the texts
  // can match only while the item holds plain ASCII. The empty end argument keeps print from
  // adding a newline that dump() does not write.
  ASSERT_EQ(test::sh("python3 -c \"import json,sys; print(json.dumps(json.load(open(sys.argv[1])), sort_keys=True, "
                     "separators=(',', ':')), end='')\" '" + path.string() + "' > '" + again.string() + "'"),
            0);
  std::ifstream in(again);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, items[1].dump());
}

}  // namespace
}  // namespace tobrel::export_
