// Camera placement and scripted group planning over small hand-made shoots.
#include <gtest/gtest.h>

#include <algorithm>

#include "script_docs/scripted_planning.hpp"

namespace tobrel::script_docs {
namespace {

using std::nullopt;
using Opt = std::optional<std::string>;

// An absent rate or duration stays nullopt, so a case can leave out the very value whose absence
// it tests.
ScriptedCameraClaim cam(std::string path, Opt tc, std::optional<double> dur, std::optional<double> rate) {
  return {std::move(path), std::move(tc), dur, rate};
}
// An empty out label leaves the run with no logged end; the group planning tests use that form
// where only Timecode In matters. The take number comes last because the placement cases have no
// use for it.
LoggedRun run(std::string slate, std::string in, std::string out = {}, std::optional<uint32_t> take = nullopt) {
  LoggedRun r;
  r.slate = std::move(slate);
  r.tc_in = std::move(in);
  r.tc_out = std::move(out);
  r.take = take;
  return r;
}
// The parameter order follows how often the tests set a value, not the order of the aggregate:
// scene and take come first in the struct, then the timecode. Swapping arguments would still
// compile, since scene, tc and take are all Opt. No frame_rate_display is set here; claim_at adds
// it.
ScriptedFileClaim claim(std::string path, Opt scene, Opt tc = nullopt, std::optional<double> dur = nullopt,
                        Opt take = nullopt, bool valid = true) {
  return {std::move(path), std::move(scene), std::move(take), std::move(tc), nullopt, dur, valid};
}
// Slates are taken as given, duplicates included, which the title test needs when one script lists
// the same slate twice.
ScriptRecord script(std::string id, std::vector<std::string> slates, std::string title = {}, Opt language = nullopt) {
  ScriptRecord s;
  s.id = std::move(id);
  s.slates = std::move(slates);
  s.title = std::move(title);
  s.language = std::move(language);
  return s;
}

// A run whose log states a rate. The label is the raw text of the column, so it may be nonsense
// such as "fast" or "nan".
LoggedRun run_at(std::string slate, std::string in, std::string out, std::string fps) {
  LoggedRun r = run(std::move(slate), std::move(in), std::move(out));
  r.fps_label = std::move(fps);
  return r;
}
// A sound file that states its recorder's speed, written as the recorder does, for example
// "029.970-DF". Claims built without it leave the rate open, and the expected figures then show
// counting at 24 frames per 1.001 s.
ScriptedFileClaim claim_at(std::string path, std::string scene, std::string tc, double dur, std::string speed) {
  ScriptedFileClaim c = claim(std::move(path), std::move(scene), std::move(tc), dur);
  c.frame_rate_display = std::move(speed);
  return c;
}


// What one camera should come out as. The order of candidates counts, since they are compared
// index by index. With two candidates, slate is nullopt and method is none, yet both candidates
// are still expected, so an ambiguous placement differs from one with no overlap at all.
struct Expect {
  std::vector<SlateOverlap> candidates;
  Opt slate;
  PlacementMethod method;
};

// The size check must come first, because the loop indexes got by the length of want. ASSERT_EQ
// returns from this helper alone, so a failure here does not stop the caller's loop, and the case
// name in each message tells which row failed.
void expect_placement(const CameraPlacement& got, const Expect& want, const std::string& name) {
  ASSERT_EQ(got.candidates.size(), want.candidates.size()) << name;
  for (size_t i = 0; i < want.candidates.size(); ++i) {
    EXPECT_EQ(got.candidates[i].slate, want.candidates[i].slate) << name;
    EXPECT_NEAR(got.candidates[i].overlap_secs, want.candidates[i].overlap_secs, 1e-6) << name;
  }
  EXPECT_EQ(got.slate, want.slate) << name;
  EXPECT_EQ(got.method, want.method) << name;
}

// Placement by the log alone: the camera's clip is laid against the logged runs, and the slate is
// settled when exactly one known slate overlaps it.
TEST(CameraPlacement, ByPaperwork) {
  const auto p = PlacementMethod::paperwork, none = PlacementMethod::none;
  // At 25 fps this clip covers 10:00:10 to 10:00:40, so a run from 10:00:00 to 10:01:00 holds all
  // 30 s, and one that starts at 10:00:30 shares 10 s.
  const auto c25 = cam("a.mov", "10:00:10:00", 30, 25);
  struct Case {
    std::string name;
    ScriptedCameraClaim camera;
    std::vector<LoggedRun> runs;
    KnownSlates known;
    Expect want;
  };
  // Overlaps are in real seconds, not label seconds. In the 23.976 case the run spans 5 s of
  // labels, which is 120 frames, and 120 * 1001 / 24000 gives 5.005 s. In the equal case the clip
  // runs from 10:00:30 to 10:00:50 and the runs meet at 10:00:40, so both get 10 s and the slate
  // name decides the order, although 12B is logged first.
  const Case cases[] = {
      {"one slate", c25, {run("12", "10:00:00:00", "10:01:00:00")}, {"12"}, {{{"12", 30}}, "12", p}},
      {"ambiguous, best first",
       c25,
       {run("12B", "10:00:30:00", "10:02:00:00"), run("12", "10:00:00:00", "10:01:00:00")},
       {"12", "12B"},
       {{{"12", 30}, {"12B", 10}}, nullopt, none}},
      {"equal overlaps by slate",
       cam("a.mov", "10:00:30:00", 20, 25),
       {run("12B", "10:00:40:00", "10:01:20:00"), run("12", "10:00:00:00", "10:00:40:00")},
       {"12", "12B"},
       {{{"12", 10}, {"12B", 10}}, nullopt, none}},
      {"touching only", cam("a.mov", "10:01:00:00", 10, 25), {run("12", "10:00:00:00", "10:01:00:00")}, {"12"},
       {{}, nullopt, none}},
      {"run ending at its start", c25, {run("12", "10:00:20:00", "10:00:20:00")}, {"12"}, {{}, nullopt, none}},
      {"run outside the known slates", c25, {run("13", "10:00:00:00", "10:01:00:00")}, {"12"}, {{}, nullopt, none}},
      {"no frame rate", cam("a.mov", "10:00:10:00", 30, nullopt), {run("12", "10:00:00:00", "10:01:00:00")}, {"12"},
       {{}, nullopt, none}},
      {"no duration", cam("a.mov", "10:00:10:00", 0, 25), {run("12", "10:00:00:00", "10:01:00:00")}, {"12"},
       {{}, nullopt, none}},
      {"unreadable timecode", cam("a.mov", "10:00:10", 30, 25), {run("12", "10:00:00:00", "10:01:00:00")}, {"12"},
       {{}, nullopt, none}},
      // A log that names no rate is read at the camera's: ten o'clock on both.
      {"23.976 camera on the log's clock", cam("a.mov", "10:00:00:00", 10, 23.976),
       {run("12", "10:00:00:00", "10:00:05:00")}, {"12"}, {{{"12", 5.005}}, "12", p}},
  };
  for (const auto& c : cases) {
    // One camera per call keeps the rows independent of one another; several cameras in one call
    // have their own test below.
    const auto got = place_cameras_by_paperwork({c.camera}, c.runs, c.known);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "a.mov");
    expect_placement(got[0], c.want, c.name);
  }
}

// Sound files are tried first, and the log is consulted when no usable sound file overlaps the
// camera. An ambiguous sound result stands as it is: the second case has a logged run of slate 7
// over the whole clip, and still no slate is chosen.
TEST(CameraPlacement, BySoundThenPaperwork) {
  const auto s = PlacementMethod::sound, p = PlacementMethod::paperwork, none = PlacementMethod::none;
  // The two runs lie an hour apart, so a clip near 11:00 can get 12 from paperwork alone, and a
  // result of 7 there must have come from sound.
  const std::vector<LoggedRun> runs = {run("7", "10:00:00:00", "10:10:00:00"), run("12", "11:00:00:00", "11:01:00:00")};
  // Slates 8 and 9 are left out on purpose of the cases below: sound files place cameras on them
  // all the same, so this set does not limit placement by sound.
  const KnownSlates known = {"7", "12"};
  struct Case {
    std::string name;
    ScriptedCameraClaim camera;
    std::vector<ScriptedFileClaim> claims;
    Expect want;
  };
  // Worked figures: 10:59:56 plus 8 s reaches 4 s into a clip that starts at 11:00:00. The two
  // files of slate 9 share 3 s at the head and 5 s at the tail of a 100 s clip, and 9-PU counts as
  // 9, so the sum is 8. With no rate, frame 12 is read as half a second, so the clip ends at
  // 09:00:10.5 and shares 0.5 s. At 23.976 the file's 5 s label lead is 5.005 s, which leaves
  // 4.995 of its 10 s.
  const Case cases[] = {
      {"sound over paperwork", cam("a.mov", "11:00:00:00", 30, 25),
       {claim("s1.wav", "7", "10:59:56:00", 8)}, {{{"7", 4}}, "7", s}},
      {"sound ambiguity kept", cam("a.mov", "10:00:00:00", 60, 25),
       {claim("s1.wav", "7", "10:00:00:00", 20), claim("s2.wav", "8", "10:00:30:00", 20)},
       {{{"7", 20}, {"8", 20}}, nullopt, none}},
      {"no sound overlap takes the paperwork", cam("a.mov", "11:00:10:00", 10, 25),
       {claim("s1.wav", "7", "09:00:00:00", 20)}, {{{"12", 10}}, "12", p}},
      {"two files of one slate summed", cam("a.mov", "09:00:00:00", 100, 25),
       {claim("s1.wav", "9", "08:59:57:00", 6), claim("s2.wav", "9-PU", "09:01:35:00", 30)}, {{{"9", 8}}, "9", s}},
      {"no frame rate read at 24", cam("a.mov", "09:00:00:12", 10, nullopt),
       {claim("s1.wav", "9", "09:00:10:00", 5)}, {{{"9", 0.5}}, "9", s}},
      {"sound files without a slate or a length", cam("a.mov", "11:00:10:00", 10, 25),
       {claim("s1.wav", "PU", "11:00:00:00", 60), claim("s2.wav", "7", "11:00:00:00", nullopt),
        claim("s3.wav", nullopt, "11:00:00:00", 60)},
       {{{"12", 10}}, "12", p}},
      {"23.976 camera against sound", cam("a.mov", "10:00:00:00", 10, 23.976),
       {claim("s1.wav", "9", "09:59:55:00", 10)}, {{{"9", 4.995}}, "9", s}},
  };
  for (const auto& c : cases) {
    const auto got = place_cameras_by_sound({c.camera}, c.claims, runs, known);
    ASSERT_EQ(got.size(), 1u);
    expect_placement(got[0], c.want, c.name);
  }
}

TEST(CameraPlacement, CamerasOfSeveralRatesKeepTheirOrder) {
  const std::vector<LoggedRun> runs = {run("1", "01:00:00:00", "01:00:10:00"), run("2", "02:00:00:00", "02:00:10:00")};
  // The cameras are listed out of clock order and at three rates, so an implementation that sorts
  // or groups them by rate must still give results back in the order of its input.
  const auto got = place_cameras_by_paperwork(
      {cam("c.mov", "02:00:05:00", 20, 29.97), cam("a.mov", "01:00:05:00", 20, 25), cam("b.mov", "01:00:05:15", 1, 30)},
      runs, {"1", "2"});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].path, "c.mov");
  EXPECT_EQ(got[0].slate, "2");
  EXPECT_EQ(got[1].slate, "1");
  // Frame 15 at 30 fps puts b.mov 5.5 s into slate 1's run of 10 s, so its whole single second
  // overlaps.
  EXPECT_NEAR(got[2].candidates.at(0).overlap_secs, 1, 1e-9);
}

