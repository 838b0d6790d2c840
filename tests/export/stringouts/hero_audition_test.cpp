/*
 * Checks that a preview of a quote plays the pieces the export would ship and leaves the export's
 * own bookkeeping untouched. The edge-check log, its counters and its stored verdicts live in
 * state shared across the process and guarded by a mutex, so the fixture resets them before and
 * after each test. An audition runs inside a depth scope: measurements made there keep their
 * verdicts but are not counted. The tests seed the shared state, run the audition, and compare a
 * locked copy taken afterwards.
 */
#include "export/stringouts/hero_audition.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "align/evidence.hpp"
#include "align/model.hpp"
#include "common/test_support.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/stringouts/composition_rules.hpp"
#include "export/passes/pause_listening.hpp"
#include "export/stringouts/ship_plan.hpp"
#include "export/support/transcript_kit.hpp"

namespace tobrel::export_ {
namespace {

// Two answers either side of the interviewer's "Really?", on one file sync placed at 0.
ExportGroup interview() {
  return test::group_from_json(R"({"id":"g1","subject_name":"Ana",
    "files":[{"path":"/media/cam.wav","filename":"cam.wav","file_type":"audio","duration_secs":100}],
    "file_offsets":[{"file_path":"/media/cam.wav","offset_ms":0,"placement_method":"audio_match"}],
    "transcript":{"status":"complete","lines":[
      {"start_secs":1,"end_secs":4,"text":"I moved to the coast that spring.",
       "words":[{"text":"I moved to the coast that spring.","start_secs":1,"end_secs":4}]},
      {"start_secs":4.5,"end_secs":5.2,"text":"Really?","is_interviewer":true,
       "words":[{"text":"Really?","start_secs":4.5,"end_secs":5.2}]},
      {"start_secs":6,"end_secs":9,"text":"It was the best year of my life.",
       "words":[{"text":"It was the best year of my life.","start_secs":6,"end_secs":9}]}]}})");
}

CardEntry select_entry() {
  CardEntry e;
  e.group_id = "g1";
  e.lines = {0, 2};
  e.select_start = 1;
  e.select_end = 9;
  e.select_text = "I moved to the coast that spring. It was the best year of my life.";
  e.soundbite_text = "It was the best year of my life.";
  e.soundbite_start = 6;
  e.soundbite_end = 9;
  return e;
}

// The state is copied while the lock is held, so the checks can read the copy after the mutex is
// released.
align::EdgeCheckState snapshot() {
  std::lock_guard lock(align::edge_check_mutex());
  return align::edge_check_state();
}

class HeroAuditionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No edge models: every measurement an export makes here counts as "not measured".
    align::override_aligner_checks(align::AlignerChecksOverride{{dir_ / "none.onnx", 1, std::string(64, '0')},
                                                                {dir_ / "none_es.onnx", 1, std::string(64, '0')},
                                                                nullptr});
    // Cleared after the override is in place, so nothing remembered about earlier models outlasts
    // the switch to these paths.
    align::reset_model_state_for_tests();
    align::clear_edge_checks_for_export(false);
  }
  void TearDown() override {
    // The hook is process-wide; one that throws, as in the last test, would otherwise break the
    // auditions of later tests.
    set_before_hero_audition(nullptr);
    align::override_aligner_checks(std::nullopt);
    align::reset_model_state_for_tests();
    align::clear_edge_checks_for_export(false);
  }
  test::TempDir dir_;
};

TEST_F(HeroAuditionTest, SelectPlaysTheShippedPieces) {
  const std::vector<ExportGroup> groups{interview()};
  const auto got = hero_audition_pieces(groups, select_entry(), std::nullopt);
  ASSERT_TRUE(got) << got.error();
  const auto state = register_group_assets(groups, group_video_rate(groups));
  const auto plan = plan_shipped_pieces(groups[0], state, 0, 2, select_entry().select_text,
                                        collect_removal_spans(groups[0]), 1, 9);
  ASSERT_TRUE(plan.planned);
  ASSERT_EQ(got->size(), plan.pieces.size());
  ASSERT_EQ(got->size(), 2u);  // the interviewer's question leaves the middle
  for (size_t i = 0; i < got->size(); ++i) {
    EXPECT_DOUBLE_EQ((*got)[i].start_secs, plan.pieces[i].start);
    EXPECT_DOUBLE_EQ((*got)[i].end_secs, plan.pieces[i].end);
    // The offset equals the start because the file is placed at 0.
    EXPECT_DOUBLE_EQ((*got)[i].offset_secs, plan.pieces[i].start);
    EXPECT_DOUBLE_EQ((*got)[i].duration_secs, plan.pieces[i].end - plan.pieces[i].start);
  }
}

