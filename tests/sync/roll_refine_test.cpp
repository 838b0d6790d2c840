/*
 * Checks how rolls already placed on a common timeline are nudged by comparing their sound with an
 * overlapping roll of another lane. The first tests call the measurement for a single roll, which
 * returns a refinement and leaves the placements alone; the counterpart it chose is also read from
 * its stderr log. The next ones run the three phases through a shared state whose placements and
 * refinement map are changed in place, so what an early phase records decides which counterparts a
 * later one may use. The last test feeds hand-written refinements to the phase-3 witness rule,
 * with no audio.
 */
#include "sync/roll_refine.hpp"

#include <gtest/gtest.h>

#include "sync/sync_fixtures.hpp"

namespace tobrel::sync {
namespace {

using test::SyncClip;

constexpr double k_frame = 1.0 / 25.0;

// Two recorder rolls and two camera rolls of one interview, and a second camera.
const test::SyncGroup& interview() {
  // On the timeline REC01 runs from 0 to 70, REC02 from 75 to 135, A001 from 5 to 65, A002 from 72
  // to 134 and B001 from 10 to 50. REC02 therefore overlaps A002 alone among the camera rolls, and
  // A002 overlaps REC02 alone among the recorder rolls. The tests rely on this to know the
  // counterpart beforehand, so a changed start or duration can change which pair is measured.
  return test::sync_group("refine_interview", {
      {.name = "REC01.wav", .lane = "audio:rec", .start = 0, .duration = 70, .video = false, .noise_seed = 1},
      {.name = "REC02.wav", .lane = "audio:rec", .start = 75, .duration = 60, .video = false, .noise_seed = 2},
      {.name = "A001.mov", .lane = "cam:A", .start = 5, .duration = 60, .noise_seed = 3},
      {.name = "A002.mov", .lane = "cam:A", .start = 72, .duration = 62, .noise_seed = 4},
      {.name = "B001.mov", .lane = "cam:B", .start = 10, .duration = 40, .noise_seed = 5},
  });
}

std::string path_of(const std::string& name) { return interview().file(name).path; }

SyncPlacement tc_at(double offset) { return {.offset_secs = offset, .ncc = 100.0, .origin = OffsetOrigin::tc_derived}; }

// Every file where the truth puts it, the recorder's first roll as the reference, unless moved.
Placements placements_with(std::map<std::string, SyncPlacement> changed) {
  const auto& g = interview();
  Placements p;
  for (const auto& f : g.files) p[f.path] = tc_at(g.start_of(f.path));
  p[path_of("REC01.wav")] = {.offset_secs = 0, .ncc = 100.0, .origin = OffsetOrigin::reference};
  // Applied last so that a test can override any roll, the reference included; the keys are clip
  // names here and become paths.
  for (auto& [name, placement] : changed) p[path_of(name)] = placement;
  return p;
}

// Camera B defaults to a tie by audio, which lets its roll serve as a counterpart but, in the
// phase runs, keeps it from being refined.
LaneVerdicts verdicts(VerificationStatus cam_a, VerificationStatus cam_b = VerificationStatus::phat_placed) {
  return {{lane_pair_key("audio:rec", "cam:A"), {.tc_present = true, .status = cam_a}},
          {lane_pair_key("audio:rec", "cam:B"), {.status = cam_b}}};
}

const LaneOffsets k_lane_offsets = {{"audio:rec", 0.0}, {"cam:A", 0.0}, {"cam:B", 0.0}};

// Keeps the log beside the result because an empty refinement has two causes: no counterpart was
// found, or one was measured and fell below the floors.
struct Outcome {
  std::optional<RollRefinement> refinement;
  std::string log;
  // The text around the path matters: it matches the roll named as counterpart, not the measured
  // roll, whose path stands before the "vs".
  bool measured_against(const std::string& name) const {
    return log.find(" vs " + path_of(name) + " — ") != std::string::npos;
  }
  bool no_counterpart() const { return log.find("no eligible counterpart with ≥10s overlap") != std::string::npos; }
};

Outcome refine(const std::string& roll, uint8_t phase, const RefinePolicy& policy, const Placements& placements,
               const LaneVerdicts& lane_verdicts, const std::set<std::string>& sequential = {}) {
  testing::internal::CaptureStderr();
  Outcome o;
  o.refinement = run_roll_refine(interview().file(roll), phase, policy, placements, interview().files, k_lane_offsets,
                                 lane_verdicts, "audio:rec", sequential);
  o.log = testing::internal::GetCapturedStderr();
  return o;
}

TEST(RollRefine, MovesAMisplacedRollOntoTheTruth) {
  // The second recorder roll's timecode is 3 frames early; the camera roll beside it is right.
  auto placements = placements_with({{"REC02.wav", tc_at(75 - 3 * k_frame)}});
  auto o = refine("REC02.wav", 1, {.mode = 0, .roll_path = path_of("REC02.wav")}, placements,
                  verdicts(VerificationStatus::verified));
  ASSERT_TRUE(o.refinement) << o.log;
  EXPECT_EQ(o.refinement->counterpart, path_of("A002.mov"));
  // The delta is added to the offset: 75 - 0.12 = 74.88 s as placed, plus a measured 0.12 s, gives
  // the true 75 s. A positive delta moves the roll later.
  EXPECT_NEAR(75 - 3 * k_frame + o.refinement->delta_secs, 75.0, 0.001);
  EXPECT_EQ(o.refinement->phase, 1);
  EXPECT_FALSE(o.refinement->corroborated_by);
  EXPECT_GE(o.refinement->ncc, 0.45);
  // The overlap is 59.12 s, all of it measured.
  EXPECT_NEAR(o.refinement->window_secs, 134 - (75 - 3 * k_frame), 1e-9);
  // Frames at 23.976 fps: the recorder's WAV states no speed.
  EXPECT_NE(o.log.find("[ROLL-REFINE] phase=1 " + path_of("REC02.wav") + " vs " + path_of("A002.mov") +
                       " — REFINE +0.1200s (+2.88f) ncc="),
            std::string::npos)
      << o.log;
}

TEST(RollRefine, PhaseOneCounterpartsByTheirLanePairVerdict) {
  struct Case {
    std::optional<VerificationStatus> verdict;
    bool measured;
  } cases[] = {
      {VerificationStatus::verified, true},   {VerificationStatus::tc_disagrees, true},
      {VerificationStatus::phat_placed, true}, {VerificationStatus::ambiguous, false},
      {VerificationStatus::manual_sync, false}, {std::nullopt, false},
  };
  auto placements = placements_with({});
  for (const auto& c : cases) {
    LaneVerdicts v = c.verdict ? verdicts(*c.verdict) : LaneVerdicts{};
    auto o = refine("REC02.wav", 1, {.mode = 0, .roll_path = path_of("REC02.wav")}, placements, v);
    EXPECT_EQ(o.measured_against("A002.mov"), c.measured) << o.log;
    // A002 is the one camera roll that overlaps REC02, so refusing it leaves nobody, and exactly
    // one of the two log messages is expected.
    EXPECT_EQ(o.no_counterpart(), !c.measured) << o.log;
  }
}

// A camera roll measured against the second recorder roll in phases 2 and 3: the reference
// file is its partner, the refinements so far decide for the other recorder rolls.
TEST(RollRefine, LaterPhasesCounterpartsByPartnerAndEarlierRefinements) {
  const std::string roll = path_of("A002.mov"), rec2 = path_of("REC02.wav");
  // Pretends that phase 1 moved REC02 onto the named roll. If that is the roll now being measured,
  // comparing the two again would mostly read back that move, so REC02 is then refused unless it
  // is the partner.
  auto refined_against = [&](const std::string& name) {
    return RollRefinements{{rec2, {.counterpart = path_of(name), .delta_secs = 0.01, .ncc = 0.9, .phase = 1}}};
  };
  const RollRefinements none, by_roll = refined_against("A002.mov"), by_other = refined_against("A001.mov");
  // REC02 is the single recorder roll overlapping A002, so eligibility alone decides the outcome.
  // Mode 1 wants a counterpart already refined against another roll, mode 2 also takes an
  // unrefined one, and being the partner overrides the refinement test.
  struct Case {
    const char* what;
    uint8_t mode;
    bool partner;
    const RollRefinements* map;
    std::map<std::string, SyncPlacement> changed;
    std::set<std::string> sequential;
    bool measured;
  } cases[] = {
      {"partner", 1, true, &none, {}, {}, true},
      {"phase 2, unrefined", 1, false, &none, {}, {}, false},
      {"phase 2, refined against another roll", 1, false, &by_other, {}, {}, true},
      {"phase 2, refined against this roll", 1, false, &by_roll, {}, {}, false},
      {"phase 3, unrefined", 2, false, &none, {}, {}, true},
      {"phase 3, refined against another roll", 2, false, &by_other, {}, {}, true},
      {"phase 3, refined against this roll", 2, false, &by_roll, {}, {}, false},
      {"partner refined against this roll", 2, true, &by_roll, {}, {}, true},
      {"laid sequentially", 2, false, &none, {}, {rec2}, false},
      {"fall-back placement", 2, false, &none, {{"REC02.wav", {.offset_secs = 75, .fallback = true,
                                                               .origin = OffsetOrigin::phat_placed}}}, {}, false},
      {"unknown origin", 2, false, &none, {{"REC02.wav", {.offset_secs = 75}}}, {}, false},
  };
  for (const auto& c : cases) {
    // The policy points at the case's map without owning it, so the map has to outlive the call.
    // The phase is the mode plus one, as mode 0 goes with phase 1 above.
    RefinePolicy policy{.mode = c.mode, .partner = c.partner ? std::optional(rec2) : std::nullopt,
                        .roll_path = roll, .refinements = c.map};
    auto o = refine("A002.mov", c.mode + 1, policy, placements_with(c.changed),
                    verdicts(VerificationStatus::verified), c.sequential);
    EXPECT_EQ(o.measured_against("REC02.wav"), c.measured) << c.what << "\n" << o.log;
    EXPECT_EQ(o.no_counterpart(), !c.measured) << c.what;
  }
}

TEST(RollRefine, OverlapFloorAndTies) {
  const RefinePolicy phase1{.mode = 0, .roll_path = path_of("REC02.wav")};
  const auto v = verdicts(VerificationStatus::verified, VerificationStatus::verified);
  // The camera rolls moved so that one overlaps the recorder roll (75 to 135) by 9.9 s only.
  auto short_overlap = refine("REC02.wav", 1, phase1,
                              placements_with({{"A002.mov", tc_at(135 - 9.9)}, {"B001.mov", tc_at(75 - 40 + 9.9)}}), v);
  // A002 now starts at 125.1 and B001 ends at 44.9 + 40 = 84.9, so each shares 9.9 s with REC02,
  // just under the 10 s floor.
  EXPECT_FALSE(short_overlap.refinement);
  EXPECT_TRUE(short_overlap.no_counterpart()) << short_overlap.log;
  EXPECT_NE(short_overlap.log.find("[ROLL-REFINE] phase=1 " + path_of("REC02.wav") +
                                   " — no eligible counterpart with ≥10s overlap; no measurement, no movement (pure TC "
                                   "stands)"),
            std::string::npos);

  // Two counterparts overlapping by the same 30 s: the path that sorts first is measured.
  auto tie = refine("REC02.wav", 1, phase1,
                    placements_with({{"A002.mov", tc_at(135 - 30)}, {"B001.mov", tc_at(75 - 40 + 30)}}), v);
  // A002 covers 105 to 135 and B001 covers 65 to 105, which leaves 30 s of REC02 under each. The
  // fixed tie rule keeps the choice repeatable.
  EXPECT_TRUE(tie.measured_against("A002.mov")) << tie.log;
  EXPECT_FALSE(tie.measured_against("B001.mov"));
}

TEST(RollRefine, SoundThatDoesNotMatchIsBelowTheFloors) {
  // The first camera roll laid over the second recorder roll: they share no sound.
  auto o = refine("REC02.wav", 1, {.mode = 0, .roll_path = path_of("REC02.wav")},
                  placements_with({{"A002.mov", tc_at(400)}, {"A001.mov", tc_at(75)}}),
                  verdicts(VerificationStatus::verified));
  // A002 is sent to 400 s so that A001, now at 75 to 135, is the one overlapping camera roll. It
  // is eligible and gets measured, but the failing score yields an empty result; the log still
  // states the movement that was turned down.
  EXPECT_FALSE(o.refinement);
  EXPECT_NE(o.log.find(" vs " + path_of("A001.mov") + " — BELOW FLOORS (ncc="), std::string::npos) << o.log;
  EXPECT_NE(o.log.find(", prominence=None); no movement [would have been "), std::string::npos) << o.log;
}

RefineState state_of(Placements& placements, const std::vector<SyncLane>& lanes, const LaneVerdicts& v,
                     RollRefinements& refinements) {
  // Static because the state is used after this function returns, when a reference to a local
  // would dangle. The placements and refinements belong to the caller, who reads the results
  // there.
  static const std::string reference_lane = "audio:rec";
  static const std::set<std::string> no_sequential;
  return RefineState{placements, interview().files, lanes, k_lane_offsets, v, reference_lane, no_sequential,
                     refinements};
}

// Lanes come out in the order of their first file, and files keep their order within a lane. Each
// file must have a lane id, since it is dereferenced here.
std::vector<SyncLane> lanes_of(const test::SyncGroup& g) {
  std::vector<SyncLane> lanes;
  for (const auto& f : g.files) {
    auto it = std::find_if(lanes.begin(), lanes.end(), [&](auto& l) { return l.id == *f.lane_id; });
    if (it == lanes.end()) it = lanes.insert(lanes.end(), SyncLane{*f.lane_id, {}});
    it->files.push_back(f);
  }
  return lanes;
}

TEST(RefinePhases, EachPhaseMovesItsRollsOntoTheTruth) {
  const auto& g = interview();
  // Timecode errors: the second recorder roll 3 frames early, the first camera roll 2 frames
  // late, the second camera's roll 5 frames late (its lane is tied to the recorder by audio
  // only, so it is never refined).
  auto placements = placements_with({{"REC02.wav", tc_at(75 - 3 * k_frame)},
                                     {"A001.mov", tc_at(5 + 2 * k_frame)},
                                     {"B001.mov", tc_at(10 + 5 * k_frame)}});
  const auto lanes = lanes_of(g);
  const auto v = verdicts(VerificationStatus::verified);
  RollRefinements refinements;
  auto state = state_of(placements, lanes, v, refinements);
  testing::internal::CaptureStderr();
  // Phase 1 moves REC02 from 74.88 to 75 s against A002; phase 2 then moves A001 from 5.08 to 5 s
  // against the reference roll.
  run_refine_phases(state);
  auto log = testing::internal::GetCapturedStderr();

  for (const auto* name : {"REC02.wav", "A001.mov", "A002.mov"})
    EXPECT_NEAR(placements[path_of(name)].offset_secs, g.start_of(path_of(name)), 0.001) << name;
  EXPECT_DOUBLE_EQ(placements[path_of("B001.mov")].offset_secs, 10 + 5 * k_frame);
  ASSERT_EQ(refinements.size(), 2u);
  EXPECT_EQ(refinements[path_of("REC02.wav")].phase, 1);
  EXPECT_EQ(refinements[path_of("REC02.wav")].counterpart, path_of("A002.mov"));
  EXPECT_EQ(refinements[path_of("A001.mov")].phase, 2);
  EXPECT_EQ(refinements[path_of("A001.mov")].counterpart, path_of("REC01.wav"));
  // The second camera roll's only recorder counterpart was refined against it: phases 2 and 3
  // leave it alone.
  EXPECT_FALSE(refinements.count(path_of("A002.mov")));
  // REC01 is the reference and not counted, which leaves one roll in phase 1. A001 and A002 are
  // considered in phase 2; A001 is refined there, so phase 3 has A002 alone. Considered does not
  // mean moved: four considerations give two refinements.
  EXPECT_NE(log.find("[ROLL-REFINE] pass complete | phase 1 rolls considered=1 | phase 2 files considered=2 | phase 3 "
                     "files considered=1 | refined=2 | elapsed="),
            std::string::npos)
      << log;
}

TEST(RefinePhases, PhaseThreeMovesOnlyWithAnAgreeingWitness) {
  const auto& g = interview();
  const auto lanes = lanes_of(g);
  const auto v = verdicts(VerificationStatus::tc_disagrees);
  const std::string a1 = path_of("A001.mov"), a2 = path_of("A002.mov");
  // The second recorder roll was placed by audio, so it is not refined and is a phase-3
  // counterpart; the second camera roll is 3 frames early and finds nobody before phase 3.
  // The first camera roll, 2 frames early, agrees once refined (+0.08 s against +0.12 s); 2
  // frames late it contradicts (-0.08 s); placed by audio it is never refined and witnesses nothing.
  const SyncPlacement by_audio{.offset_secs = 5, .ncc = 0.8, .origin = OffsetOrigin::phat_placed};
  struct Case {
    SyncPlacement a1;
    bool applied;
    std::string line;
  } cases[] = {
      {tc_at(5 - 2 * k_frame), true, "— APPLYING its OWN measured +0.1"},
      {tc_at(5 + 2 * k_frame), false, "— witness " + a1 + " CONTRADICTS ("},
      {by_audio, false, "— measured +0.1"},
  };
  // Phase 3 measures A002, placed at 71.88, against REC02 at about +0.12 s in each case; what
  // changes is the witness. A refined A001 gives +0.08 or -0.08 s, which is 0.04 or 0.20 s away
  // and so agrees or contradicts.
  for (const auto& c : cases) {
    auto placements = placements_with({{"REC02.wav", {.offset_secs = 75, .ncc = 0.8, .origin = OffsetOrigin::phat_placed}},
                                       {"A001.mov", c.a1},
                                       {"A002.mov", tc_at(72 - 3 * k_frame)}});
    RollRefinements refinements;
    auto state = state_of(placements, lanes, v, refinements);
    testing::internal::CaptureStderr();
    run_refine_phases(state);
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[REFINE-P3] " + a2 + " " + c.line), std::string::npos) << log;
    if (!c.a1.anchor && c.a1.origin == OffsetOrigin::phat_placed) {
      EXPECT_NE(log.find("NO independent witness corroborates it"), std::string::npos);
    }
    if (c.applied) {
      EXPECT_NEAR(placements[a2].offset_secs, 72.0, 0.001);
      ASSERT_TRUE(refinements.count(a2));
      EXPECT_EQ(refinements[a2].phase, 3);
      // The move applied is the roll's own +0.12 s, not the witness's +0.08 s. The witness is
      // recorded by name, and the counterpart stays the roll that was measured.
      EXPECT_EQ(refinements[a2].corroborated_by, a1);
      EXPECT_EQ(refinements[a2].counterpart, path_of("REC02.wav"));
    } else {
      EXPECT_DOUBLE_EQ(placements[a2].offset_secs, 72 - 3 * k_frame);
      EXPECT_FALSE(refinements.count(a2));
    }
  }
}

// The witness rule on its own: agreeing, contradicting and ignored witnesses.
TEST(RefineP3Witness, AgreementContradictionAndIgnoredWitnesses) {
  std::vector<media::FileMetadata> files(5);
  const char* names[] = {"/r/ref.wav", "/c/F.mov", "/c/W1.mov", "/c/W2.mov", "/d/X.mov"};
  const char* lanes[] = {"audio:rec", "cam:A", "cam:A", "cam:A", "cam:D"};
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].path = names[i];
    files[i].lane_id = lanes[i];
  }
  // The defaults describe a roll that qualifies as a witness: measured against the reference file,
  // with no corroborator of its own. A refinement that itself leaned on a witness is not
  // independent evidence.
  auto w = [](double d, const char* counterpart = "/r/ref.wav", std::optional<std::string> corroborated = std::nullopt) {
    return RollRefinement{.counterpart = counterpart, .delta_secs = d, .ncc = 0.8, .phase = 2,
                          .corroborated_by = corroborated};
  };
  struct Case {
    const char* what;
    RollRefinements map;
    std::optional<std::string> corroborator;
  } cases[] = {
      {"agreeing witness", {{"/c/W1.mov", w(0.050)}}, "/c/W1.mov"},
      {"contradicting witness", {{"/c/W1.mov", w(-0.030)}}, std::nullopt},
      {"no witness", {}, std::nullopt},
      {"first agreeing witness corroborates", {{"/c/W1.mov", w(0.045)}, {"/c/W2.mov", w(0.050)}}, "/c/W1.mov"},
      {"a later contradiction still vetoes", {{"/c/W1.mov", w(0.045)}, {"/c/W2.mov", w(0.200)}}, std::nullopt},
      {"other lane, other counterpart, corroborated, itself: not witnesses",
       {{"/d/X.mov", w(-1.0)}, {"/c/W1.mov", w(-1.0, "/c/elsewhere.mov")}, {"/c/W2.mov", w(-1.0, "/r/ref.wav", "/c/W1.mov")},
        {"/c/F.mov", w(-1.0)}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // The candidate is +0.040 s. W1 at +0.050 is 0.010 away and agrees; at -0.030 it is 0.070 away
    // and contradicts. With W1 at +0.045 and W2 at +0.200 the first agrees, yet W2 still vetoes,
    // so the search must not stop at the first agreement.
    auto r = refine_p3_witness("/c/F.mov", "cam:A",
                               {.counterpart = "/r/other.wav", .delta_secs = 0.040, .ncc = 0.9, .window_secs = 60, .phase = 3},
                               "/r/ref.wav", c.map, files);
    // An empty result stands for a contradiction and for a lack of witnesses alike.
    EXPECT_EQ(r.has_value(), c.corroborator.has_value()) << c.what;
    if (r) {
      EXPECT_EQ(r->corroborated_by, c.corroborator) << c.what;
      // Corroboration must not blend the witness's delta into the roll's own.
      EXPECT_DOUBLE_EQ(r->delta_secs, 0.040);
    }
  }
}

}  // namespace
}  // namespace tobrel::sync