// Each label counted at its own record's rate meets the others on the day clock: a 29.97 DF
// camera at 19:01:35;00, the log's FPS column saying DF over labels typed with ':', and a
// recorder whose speed says 029.970-DF.
TEST(CameraPlacement, EachLabelAtItsOwnRate) {
  // Drop-frame skips two labels a minute except in every tenth minute, which by 19:01 makes 2054
  // labels, or about 68.5 s. A camera misread as non-drop would land inside the run of slate 102,
  // which is there as the trap.
  const auto df = cam("a.mov", "19:01:35;00", 4, 29.97);
  // 19:01:34:29 at DF is the frame before the camera's; read as non-drop it would be 68 s later.
  const auto by_log = place_cameras_by_paperwork(
      {df}, {run_at("101", "19:01:34:29", "19:01:37:00", "29.97 DF"), run_at("102", "19:02:42;00", "19:02:50;00", "29.97 DF")},
      {"101", "102"});
  // A single candidate shows that both the ':' and the ';' labels were counted as drop-frame. The
  // run ends at 19:01:37:00, 60 frames after the camera starts, and the clip's 4 s reach beyond
  // that, so the overlap is 60 frames.
  ASSERT_EQ(by_log.at(0).candidates.size(), 1u);
  EXPECT_EQ(by_log[0].slate, "101");
  EXPECT_NEAR(by_log[0].candidates[0].overlap_secs, 60 * 1001.0 / 30000, 1e-9);
  // No runs are passed, so the placement can come from sound alone. The file starts one frame
  // before the camera and lasts 1 s, hence an overlap of 1 s less one frame.
  const auto by_sound = place_cameras_by_sound(
      {df}, {claim_at("s.wav", "102", "19:01:34;29", 1, "029.970-DF")}, {}, {"101", "102"});
  EXPECT_EQ(by_sound.at(0).slate, "102");
  EXPECT_NEAR(by_sound[0].candidates.at(0).overlap_secs, 1 - 1001.0 / 30000, 1e-9);
}

