/*
 * Generates marker EDL files for Resolve from transcripts and from a B-roll tree, and compares
 * names, contents, notes and log lines. One call takes the groups, flags, timeline state and an
 * optional tree, and returns pairs of file name and text. A transcript that is too long is
 * reported through the caller's notes, and a summary goes to stderr. That stream is captured
 * around the calls; gtest allows one stderr capture at a time, so each must be ended before the
 * next starts.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "export/marker_edl_export.hpp"

namespace tobrel::export_ {
namespace {

ExportGroup subject(std::string name, size_t lines) {
  ExportGroup g;
  g.id = "g-" + name;
  g.subject_name = std::move(name);
  // Set even for zero lines, so that a group with an empty transcript differs from one with none.
  // The test has both, and neither yields a file.
  g.transcript = ExportTranscript{};
  for (size_t i = 0; i < lines; ++i) {
    TranscriptLine l;
    l.start_secs = static_cast<double>(i);
    l.speaker = "ANA";
    l.text = fmt::format("line {}", i);
    g.transcript->lines.push_back(std::move(l));
  }
  return g;
}

std::vector<std::string> names_of(const std::vector<MarkerFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.first);
  return out;
}

TEST(MarkerEdlExport, TranscriptFilesAndTheSkipNote) {
  // 1000 lines still fit and 1001 are one too many, so the unnamed group is written and Long is
  // skipped.
  std::vector<ExportGroup> groups = {subject("Ana \xC2\xB7 1", 2), subject("Long", 1001), subject("", 1000),
                                     subject("\xE5\xA4\xA7\xE5\xB1\xB1", 1), subject("Silent", 0)};
  groups.push_back(subject("None", 0));
  groups.back().transcript.reset();
  ExportTimelineState state;
  state.default_rate = 25.0;
  SectionFlags flags;
  std::vector<std::string> notes = {"earlier"};

  testing::internal::CaptureStderr();
  const auto files = generate_resolve_marker_files({groups, flags, state}, notes);
  const std::string log = testing::internal::GetCapturedStderr();

  // The two spaces and the dot between them become one underscore each, although the dot is two
  // bytes. A name with nothing usable left becomes untitled, while an empty one becomes Unnamed.
  EXPECT_EQ(names_of(files), (std::vector<std::string>{"Transcript_Ana___1_markers.edl", "Transcript_Unnamed_markers.edl",
                                                       "Transcript_untitled_markers.edl"}));
  // The new note is added after the one the caller already had.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "earlier",
                       "INFO \xE2\x80\x94 Transcript marker EDL skipped for 'Long' \xE2\x80\x94 1001 lines exceeds the "
                       "1000-marker limit (by design; the full transcript is in the report)"}));
  EXPECT_EQ(files[0].second,
            "TITLE: Ana   1 - Full Transcript\nFCM: NON-DROP FRAME\n\n"
            "001  001      V     C        00:00:00:00 00:00:00:01 00:00:00:00 00:00:00:01\n"
            " |C:ResolveColorCream |M:ANA: line 0 |D:1\n\n"
            "002  001      V     C        00:00:01:00 00:00:01:01 00:00:01:00 00:00:01:01\n"
            " |C:ResolveColorCream |M:ANA: line 1 |D:1\n\n");
  EXPECT_NE(files[1].second.find("TITLE: Unnamed - Full Transcript\n"), std::string::npos);
  EXPECT_NE(files[1].second.find("\n1000  001      V     C        00:16:39:00 "), std::string::npos);
  EXPECT_NE(log.find("[diag] Transcript EDL: Transcript marker EDL skipped for 'Long'"), std::string::npos) << log;
  EXPECT_NE(log.find("[diag] Transcript EDL 'Unnamed': 1000 markers\n"), std::string::npos) << log;
  EXPECT_NE(log.find(fmt::format("[diag] generate_resolve_marker_files SUMMARY: 3 EDL file(s)\n"
                                 "[diag]   - Transcript_Ana___1_markers.edl ({} bytes)\n",
                                 files[0].second.size())),
            std::string::npos)
      << log;

  // With transcripts switched off, even the note about Long is not written.
  flags.include_transcripts = false;
  notes.clear();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(generate_resolve_marker_files({groups, flags, state}, notes).empty());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(notes.empty());
}

TEST(MarkerEdlExport, BrollFiles) {
  BrollTree tree;
  auto clip = [&](std::string name, double secs) {
    BrollTreeClip c;
    c.display_name = std::move(name);
    c.duration_secs = secs;
    c.frame_rate = 24.0;
    tree.clips.push_back(std::move(c));
  };
  // Bins and the suggestion refer to clips by their position in the tree, so the order of these
  // calls matters: flash 0, pan 1, cars 2, bus 3.
  clip("flash", 1.0 / 24.0);
  clip("pan", 2.0);
  clip("cars", 1.0);
  clip("bus", 1.0);
  auto bin = [&](std::string base, std::vector<size_t> clips) {
    BrollStringout s;
    s.base_name = base;
    s.name = base + " \xE2\x80\x94 B-roll";
    s.clips = std::move(clips);
    tree.stringouts.push_back(std::move(s));
  };
  bin("Drone", {0, 1});
  bin("Hands", {});
  bin("Street scenes", {2, 3});
  tree.suggestions.push_back({"c1", "Traffic", "Traffic \xE2\x80\x94 B-roll (suggested)", {3, 2}, "Questions"});

  std::vector<ExportGroup> groups;
  ExportTimelineState state;
  SectionFlags flags;
  std::vector<std::string> notes;
  testing::internal::CaptureStderr();
  const auto files = generate_resolve_marker_files({groups, flags, state, &tree}, notes);
  testing::internal::GetCapturedStderr();

  // The empty Hands bin gets no file but still uses up number 02, so Street scenes is 03. Bin
  // files are named from base_name, the suggestion from its full name.
  EXPECT_EQ(names_of(files),
            (std::vector<std::string>{"BRoll_01_Drone_markers.edl", "BRoll_03_Street_scenes_markers.edl",
                                      "BRoll_All_markers.edl", "BRollSuggested_01_Traffic___B-roll__suggested_markers.edl"}));
  EXPECT_EQ(files[1].second,
            "TITLE: Street scenes - B-roll\nFCM: NON-DROP FRAME\n\n"
            "001  001      V     C        00:00:00:00 00:00:00:01 00:00:00:00 00:00:00:01\n"
            " |C:ResolveColorBlue |M:cars |D:1\n\n"
            "002  001      V     C        00:00:01:00 00:00:01:01 00:00:01:00 00:00:01:01\n"
            " |C:ResolveColorBlue |M:bus |D:1\n\n");
  // The one-frame first clip of a bin carries the bin's Green marker alone.
  const std::string& all = files[2].second;
  EXPECT_EQ(all.substr(0, all.find("\n\n003")),
            "TITLE: All B-roll - Stringout\nFCM: NON-DROP FRAME\n\n"
            "001  001      V     C        00:00:00:00 00:00:00:01 00:00:00:00 00:00:00:01\n"
            " |C:ResolveColorGreen |M:Drone - B-roll (2 clips) |D:1\n\n"
            "002  001      V     C        00:00:00:01 00:00:00:02 00:00:00:01 00:00:00:02\n"
            " |C:ResolveColorBlue |M:pan |D:1");
  // One frame of flash and two seconds of pan put the second bin at 00:00:02:01.
  EXPECT_NE(all.find("00:00:02:01 00:00:02:02 00:00:02:01 00:00:02:02\n |C:ResolveColorGreen |M:Street scenes - "
                     "B-roll (2 clips)"),
            std::string::npos)
      << all;
  EXPECT_NE(files[3].second.find("TITLE: Traffic - B-roll (suggested)\n"), std::string::npos);
  // The suggestion lists clips 3 and 2 in that order, so bus comes first here although cars leads
  // in the bin.
  EXPECT_NE(files[3].second.find(" |M:bus |D:1\n\n002"), std::string::npos);
}

}  // namespace
}  // namespace tobrel::export_
