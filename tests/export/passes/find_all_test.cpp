// The find-all pass over built slates, placed by the transcript matcher (no audio), and the
// cutting of a roll's clips into performance pieces.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <sstream>

#include "export/passes/asset_registry.hpp"
#include "export/support/listening_kit.hpp"
#include "export/support/find_all_support.hpp"
#include "export/passes/perf_findall.hpp"

namespace tobrel::export_ {
namespace {

using test::SlateFixture;

std::vector<bool> found_flags(const FindAllResult& r) {
  std::vector<bool> out;
  for (const auto& t : r.takes) out.push_back(t.found);
  return out;
}

TEST(FindAll, CountsThatDisagreeShipEveryRollWhole) {
  SlateFixture s;
  s.roll("A001.wav", "10:00:00:00", 30);
  s.roll("A002.wav", "10:01:00:00", 30);
  for (uint32_t n : {1u, 2u, 3u}) s.take(n, fmt::format("10:0{}:02:00", n - 1), n == 2);
  s.read_script_at(36002);
  const auto r = s.run();
  EXPECT_EQ(found_flags(r), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(r.counts.rolls_shipped_whole, 2u);
  EXPECT_EQ(r.counts.takes, 3u);
  EXPECT_EQ(r.counts.circled, 1u);
  ASSERT_EQ(r.pieces.size(), 2u);
  for (const auto& p : r.pieces) {
    ASSERT_EQ(p.markers.size(), 1u);
    EXPECT_EQ(p.markers[0].note, "COUNTS DISAGREE (2 rolls, 3 take numbers)");
    EXPECT_EQ(p.markers[0].kind, k_kind_plain);
    EXPECT_TRUE(p.gap);
  }
  EXPECT_EQ(r.pieces[0].markers[0].value, "A001.wav");
  EXPECT_EQ(r.stringout.clips.size(), 2u);
}

TEST(FindAll, RollLengthsAroundOneFrame) {
  struct Case {
    double secs;
    size_t pieces;
  };
  // At 25 fps a frame is 0.04 s: under half of it rounds to none.
  for (const auto& c : std::vector<Case>{{0.019, 0}, {0.04, 1}}) {
    SlateFixture s;
    s.roll("A001.wav", "10:00:00:00", c.secs);
    s.take(1, "10:00:00:00");
    const auto r = s.run();
    EXPECT_EQ(found_flags(r), std::vector<bool>{false}) << c.secs;
    EXPECT_EQ(r.pieces.size(), c.pieces) << c.secs;
    EXPECT_EQ(r.counts.rolls_shipped_whole, c.pieces) << c.secs;
  }
}

TEST(FindAll, NoTranscriptAndNoListening) {
  SlateFixture s;
  s.roll("A001.wav", "10:00:00:00", 60);
  s.roll("A002.wav", "10:01:00:00", 60);
  s.take(1, "10:00:05:00");
  s.take(1, "10:00:30:00", true);
  s.take(2, "");
  const auto r = s.run();
  EXPECT_TRUE(r.no_transcript);
  EXPECT_FALSE(r.instrument);
  EXPECT_EQ(found_flags(r), (std::vector<bool>{false, false, false}));
  ASSERT_EQ(r.pieces.size(), 2u);
  ASSERT_EQ(r.pieces[0].markers.size(), 2u);
  // Markers land at the log's times, counted from the first readable one.
  EXPECT_EQ(r.pieces[0].markers[0].offset_frames, 0);
  EXPECT_EQ(r.pieces[0].markers[1].offset_frames, 25 * 25);
  EXPECT_EQ(r.pieces[0].markers[1].kind, k_kind_circled);
  EXPECT_EQ(r.pieces[0].clip.display_name, "12A-1 ★");
  EXPECT_TRUE(r.pieces[0].circled);
  for (const auto& p : r.pieces)
    for (const auto& m : p.markers)
      EXPECT_NE(m.note.find("uncut — this scene has no transcript to search"), std::string::npos) << m.note;
  EXPECT_EQ(r.pieces[1].markers[0].note, "log TC unreadable · uncut — this scene has no transcript to search");
}

TEST(FindAll, MatcherPlacesTakesInReadOrder) {
  SlateFixture s;
  s.roll("A001.wav", "10:00:00:00", 120);
  s.roll("A002.wav", "10:02:00:00", 120);
  s.take(1, "10:00:10:00");
  s.take(2, "10:02:05:00", true);
  s.take(2, "10:02:50:00");
  s.read_script_at(36010);
  s.read_script_at(36125);
  s.read_script_at(36170, {1, 2});
  s.take_status(2, "BSF");
  const auto r = s.run();
  EXPECT_EQ(found_flags(r), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(r.counts.reads_placed, 3u);
  EXPECT_EQ(r.counts.circled_placed, 1u);
  EXPECT_EQ(r.smallest_line, 1u);
  EXPECT_FALSE(r.instrument);
  ASSERT_EQ(r.pieces.size(), 3u);
  EXPECT_EQ(r.pieces[0].markers[0].value, "12A-1");
  EXPECT_EQ(r.pieces[0].markers[0].note, "cut to lines 1–4");
  EXPECT_EQ(r.pieces[1].markers[0].value, "12A-2 ★");
  EXPECT_EQ(r.pieces[2].markers[0].note, "cut to lines 1–2");
  EXPECT_TRUE(r.pieces[2].bsf);
  EXPECT_EQ(std::vector<bool>({r.pieces[0].gap, r.pieces[1].gap, r.pieces[2].gap}),
            (std::vector<bool>{true, true, false}));
  // A piece holds its read with the 12-frame handle on each side.
  EXPECT_NEAR(r.pieces[0].clip.in_secs, 36010 - 12.0 / 25, 1e-9);
  EXPECT_EQ(r.line_clips.size(), 10u);
  EXPECT_EQ(r.line_clips[4].label, "12A-2 ★");
  EXPECT_EQ(r.line_clips[4].roll_index, 1u);
  EXPECT_TRUE(r.line_clips[4].circled);
  EXPECT_EQ(r.placed_read_secs.size(), 3u);
}

// Two cameras rolled every take and the log lists camera B's runs after camera A's: each take is
// still one read, found once on its roll, with nothing shipped whole.
TEST(FindAll, RunsOfOneTakeByTwoCamerasAreOneRead) {
  SlateFixture s;
  s.roll("A001.wav", "10:00:00:00", 120);
  s.roll("A002.wav", "10:02:00:00", 120);
  s.take(1, "10:00:10:00");
  s.take(2, "10:02:05:00", true);
  s.take(1, "10:00:10:08");
  s.take(2, "10:02:05:08", true);
  for (size_t i = 0; i < 4; ++i) s.group.takes[i].camera = i < 2 ? "A" : "B";
  s.read_script_at(36010);
  s.read_script_at(36125);
  const auto r = s.run();
  EXPECT_EQ(found_flags(r), (std::vector<bool>{true, true}));
  EXPECT_EQ(r.counts.takes, 2u);
  EXPECT_EQ(r.counts.circled, 1u);
  EXPECT_EQ(r.counts.reads_placed, 2u);
  EXPECT_EQ(r.counts.rolls_shipped_whole, 0u);
  ASSERT_EQ(r.pieces.size(), 2u);
  EXPECT_EQ(r.pieces[1].markers.at(0).value, "12A-2 ★");
}

TEST(FindAll, SyncedRollsAreSearchedOnTheDayClockAndCutOnSyncs) {
  // The same slate after sync: the first roll is sync's reference (0 s), the second sits two
  // minutes later. The transcript stays on the day clock, where the rolls start at their labels.
  SlateFixture s;
  s.roll("A001.wav", "10:00:00:00", 120, "/rolls", 0.0);
  s.roll("A002.wav", "10:02:00:00", 120, "/rolls", 120.0);
  s.take(1, "10:00:10:00");
  s.take(2, "10:02:05:00", true);
  s.take(2, "10:02:50:00");
  s.read_script_at(36010);
  s.read_script_at(36125);
  s.read_script_at(36170, {1, 2});
  const auto r = s.run();
  EXPECT_EQ(found_flags(r), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(r.counts.rolls_shipped_whole, 0u);
  ASSERT_EQ(r.pieces.size(), 3u);
  // Each piece and line pull is its read, handles included, on sync's clock.
  EXPECT_NEAR(r.pieces[0].clip.in_secs, 10 - 12.0 / 25, 1e-9);
  EXPECT_NEAR(r.pieces[1].clip.in_secs, 125 - 12.0 / 25, 1e-9);
  EXPECT_NEAR(r.pieces[2].clip.in_secs, 170 - 12.0 / 25, 1e-9);
  ASSERT_EQ(r.line_clips.size(), 10u);
  EXPECT_NEAR(r.line_clips[4].clip.in_secs, 125 - 12.0 / 25, 1e-9);
  // What the report keeps of a read stays on the transcript's clock.
  ASSERT_EQ(r.reads.size(), 3u);
  EXPECT_NEAR(r.reads[1].start_secs, 36125, 1e-9);
}

TEST(FindAll, LineNumbersAtTheTopOfTheirRange) {
  SlateFixture s;
  s.roll("A001.wav", "10:00:00:00", 120);
  s.take(1, "10:00:10:00");
  s.read_script_at(36010);
  // Numbered after the words are said: the last line is the largest number a line can have.
  const uint32_t top = std::numeric_limits<uint32_t>::max();
  for (size_t i = 0; i < s.script.lines.size(); ++i) s.script.lines[i].number = top - 3 + static_cast<uint32_t>(i);
  const auto r = s.run();
  ASSERT_EQ(r.reads.size(), 1u);
  EXPECT_EQ(r.reads[0].line_numbers, (std::vector<uint32_t>{top - 3, top - 2, top - 1, top}));
}

TEST(FindAll, ManyClipsOnOneRollKeepReadOrder) {
  // 22 reads of two lines 10 s apart: two logged takes on the first and the last, the 20
  // between them shipped as unlogged reads after them and put back in read order.
  SlateFixture s;
  s.roll("A001.wav", "10:00:00:00", 900);
  for (int i = 0; i < 22; ++i) {
    s.say(36000 + 35.0 * i, s.line_text(1));
    s.say(36000 + 35.0 * i + 12, s.line_text(2));
  }
  s.take(1, "10:00:00:00");
  s.take(1, "10:12:15:00");
  const auto r = s.run();
  EXPECT_EQ(found_flags(r), (std::vector<bool>{true, true}));
  EXPECT_EQ(r.counts.unlogged_shipped, 20u);
  EXPECT_EQ(r.counts.resets_removed, 2u);
  // The takes cut into two pieces each, an unlogged read in one.
  ASSERT_EQ(r.pieces.size(), 24u);
  for (size_t i = 1; i < r.pieces.size(); ++i) EXPECT_LT(r.pieces[i - 1].clip.in_secs, r.pieces[i].clip.in_secs);
  size_t gaps = 0, markers = 0;
  for (size_t i = 0; i < r.pieces.size(); ++i) {
    gaps += r.pieces[i].gap;
    markers += r.pieces[i].markers.size();
    EXPECT_EQ(r.pieces[i].markers.size(), i == 1 || i == 23 ? 0u : 1u) << i;
  }
  EXPECT_EQ(gaps, 1u);
  EXPECT_TRUE(r.pieces[0].gap);
  EXPECT_EQ(markers, 22u);
  EXPECT_EQ(r.pieces[2].markers[0].value, "12A-1 · unlogged read 1");
  EXPECT_EQ(r.pieces[21].markers[0].value, "12A-1 · unlogged read 20");
  EXPECT_EQ(r.pieces[22].markers[0].value, "12A-1");
  EXPECT_EQ(r.pieces[22].markers[0].note.rfind("cut to lines 1–2 · reset removed (", 0), 0u)
      << r.pieces[22].markers[0].note;
}

TEST(FindAll, OneManualOffsetMakesTheMatcherCutWide) {
  SlateFixture s;
  s.roll("A001.wav", "10:00:00:00", 60);
  s.roll("A002.wav", "10:01:00:00", 60);
  s.group.transcription_lane_ids = {"lane-1"};
  s.group.lane_offsets_manual["lane-1\x1f" "A001.wav"] = 0.0;
  s.take(1, "10:00:10:00");
  s.take(2, "10:01:10:00");
  s.read_script_at(36010);
  s.read_script_at(36070);
  const auto r = s.run();
  EXPECT_EQ(found_flags(r), (std::vector<bool>{true, true}));
  EXPECT_EQ(r.clock_uncertainty_secs, 0);
  for (const auto& p : r.pieces)
    EXPECT_EQ(p.markers[0].note, "cut to lines 1–4 · cut wide — this slate's transcript clock is approximate");

  // Listening that is not installed is noted, and the matcher named as the instrument.
  AlignerState deaf;
  const auto unheard = s.run(&deaf);
  EXPECT_TRUE(unheard.not_verified);
  EXPECT_EQ(unheard.instrument, "transcript matcher (aligner model not present)");
  EXPECT_EQ(found_flags(unheard), (std::vector<bool>{true, true}));
}

TEST(FindAll, TakesTheMatcherMissedAreRecoveredByEar) {
  // The transcript holds the first take only; the second is heard 60 s into the roll, where
  // listening for the lines found nothing.
  SlateFixture s;
  s.roll("A001.wav", "10:00:00:00", 120);
  s.take(1, "10:00:05:00");
  s.take(1, "10:01:00:00", true);
  s.read_script_at(36005);
  AlignerState state;
  state.live = state.english_verified = true;
  std::vector<uint32_t> frames(120 * 50, 0);
  test::plant_spoken(frames, 60 * 50, "WHERE WERE YOU LAST NIGHT", false);
  test::plant_spoken(frames, 85 * 50, "THEN NOBODY CAN SAY OTHERWISE", false);
  const RollChannelKey key{"/rolls/A001.wav", 0, "en"};
  state.emissions[key] = std::make_shared<CtcEmission>(test::emission_from_frames(frames, english_model_symbols().size()));
  state.occurrences[key] = std::make_shared<std::vector<LineOccurrence>>();
  RollAudition audition;
  audition.channel_count = 1;
  state.auditions[{"/rolls/A001.wav", "en"}] = std::make_shared<RollAudition>(audition);

  const auto r = s.run(&state);
  EXPECT_EQ(found_flags(r), (std::vector<bool>{true, true}));
  EXPECT_EQ(r.instrument, "transcript matcher (aligner model not present)");
  EXPECT_EQ(r.counts.recovered, 1u);
  EXPECT_EQ(r.counts.rolls_shipped_whole, 0u);
  EXPECT_EQ(r.recovered_labels, std::vector<std::string>{"12A-1 ★"});
  ASSERT_EQ(r.pieces.size(), 2u);
  EXPECT_EQ(r.pieces[1].markers[0].note, "recovered by listening — the matcher couldn't find these words");
  EXPECT_TRUE(r.pieces[1].circled);
  EXPECT_NEAR(r.pieces[1].clip.in_secs, 36060 - 12.0 / 25, 0.03);
  // Nothing is said where the transcript puts the first take: its edges abstain.
  EXPECT_EQ(r.counts.edges_abstained, 2u);
}

}  // namespace
}  // namespace tobrel::export_