// The number must stand right before a straight or curly double quote. A mark with no usable
// number before it is passed over and the search goes on: "1.2.3" is no number, so the 7 after it
// is read. Minutes are not added, so 1'20" gives 20.
TEST(GroupPlanning, SecondsMark) {
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"read 45\" clean", 45},       {"1'20\"", 20},         {"about .5\u201D", 0.5}, {"1.2.3\" then 7\"", 7},
      {"\" 12", nullopt},            {"no mark 45", nullopt}, {"5.\"", 5},           {".\"", nullopt},
      {"\u201D\u201D9\u201D", 9},    {"", nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(read_seconds_mark(text), want) << text;
}

// Runs go through fill_run_timecode_frames before planning, as the planner takes runs whose labels
// are already counted. The runs are taken by value so they can be moved into that step.
std::vector<ScriptedGroupPlan> plan(const std::vector<ScriptedFileClaim>& claims, const std::vector<ScriptRecord>& scripts,
                                    std::vector<LoggedRun> runs, const std::vector<EditorLogEntry>& entries = {},
                                    const std::vector<ScriptedCameraClaim>& cameras = {}, bool media_first = false) {
  return plan_scripted_groups(claims, scripts, fill_run_timecode_frames(std::move(runs)), entries, cameras, media_first);
}

