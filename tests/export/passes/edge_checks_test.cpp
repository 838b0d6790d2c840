// Edge checks and recovery of missed takes on rolls whose emissions are spelled in memory:
// the spoken words are planted where the test wants them heard.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "export/support/find_all_support.hpp"
#include "export/support/listening_kit.hpp"
#include "export/passes/perf_findall.hpp"

namespace tobrel::export_ {
namespace {

using transcription::TranscriptWord;

const std::vector<LineEntry> k_lines = {{1, {"Where", "were", "you", "last", "night"}},
                                        {2, {"I", "was", "down", "at", "the", "harbour"}},
                                        {3, {"Nobody", "saw", "you", "there"}},
                                        {4, {"Then", "nobody", "can", "say", "otherwise"}}};

// A live state whose roll is heard through a spelled emission (none: the roll cannot be read).
struct HeardRoll {
  // Carries both the emission the checks listen to and the decisions they leave behind, which
  // probed() reads back afterwards.
  AlignerState state;
  FindAllRoll roll;
  // One symbol per 0.02 s of roll, where 0 means nothing is spoken. Second 10 is therefore frame
  // 500.
  std::vector<uint32_t> frames;

  // The live and verified flags are set by hand, so the checks run as if the English model had
  // been loaded. The roll starts at 0 s, which keeps file seconds and timeline seconds equal in
  // these tests.
  explicit HeardRoll(double secs, bool by_listening = true) : frames(static_cast<size_t>(secs * 50), 0) {
    state.live = true;
    state.english_verified = true;
    roll.path = "/rolls/A001.wav";
    roll.filename = "A001.wav";
    roll.window = test::roll_window(0, 0, secs, 25, by_listening);
  }
  // The words overwrite the frames from that second on, four frames per character with spaces
  // counted. This has to come before hear(), which takes the frames as they stand at that moment.
  void plant(double at, std::string_view spoken) { test::plant_spoken(frames, static_cast<size_t>(at * 50), spoken, false); }
  // Files the emission under the path, channel and language that the checks look up, so no audio
  // is opened for the made-up path. The frames are first lengthened with silence if the window is
  // longer than they are, and are never cut short.
  void hear() {
    frames.resize(std::max(frames.size(), static_cast<size_t>(roll.window.duration_secs * 50)), 0);
    state.emissions[{roll.path, 0, "en"}] =
        std::make_shared<CtcEmission>(test::emission_from_frames(frames, english_model_symbols().size()));
  }
  // A null entry differs from a missing one: it says that the roll was tried and could not be
  // read.
  void unreadable() { state.emissions[{roll.path, 0, "en"}] = nullptr; }

