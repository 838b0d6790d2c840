#include "sync/unified_sync.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "common/last_bits.hpp"
#include "common/test_support.hpp"
#include "paths/paths.hpp"
#include "sync/engine_state.hpp"
#include "sync/gcc_phat.hpp"
#include "sync/sync_fixtures.hpp"

namespace tobrel::sync {
namespace {

using test::SyncClip;
using test::SyncGroup;

const SyncFileOffset& entry(const SyncResult& r, const std::string& path) {
  for (const auto& e : r.file_offsets)
    if (e.file_path == path) return e;
  throw std::out_of_range("no entry for " + path);
}

// Every file the engine placed (not refused, not left unplaced or for a manual sync) sits within
// 1 ms of where the group was cut from the room.
void expect_on_truth(const SyncGroup& g, const SyncResult& r) {
  ASSERT_EQ(r.file_offsets.size(), g.files.size()) << r.debug_log;
  for (const auto& e : r.file_offsets) {
    if (e.excluded || e.manual_sync_required || e.offset_origin == OffsetOrigin::unknown) continue;
    EXPECT_NEAR(e.offset_ms / 1000.0, g.truth(e.file_path, r.reference_file), 0.001)
        << e.file_path << " origin " << static_cast<int>(e.offset_origin) << "\n" << r.debug_log;
  }
}

SyncResult sync_of(const SyncGroup& g) {
  auto r = run_unified_sync(g.files, std::nullopt);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

// The engine's stderr lines along with its result.
std::pair<SyncResult, std::string> sync_with_log(const SyncGroup& g) {
  testing::internal::CaptureStderr();
  auto r = run_unified_sync(g.files, std::nullopt);
  std::string log = testing::internal::GetCapturedStderr();
  if (!r) throw std::runtime_error(r.error());
  return {*r, log};
}

SyncClip recorder(double start, double duration, bool tc, const std::string& name = "REC01.wav") {
  return {.name = name, .lane = "audio:rec", .start = start, .duration = duration, .video = false, .timecode = tc};
}

SyncClip camera(const std::string& name, const std::string& lane, double start, double duration, bool tc,
                uint32_t seed, int tc_error_frames = 0) {
  return {.name = name, .lane = lane, .start = start, .duration = duration, .timecode = tc,
          .tc_error_frames = tc_error_frames, .noise_seed = seed};
}

TEST(UnifiedSync, TimecodePairsVerifiedOrCorrected) {
  struct Case {
    int tc_error_frames;
    VerificationStatus verdict;
    const char* status;
    double confidence;
  } cases[] = {
      {0, VerificationStatus::verified, "confirmed", 100.0},
      {2, VerificationStatus::tc_disagrees, "approximate", 75.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tc_error_frames);
    const auto& g = test::sync_group(fmt::format("tc_pair_{}", c.tc_error_frames),
                                     {recorder(0, 40, true), camera("A001.mov", "cam-a", 6.0, 30, true, 2, c.tc_error_frames)});
    auto r = sync_of(g);
    ASSERT_EQ(r.verification.count("audio:rec::cam-a"), 1u) << r.debug_log;
    const auto& v = r.verification.at("audio:rec::cam-a");
    EXPECT_EQ(v.status, c.verdict);
    EXPECT_TRUE(v.tc_present);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.confidence, c.confidence);
    EXPECT_EQ(r.reference_lane_id, "audio:rec");
    EXPECT_EQ(entry(r, g.file("A001.mov").path).offset_origin, OffsetOrigin::tc_derived);
    if (c.tc_error_frames) {
      EXPECT_NEAR(v.measured_correction_secs, -0.08, 0.001);
    }
    expect_on_truth(g, r);
  }
}

TEST(UnifiedSync, GroupWithoutTimecodePlacedByAudio) {
  const auto& g = test::sync_group("no_tc", {recorder(0, 60, false), camera("A001.mov", "cam-a", 7.2, 40, false, 2),
                                             camera("B001.mov", "cam-b", 13.56, 40, false, 3)});
  auto r = sync_of(g);
  EXPECT_EQ(r.reference_file, g.file("REC01.wav").path);
  for (const char* name : {"A001.mov", "B001.mov"})
    EXPECT_EQ(entry(r, g.file(name).path).offset_origin, OffsetOrigin::phat_placed) << name;
  EXPECT_EQ(r.status, "approximate") << r.debug_log;
  EXPECT_EQ(r.verification.at("audio:rec::cam-b").status, VerificationStatus::phat_placed);
  expect_on_truth(g, r);
}

// The first file of camera A ends before the recorder starts, so the first files of the two
// lanes share no sound; the lanes are still judged on the files that do (A002 and REC01), and
// camera B ties A001 to the rest.
TEST(UnifiedSync, LanesJudgedOnTheFilesThatOverlap) {
  const auto& g = test::sync_group("late_recorder", {recorder(20, 60, false), camera("A001.mov", "cam-a", 0, 15, false, 2),
                                                     camera("A002.mov", "cam-a", 30, 30, false, 3),
                                                     camera("B001.mov", "cam-b", 5, 45, false, 4)});
  auto r = sync_of(g);
  EXPECT_EQ(r.verification.at("audio:rec::cam-a").status, VerificationStatus::phat_placed) << r.debug_log;
  EXPECT_NE(r.status, "failed");
  expect_on_truth(g, r);
}

// The camera's first roll shares only 2 s of timecode with the recorder's first file, too little
// to verify the pair; the Rule 2 search around its timecode finds it against the second file.
TEST(UnifiedSync, UnverifiedTimecodeLaneFoundAroundItsTimecode) {
  const auto& g = test::sync_group("rule_2", {recorder(0, 40, true), recorder(40, 60, true, "REC02.wav"),
                                              camera("A001.mov", "cam-a", 38.0, 50, true, 2)});
  auto r = sync_of(g);
  EXPECT_EQ(r.verification.at("audio:rec::cam-a").status, VerificationStatus::ambiguous) << r.debug_log;
  const auto& cam = entry(r, g.file("A001.mov").path);
  EXPECT_EQ(cam.offset_origin, OffsetOrigin::phat_placed);
  EXPECT_GE(cam.confidence, 0.15);
  EXPECT_EQ(r.status, "approximate");
  EXPECT_EQ(r.confidence_status, ConfidenceStatus::review_recommended);
  expect_on_truth(g, r);
}

// The second file of a split camera roll carries another lane id and shares no sound with any
// file, so only its timecode ties it to the first: butted on across a short gap, it continues the
// roll; past the recorder's end with a longer gap, nothing the sound heard places it.
TEST(UnifiedSync, SplitRollButtedOnlyAcrossShortGaps) {
  struct Case {
    double gap;
    bool butted;
  } cases[] = {{2.0, true}, {6.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    auto roll = test::split_roll(camera("", "cam-a", 4.0, 0, true, 2), "A001", 30.0, c.gap, 20.0);
    roll[1].lane = "cam-a2";
    const auto& g = test::sync_group(fmt::format("split_{}", c.gap), {recorder(0, 34.0, true), roll[0], roll[1]});
    auto [r, log] = sync_with_log(g);
    const auto& second = g.file("A001_2.mov").path;
    EXPECT_EQ(log.find("Pass 3 split-roll chain: " + second) != std::string::npos, c.butted) << log;
    EXPECT_EQ(entry(r, second).offset_origin, c.butted ? OffsetOrigin::tc_derived : OffsetOrigin::unknown);
    expect_on_truth(g, r);
  }
}

// Camera B's clock runs 9.6 s ahead, beyond what the lane check listens across: its first clip is
// found by its sound and corrects the lane; its later clips are silent, so only that correction
// can place them, once each.
TEST(UnifiedSync, ACorrectedLaneCarriesItsSilentClips) {
  auto silent = [](SyncClip c) {
    c.sound = test::ClipSound::silence;
    return c;
  };
  const auto& g = test::sync_group("lane_ahead", {recorder(0, 40, true), camera("B001.mov", "cam-b", 2.0, 20, true, 3, 240),
                                                 silent(camera("B002.mov", "cam-b", 24.0, 10, true, 4, 240)),
                                                 silent(camera("B003.mov", "cam-b", 34.4, 5, true, 5, 240))});
  auto r = sync_of(g);
  for (const char* name : {"B001.mov", "B002.mov", "B003.mov"}) {
    const auto& e = entry(r, g.file(name).path);
    EXPECT_FALSE(e.excluded || e.manual_sync_required) << name << "\n" << r.debug_log;
  }
  expect_on_truth(g, r);
}

// A clip rolling a minute after the recorder stopped, whose sound matches nothing, is left
// unplaced (for the B-roll check) instead of placed by its lane's timecode, and the group's sync
// does not fail for it; a camera inside the recorder's span whose sound is silent still stands
// on its timecode.
TEST(UnifiedSync, OnlySoundPlacesAClipOutsideTheRecordersSpan) {
  auto sound = [](SyncClip c, test::ClipSound kind) {
    c.sound = kind;
    return c;
  };
  const auto& g = test::sync_group(
      "outside_span", {recorder(0, 40, true), camera("A001.mov", "cam-a", 3.0, 30, true, 2),
                       sound(camera("A002.mov", "cam-a", 100.0, 6, true, 3), test::ClipSound::unrelated),
                       sound(camera("C001.mov", "cam-c", 5.0, 20, true, 4), test::ClipSound::silence)});
  auto r = sync_of(g);
  const auto& outside = entry(r, g.file("A002.mov").path);
  EXPECT_EQ(outside.offset_origin, OffsetOrigin::unknown) << r.debug_log;
  EXPECT_FALSE(outside.manual_sync_required);
  EXPECT_NE(r.status, "failed");
  const auto& inside = entry(r, g.file("C001.mov").path);
  EXPECT_FALSE(inside.manual_sync_required) << r.debug_log;
  EXPECT_EQ(inside.offset_origin, OffsetOrigin::tc_derived);
  expect_on_truth(g, r);
}

TEST(UnifiedSync, UnreachableFileFallsBackAndSaysSo) {
  const auto& g = test::sync_group("tc_pair_0", {recorder(0, 40, true), camera("A001.mov", "cam-a", 6.0, 30, true, 2, 0)});
  auto files = g.files;
  auto gone = files[1];
  gone.path = (g.dir / "gone.mov").string();
  gone.filename = "gone.mov";
  gone.lane_id = "cam-b";
  gone.timecode_start.reset();
  gone.timecode_status = "none";
  gone.has_valid_tc = false;
  files.push_back(gone);
  auto r = run_unified_sync(files, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  const auto& e = entry(*r, gone.path);
  EXPECT_TRUE(e.manual_sync_required);
  EXPECT_EQ(r->status, "failed");
  EXPECT_EQ(r->confidence, 0.0);
  EXPECT_EQ(r->confidence_status, ConfidenceStatus::manual_sync_needed);
  EXPECT_NE(r->debug_log.find(gone.path + " → no pass could place it"), std::string::npos) << r->debug_log;
  EXPECT_NEAR(entry(*r, files[1].path).offset_ms, 6000.0, 1.0);
}

TEST(UnifiedSync, RefusalsKeepAGroupFromBeingConfirmed) {
  SyncEngineState s;
  s.lanes = {{"audio:rec", {}}, {"cam-a", {}}};
  s.reference_lane_id = "audio:rec";
  s.lane_verdicts["audio:rec::cam-a"].status = VerificationStatus::verified;
  record_refusal(s, {.file_path = "/m/B001.mov", .ncc = 0.1, .floor = 0.15, .stage = "rule2"});
  auto r = assemble_result(s);
  EXPECT_NE(r.status, "confirmed");
  EXPECT_NE(r.confidence_status, ConfidenceStatus::confirmed);
  EXPECT_LT(r.confidence, 100.0);
  EXPECT_NE(r.debug_log.find("1 file(s) refused"), std::string::npos) << r.debug_log;
  ASSERT_EQ(r.refusals.size(), 1u);
}

media::FileMetadata tc_record(const std::string& name, const std::string& lane, const std::optional<std::string>& tc) {
  media::FileMetadata f;
  f.path = "/m/" + name;
  f.filename = name;
  f.file_type = "video";
  f.duration_secs = 60;
  f.frame_rate = 25.0;
  f.lane_id = lane;
  f.timecode_start = tc;
  f.timecode_status = tc ? "ok" : "none";
  f.has_valid_tc = tc.has_value();
  return f;
}

// A weak placement far from the file's own timecode is refused only when another file proves
// the group's timecode by its audio.
TEST(UnifiedSync, FloorRefusesOnlyAgainstCorroboratedTimecode) {
  struct Case {
    const char* what;
    double ncc, offset;
    bool witness, file_tc, refused;
  } cases[] = {
      {"61 s off, witnessed", 0.10, 40 + 61, true, true, true},
      {"59 s off", 0.10, 40 + 59, true, true, false},
      {"at the floor", 0.15, 40 + 200, true, true, false},
      {"no witness", 0.10, 40 + 61, false, true, false},
      {"no timecode of its own", 0.10, 40 + 61, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncEngineState s;
    s.files = {tc_record("REC01.wav", "audio:rec", "10:00:00:00"), tc_record("W001.mov", "cam-w", "10:00:20:00"),
               tc_record("F001.mov", "cam-f", c.file_tc ? std::optional<std::string>("10:00:40:00") : std::nullopt)};
    s.reference_lane_id = "audio:rec";
    s.group_tc_anchor = 36000.0;
    s.placements["/m/REC01.wav"] = {.origin = OffsetOrigin::reference};
    // The witness: placed by audio 1.5 s from where its timecode puts it.
    s.placements["/m/W001.mov"] = {.anchor = "/m/REC01.wav", .offset_secs = 21.5, .ncc = c.witness ? 0.6 : 0.1,
                                   .origin = OffsetOrigin::phat_placed};
    auto refusal = refuse_below_floor(s, s.files[2], "rule2", c.ncc, c.offset);
    ASSERT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      EXPECT_EQ(refusal->file_path, "/m/F001.mov");
      EXPECT_NEAR(refusal->tc_delta_secs, 61.0, 1e-9);
      EXPECT_EQ(refusal->stage, "rule2");
      EXPECT_EQ(refusal->floor, 0.15);
      EXPECT_EQ(refusal->label_tc, "10:00:40:00");
    }
  }
}

TEST(UnifiedSync, SingleFileShortcut) {
  const auto& g = test::sync_group("no_tc", {recorder(0, 60, false), camera("A001.mov", "cam-a", 7.2, 40, false, 2),
                                             camera("B001.mov", "cam-b", 13.56, 40, false, 3)});
  for (size_t n : {0u, 1u}) {
    std::vector<media::FileMetadata> files(g.files.begin(), g.files.begin() + n);
    auto r = run_unified_sync(files, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "confirmed");
    EXPECT_EQ(r->confidence, 100.0);
    EXPECT_EQ(r->confidence_status, ConfidenceStatus::unknown);
    EXPECT_EQ(r->debug_log, "[V2] single file — no sync needed");
    EXPECT_TRUE(r->file_offsets.empty());
    EXPECT_EQ(r->reference_file, n ? g.files[0].path : "");
  }
}

TEST(UnifiedSync, WithoutAudioEachRollStandsOnItsTimecode) {
  const auto& g = test::sync_group("tc_pair_2", {recorder(0, 40, true), camera("A001.mov", "cam-a", 6.0, 30, true, 2, 2)});
  auto r = run_unified_sync(g.files, std::nullopt, {.read_audio = false});
  ASSERT_TRUE(r);
  // The camera's 2-frame timecode error stays: nothing was listened to.
  EXPECT_NEAR(entry(*r, g.file("A001.mov").path).offset_ms, 6080.0, 0.5) << r->debug_log;
  EXPECT_EQ(entry(*r, g.file("A001.mov").path).offset_origin, OffsetOrigin::tc_derived);
  EXPECT_TRUE(r->drift_reports.empty());
  EXPECT_TRUE(r->roll_refinements.empty());
}

// A clip asked for without a lane (its lane cleared by an edit and not yet derived again) is a
// lane of its own: the group syncs as it does with each clip's lane named after it, every clip
// listened to and placed where the room puts it.
TEST(UnifiedSync, ClipsWithoutLanesAreEachALaneOfTheirOwn) {
  const std::vector<const SyncGroup*> groups = {
      &test::sync_group("no_tc", {recorder(0, 60, false), camera("A001.mov", "cam-a", 7.2, 40, false, 2),
                                  camera("B001.mov", "cam-b", 13.56, 40, false, 3)}),
      &test::sync_group("tc_pair_0", {recorder(0, 40, true), camera("A001.mov", "cam-a", 6.0, 30, true, 2, 0)})};
  for (const auto* g : groups) {
    SCOPED_TRACE(g->files.front().path);
    auto bare = g->files, named = g->files;
    for (auto& f : bare) f.lane_id.reset();
    for (auto& f : named) f.lane_id = "file:" + f.path;
    auto without = run_unified_sync(bare, std::nullopt);
    auto with = run_unified_sync(named, std::nullopt);
    ASSERT_TRUE(without && with);
    EXPECT_EQ(*without, *with);
    for (const auto& e : without->file_offsets)
      EXPECT_NE(e.offset_origin, OffsetOrigin::unknown) << e.file_path << "\n" << without->debug_log;
    expect_on_truth(*g, *without);
  }
}

TEST(UnifiedSync, RepeatedAndConcurrentSyncsAgree) {
  const auto& a = test::sync_group("no_tc", {recorder(0, 60, false), camera("A001.mov", "cam-a", 7.2, 40, false, 2),
                                             camera("B001.mov", "cam-b", 13.56, 40, false, 3)});
  const auto& b = test::sync_group("tc_pair_2", {recorder(0, 40, true), camera("A001.mov", "cam-a", 6.0, 30, true, 2, 2)});
  const auto first_a = sync_of(a);
  const auto first_b = sync_of(b);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sync_of(a), first_a) << "run " << i + 2;
  const auto& c = test::sync_group("tc_pair_0", {recorder(0, 40, true), camera("A001.mov", "cam-a", 6.0, 30, true, 2, 0)});
  const auto first_c = sync_of(c);
  // Two timecode groups and two copies of the audio-only group at once.
  SyncResult ra, rb, ra2, rc;
  std::vector<std::thread> threads;
  threads.emplace_back([&] { ra = sync_of(a); });
  threads.emplace_back([&] { rb = sync_of(b); });
  threads.emplace_back([&] { ra2 = sync_of(a); });
  threads.emplace_back([&] { rc = sync_of(c); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ra, first_a);
  EXPECT_EQ(ra2, first_a);
  EXPECT_EQ(rb, first_b);
  EXPECT_EQ(rc, first_c);
}

// An ffmpeg in front of the real one that will not read the file named by $DEAF_FILE, as a busy
// machine's would not: $DEAF_MODE "exit" fails, "signal" is killed, "slow" answers late and
// "once" fails the first request only. Every other request goes to the real ffmpeg.
struct DeafFfmpeg {
  test::TempDir dir;
  test::ScopedEnv path{"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")};
  test::ScopedEnv file{"DEAF_FILE", std::nullopt};
  test::ScopedEnv mode{"DEAF_MODE", std::nullopt};
  test::ScopedEnv token{"DEAF_TOKEN", (dir / "once").string()};
  DeafFfmpeg() {
    std::filesystem::create_directories(dir / "bin");
    const auto script = dir / "bin" / "ffmpeg";
    test::write_text(script, R"(#!/bin/sh
for a in "$@"; do
  if [ -n "$DEAF_FILE" ] && [ "$a" = "file:$DEAF_FILE" ]; then
    case "$DEAF_MODE" in
      exit) echo "deaf: this file is not read" >&2; exit 1 ;;
      signal) kill -9 $$ ;;
      slow) sleep 2 ;;
      once) if mkdir "$DEAF_TOKEN" 2>/dev/null; then echo "deaf: not this time" >&2; exit 1; fi ;;
    esac
  fi
done
exec /usr/bin/env PATH="${PATH#*:}" ffmpeg "$@"
)");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
};