std::vector<std::string> slates_of(const std::vector<ScriptedGroupPlan>& plans) {
  std::vector<std::string> out;
  for (const auto& p : plans) out.push_back(p.slate);
  return out;
}

TEST(GroupPlanning, WhichClaimsFormWhichGroups) {
  // Only a.wav can belong to 12A: its -PU suffix is dropped, "pu" alone names no slate, "12a"
  // differs in case, and d.wav has no scene.
  const std::vector<ScriptedFileClaim> claims = {claim("a.wav", "12A-PU"), claim("b.wav", "pu"), claim("c.wav", "12a"),
                                                 claim("d.wav", nullopt)};
  // With no script and without media-first, neither the sound files nor a logged run with a camera
  // over it is enough to form a group.
  EXPECT_TRUE(plan(claims, {}, {run("12A", "01:00:00:00")}, {}, {cam("v.mov", "01:00:00:00", 9, 25)}).empty());
  const auto scripted = plan(claims, {script("s", {"12A"})}, {});
  ASSERT_EQ(slates_of(scripted), std::vector<std::string>{"12A"});
  EXPECT_EQ(scripted[0].file_paths, std::vector<std::string>{"a.wav"});

  // Media-first lets the files' own slates form groups without any script or log. Groups come out
  // in text order, so "10" is before "2", while files within a group keep the order of the claims.
  const auto media = plan({claim("x.wav", "2A", "01:00:00:00"), claim("y.wav", "2"), claim("z.wav", "10"),
                           claim("w.wav", "2")},
                          {}, {}, {}, {}, true);
  ASSERT_EQ(slates_of(media), (std::vector<std::string>{"10", "2", "2A"}));
  const auto& two = media[1];
  EXPECT_EQ(two.file_paths, (std::vector<std::string>{"y.wav", "w.wav"}));
  EXPECT_EQ(two.subject_name, "2");
  EXPECT_EQ(two.short_code, "2");
  EXPECT_FALSE(two.script_id || two.language || two.whisper_language);
  EXPECT_TRUE(two.takes.empty() && two.clock_outliers.empty());
  // A file with a timecode but no run to meet still gets a join entry, with its take, distance and
  // corroboration all empty.
  EXPECT_EQ(media[2].joins, (std::vector<ScriptedFileJoin>{{"x.wav", nullopt, nullopt, nullopt}}));
}

// A file joins the nearest run of its own slate if the two starts are close enough. The sign of
// the distance is file minus run, so a file that started earlier gets a negative one.
TEST(GroupPlanning, JoinsByClock) {
  struct Case {
    std::string name;
    std::string file_tc;
    std::vector<LoggedRun> runs;
    std::optional<uint64_t> take_index;
    std::optional<double> delta;
  };
  // No rate is stated on either side, so labels count at 24 frames per 1.001 s. 01:59:21 after the
  // run is 2877 frames, or 119.994875 s, and joins; one more frame makes 120.036583 s and does
  // not. The limit thus lies at about 120 real seconds, which is why two minutes of labels, 120.12
  // s, already fall outside.
  const Case cases[] = {
      {"2877 frames after", "01:01:59:21", {run("1", "01:00:00:00")}, 0, 119.994875},
      {"2878 frames after", "01:01:59:22", {run("1", "01:00:00:00")}, nullopt, nullopt},
      {"two minutes of timecode after", "01:02:00:00", {run("1", "01:00:00:00")}, nullopt, nullopt},
      {"before the run", "00:59:00:00", {run("1", "01:00:00:00")}, 0, -60.06},
      // Equally far: the earlier in the log wins, which here sorts second among the takes.
      {"equal distances", "01:00:30:00", {run("1", "01:01:00:00"), run("1", "01:00:00:00")}, 1, -30.03},
      {"nearer one wins", "01:00:40:00", {run("1", "01:00:00:00"), run("1", "01:01:00:00")}, 1, -20.02},
      {"untimed run and other slate", "01:00:00:00", {run("1", "bad"), run("2", "01:00:00:00")}, nullopt, nullopt},
  };
  for (const auto& c : cases) {
    // Slate 2 is in the script but has no sound file, so it forms no group and a single plan is
    // expected, even in the case that logs a run for it.
    const auto plans = plan({claim("f.wav", "1", c.file_tc, 10, "1")}, {script("s", {"1", "2"})}, c.runs);
    ASSERT_EQ(plans.size(), 1u) << c.name;
    ASSERT_EQ(plans[0].joins.size(), 1u) << c.name;
    const auto& j = plans[0].joins[0];
    EXPECT_EQ(j.path, "f.wav");
    EXPECT_EQ(j.take_index, c.take_index) << c.name;
    EXPECT_EQ(j.delta_secs.has_value(), c.delta.has_value()) << c.name;
    if (j.delta_secs && c.delta) { EXPECT_NEAR(*j.delta_secs, *c.delta, 1e-6) << c.name; }
    // Without a joined take there is nothing to compare the file's take number with, so
    // corroboration must be empty rather than false.
    if (!j.take_index) { EXPECT_EQ(j.take_number_corroborates, nullopt) << c.name; }
  }
  // Untimed runs still count among the takes, after the timed ones.
  const auto plans = plan({claim("f.wav", "1")}, {script("s", {"1"})},
                          {run("1", "bad", "", 1), run("1", "02:00:00:00", "", 2), run("1", "01:00:00:00", "", 3)});
  std::vector<std::optional<uint32_t>> takes;
  for (const auto& t : plans.at(0).takes) takes.push_back(t.take);
  EXPECT_EQ(takes, (std::vector<std::optional<uint32_t>>{3, 2, 1}));
}