  // The (start, end) ranges probed under keys that begin with `prefix`.
  std::vector<std::pair<double, double>> probed(std::string_view prefix) const {
    // The range ends are kept in the decision key as the bit patterns of doubles, so they are cast
    // back bit for bit instead of being converted as integers.
    std::vector<std::pair<double, double>> out;
    for (const auto& [key, d] : state.decisions)
      if (std::get<3>(key).starts_with(prefix))
        out.emplace_back(std::bit_cast<double>(std::get<4>(key)), std::bit_cast<double>(std::get<5>(key)));
    return out;
  }
};

// Kind, notes and the cut_wide flag keep their defaults, and a test sets the ones it depends on.
RollClip clip(std::string label, std::vector<PlacedPiece> pieces) {
  RollClip c;
  c.label = std::move(label);
  c.pieces = std::move(pieces);
  return c;
}

// An edge is measured as the time heard minus the time the transcript gives its word, not against
// the cut. In the third case the piece starts at 9 s, a full second before "go", and its head is
// still confirmed because the word is heard where the transcript has it.
TEST(EdgeChecks, VerdictsOnOneClip) {
  struct Case {
    const char* name;
    std::vector<TranscriptWord> words;
    PlacedPiece piece;
    bool by_listening = true;
    std::optional<double> last_word_end;
    // With one piece there are two edges, so these three add up to two in each case and nothing is
    // left to abstain.
    size_t confirmed, moved, refused;
    std::string refusal;  // the refused note ends with it
    double in, out;       // the piece afterwards
  };
  // "GO NOW" is heard from 10 s to about 10.46 s.
  const double f = 0.04;
  // "GO NOW" is six characters of four frames, the last frame left out: 23 frames of 0.02 s, or
  // 0.46 s. A moved edge lands two frames outside the speech, which is the 0.04 s in f. A tail at
  // 11.46 s therefore moves to 10.50 s. The last two cases share their numbers and differ in how
  // the roll was placed: the 0.5 s that would remain of the clip is refused when it was placed by
  // listening and accepted when it was matched.
  const std::vector<Case> cases = {
      {"head 0.2 s early", {{"go", 10.2, 10.25}, {"now", 10.3, 10.46}}, {10.2, 10.46, 1, 1}, true, {}, 2, 0, 0, "",
       10.2, 10.46},
      {"head 0.4 s early", {{"go", 10.4, 10.42}, {"now", 10.43, 10.46}}, {10.4, 10.46, 1, 1}, false, {}, 1, 1, 0, "",
       10 - f, 10.46},
      {"tail heard 1 s earlier", {{"go", 10, 10.2}, {"now", 10.3, 11.46}}, {9, 11.46, 1, 1}, true, {}, 1, 1, 0, "", 9, 10.46 + f},
      {"tail heard 2 s earlier", {{"go", 10, 10.2}, {"now", 10.3, 12.46}}, {9, 12.46, 1, 1}, true, {}, 1, 0, 1,
       "the trim would cut past the transcript's own words", 9, 12.46},
      {"tail 0.5 s before the matched last word's end", {{"go", 10, 10.2}, {"now", 10.3, 11.16}}, {9, 11.16, 1, 1},
       true, 10.96, 1, 0, 1, "the trim would cut past the transcript's own words", 9, 11.16},
      {"a 1 s clip left under 0.75 s", {{"go", 10, 10.2}, {"now", 10.3, 11}}, {10, 11, 1, 1}, true, {}, 1, 0, 1,
       "the move would leave less than a piece", 10, 11},
      {"a 1 s clip left a frame or more, matched", {{"go", 10, 10.2}, {"now", 10.3, 11}}, {10, 11, 1, 1}, false, {}, 1,
       1, 0, "", 10, 10.46 + f},
  };
  for (const auto& c : cases) {
    // A new roll for each case, so no decision kept by an earlier case can answer this one.
    HeardRoll r(40, c.by_listening);
    r.plant(10, "GO NOW");
    r.hear();
    std::vector<RollClip> clips = {clip("12A-1", {c.piece})};
    clips[0].last_word_end_secs = c.last_word_end;
    FindAllResult result;
    check_clip_edges(r.state, r.roll, clips, c.words, k_lines, {"12A", false, false}, result);
    EXPECT_EQ(result.counts.edges_confirmed, c.confirmed) << c.name;
    EXPECT_EQ(result.counts.edges_moved, c.moved) << c.name;
    EXPECT_EQ(result.counts.edges_refused, c.refused) << c.name;
    EXPECT_EQ(result.counts.edges_abstained, 0u) << c.name;
    EXPECT_EQ(result.edge_findings.size(), 2u) << c.name;
    // The tolerance is just over one 0.02 s frame, enough for rounding to the frame grid but too
    // little to hide a missing 0.04 s margin.
    EXPECT_NEAR(clips[0].pieces[0].in_secs, c.in, 0.025) << c.name;
    EXPECT_NEAR(clips[0].pieces[0].out_secs, c.out, 0.025) << c.name;
    if (c.refused) {
      ASSERT_EQ(result.refused_notes.size(), 1u) << c.name;
      // The minus sign is part of the expectation: the tail was heard earlier than the transcript
      // puts it.
      EXPECT_TRUE(result.refused_notes[0].starts_with("12A · 12A-1 · tail — measured -")) << result.refused_notes[0];
      EXPECT_TRUE(result.refused_notes[0].ends_with(" s but " + c.refusal)) << result.refused_notes[0];
    }
  }
}

// The head is heard 0.4 s before the transcript has it, so the cut would go to 9.96 s, inside the
// piece of 12A-1 that runs to 10.1 s. The move is refused as a whole, not shortened to the free
// part, and the in point stays at exactly 10.4 s.
TEST(EdgeChecks, RefusalsAreCountedByReason) {
  HeardRoll r(40, true);
  r.plant(10, "GO NOW");
  r.hear();
  std::vector<TranscriptWord> words = {{"go", 10.4, 10.42}, {"now", 10.43, 10.46}};
  // The previous take's piece ends 0.1 s after the head heard: moving there takes its audio.
  std::vector<RollClip> clips = {clip("12A-1", {{7, 10.1, std::nullopt, std::nullopt}}),
                                 clip("12A-2", {{10.4, 12, 1, 1}})};
  FindAllResult result;
  check_clip_edges(r.state, r.roll, clips, words, k_lines, {"12A", false, false}, result);
  ASSERT_EQ(result.refused_notes.size(), 1u);
  EXPECT_TRUE(result.refused_notes[0].starts_with("12A · 12A-2 · head — measured -0.4 s but "));
  EXPECT_TRUE(result.refused_notes[0].ends_with("the audio it would take belongs to another take's cut"));
  // The two counters are kept apart: taking another take's audio must not be counted as a refused
  // trim.
  EXPECT_EQ(result.counts.moves_refused_other_take, 1u);
  EXPECT_EQ(result.counts.trims_refused, 0u);
  EXPECT_DOUBLE_EQ(clips[1].pieces[0].in_secs, 10.4);
}

// The head differs from the transcript by 0.2 s and the tail by 0.04 s, both near enough to count
// as agreement. With the last option set, the piece is still tightened from 9.5–11 s to about
// 9.96–10.50 s, and the cut stops being marked wide.
TEST(EdgeChecks, AnUncertainClockSnapsAgreeingEdges) {
  HeardRoll r(40, false);
  r.plant(10, "GO NOW");
  r.hear();
  std::vector<TranscriptWord> words = {{"go", 10.2, 10.25}, {"now", 10.3, 10.5}};
  std::vector<RollClip> clips = {clip("12A-1", {{9.5, 11, 1, 1}})};
  clips[0].cut_wide = true;
  FindAllResult result;
  check_clip_edges(r.state, r.roll, clips, words, k_lines, {"12A", false, true}, result);
  // Both edges agree, so they are not moves; they still go to where the words were heard.
  EXPECT_EQ(result.counts.edges_confirmed, 2u);
  // A snap on an agreeing edge must not add to the seconds reported as moved.
  EXPECT_EQ(result.moved_secs, 0);
  EXPECT_NEAR(clips[0].pieces[0].in_secs, 10 - 0.04, 0.025);
  EXPECT_NEAR(clips[0].pieces[0].out_secs, 10.46 + 0.04, 0.025);
  EXPECT_FALSE(clips[0].cut_wide);

  // Without the uncertainty they stay where they were, and a wide cut stays wide.
  clips = {clip("12A-1", {{9.5, 11, 1, 1}})};
  clips[0].cut_wide = true;
  // A second roll with the same speech, because the first state already holds the decisions of the
  // run above. The result object is reused, so its counts now cover both runs and are not looked
  // at again.
  HeardRoll again(40, false);
  again.plant(10, "GO NOW");
  again.hear();
  check_clip_edges(again.state, again.roll, clips, words, k_lines, {"12A", false, false}, result);
  EXPECT_EQ(clips[0].pieces[0].in_secs, 9.5);
  EXPECT_TRUE(clips[0].cut_wide);
}

// Inner edges are checked as well as the outer two, so three pieces give six. Notes count pieces
// from 1 while decision keys count from 0: "head of piece 2" is probed under "head#1#".
TEST(EdgeChecks, ThreePiecesProbeSixEdges) {
  HeardRoll r(60, true);
  r.hear();  // nothing said: every edge abstains
  std::vector<RollClip> clips = {clip("12A-3", {{5, 9, 1, 1}, {20, 24, 2, 2}, {35, 39, 3, 4}})};
  FindAllResult result;
  check_clip_edges(r.state, r.roll, clips, {}, k_lines, {"12A", false, false}, result);
  EXPECT_EQ(result.abstained_notes,
            (std::vector<std::string>{"12A · 12A-3 · head", "12A · 12A-3 · tail of piece 1",
                                      "12A · 12A-3 · head of piece 2", "12A · 12A-3 · tail of piece 2",
                                      "12A · 12A-3 · head of piece 3", "12A · 12A-3 · tail"}));
  EXPECT_EQ(result.counts.edges_abstained, 6u);
  EXPECT_EQ(r.probed("head#1#").size(), 1u);
  EXPECT_EQ(r.probed("tail#0#").size(), 1u);
  EXPECT_EQ(r.probed("head#0#").size(), 0u);  // the outer head is probed as "head"

  // A roll that cannot be read says so once and abstains at every edge.
  HeardRoll lost(60, false);
  lost.unreadable();
  // The first clip contributes six edges and this one two, which makes the eight abstentions
  // below. The roll is still reported once, not once per clip.
  clips.push_back(clip("12A-4", {{45, 50, 1, 1}}));
  FindAllResult none;
  check_clip_edges(lost.state, lost.roll, clips, {}, k_lines, {"12A", false, false}, none);
  EXPECT_EQ(none.unreadable_roll_notes,
            std::vector<std::string>{
                "A001.wav could not be read — its cuts ship unverified, exactly as the matcher made them"});
  EXPECT_EQ(none.counts.edges_abstained, 8u);
  EXPECT_EQ(none.abstained_notes.back(), "12A · 12A-4 · tail — roll unreadable");
  EXPECT_EQ(clips[0].pieces[0].in_secs, 5);
}

// The clips are in timeline seconds and the file starts at second 100, so the answer is shifted
// back into file time. Half a second is kept clear on either side of a clip: 120 to 124 leaves
// 120.5 to 123.5, returned as 20.5 to 23.5. A stretch of exactly 3 s is kept and a shorter one
// dropped, even when it is the entire roll.
TEST(Recovery, FreeStretches) {
  std::vector<RollClip> clips = {clip("a", {{100, 110}}), clip("b", {{113.9, 120}}), clip("c", {{124, 200}})};
  // 110.5..113.4 is 2.9 s and never probed; 120.5..123.5 is 3 s.
  EXPECT_EQ(free_stretches(300, clips, 100),
            (std::vector<TimeSpan>{{20.5, 23.5}, {100.5, 300}}));
  EXPECT_EQ(free_stretches(2.9, {}, 0), std::vector<TimeSpan>{});
}

// No files are attached; the asset and the roll are handed to the recovery separately.
ExportGroup slate_group() {
  ExportGroup g;
  g.id = "slate-12A";
  g.short_code = "12A";
  return g;
}

// Empty timecodes stand for a take logged without times. When both are given, their difference is
// the logged length, which changes how far after the head the tails are sought.
TakeRecord logged(uint32_t n, std::string tc_in = "", std::string tc_out = "") {
  TakeRecord t;
  t.slate = "12A";
  t.take = n;
  t.tc_in = std::move(tc_in);
  t.tc_out = std::move(tc_out);
  return t;
}

TEST(Recovery, WhereHeadsAndTailsAreLookedFor) {
  const ExportGroup group = slate_group();
  ExportAssetEntry asset;
  asset.path = "/rolls/A001.wav";
  asset.duration_secs = 600;

  // Logged 60 s into the roll: the head is looked for from 40 s to 85 s only, and not heard.
  HeardRoll quiet(600, false);
  quiet.hear();
  const TakeRecord one = logged(1);
  // The unfound entry points at the take record, so the record has to outlive the call.
  std::vector<UnfoundTake> unfound = {{&one, 60.0}};
  FindAllResult r;
  auto got = recover_unfound_takes(quiet.state, quiet.roll, group, asset, unfound, {}, k_lines, false, 0.48, "12A", r);
  EXPECT_EQ(quiet.probed("rec-head@"), (std::vector<std::pair<double, double>>{{40, 85}}));
  EXPECT_TRUE(got.clips.empty());
  EXPECT_EQ(got.unfound.size(), 1u);

  struct Case {
    const char* name;
    TakeRecord take;
    std::vector<std::pair<double, std::string>> plants;
    std::string note;  // empty: stays unfound
    double furthest;
  };
  // Spelled readings score alike in every window that holds them and the first such window
  // wins, so the last line sits where that window holds it whole.
  const std::vector<Case> cases = {
      {"every line's tail heard", logged(2), {{100, "WHERE WERE YOU LAST NIGHT"}, {125, "THEN NOBODY CAN SAY OTHERWISE"}},
       "recovered by listening — the matcher couldn't find these words", 150},
      {"the last line 95 s after the head",
       logged(2, "10:00:00:00", "10:01:20:00"),
       {{100, "WHERE WERE YOU LAST NIGHT"}, {192.75, "THEN NOBODY CAN SAY OTHERWISE"}},
       "recovered by listening — cut to line 1", 200},
      {"the last line 80 s after the head", logged(2, "10:00:00:00", "10:01:20:00"),
       {{100, "WHERE WERE YOU LAST NIGHT"}, {177.75, "THEN NOBODY CAN SAY OTHERWISE"}},
       "recovered by listening — the matcher couldn't find these words", 200},
      {"nothing said", logged(2), {}, "", 0},
  };
  for (const auto& c : cases) {
    HeardRoll h(600, false);
    for (const auto& [at, text] : c.plants) h.plant(at, text);
    h.hear();
    // Without an expected position the head cannot be narrowed down, unlike the 40 to 85 s stretch
    // above.
    std::vector<UnfoundTake> u = {{&c.take, std::nullopt}};
    FindAllResult result;
    auto rec = recover_unfound_takes(h.state, h.roll, group, asset, u, {}, k_lines, false, 0.48, "12A", result);
    if (c.note.empty()) {
      EXPECT_TRUE(rec.clips.empty()) << c.name;
      EXPECT_EQ(rec.unfound.size(), 1u) << c.name;
      continue;
    }
    ASSERT_EQ(rec.clips.size(), 1u) << c.name;
    EXPECT_EQ(rec.clips[0].note, c.note) << c.name;
    EXPECT_EQ(rec.clips[0].kind, RollClipKind::recovered);
    // The cut starts 0.48 s before the first word, the lead passed to the call, while
    // read_start_secs marks the word itself.
    EXPECT_NEAR(rec.clips[0].pieces[0].in_secs, 100 - 0.48, 0.03) << c.name;
    EXPECT_NEAR(rec.clips[0].read_start_secs, 100, 0.03) << c.name;
    EXPECT_EQ(result.recovered_labels, std::vector<std::string>{"12A-2"}) << c.name;
    EXPECT_EQ(result.counts.partly_recovered, c.note.ends_with("line 1") ? 1u : 0u) << c.name;
    // The head heard over the whole roll, the tails up to the furthest the take may run.
    const auto tails = h.probed("rec-tail#");
    ASSERT_EQ(tails.size(), 4u) << c.name;
    for (const auto& [from, to] : tails) EXPECT_NEAR(to, c.furthest, 0.03) << c.name;
  }
}

}  // namespace
}  // namespace tobrel::export_
