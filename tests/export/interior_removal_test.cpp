/*
 * Runs the interior pause cut over short hand-timed transcripts and compares the notes it leaves,
 * word for word. A group with one audio file is registered at 25 fps, the cut is asked for all its
 * lines, and the notes come back joined into one string, while a flag tells whether a clip is
 * exported. Two small helpers, one that prints levels and one that tests a silence region against
 * a span, are checked on their own.
 */
#include "export/interior_removal.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "export/asset_registry.hpp"
#include "transcript_kit.hpp"

namespace tobrel::export_ {
namespace {

using W = test::TimedWord;
TranscriptLine say(bool interviewer, std::vector<W> words) { return test::spoken_line(interviewer, words); }

ExportGroup group_of(std::vector<TranscriptLine> lines) {
  ExportGroup g;
  g.id = "g1";
  g.subject_name = "Ana";
  g.transcript = ExportTranscript{"complete", std::move(lines)};
  ExportFile f;
  f.path = "/media/cam.wav";
  f.filename = "cam.wav";
  f.file_type = "audio";
  f.duration_secs = 100;
  g.files.push_back(f);
  ExportFileOffset o;
  o.file_path = f.path;
  o.placement_method = PlacementMethod::audio_match;
  g.file_offsets.push_back(o);
  return g;
}

std::string notes_of(const ExportGroup& g, double start, double end, bool& shipped) {
  const auto state = register_group_assets({g}, 25.0);
  std::vector<std::string> notes;
  // The last line index is size() - 1 in an unsigned type, so the group must hold a transcript
  // with at least one line.
  shipped = cut_interior_pauses(g, state, 0, g.transcript->lines.size() - 1, std::nullopt, notes, start, end);
  std::string out;
  for (const auto& n : notes) out += n + "\n";
  return out;
}

TEST(InteriorRemoval, Notes) {
  bool shipped = false;
  // The interviewer's "Right." inside Ana's sentence: the cut reaches out to whole sentences.
  auto interrupted = group_of({say(false, {{"I", 0, 0.5}, {"was", 0.5, 1}, {"there.", 1, 1.5}, {"We", 2, 2.5},
                                           {"went", 2.5, 3}, {"to", 3, 4}, {"the", 6, 6.5}, {"house.", 6.5, 7},
                                           {"After", 7.5, 8}, {"that", 8, 8.5}, {"we", 8.5, 9}, {"left.", 9, 10}}),
                               say(true, {{"Right.", 4, 6}})});
  // This entry covers the interviewer's line, and its 4 to 6 s is the 2.000s interjection in the
  // first note. Ana's sentence around it runs from "We" at 2 to "house." at 7, so the cut widens
  // to the end of "there." (1.5) and the start of "After" (7.5).
  interrupted.speech_map_entries = {{4, 6, "likely_interviewer"}};
  EXPECT_EQ(notes_of(interrupted, 0, 10, shipped),
            "INFO — Ana: cut a 2.000s interviewer interjection at 4.000s — cut points snapped OUT to 1.500s–7.500s so "
            "the interrupted sentence goes whole rather than in halves\n"
            "INFO — Ana — tail left as a breath 0.480s past the last word at 1.500s — the next transcript word bounds "
            "it (EI-12)\n"
            // 8 of the 11 following words start where the one before ends.
            "INFO — Ana: no internal silence over 3.0s is visible in the transcript — and this is a FLOOR, not a "
            "measurement: 73% of this subject's word pairs are stamped back to back, so a silence the transcript "
            "never left room for cannot be counted here (EI-15d)\n"
            "INFO — Ana: run 1/1 0.000s–10.000s on \"cam.wav\" — 2 pieces\n");
  EXPECT_TRUE(shipped);

  // Gaps between answer words of exactly 3.0 s and of 3.001 s: only the longer is reported.
  EXPECT_EQ(notes_of(group_of({say(false, {{"a", 0, 1}, {"b", 4, 5}, {"c", 8.001, 9}})}), 0, 9, shipped),
            "INFO — Ana: 1 internal silence over 3.0s in this clip — largest 3.001s at 5.000s (reported, not cut)\n"
            "INFO — Ana: run 1/1 0.000s–9.000s on \"cam.wav\" — 1 piece\n");

  // A segment without a single answer word leaves one note, with no INFO prefix, and the call
  // returns false.
  EXPECT_EQ(notes_of(group_of({say(true, {{"Why?", 0, 1}})}), 0, 1, shipped),
            "Ana: lines 0-0 are entirely interviewer speech — NO CLIP IS EXPORTED for this segment\n");
  EXPECT_FALSE(shipped);
}

TEST(InteriorRemoval, Levels) {
  EXPECT_EQ(format_db(-52.34), "-52.3 dB");
  EXPECT_EQ(format_db(-std::numeric_limits<double>::infinity()), "digital silence");
  AnnotatedRegion r;
  r.kind = "silence";
  r.start_secs = 2;
  r.end_secs = 4;
  EXPECT_TRUE(silence_region_overlaps(r, {3, 9}));
  // The region ends at 4, just where the span begins: touching ends do not count as overlap.
  EXPECT_FALSE(silence_region_overlaps(r, {4, 9}));
  // The times are those of the first check, so the kind alone turns the answer to false.
  r.kind = "production_talk";
  EXPECT_FALSE(silence_region_overlaps(r, {3, 9}));
}

}  // namespace
}  // namespace tobrel::export_