// A 29.97 DF recorder and log: each file joins its own take, by how far apart the frames are at
// 29.97, and the takes are in the order their frames ran.
TEST(GroupPlanning, JoinsAtTheRecordersRate) {
  // The log is out of clock order and mixes ';' with ':', so neither log position nor the
  // separator may decide which take comes first.
  const std::vector<LoggedRun> runs = {run_at("1", "19:01:35;05", "", "29.97 DF"), run_at("1", "19:00:00;29", "", "29.97 DF"),
                                       run_at("1", "19:00:01:02", "", "29.97 DF")};
  const auto plans = plan({claim_at("a.wav", "1", "19:01:34;29", 10, "029.970-DF"),
                           claim_at("b.wav", "1", "19:00:01;00", 10, "029.970-DF")},
                          {script("s", {"1"})}, runs);
  const auto& p = plans.at(0);
  std::vector<std::string> order;
  for (const auto& t : p.takes) order.push_back(t.tc_in);
  EXPECT_EQ(order, (std::vector<std::string>{"19:00:00;29", "19:00:01:02", "19:01:35;05"}));
  ASSERT_EQ(p.joins.size(), 2u);
  // The index points into the sorted takes, not into the log: 19:01:35;05 is logged first but is
  // take 2 here. The file at 19:01:34;29 lies six frames before it.
  EXPECT_EQ(p.joins[0].take_index, 2u);
  EXPECT_NEAR(*p.joins[0].delta_secs, -6 * 1001.0 / 30000, 1e-9);
  // One frame after the first run, two before the second.
  EXPECT_EQ(p.joins[1].take_index, 0u);
  EXPECT_NEAR(*p.joins[1].delta_secs, 1001.0 / 30000, 1e-9);
  // A log that writes no rate is read at the recorder's.
  const auto unstated = plan({claim_at("a.wav", "1", "19:01:34;29", 10, "029.970-DF")}, {script("s", {"1"})},
                             {run("1", "19:01:35;05")});
  EXPECT_NEAR(*unstated.at(0).joins.at(0).delta_secs, -6 * 1001.0 / 30000, 1e-9);
}

// A log's FPS that no camera runs at is read as no rate: the take at 99:00:00:00 joins the file
// of that label at 0 s, counted at the recorder's speed, and no count passes 64 bits.
TEST(GroupPlanning, ALogRateNoCameraHasIsReadAsNone) {
  // Used as a rate, the first value would give about 3.6e20 frames at hour 99, beyond the 1.8e19
  // that 64 bits hold. The last value, 23.976, is a real rate that agrees with the recorder, so it
  // must give the same join as the unusable ones.
  for (const char* fps : {"999999999999999", "1000.5", "0", "0.000", "-24", "nan", "inf", "1e308", "23.976"}) {
    const auto plans = plan({claim_at("a.wav", "1", "99:00:00:00", 10, "023.976-ND")}, {script("s", {"1"})},
                            {run_at("1", "99:00:00:00", "99:00:10:00", fps)});
    ASSERT_EQ(plans.size(), 1u) << fps;
    ASSERT_EQ(plans[0].joins.size(), 1u) << fps;
    EXPECT_EQ(plans[0].joins[0].take_index, 0u) << fps;
    // The distance is compared exactly: both labels must come to the same frame count, with no
    // rounding left over.
    EXPECT_EQ(plans[0].joins[0].delta_secs, 0.0) << fps;
  }
}

