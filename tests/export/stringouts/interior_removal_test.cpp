/*
 * Checks which parts are taken out of a clip and the exact wording of the notes that report it.
 * One test runs the full path, from transcript to cuts to notes; another writes the plans by hand
 * and calls only the note writer, so that cases hard to reach from a transcript can be compared.
 * The notes are joined into one string, which makes their order and number formats part of the
 * expectation. The last test covers the decibel text and the overlap test for silence regions.
 */
#include "export/stringouts/interior_removal.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "export/passes/asset_registry.hpp"
#include "export/stringouts/ship_plan.hpp"
#include "export/support/transcript_kit.hpp"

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

// Covers all transcript lines, from 0 to the last, so the group needs a transcript with at least
// one line: with none, size() − 1 would wrap around. Whether a clip ships comes back through
// `shipped`, beside the notes.
std::string notes_of(const ExportGroup& g, double start, double end, bool& shipped) {
  const auto state = register_group_assets({g}, 25.0);
  std::vector<std::string> notes;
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
  // The interjection cuts into "We went to the house.", spoken from 2 to 7. The cut therefore
  // grows back to the end of "there." at 1.5 and on to the start of "After" at 7.5. The breath
  // after 1.5 may last only 0.48 s, which ends 0.02 s before "We" at 2.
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

  // With nothing but interviewer speech there is nothing left to keep: the one note says so, no
  // run is listed, and `shipped` turns false.
  EXPECT_EQ(notes_of(group_of({say(true, {{"Why?", 0, 1}})}), 0, 1, shipped),
            "Ana: lines 0-0 are entirely interviewer speech — NO CLIP IS EXPORTED for this segment\n");
  EXPECT_FALSE(shipped);
}

// The context is set equal to the span; a test that needs more, such as a reason or measured
// levels, fills it in afterwards.
RemovalDecision decided(uint8_t verdict, TimeSpan span, TimeSpan cut, uint8_t span_class) {
  RemovalDecision d;
  d.verdict = verdict;
  d.span = span;
  d.context = span;
  d.cut = cut;
  d.span_class = span_class;
  return d;
}

ShipPiece piece(const char* file, double start, double end) { return {file, start, end, false}; }