TEST_F(HeroAuditionTest, LeavesTheExportsLogAndCountsAlone) {
  {
    // Seeded as though an export had already logged one edge for another subject. The braces
    // release the mutex before the auditions, which work on this same state.
    std::lock_guard lock(align::edge_check_mutex());
    auto& s = align::edge_check_state();
    s.log.push_back({align::EdgeKind::confirmed, 1, 0, "Ben", "g0", 1, 2, 1, 2, 0});
    s.measured = 3;
    s.not_measured_no_models = 2;
  }
  const std::vector<ExportGroup> groups{interview()};
  for (const char* kind : {"bite", "select"}) {
    SCOPED_TRACE(kind);
    const auto first = hero_audition_pieces(groups, select_entry(), std::string(kind));
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->empty());
    EXPECT_EQ(align::AuditionDepth::current(), 0);
    // The verdicts are kept, so hearing the quote again measures nothing new.
    const auto again = hero_audition_pieces(groups, select_entry(), std::string(kind));
    ASSERT_TRUE(again);
    // The second run must return equal pieces from the kept verdicts.
    EXPECT_EQ(*again, *first);
  }
  const auto after = snapshot();
  ASSERT_EQ(after.log.size(), 1u);
  EXPECT_EQ(after.log[0].subject_name, "Ben");
  EXPECT_EQ(after.measured, 3u);
  EXPECT_EQ(after.not_measured_no_models, 2u);
  EXPECT_FALSE(after.verdicts.empty());

  // The same bite measured by an export is counted.
  const auto state = register_group_assets(groups, group_video_rate(groups));
  // Called outside an audition, the measurement does count: with no models present,
  // not_measured_no_models goes from 2 to 3.
  align::measure_edge_evidence(groups[0], transcription_roll_finder(state), 0, 20, 21);
  EXPECT_EQ(snapshot().not_measured_no_models, 3u);
}

TEST_F(HeroAuditionTest, AReadinessChangeForgetsTheVerdicts) {
  {
    std::lock_guard lock(align::edge_check_mutex());
    // A verdict is planted together with the claim that models were ready. The fixture has none,
    // so the audition sees readiness turn from true to false and drops what was decided before.
    align::edge_check_state().verdicts[align::edge_key("g1", 1, 2)] = {};
    align::edge_check_state().models_ready_seen = true;
  }
  // With an empty group list there is nothing to measure, so no new verdict can take the place of
  // the planted one. The call still succeeds.
  ASSERT_TRUE(hero_audition_pieces({}, select_entry(), std::string("select")));
  const auto s = snapshot();
  EXPECT_EQ(s.verdicts.count(align::edge_key("g1", 1, 2)), 0u);
  EXPECT_EQ(s.models_ready_seen, std::optional<bool>(false));
}

TEST_F(HeroAuditionTest, ABodyThatThrowsLeavesThePreviewScope) {
  // The hook runs once the scope is entered, at depth 1, so its exception has to unwind through
  // that scope.
  set_before_hero_audition([] {
    EXPECT_EQ(align::AuditionDepth::current(), 1);
    throw std::runtime_error("stopped by the test");
  });
  const auto got = hero_audition_pieces({interview()}, select_entry(), std::string("bite"));
  ASSERT_FALSE(got);
  // The exception does not reach the caller: its text is placed inside the message returned as the
  // error.
  EXPECT_EQ(got.error(), "Couldn't prepare this clip (stopped by the test). Please try again.");
  EXPECT_EQ(align::AuditionDepth::current(), 0);
}

}  // namespace
}  // namespace tobrel::export_