// The clock picks the take and the number merely agrees, disagrees or says nothing. The starts are
// one second of labels apart, so the join holds even in the case where 3 meets 4.
TEST(GroupPlanning, TakeNumbersOnlyCorroborate) {
  // Surrounding spaces and a plus sign are accepted, while trailing letters and a minus sign make
  // the number unreadable, which is not the same as a mismatch. 4294967296 is 2 to the 32nd and
  // would wrap to 0 in 32 bits, so it is set against take 0 to show that it does not falsely
  // agree.
  const std::tuple<Opt, std::optional<uint32_t>, std::optional<bool>> cases[] = {
      {"3", 4, false}, {" 3 ", 3, true}, {"+3", 3, true}, {"3b", 3, nullopt},
      {"3", nullopt, nullopt}, {nullopt, 3, nullopt}, {"4294967296", 0, nullopt}, {"-3", 3, nullopt}};
  for (const auto& [claim_take, run_take, want] : cases) {
    const auto plans = plan({claim("f.wav", "1", "01:00:00:00", 10, claim_take)}, {script("s", {"1"})},
                            {run("1", "01:00:01:00", "", run_take)});
    const auto& j = plans.at(0).joins.at(0);
    EXPECT_EQ(j.take_index, 0u);
    EXPECT_EQ(j.take_number_corroborates, want) << claim_take.value_or("none");
  }
}

// Two cameras on every take, camera B's runs logged after camera A's; the editor log has one row
// per take (two for the take with a pick-up) in its own order. Every run is graded by the row of
// its slate and take, never by its position.
TEST(GroupPlanning, EditorLogRowsGradeEveryRunOfTheirSlateAndTake) {
  // A logged run together with the grade it should end up with. The tc values are all different,
  // so they serve as the key for finding a row again after planning has split and sorted the runs.
  struct Row {
    std::string slate, camera;
    std::optional<uint32_t> take;
    std::string tc;
    Opt status, sub_take;
  };
  // Camera A has two runs of take 4: the earlier expects the plain row's FAV and the later the
  // pick-up's OK, though the pick-up comes first in the editor log. Camera B's one run of take 4
  // gets FAV. Take 3 has no row, and the run without a take number stays ungraded even though the
  // log has an NG row without one.
  const Row rows[] = {
      {"14", "A", 1, "01:00:10:00", "NG", nullopt},   {"14", "A", 2, "01:01:10:00", "OK", nullopt},
      {"14", "A", 3, "01:02:10:00", nullopt, nullopt}, {"14", "A", 4, "01:03:10:00", "FAV", nullopt},
      {"14", "A", 4, "01:04:10:00", "OK", "4 PU"},     {"14A", "A", 1, "01:05:10:00", "BSF", nullopt},
      {"14", "A", nullopt, "01:06:10:00", nullopt, nullopt},
      {"14", "B", 1, "01:00:11:00", "NG", nullopt},   {"14", "B", 2, "01:01:11:00", "OK", nullopt},
      {"14", "B", 3, "01:02:11:00", nullopt, nullopt}, {"14", "B", 4, "01:03:11:00", "FAV", nullopt},
  };
  std::vector<LoggedRun> runs;
  for (const auto& r : rows) {
    // The expected status and sub-take are not copied into the run, so any grade seen later must
    // come from the editor log entries.
    runs.push_back(run(r.slate, r.tc, "", r.take));
    runs.back().camera = r.camera;
  }
  runs[0].circled = true;
  runs[0].language = "SPA";
  runs[1].notes = "long pause 45\"";
  runs[2].notes = "slow, 1'20\"";
  // Rows: slate, label, take, sub-take, grade, running time, comment, row.
  const std::vector<EditorLogEntry> entries = {
      {"14A", "1", 1, nullopt, "BSF", "0:40", "BSF", 0},
      {"14", "4 PU", 4, "4 PU", "OK", "0:20", "OK", 1},
      {"14", "", nullopt, nullopt, "NG", "0:10", "NG", 2},
      {"14", "2", 2, nullopt, "OK", "0:30", "OK read 32\u201D", 3},
      {"14", "1", 1, nullopt, "NG", "0:30", "NG - boom", 4},
      {"14", "4", 4, nullopt, "FAV", "0:30", "FAV", 5},
  };
  const auto plans = plan({claim("a.wav", "14"), claim("b.wav", "14A")}, {script("s", {"14", "14A"})}, runs, entries);
  ASSERT_EQ(slates_of(plans), (std::vector<std::string>{"14", "14A"}));
  size_t seen = 0;
  for (const auto& p : plans)
    for (const auto& t : p.takes) {
      // Position cannot be used for this lookup, since the takes are sorted by clock and
      // interleave the two cameras.
      const auto r = std::find_if(std::begin(rows), std::end(rows), [&](const Row& r) { return r.tc == t.tc_in; });
      ASSERT_NE(r, std::end(rows));
      EXPECT_EQ(t.status, r->status) << r->camera << " " << t.tc_in;
      EXPECT_EQ(t.sub_take, r->sub_take) << r->camera << " " << t.tc_in;
      ++seen;
    }
  // Guards against runs dropped or repeated by the planner, which the loop above would not notice
  // by itself.
  EXPECT_EQ(seen, std::size(rows));
  const auto& t14 = plans[0].takes;
  // In clock order the two cameras alternate, so index 2 is camera A's take 2, index 3 is camera
  // B's take 2 and index 4 is camera A's take 3. This run has no notes of its own, so the row's
  // comment becomes its note.
  EXPECT_EQ(t14[0], (TakeRecord{"14", 1, nullopt, "NG", true, "01:00:10:00", "", "NG - boom", nullopt, nullopt, "SPA", "", "A"}));
  // The run's own notes come first; a mark in the row's comment before one in the run's notes.
  EXPECT_EQ(t14[2].note, "long pause 45\"");
  // The note keeps the run's own text with its 45, yet the seconds come from the 32 in the row's
  // comment. Note and seconds are chosen separately and in opposite order.
  EXPECT_EQ(t14[2].read_secs, 32);
  EXPECT_EQ(t14[3].note, "OK read 32\u201D");
  EXPECT_EQ(t14[3].read_secs, 32);
  EXPECT_EQ(t14[4].note, "slow, 1'20\"");
  // Take 3 has no row in the editor log, so the mark in the run's own notes is used.
  EXPECT_EQ(t14[4].read_secs, 20);
}