const SyncUnreadAudio* unread_entry(const SyncResult& r, const std::string& path) {
  for (const auto& u : r.unread_audio)
    if (u.file_path == path) return &u;
  return nullptr;
}

// A file whose sound could not be read is named in the answer with why, the group is not given
// a verdict as if it had been heard, and the next sync (on a machine that reads it) hears it.
TEST(UnifiedSync, UnreadSoundIsNamedWithWhyAndTriedAgain) {
  const auto& tc = test::sync_group("tc_pair_0", {recorder(0, 40, true), camera("A001.mov", "cam-a", 6.0, 30, true, 2, 0)});
  const auto& no_tc = test::sync_group("no_tc", {recorder(0, 60, false), camera("A001.mov", "cam-a", 7.2, 40, false, 2),
                                                 camera("B001.mov", "cam-b", 13.56, 40, false, 3)});
  struct Case {
    const SyncGroup* group;
    const char* mode;
    const char* reason;  // words the reason must hold
  };
  const Case cases[] = {
      {&tc, "exit", "deaf: this file is not read"},
      {&tc, "signal", "signal 9"},
      {&no_tc, "exit", "exited with status 1: deaf: this file is not read"},
      {&no_tc, "signal", "signal 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.group->files.size(), c.mode));
    const auto heard = sync_of(*c.group);
    ASSERT_TRUE(heard.unread_audio.empty()) << heard.debug_log;
    const auto& deaf_path = c.group->file("A001.mov").path;
    SyncResult deaf;
    {
      DeafFfmpeg ffmpeg;
      test::ScopedEnv file{"DEAF_FILE", deaf_path};
      test::ScopedEnv mode{"DEAF_MODE", std::string(c.mode)};
      deaf = sync_of(*c.group);
    }
    ASSERT_EQ(deaf.unread_audio.size(), 1u) << deaf.debug_log;
    const auto& u = deaf.unread_audio.front();
    EXPECT_EQ(u.file_path, deaf_path);
    EXPECT_EQ(u.filename, "A001.mov");
    EXPECT_NE(u.reason.find(c.reason), std::string::npos) << u.reason;
    EXPECT_NE(deaf.status, "confirmed");
    EXPECT_NE(deaf.confidence_status, ConfidenceStatus::confirmed);
    EXPECT_NE(deaf.debug_log.find("sound not read: " + deaf_path), std::string::npos) << deaf.debug_log;
    // Nothing of the failure outlives its call.
    EXPECT_EQ(sync_of(*c.group), heard);
  }
}

TEST(UnifiedSync, WithoutFfmpegEveryFileIsNamed) {
  const auto& g = test::sync_group("no_tc", {recorder(0, 60, false), camera("A001.mov", "cam-a", 7.2, 40, false, 2),
                                             camera("B001.mov", "cam-b", 13.56, 40, false, 3)});
  test::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  const auto ffprobe = paths::find_on_path("ffprobe");
  ASSERT_TRUE(ffprobe);
  std::filesystem::create_symlink(*ffprobe, dir / "bin" / "ffprobe");
  SyncResult r;
  {
    test::ScopedEnv path{"PATH", (dir / "bin").string()};
    r = sync_of(g);
  }
  ASSERT_EQ(r.unread_audio.size(), g.files.size()) << r.debug_log;
  for (size_t i = 0; i < g.files.size(); ++i) {
    EXPECT_EQ(r.unread_audio[i].file_path, g.files[i].path);
    EXPECT_NE(r.unread_audio[i].reason.find("could not start"), std::string::npos) << r.unread_audio[i].reason;
  }
  EXPECT_EQ(r.status, "failed");
}

// Two syncs of one group at once, while one file's sound comes late or fails once: each answer
// is the one heard alone, or names that file as not read; an extraction in flight in one call
// is never taken for an empty one by the other.
TEST(UnifiedSync, ConcurrentSyncsOfOneGroupAgreeOrSayWhy) {
  const auto& g = test::sync_group("no_tc", {recorder(0, 60, false), camera("A001.mov", "cam-a", 7.2, 40, false, 2),
                                             camera("B001.mov", "cam-b", 13.56, 40, false, 3)});
  const auto heard = sync_of(g);
  const auto& deaf_path = g.file("A001.mov").path;
  for (const char* mode : {"slow", "once"}) {
    SCOPED_TRACE(mode);
    DeafFfmpeg ffmpeg;
    test::ScopedEnv file{"DEAF_FILE", deaf_path};
    test::ScopedEnv how{"DEAF_MODE", std::string(mode)};
    SyncResult r1, r2;
    std::thread t1([&] { r1 = sync_of(g); });
    std::thread t2([&] { r2 = sync_of(g); });
    t1.join();
    t2.join();
    int said_why = 0;
    for (const auto* r : {&r1, &r2}) {
      if (*r == heard) continue;
      const auto* u = unread_entry(*r, deaf_path);
      ASSERT_NE(u, nullptr) << r->status << "\n" << r->debug_log;
      EXPECT_NE(u->reason.find("deaf: not this time"), std::string::npos) << u->reason;
      ++said_why;
    }
    // Slow is only slow; a single failure is one call's.
    EXPECT_EQ(said_why, std::string(mode) == "slow" ? 0 : 1);
  }
}

TEST(UnifiedSync, UnreadSoundKeepsAGroupFromBeingConfirmed) {
  SyncEngineState s;
  s.files = {media::FileMetadata{}, media::FileMetadata{}};
  s.files[0].path = "/m/REC.wav";
  s.files[1].path = "/m/A001.mov";
  s.files[1].filename = "A001.mov";
  s.lanes = {{"audio:rec", {}}, {"cam-a", {}}};
  s.reference_lane_id = "audio:rec";
  s.lane_verdicts["audio:rec::cam-a"].status = VerificationStatus::verified;
  s.unread_audio.note("/m/A001.mov", "ffmpeg was stopped at its time limit");
  s.unread_audio.note("/m/A001.mov", "a later reason");
  auto r = assemble_result(s);
  EXPECT_EQ(r.status, "approximate");
  EXPECT_EQ(r.confidence_status, ConfidenceStatus::review_recommended);
  ASSERT_EQ(r.unread_audio.size(), 1u);
  EXPECT_EQ(r.unread_audio[0], (SyncUnreadAudio{"/m/A001.mov", "A001.mov", "ffmpeg was stopped at its time limit"}));
  // The page reads it back from the stored project.
  const auto json = write_sync_result(r);
  EXPECT_NE(json.find(R"("unread_audio":[{"file_path":"/m/A001.mov","filename":"A001.mov","reason":"ffmpeg was stopped at its time limit"}])"),
            std::string::npos) << json;
}

// Another processor's transforms change the correlations' last bits: with every correlation
// nudged by a relative 1e-5 (up, down, pseudo-random signs) the same files are placed the same
// way, at the same offsets within 0.01 ms.
TEST(UnifiedSync, PlacementsHoldWhenTheCorrelationsLastBitsMove) {
  const std::vector<const SyncGroup*> groups = {
      &test::sync_group("no_tc", {recorder(0, 60, false), camera("A001.mov", "cam-a", 7.2, 40, false, 2),
                                  camera("B001.mov", "cam-b", 13.56, 40, false, 3)}),
      &test::sync_group("tc_pair_2", {recorder(0, 40, true), camera("A001.mov", "cam-a", 6.0, 30, true, 2, 2)})};
  for (const auto* g : groups) {
    const auto plain = sync_of(*g);
    for (const char* text : {"up", "down", "seed:1", "seed:2", "seed:3", "seed:4"}) {
      const auto nudge = *test::parse_nudge(text);
      set_correlation_seam_for_tests([nudge](std::span<float> v) { test::nudge_values(v, nudge); });
      const auto nudged = sync_of(*g);
      set_correlation_seam_for_tests(nullptr);
      ASSERT_EQ(nudged.file_offsets.size(), plain.file_offsets.size()) << text;
      EXPECT_EQ(nudged.reference_file, plain.reference_file) << text;
      for (size_t i = 0; i < plain.file_offsets.size(); ++i) {
        const auto &x = plain.file_offsets[i], &y = nudged.file_offsets[i];
        EXPECT_EQ(y.file_path, x.file_path) << text;
        EXPECT_EQ(y.offset_origin, x.offset_origin) << text << " " << x.file_path;
        EXPECT_EQ(y.placement_method, x.placement_method) << text << " " << x.file_path;
        EXPECT_EQ(y.excluded, x.excluded) << text << " " << x.file_path;
        EXPECT_EQ(y.manual_sync_required, x.manual_sync_required) << text << " " << x.file_path;
        EXPECT_EQ(y.offset_frames, x.offset_frames) << text << " " << x.file_path;
        EXPECT_NEAR(y.offset_ms, x.offset_ms, 0.01) << text << " " << x.file_path;
      }
    }
  }
}

}  // namespace
}  // namespace tobrel::sync