// The notes of plans written out here, so every message shape is seen at its own precision.
TEST(InteriorRemoval, NotesOfGivenPlans) {
  std::string text;
  // Each call appends to the shared `text`, so the notes of both plans are compared in one go and
  // in the order of the calls. Every plan passed here must also be reported as shipping.
  auto write = [&](const ExportGroup& g, const WindowPlan& plan, const ClipShipPlan& pieces, double start, double end) {
    std::vector<std::string> notes;
    EXPECT_TRUE(note_interior_plan(g, register_group_assets({g}, 25.0), {}, plan, pieces, 0, 0, notes, start, end));
    for (const auto& n : notes) text += n + "\n";
  };
  // Kept because of a promise, and placed in both plans: the expected text has no note for 5–6 s,
  // so such a decision must stay silent.
  RemovalDecision promised = decided(k_verdict_kept, {5, 6}, {0, 0}, k_run_pause_class);
  promised.reason = k_kept_promise;

  // Ana on one file: the interviewer's promised words go with the question, a gap of exactly
  // 3.0 s is not reported and one of 3.001 s is.
  auto ana = group_of({say(false, {{"a", 0, 1}}), say(false, {{"b", 4, 4.25}}), say(false, {{"c", 7.251, 9}})});
  WindowPlan one;
  one.decisions = {decided(k_verdict_cut, {1, 4}, {1, 4}, k_interviewer_speech_class), promised};
  PromiseCheck asked;
  asked.outcome = 1;
  asked.interviewer_only = true;
  asked.promised_text = "we went";
  asked.cut = {1, 4};
  // The promised words at 1.2–2 lie inside the removed 1–4, and they are marked as the
  // interviewer's alone. That pair brings out the warning, while the removal itself stands.
  asked.promised_span = {1.2, 2};
  one.promise_checks = {asked};
  // Two pieces on one file count as a single run, hence "run 1/1" with "2 pieces".
  one.pieces = {PlannedKind::spans, {{0, 1}, {4, 9}}};
  write(ana, one, {true, 0, {piece("/media/cam.wav", 0, 1), piece("/media/cam.wav", 4, 9)}}, 0, 9);

  // Ben without a transcript, on two files: a wordless pause measured against quiet speech.
  ExportGroup ben = group_of({});
  ben.subject_name = "Ben";
  // group_of sets a transcript even for no lines, so it has to be reset here. Without words there
  // are no gaps to measure, and Ben gets no note on internal silences.
  ben.transcript.reset();
  ExportFile second = ben.files[0];
  second.path = "/media/cam2.wav";
  second.filename = "cam2.wav";
  ben.files.push_back(second);
  ben.file_offsets.push_back({second.path, 0.0, false, PlacementMethod::audio_match, 0.0});
  WindowPlan silent;
  // The pause lasts 12 s, from 10 to 22. The cut takes 10.75–21.25, which is 10.5 s, and leaves
  // 0.75 s on each side: the 1.5 s beat in the note.
  RemovalDecision pause = decided(k_verdict_silent_cut, {10, 22}, {10.75, 21.25}, k_run_pause_class);
  // Negative infinity is the level of a stretch with no signal at all, and it must print as
  // "digital silence" instead of a number.
  pause.measured = {-std::numeric_limits<double>::infinity(), -52.3};
  silent.decisions = {pause, promised};
  silent.pieces = {PlannedKind::spans, {{0, 10.75}, {21.25, 30}}};
  ClipShipPlan across{true, 0, {piece("/media/cam.wav", 0, 10.75), piece("/media/cam2.wav", 21.25, 30)}};
  // The switch time equals the start of the second piece, where the other file takes over. Since
  // the file changes, the pieces form two runs of one piece each.
  across.switches = {{"/media/cam.wav", 21.25, "/media/cam2.wav"}};
  across.split = true;
  write(ben, silent, across, 0, 30);

  EXPECT_EQ(text,
            "INFO — Ana: cut a 3.000s interviewer region at 1.000s–4.000s — both cut points are sentence boundaries\n"
            "Ana: a 3.000s interviewer removal at 1.000s takes words OUT of this clip's own promise — \"we went\" at "
            "1.200s–2.000s — AND THE TRANSCRIPT SAYS THE INTERVIEWER SAID THEM. A promise does not outrank who is "
            "speaking, so the removal stands and the clip ships without those words. If the diarization is wrong, THAT "
            "is the fix: listen at 1.200s.\n"
            "INFO — Ana: 1 internal silence over 3.0s in this clip — largest 3.001s at 4.250s (reported, not cut)\n"
            "INFO — Ana: run 1/1 0.000s–9.000s on \"cam.wav\" — 2 pieces\n"
            "INFO — Ben: a 12.000s pause at 10.000s is longer than the 10.0s ceiling and carries no transcript word — "
            "the audio measures digital silence against -52.3 dB either side, so 10.500s came out and 1.5s of it stays "
            "as a beat (10.750s–21.250s removed)\n"
            "INFO — Ben: clip continues on \"cam2.wav\" at 21.250s — \"cam.wav\" stops recording there. The moment is "
            "emitted as consecutive pieces, one per file, instead of being cut back to a single file.\n"
            "INFO — Ben: run 1/2 0.000s–10.750s on \"cam.wav\" — 1 piece\n"
            "INFO — Ben: run 2/2 21.250s–30.000s on \"cam2.wav\" — 1 piece\n");
}

TEST(InteriorRemoval, Levels) {
  // Levels are rounded to one decimal, so -52.34 prints as -52.3.
  EXPECT_EQ(format_db(-52.34), "-52.3 dB");
  EXPECT_EQ(format_db(-std::numeric_limits<double>::infinity()), "digital silence");
  AnnotatedRegion r;
  r.kind = "silence";
  r.start_secs = 2;
  r.end_secs = 4;
  EXPECT_TRUE(silence_region_overlaps(r, {3, 9}));
  // The region ends at 4, exactly where this span begins. Touching ends share no time, so they do
  // not count as an overlap.
  EXPECT_FALSE(silence_region_overlaps(r, {4, 9}));
  r.kind = "production_talk";
  // The times are the ones that overlapped above; the kind alone now rules the region out.
  EXPECT_FALSE(silence_region_overlaps(r, {3, 9}));
}

}  // namespace
}  // namespace tobrel::export_