// A take carries the rate its labels count at: the log's FPS column when it states one, else the
// rate of the camera whose clip holds its Timecode In, read at that camera's rate.
TEST(GroupPlanning, TakesCarryTheRateTheirLabelsCountAt) {
  // A readable rate is kept as the log wrote it, while one taken from a camera is written in a
  // fixed form, "29.970 DF" or "23.976". "fast" is no rate and falls through to the camera.
  // 10:00:09:23 is frame 239, or 9.97 s, still inside the 10 s clip. At 12:00:00:00 no clip is
  // running, so the label stays empty.
  const std::pair<LoggedRun, std::string> cases[] = {
      {run_at("1", "19:01:35;10", "", "29.97 DF"), "29.97 DF"},
      {run("1", "19:01:35;10"), "29.970 DF"},
      {run_at("1", "10:00:01:00", "", "fast"), "23.976"},
      {run_at("1", "10:00:09:23", "", ""), "23.976"},
      {run("1", "12:00:00:00"), ""},
  };
  const std::vector<ScriptedCameraClaim> cameras = {cam("a.mov", "10:00:00:00", 10, 23.976023976),
                                                    cam("b.mov", "19:01:35;00", 10, 29.97)};
  for (const auto& [r, want] : cases) {
    const auto plans = plan({claim("f.wav", "1")}, {script("s", {"1"})}, {r}, {}, cameras);
    ASSERT_EQ(plans.at(0).takes.size(), 1u);
    EXPECT_EQ(plans[0].takes[0].fps_label, want) << r.tc_in << " " << r.fps_label;
  }
}

TEST(GroupPlanning, ClockOutliers) {
  // Plans one slate with a single run at 10:00:00:00 and returns its plan, so the cases differ in
  // their sound files alone.
  const auto outliers = [](std::vector<ScriptedFileClaim> claims) {
    return plan(claims, {script("s", {"1"})}, {run("1", "10:00:00:00")}).at(0);
  };
  const auto three = outliers({claim("/r/a.wav", "1", "10:00:00:00"), claim("/r/c.wav", "1", "14:00:00:00"),
                               claim("/r/b.wav", "1", "10:05:00:00")});
  ASSERT_EQ(three.clock_outliers.size(), 1u);
  EXPECT_EQ(three.clock_outliers[0].path, "/r/c.wav");
  EXPECT_EQ(three.clock_outliers[0].filename, "c.wav");
  // The nearest other file starts at 10:05, which is 3 h 55 min or 14100 s of labels, and times
  // 1.001 that is 14114.1 real seconds. One hour between two files, as in the next check, is not
  // yet an outlier.
  EXPECT_NEAR(three.clock_outliers[0].gap_secs, 14114.1, 1e-6);
  EXPECT_EQ(three.clock_outliers[0].nearest, "b.wav");
  EXPECT_TRUE(outliers({claim("a.wav", "1", "10:00:00:00"), claim("b.wav", "1", "11:00:00:00")}).clock_outliers.empty());
  // A file with a doubtful clock is joined but not weighed; alone, the other has no one to be far from.
  const auto doubtful = outliers({claim("a.wav", "1", "10:00:00:00"), claim("b", "1", "10:00:10:00", 5, nullopt, false),
                                  claim("c.wav", "1", "15:00:00:00", 5, nullopt, false)});
  EXPECT_TRUE(doubtful.clock_outliers.empty());
  // The doubtful file starts 10 s after the run and still joins it, so the doubt affects the
  // outlier check and not the join.
  EXPECT_EQ(doubtful.joins[1].take_index, 0u);
  // Equal gaps name the earliest file of the nearer start.
  const auto ties = outliers({claim("x/a", "1", "01:00:00:00"), claim("x/b", "1", "01:00:00:00"),
                              claim("x/c", "1", "03:00:00:00"), claim("x/d", "1", "05:00:00:00")});
  // Files a and b share a start and so have a neighbour at no distance. File c is two hours from
  // both 01:00 and 05:00; the earlier start wins, and a comes before b there.
  ASSERT_EQ(ties.clock_outliers.size(), 2u);
  EXPECT_EQ(ties.clock_outliers[0].nearest, "a");
  EXPECT_EQ(ties.clock_outliers[1].filename, "d");
}

