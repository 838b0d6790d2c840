#include <gtest/gtest.h>

#include <cmath>

#include "common/last_bits.hpp"
#include "common/test_support.hpp"
#include "export/passes/emission_cache.hpp"
#include "export/support/listening_kit.hpp"
#include "export/passes/perf_findall.hpp"
#include "export/passes/perf_verify.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;

EdgeWindow window(double start, double median, double edge_score = -0.1) {
  return {median, start, start + 1, edge_score, 0.3, 0.1};
}

TEST(DecideEdge, HeardRules) {
  struct Case {
    std::vector<EdgeWindow> windows;
    bool heard;
  };
  auto with = [](auto change) {
    EdgeWindow w = window(2, -0.5);
    change(w);
    return std::vector<EdgeWindow>{window(0, -2.0), w};
  };
  const std::vector<Case> cases = {
      {with([](EdgeWindow& w) { w.edge_word_score = -3.9; }), true},
      {with([](EdgeWindow& w) { w.edge_word_score = -4.0; }), false},
      {with([](EdgeWindow& w) { w.median_score = -1.0; }), false},
      {with([](EdgeWindow& w) { w.edge_word_secs = 2.01; }), false},
      {with([](EdgeWindow& w) { w.edge_gap_secs = 1.6; }), false},
      {{}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(decide_edge(cases[i].windows, 3).heard, cases[i].heard) << i;

  // The best window is weighed only against windows more than a window length away.
  std::vector<EdgeWindow> near = {window(0, -0.2), window(2.5, -0.21), window(6, -0.9)};
  auto d = decide_edge(near, 3);
  ASSERT_TRUE(d.heard);
  EXPECT_DOUBLE_EQ(d.edge_secs, 1);
  EXPECT_NEAR(d.margin, 0.7, 1e-12);
  std::vector<EdgeWindow> alone = {window(0, -0.2), window(2.5, -0.2)};
  d = decide_edge(alone, 3);
  ASSERT_TRUE(d.heard);
  EXPECT_TRUE(std::isinf(d.margin));
  std::vector<EdgeWindow> rival = {window(0, -0.2), window(3.25, -0.19)};
  EXPECT_FALSE(decide_edge(rival, 3).heard);

  EXPECT_EQ(edge_window_secs(1), 3);
  EXPECT_NEAR(edge_window_secs(2), 4.4, 1e-12);
  EXPECT_EQ(edge_window_secs(10), 12);
  EXPECT_EQ(edge_window_secs(NAN), 3);
}

// Medians that differ in their last bits are one median: the earliest window wins, unless a
// window of that median hears the edge word better. Either way the answer does not move when
// every score is nudged by a relative 1e-5.
TEST(DecideEdge, TiesUpToRoundingTakeTheEdgeWordThenTheEarliest) {
  struct Case {
    std::vector<EdgeWindow> windows;
    double edge_secs;
  };
  const std::vector<Case> cases = {
      {{window(0, -0.2), window(0.25, -0.2 + 1e-7), window(8, -0.9)}, 1},
      {{window(0, -0.2 + 1e-7), window(0.25, -0.2), window(8, -0.9)}, 1},
      {{window(0, -0.2, -10), window(0.25, -0.2 - 1e-7), window(0.5, -0.2 + 1e-7), window(8, -0.9)}, 1.25},
      {{window(0, -0.2), window(0.25, -0.1), window(8, -0.9)}, 1.25},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    for (uint64_t seed = 0; seed <= 10; ++seed) {
      auto windows = cases[i].windows;
      std::vector<double> scores;
      for (const auto& w : windows) scores.insert(scores.end(), {w.median_score, w.edge_word_score});
      if (seed > 0) test::nudge_values(std::span<double>(scores), test::Nudge{0, seed});
      for (size_t k = 0; k < windows.size(); ++k) {
        windows[k].median_score = scores[2 * k];
        windows[k].edge_word_score = scores[2 * k + 1];
      }
      const auto d = decide_edge(windows, 3);
      ASSERT_TRUE(d.heard) << i << " seed " << seed;
      EXPECT_DOUBLE_EQ(d.edge_secs, cases[i].edge_secs) << i << " seed " << seed;
    }
}

TEST(EdgeWindows, ReadingsOnASyntheticRoll) {
  std::vector<uint32_t> frames(2000, 0);
  test::plant_spoken(frames, 250, "HELLO WORLD", false);   // 5 s
  test::plant_spoken(frames, 1250, "HELLO WORLD", false);  // 25 s
  auto e = test::emission_from_frames(frames, 29);
  std::vector<std::string> words = {"HELLO", "WORLD"};
  const double w = edge_window_secs(1);

  // Two equally good readings 20 s apart: no margin.
  auto windows = edge_windows(e, false, words, 0, 30, w, EdgeKind::tail);
  EXPECT_FALSE(decide_edge(windows, w).heard);

  // One reading in the stretch: the tail is the end of the last word.
  windows = edge_windows(e, false, words, 2, 9, w, EdgeKind::tail);
  auto d = decide_edge(windows, w);
  ASSERT_TRUE(d.heard);
  EXPECT_NEAR(d.edge_secs, 5 + (11 * 4 - 1) * 0.02, 0.05);
  EXPECT_GT(d.margin, 0.03);
  windows = edge_windows(e, false, words, 2, 9, w, EdgeKind::head);
  d = decide_edge(windows, w);
  ASSERT_TRUE(d.heard);
  EXPECT_NEAR(d.edge_secs, 5, 0.05);

  // A single spoken word has no gap and can be heard.
  std::vector<std::string> one = {"WORLD"};
  d = decide_edge(edge_windows(e, false, one, 2, 9, w, EdgeKind::head), w);
  ASSERT_TRUE(d.heard);
  EXPECT_NEAR(d.edge_secs, 5 + 6 * 4 * 0.02, 0.05);

  EXPECT_TRUE(edge_windows(e, false, words, 9, 2, w, EdgeKind::head).empty());
}

// Readings 1.5 s apart are inside one window length: neither weighs against the other.
TEST(EdgeWindows, CloseReadingsAreNotRivals) {
  std::vector<uint32_t> frames(1000, 0);
  test::plant_spoken(frames, 200, "HELLO WORLD", false);
  test::plant_spoken(frames, 275, "HELLO WORLD", false);
  auto e = test::emission_from_frames(frames, 29);
  std::vector<std::string> words = {"HELLO", "WORLD"};
  const double w = edge_window_secs(1);
  auto d = decide_edge(edge_windows(e, false, words, 2, 4.5, w, EdgeKind::head), w);
  EXPECT_TRUE(d.heard);
  EXPECT_TRUE(std::isinf(d.margin));
}

class EdgeListeningRun : public test::ToneModelTest {};

TEST_F(EdgeListeningRun, AnswersKeptPerChannelAndWords) {
  const fs::path mono = dir_ / "mono.wav", roll = dir_ / "roll.wav";
  test::write_tone_media(mono, false, 12, {{4.0, "HELLO WORLD"}});
  test::merge_channels(roll, {mono, mono});
  EdgeListenRequest request{roll.string(), "Roll", "cut 1 tail", {"Hello,", "world."}, 2, 7, 1, 0, false,
                            EdgeKind::tail};

  AlignerState first = init_aligner_state();
  auto d = verify_piece_edges(first, request);
  ASSERT_TRUE(d.heard);
  EXPECT_NEAR(d.edge_secs, 4 + 43 * 0.02, 0.05);
  EXPECT_EQ(verify_piece_edges(first, request), d);
  EXPECT_EQ(first.decisions_computed, 1u);
  EXPECT_EQ(first.decisions_from_cache, 1u);
  auto inverted = request;
  inverted.decision_key = "inverted";
  inverted.range_start_secs = 8;
  EXPECT_FALSE(verify_piece_edges(first, inverted).heard);
  auto key = emission_cache_key(roll.string(), 0, false);
  ASSERT_TRUE(key);
  auto stored = read_cached_decisions(*key);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ(stored->at(0).decision, d);

  // The next run answers from the entry without decoding anything.
  AlignerState second = init_aligner_state();
  EXPECT_EQ(verify_piece_edges(second, request), d);
  EXPECT_EQ(second.decisions_computed, 0u);
  EXPECT_TRUE(second.emissions.empty());
  EXPECT_FALSE(verify_piece_edges(second, inverted).heard);
  EXPECT_TRUE(second.emissions.empty());

  // Other words under the same label and range, or another channel, are listened to again.
  auto edited = request;
  edited.words = {"Hello", "there."};
  EXPECT_FALSE(verify_piece_edges(second, edited).heard);
  auto other = request;
  other.channel = 1;
  EXPECT_TRUE(verify_piece_edges(second, other).heard);
  EXPECT_EQ(second.decisions_computed, 2u);

  // An inverted range decodes nothing in a fresh run either.
  fs::remove_all(cache_);
  AlignerState third = init_aligner_state();
  EXPECT_FALSE(verify_piece_edges(third, inverted).heard);
  EXPECT_TRUE(third.emissions.empty());
}

}  // namespace
}  // namespace tobrel::export_