TEST(GroupPlanning, TitlesAndLanguages) {
  // Media-first is on so that a slate no script lists, such as 7B, still forms a group whose title
  // can be examined.
  const auto subject = [](const std::vector<ScriptRecord>& scripts, const std::string& slate) {
    const auto plans = plan({claim("a.wav", slate)}, scripts, {}, {}, {}, true);
    return std::make_pair(plans.at(0).subject_name, plans.at(0).script_id);
  };
  // 7B is not in the script, so the title is borrowed from its base slate 7, but script_id stays
  // empty. Borrowing needs a single script for the base slate: two give no title, while one script
  // listing 7 twice still counts as one. An exact match does set script_id, and there the first
  // script wins.
  EXPECT_EQ(subject({script("m", {"7"}, "Morning")}, "7B"), std::make_pair(std::string("Morning · 7B"), Opt()));
  EXPECT_EQ(subject({script("m", {"7"}, "Morning"), script("n", {"7"}, "Noon")}, "7B"),
            std::make_pair(std::string("7B"), Opt()));
  EXPECT_EQ(subject({script("m", {"7", "7"}, "Morning")}, "7B"), std::make_pair(std::string("Morning · 7B"), Opt()));
  EXPECT_EQ(subject({script("k", {"3"}, "  Kitchen\t")}, "3"), std::make_pair(std::string("Kitchen · 3"), Opt("k")));
  EXPECT_EQ(subject({script("k", {"3"}, "   ")}, "3"), std::make_pair(std::string("3"), Opt("k")));
  EXPECT_EQ(subject({script("k", {"3"}, "K"), script("l", {"3"}, "L")}, "3"), std::make_pair(std::string("K · 3"), Opt("k")));

  LoggedRun spa = run("5", "01:00:00:00");
  spa.language = "SPA";
  // The run's language overrides the script's, and its code SPA becomes "es" for whisper_language.
  // The script's language alone fills language but leaves whisper_language empty.
  const auto with_run = plan({claim("a.wav", "5")}, {script("s", {"5"}, "", "ENG")}, {spa}).at(0);
  EXPECT_EQ(with_run.language, "SPA");
  EXPECT_EQ(with_run.whisper_language, "es");
  const auto script_only = plan({claim("a.wav", "5")}, {script("s", {"5"}, "", "ENG")}, {}).at(0);
  EXPECT_EQ(script_only.language, "ENG");
  EXPECT_EQ(script_only.whisper_language, nullopt);
}

TEST(GroupPlanning, CamerasFollowTheSoundFiles) {
  const std::vector<ScriptedFileClaim> claims = {claim("s1.wav", "4", "10:00:00:00", 60), claim("s2.wav", "4-PU")};
  const std::vector<LoggedRun> runs = {run("4", "11:00:00:00", "11:01:00:00"), run("9", "12:00:00:00", "12:01:00:00")};
  // The cameras overlap, in turn, slate 4's run, slate 9's run and the sound file s1.wav. Slate 9
  // has neither a script nor a sound file, so it gets no group and nine.mov appears nowhere.
  const std::vector<ScriptedCameraClaim> cameras = {cam("paper.mov", "11:00:10:00", 10, 25),
                                                    cam("nine.mov", "12:00:10:00", 10, 25),
                                                    cam("sound.mov", "10:00:10:00", 10, 25)};
  const auto media_first = plan(claims, {script("s", {"4"})}, runs, {}, cameras, true);
  ASSERT_EQ(slates_of(media_first), std::vector<std::string>{"4"});
  // Sound files come first, and sound.mov precedes paper.mov although it is listed after it.
  EXPECT_EQ(media_first[0].file_paths, (std::vector<std::string>{"s1.wav", "s2.wav", "sound.mov", "paper.mov"}));
  // Without media-first the sound files place nothing.
  const auto paperwork = plan(claims, {script("s", {"4"})}, runs, {}, cameras, false);
  // At 10:00:10 no run was logged, so sound.mov has no slate once the sound files are not
  // consulted.
  EXPECT_EQ(paperwork.at(0).file_paths, (std::vector<std::string>{"s1.wav", "s2.wav", "paper.mov"}));
}

}  // namespace
}  // namespace tobrel::script_docs
