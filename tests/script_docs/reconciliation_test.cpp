// Reconciliation over small hand-made shoots: the verdict and evidence of each file, the
// questions and notes of each step, the decisions that silence them, and the order of the rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/record.hpp"
#include "script_docs/reconciliation.hpp"
#include "script_docs/reconciliation_json.hpp"

namespace tobrel::script_docs {
namespace {

using std::nullopt;
using Opt = std::optional<std::string>;
using Witnesses = std::vector<std::pair<std::string, std::string>>;

// tc_out and fps_label keep their defaults. Tests that need a logged window or a rate set them on
// the run afterwards.
LoggedRun run(std::string slate, std::string in, std::optional<uint32_t> take = nullopt, bool circled = false,
              std::string notes = {}) {
  LoggedRun r;
  r.slate = std::move(slate);
  r.tc_in = std::move(in);
  r.take = take;
  r.circled = circled;
  r.notes = std::move(notes);
  return r;
}
// The braces fill the struct by position, so a field added or moved in ScriptedFileClaim changes
// what these values mean. The last two stay none; a test that needs the file's length sets
// duration_secs itself.
ScriptedFileClaim claim(std::string path, Opt scene, Opt take = nullopt, Opt tc = nullopt, Opt fps = nullopt) {
  return {std::move(path), std::move(scene), std::move(take), std::move(tc), std::move(fps), nullopt, nullopt};
}
ScriptRecord script(std::string id, std::vector<std::string> slates, std::string title = {}, Opt language = nullopt) {
  ScriptRecord s;
  s.id = std::move(id);
  s.slates = std::move(slates);
  s.title = std::move(title);
  s.language = std::move(language);
  return s;
}
TakeRecord take(std::string slate, std::optional<uint32_t> number, std::string tc_in, bool circled = false) {
  TakeRecord t;
  t.slate = std::move(slate);
  t.take = number;
  t.tc_in = std::move(tc_in);
  t.circled = circled;
  return t;
}
// Each join names a file, the index of a take in this plan's own takes, the distance in seconds
// and whether the take numbers agree. The index is not a take number and restarts with every plan.
ScriptedGroupPlan plan(std::string slate, Opt script_id = nullopt, Opt language = nullopt,
                       std::vector<TakeRecord> takes = {}, std::vector<ScriptedFileJoin> joins = {},
                       std::vector<std::string> paths = {}) {
  ScriptedGroupPlan p;
  p.slate = std::move(slate);
  p.script_id = std::move(script_id);
  p.language = std::move(language);
  p.takes = std::move(takes);
  p.joins = std::move(joins);
  p.file_paths = std::move(paths);
  return p;
}

// Tests fill the request's fields directly. reconcile() is const, so a test can change one field
// and reconcile again, and any difference in the answer comes from that change.
struct Project : ReconcileRequest {
  ScriptedReconciliation reconcile() const { return reconcile_request(*this); }
};

// Witnesses become plain pairs so that whole lists can be compared with text in braces, order
// included.
Witnesses witnesses(const std::vector<ReconciliationWitness>& w) {
  Witnesses out;
  for (const auto& x : w) out.emplace_back(x.witness, x.claim);
  return out;
}

// Each row becomes kind/disposition/subject. A subject that is an absolute path brings its own
// slash, which is why two slashes in a row appear in the expected texts.
std::vector<std::string> kinds(const ScriptedReconciliation& r) {
  std::vector<std::string> out;
  for (const auto& q : r.rows) out.push_back(q.kind + "/" + q.disposition + "/" + q.subject);
  return out;
}

TEST(Reconciliation, GapDurations) {
  // The unit is chosen before rounding, so a value just below a border keeps the smaller unit:
  // 59.96 gives 60.0 s, and 119.6 is one minute and 59.6 seconds, written 1 min 60 s. 7170 s is
  // one hour and 59.5 minutes, hence 1 h 60 m. The sign is dropped, and a value that is not finite
  // gives a dash.
  const std::pair<double, std::string> cases[] = {
      {0.04, "0.0 s"},       {4, "4.0 s"},           {59.96, "60.0 s"},     {61, "1 min 1 s"},
      {119.6, "1 min 60 s"}, {3599.6, "59 min 60 s"}, {3661, "1 h 1 m"},     {-75, "1 min 15 s"},
      {7170, "1 h 60 m"},    {std::numeric_limits<double>::quiet_NaN(), "—"}, {-INFINITY, "—"}};
  for (const auto& [secs, want] : cases) EXPECT_EQ(format_gap_duration(secs), want) << secs;
}

TEST(Reconciliation, LoggedTakeNumber) {
  // Two plans carry slate 4, and the lookup stops at the first. Index 2 is past that plan's two
  // takes and gives none; it does not go on to take 9 in the second plan.
  const std::vector<ScriptedGroupPlan> plans = {plan("4", nullopt, nullopt, {take("4", 7, "a"), take("4", nullopt, "b")}),
                                                plan("4", nullopt, nullopt, {take("4", 9, "c")})};
  EXPECT_EQ(logged_take_number(plans, "4", 0), "7");
  EXPECT_EQ(logged_take_number(plans, "4", 1), nullopt);
  EXPECT_EQ(logged_take_number(plans, "4", 2), nullopt);
  EXPECT_EQ(logged_take_number(plans, "4", nullopt), nullopt);
  EXPECT_EQ(logged_take_number(plans, "5", 0), nullopt);
}

// One project whose files each show one path of the verdict.
TEST(Reconciliation, FileVerdictsAndTheirWitnesses) {
  Project p;
  p.scripts = {script("s12", {"12A", "5"}, "Kitchen")};
  // Slate 12A has two runs five minutes apart, slate 5 has one, and slate 6 appears only in the
  // log, with a timecode that cannot be read.
  p.runs = {run("12A", "10:00:00:00", 1, true), run("12A", "10:05:00:00", 2), run("5", "11:00:00:00", 2),
            run("6", "bad")};
  // The joins are given and not worked out here. off.wav points at index 9, which the plan does
  // not have, to show what is written when the joined take cannot be looked up.
  p.plans = {plan("12A", "s12", nullopt, {take("12A", 1, "10:00:00:00", true), take("12A", 2, "10:05:00:00")},
                  {{"/r/pu.wav", 0, 0.5, true}, {"/r/off.wav", 9, 1.0, true}}),
             plan("5", "s12", nullopt, {take("5", 2, "11:00:00:00")}, {{"/r/five.wav", 0, -0.4, false}})};
  // Each file takes another path: a pickup suffix that reduces to 12A, no scene, a slate nobody
  // names, take numbers that disagree, a join to a take that is not there, a time far from every
  // run, a slate whose run has no readable time, and a file whose own timecode cannot be read.
  p.files = {claim("/r/pu.wav", "12A-PU", "3", "10:00:00:12"),
             claim("/r/none.wav", nullopt, nullopt, "10:00:00:00"),
             claim("/r/99.wav", "99", nullopt),
             claim("/r/five.wav", "5", "3", "10:59:59:14"),
             claim("/r/off.wav", "12A", "2", "10:05:00:00"),
             claim("/r/far.wav", "12A", "4", "10:02:30:00"),
             claim("/r/six.wav", "6", "1", "12:00:00:00"),
             claim("/r/untimed.wav", "12A", "1", "soon")};
  const auto r = p.reconcile();
  ASSERT_EQ(r.files.size(), 8u);
  const std::string recorder = "the recorder", logged = "the scripty logged", clock = "the clock";
  const std::string slate12 = "Slate 12A — 2 runs, 1 of them circled.";
  struct Want {
    std::string slate, status, clock_join;
    Witnesses witnesses;
  };
  // Slate and clock are judged apart: a known slate is enough for matched, even where the clock
  // finds no run. far.wav starts 150 s from both runs of 12A, so the one logged first is named, 2
  // min 30 s away. The three slates in none.wav's evidence are 12A, 5 and 6. The take numbers are
  // mentioned only where the join says they disagree.
  const Want want[] = {
      {"12A", "matched", "joined",
       {{recorder, "Its comment block reads sSCENE=12A-PU, sTAKE=3."},
        {logged, slate12},
        {clock, "It starts at 10:00:00:12; logged run 12A take 1 starts at 10:00:00:00. They are 0.5 s apart."}}},
      {"", "unresolved", "no_run_in_window",
       {{recorder, "Its comment block carries no sSCENE, so it makes no slate claim."},
        {logged, "Her documents name 3 slates. None of them can be matched to a file that claims no scene."},
        {clock, "It starts at 10:00:00:00 and no run on slate  carries a readable timecode to compare it with."}}},
      {"99", "unresolved", "no_clock",
       {{recorder, "Its comment block reads sSCENE=99 and no sTAKE."},
        {logged, "No document she delivered names slate 99."},
        {clock, "This file carries no readable timecode, so the clock says nothing about it."}}},
      {"5", "matched", "joined",
       {{recorder, "Its comment block reads sSCENE=5, sTAKE=3."},
        {logged, "Slate 5 — 1 run, 0 of them circled."},
        {clock, "It starts at 10:59:59:14; logged run 5 take 2 starts at 11:00:00:00. They are 0.4 s apart."},
        {"the take numbers", "The recorder calls this take 3; the log calls it 2. Identity joined on scene and clock — "
                             "the take number is a claim and was not used."}}},
      {"12A", "matched", "joined",
       {{recorder, "Its comment block reads sSCENE=12A, sTAKE=2."},
        {logged, slate12},
        {clock, "Its clock landed on a logged run on this slate."}}},
      {"12A", "matched", "no_run_in_window",
       {{recorder, "Its comment block reads sSCENE=12A, sTAKE=4."},
        {logged, slate12},
        {clock, "It starts at 10:02:30:00. The nearest logged run on slate 12A starts at 10:00:00:00 — 2 min 30 s "
                "away, past the 120 s window. Its slate is settled either way; where the log and the media disagree "
                "the media places the file."}}},
      {"6", "matched", "no_run_in_window",
       {{recorder, "Its comment block reads sSCENE=6, sTAKE=1."},
        {logged, "Slate 6 — 1 run, 0 of them circled."},
        {clock, "It starts at 12:00:00:00 and no run on slate 6 carries a readable timecode to compare it with."}}},
      {"12A", "matched", "no_clock",
       {{recorder, "Its comment block reads sSCENE=12A, sTAKE=1."},
        {logged, slate12},
        {clock, "This file carries no readable timecode, so the clock says nothing about it."}}},
  };
  for (size_t i = 0; i < r.files.size(); ++i) {
    const auto& f = r.files[i];
    EXPECT_EQ(f.path, p.files[i].path);
    EXPECT_EQ(f.claimed_scene, p.files[i].scene) << f.path;
    EXPECT_EQ(f.slate, want[i].slate) << f.path;
    EXPECT_EQ(f.status, want[i].status) << f.path;
    EXPECT_EQ(f.clock_join, want[i].clock_join) << f.path;
    EXPECT_EQ(witnesses(f.witnesses), want[i].witnesses) << f.path;
    // A take index goes with every joined file and no other, off.wav included, although its index
    // leads to no take. Code that uses the index must check it against the plan's takes.
    EXPECT_EQ(f.take_index.has_value(), f.clock_join == "joined") << f.path;
  }
  EXPECT_EQ(r.files[0].filename, "pu.wav");
  EXPECT_EQ(r.files[3].take_number_corroborates, false);
  // The signed distance is kept in the field, while the sentence about it gives the size only, 0.4
  // s.
  EXPECT_EQ(r.files[3].delta_secs, -0.4);

  // The two unnamed slates are asked about, with the file's own evidence.
  ASSERT_EQ(kinds(r), (std::vector<std::string>{"unresolved_file/asked//r/none.wav", "unresolved_file/asked//r/99.wav",
                                                "take_number/reported/5"}));
  EXPECT_EQ(r.rows[0].detail, "claims no scene");
  EXPECT_EQ(r.rows[0].headline, "none.wav");
  EXPECT_EQ(r.rows[0].slate, "");
  EXPECT_EQ(r.rows[1].detail, "claims scene 99");
  EXPECT_EQ(r.rows[1].evidence, r.files[2].witnesses);
  // Nothing in the paperwork can be offered for slate 99, so leaving the file unmatched is the one
  // choice, and it is not marked as proposed.
  EXPECT_EQ(r.rows[1].candidates, (std::vector<ReconciliationCandidate>{{"Leave unmatched", "leave_unmatched", nullopt, false}}));
  EXPECT_EQ(r.rows[1].file_paths, std::vector<std::string>{"/r/99.wav"});

  // The six matched files are the three joined ones (pu, five and off) and the three without a
  // join (far, six and untimed). Slate 6, which only a run names, is not among the 2 slates.
  const auto& c = r.counts;
  EXPECT_EQ((std::vector<uint64_t>{c.scripts, c.slates, c.takes, c.files_total, c.files_matched, c.files_unresolved,
                                   c.files_placed_by_sound, c.files_joined_on_clock, c.circled_total, c.circled_accounted,
                                   c.asked, c.reported}),
            (std::vector<uint64_t>{1, 2, 3, 8, 6, 2, 3, 3, 1, 1, 2, 1}));

  // A decision silences its question and nothing else.
  Project decided = p;
  // A decision applies when both its subject and its kind match. The second one has the right file
  // but the wrong kind, so it leaves the take_number row of slate 5 alone. The choice itself is
  // not checked here. The verdict and the counts stay as they were, since only the question goes
  // away.
  decided.decisions = {{"/r/99.wav", "unresolved_file", "whatever", nullopt}, {"/r/99.wav", "take_number", "x", nullopt}};
  const auto d = decided.reconcile();
  EXPECT_EQ(kinds(d), (std::vector<std::string>{"unresolved_file/asked//r/none.wav", "take_number/reported/5"}));
  EXPECT_EQ(d.files[2].status, "unresolved");
  EXPECT_EQ(d.counts.files_unresolved, 2u);
}

TEST(Reconciliation, NearestRunAndItsTie) {
  // Both runs lie 240 frames away; the earlier in the log is named.
  Project p;
  p.scripts = {script("s", {"3"})};
  p.runs = {run("3", "01:00:10:00"), run("3", "00:59:50:00")};
  p.files = {claim("f.wav", "3", nullopt, "01:00:00:00")};
  const auto r = p.reconcile();
  EXPECT_EQ(r.files[0].witnesses.at(2).claim,
            "It starts at 01:00:00:00. The nearest logged run on slate 3 starts at 01:00:10:00 — 10.0 s away, past the "
            "120 s window. Its slate is settled either way; where the log and the media disagree the media places the "
            "file.");
  // With the runs swapped the distance is the same and the other run is named, which shows that
  // the order of the log decides and not the earlier time.
  std::swap(p.runs[0], p.runs[1]);
  EXPECT_NE(p.reconcile().files[0].witnesses.at(2).claim.find("starts at 00:59:50:00 — 10.0 s"), std::string::npos);

  // Without runs a timed file says only what the recorder wrote, and nothing is placed by sound.
  Project bare;
  // A plan alone is enough to match the slate. With no runs there is nothing to compare, so the
  // logged and clock witnesses are left out and the recorder's stands alone.
  bare.plans = {plan("3")};
  bare.files = {claim("f.wav", "3", "1", "01:00:00:00")};
  const auto b = bare.reconcile();
  EXPECT_EQ(b.files[0].clock_join, "no_run_in_window");
  EXPECT_EQ(b.files[0].witnesses.size(), 1u);
  EXPECT_EQ(b.files[0].status, "matched");
  EXPECT_EQ(b.counts.files_placed_by_sound, 0u);
}

TEST(Reconciliation, EmptyPaperworkGivesTheEmptyAnswer) {
  Project p;
  p.files = {claim("a.wav", "1", "1", "01:00:00:00")};
  p.cameras = {{"v.mov", "01:00:00:00", 10, 25}};
  p.media_first = true;
  // With no scripts, runs or plans the answer equals a default one. The file and the camera are
  // not even counted, and media_first makes no difference.
  EXPECT_EQ(p.reconcile(), ScriptedReconciliation{});
}

TEST(Reconciliation, CircledRunsNoTakeAccountsFor) {
  Project p;
  p.plans = {plan("1", nullopt, nullopt, {take("1", 1, "01:00:00:00", false)})};
  // The first circled run is accounted for because the plan holds that take, although the plan's
  // own copy is not circled. The last run is not circled and counts nowhere, which leaves 3
  // circled in total and 1 accounted for.
  p.runs = {run("1", "01:00:00:00", 1, true, "ignored"), run("1", "01:05:00:00", 2, true, "   "),
            run("2", "02:00:00:00", nullopt, true, "  boom op in shot \t"), run("1", "03:00:00:00", 4, false)};
  const auto r = p.reconcile();
  EXPECT_EQ(r.counts.circled_total, 3u);
  EXPECT_EQ(r.counts.circled_accounted, 1u);
  // A note of spaces only reads as no note, other notes are trimmed, and a run without a take
  // number shows a dash in its place.
  EXPECT_EQ(r.unaccounted_circles,
            (std::vector<std::string>{"1 take 2 at 01:05:00:00 — no note", "2 take — at 02:00:00:00 — boom op in shot"}));
}

// Two cameras log a run of every take: a circled take counts once, accounted for when a plan holds
// any of its runs, and so does a take among the plans' takes.
TEST(Reconciliation, TakesAndCirclesCountOncePerTakeWhateverTheCameras) {
  Project p;
  p.plans = {plan("1", nullopt, nullopt,
                  {take("1", 1, "01:00:00:00", true), take("1", 1, "01:00:00:10", true), take("1", 2, "01:05:00:00"),
                   take("1", 2, "01:05:00:10"), take("1", nullopt, "01:09:00:00"), take("1", nullopt, "01:09:00:10")})};
  // Camera A's runs, then camera B's; no plan holds take 3.
  p.runs = {run("1", "01:00:00:00", 1, true), run("1", "01:05:00:00", 2), run("1", "01:07:00:00", 3, true),
            run("1", "01:00:00:10", 1, true), run("1", "01:05:00:10", 2), run("1", "01:07:00:10", 3, true)};
  const auto r = p.reconcile();
  // Takes 1 and 2 count once each although two cameras logged them. The two takes without a number
  // cannot be told to be the same, so each counts by itself: 1 + 1 + 2 = 4.
  EXPECT_EQ(r.counts.takes, 4u);
  EXPECT_EQ(r.counts.circled_total, 2u);
  EXPECT_EQ(r.counts.circled_accounted, 1u);
  // Both cameras circled take 3, but it is listed once, with the time of its first run in the log.
  EXPECT_EQ(r.unaccounted_circles, (std::vector<std::string>{"1 take 3 at 01:07:00:00 — no note"}));
}

TEST(Reconciliation, AskedRowsComeFirstInTheOrderMade) {
  // Made in the order asked (a file), reported (take numbers), asked (a transcript).
  Project p;
  // a.wav names an unknown slate, b.wav is take 2 to the recorder and take 1 in the log, and the
  // transcript of a SPA slate was made as en. This gives two asked rows with a reported one
  // between them in the order of making. The expected list moves the reported row last and keeps
  // the asked rows in order.
  p.scripts = {script("s", {"4"}, "Hall", "SPA")};
  p.plans = {plan("4", "s", "SPA", {take("4", 1, "01:00:00:00")}, {{"b.wav", 0, 0.0, false}}, {"b.wav"})};
  p.files = {claim("a.wav", "77"), claim("b.wav", "4", "2", "01:00:00:00")};
  p.transcripts = {{"4", "en"}};
  const auto r = p.reconcile();
  EXPECT_EQ(kinds(r), (std::vector<std::string>{"unresolved_file/asked/a.wav", "transcript_language/asked/4",
                                                "take_number/reported/4"}));
  EXPECT_EQ(r.counts.asked, 2u);
  EXPECT_EQ(r.counts.reported, 1u);
}

struct LetteredCase {
  // The rows are written as kinds() writes them. An empty list means that the slate was settled
  // without asking, or was not a lettered slate at all.
  std::string name;
  std::vector<ScriptRecord> scripts;
  std::string slate;
  Opt plan_language;
  std::vector<ReconciliationDecision> decisions;
  std::vector<ScriptAttachment> attachments;  // evidence left out: checked apart
  std::vector<std::string> rows;
};

TEST(Reconciliation, LetteredSlatesReadTheirNumbersScript) {
  const auto eng = script("s12", {"12"}, "Kitchen", "ENG");
  const auto spa = script("s12", {"12"}, "Kitchen", "SPA");
  const auto other = script("t12", {"3", "12"}, "Hall", "ENG");
  // A lettered slate takes its number's script by itself only when exactly one script names the
  // number and the languages do not conflict; a language missing on one side is no conflict. An
  // editor's decision comes before all of this and ends the question. Its script id is used as
  // given, even the unknown "x", and is ignored when the choice is leave_unmatched. Slates that
  // are not digits with capitals make no attachment.
  const LetteredCase cases[] = {
      {"same language", {eng}, "12A", "ENG", {}, {{"12A", "12", "s12", true, false, {}}}, {}},
      {"language absent on one side", {script("s12", {"12"}, "Kitchen")}, "12A", "ENG", {},
       {{"12A", "12", "s12", true, false, {}}}, {}},
      {"another language", {spa}, "12A", "ENG", {}, {{"12A", "12", nullopt, false, false, {}}},
       {"sibling_attachment/asked/12A"}},
      {"the editor attached", {spa}, "12A", "ENG", {{"12A", "sibling_attachment", "attach_script", "x"}},
       {{"12A", "12", "x", true, true, {}}}, {}},
      {"the editor attached nothing", {spa}, "12A", "ENG", {{"12A", "sibling_attachment", "attach_script", nullopt}},
       {{"12A", "12", nullopt, false, true, {}}}, {}},
      {"the editor left it", {spa}, "12A", "ENG", {{"12A", "sibling_attachment", "leave_unmatched", "s12"}},
       {{"12A", "12", nullopt, false, true, {}}}, {}},
      {"two scripts name 12", {eng, other}, "12A", "ENG", {}, {{"12A", "12", nullopt, false, false, {}}},
       {"sibling_attachment/asked/12A"}},
      {"no script names 12", {script("t3", {"3"}, "Hall")}, "12B", nullopt, {}, {{"12B", "12", nullopt, false, false, {}}},
       {"sibling_attachment/asked/12B"}},
      {"plain number", {eng}, "12", "ENG", {}, {}, {}},
      {"small letter", {eng}, "12a", "ENG", {}, {}, {}},
      {"hyphen", {eng}, "12-A", "ENG", {}, {}, {}},
  };
  for (const auto& c : cases) {
    Project p;
    p.scripts = c.scripts;
    // The plan has no script of its own, since that is what makes a lettered slate look to its
    // number.
    p.plans = {plan(c.slate, nullopt, c.plan_language, {take(c.slate, 1, "a"), take(c.slate, 2, "b")}, {}, {"x.wav"})};
    p.decisions = c.decisions;
    auto r = p.reconcile();
    for (auto& a : r.attachments) {
      // The sentences differ from case to case, so only their presence is checked before they are
      // cleared. Whole attachments can then be compared; the wording is tested in
      // LetteredSlateQuestion.
      EXPECT_GE(a.evidence.size(), 3u) << c.name;
      a.evidence.clear();
    }
    EXPECT_EQ(r.attachments, c.attachments) << c.name;
    std::vector<std::string> rows;
    for (const auto& q : r.rows) rows.push_back(q.kind + "/" + q.disposition + "/" + q.subject);
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

TEST(Reconciliation, LetteredSlateQuestion) {
  Project p;
  p.scripts = {script("s12", {"12"}, "Kitchen", "SPA")};
  // The runs of 12A are logged out of order on purpose. Its first start must be the earliest time,
  // 10:25, and not the first row, 10:30. The last run of 12 starts at 10:20, so the gap is 5 min 0
  // s.
  p.runs = {run("12", "10:00:00:00"), run("12", "10:20:00:00"), run("12A", "10:30:00:00"), run("12A", "10:25:00:00")};
  p.plans = {plan("12A", nullopt, "ENG", {take("12A", 1, "10:25:00:00"), take("12A", 2, "10:30:00:00")}, {},
                  {"/r/a.wav", "/r/b.wav"})};
  const auto r = p.reconcile();
  ASSERT_EQ(r.rows.size(), 1u);
  const auto& q = r.rows[0];
  EXPECT_EQ(q.headline, "12A · which script does it read?");
  EXPECT_EQ(q.detail, "2 takes · ENG");
  EXPECT_EQ(witnesses(q.evidence),
            (Witnesses{{"the scripty's slate convention", "She logged this setup as slate 12A. A lettered slate is a "
                                                          "setup of the number it carries, so its script is 12's."},
                       {"the lined script", "One lined page names slate 12 — “Kitchen”."},
                       {"the clock", "Slate 12's last logged run starts at 10:20:00:00; slate 12A's first starts at "
                                     "10:25:00:00 — 5 min 0 s after it, the same day's clock."},
                       {"the language", "Slate 12A reads ENG; the 12 script reads SPA."}}));
  // The only script that names 12 is offered but not proposed, because it reads SPA and the slate
  // reads ENG. Leaving the slate unmatched is the last choice.
  EXPECT_EQ(q.candidates, (std::vector<ReconciliationCandidate>{{"Kitchen · 12", "attach_script", "s12", false},
                                                                {"Leave unmatched", "leave_unmatched", nullopt, false}}));
  EXPECT_EQ(q.file_paths, p.plans[0].file_paths);
  ASSERT_EQ(r.attachments.size(), 1u);
  // The attachment carries the same evidence as the question, so a reader of either one sees the
  // same reasons.
  EXPECT_EQ(r.attachments[0].evidence, q.evidence);

  // Two naming scripts: both offered in script order, the first proposed as its language agrees.
  p.scripts = {script("s12", {"12"}, "Kitchen", "ENG"), script("t12", {"12"}, "Hall", "SPA")};
  // Without runs the clock cannot compare the slates. Its sentence stays and says so, while the
  // language sentence is gone now that two scripts name 12, which leaves three witnesses.
  p.runs = {};
  const auto two = p.reconcile();
  ASSERT_EQ(two.rows.size(), 1u);
  EXPECT_EQ(witnesses(two.rows[0].evidence)[1].second, "2 lined pages name slate 12: “Kitchen”, “Hall”.");
  EXPECT_EQ(witnesses(two.rows[0].evidence)[2].second,
            "No readable timecode joins slates 12 and 12A, so the clock says nothing here.");
  EXPECT_EQ(two.rows[0].evidence.size(), 3u);
  // Agreement of language only marks a script as proposed. Two scripts still name the number, so
  // the question is asked and nothing is attached on its own.
  EXPECT_EQ(two.rows[0].candidates,
            (std::vector<ReconciliationCandidate>{{"Kitchen · 12", "attach_script", "s12", true},
                                                  {"Hall · 12", "attach_script", "t12", false},
                                                  {"Leave unmatched", "leave_unmatched", nullopt, false}}));
}

TEST(Reconciliation, TakeNumbersThatDisagree) {
  Project p;
  p.scripts = {script("s", {"4"})};
  // The last field of a join says whether the take numbers agree, and the row is made from it and
  // not from a fresh comparison. 2.wav therefore counts as disagreeing although its recorder wrote
  // no take.
  p.plans = {plan("4", "s", nullopt, {take("4", 1, "a"), take("4", 2, "b"), take("4", nullopt, "c")},
                  {{"/r/1.wav", 0, 0.5, false}, {"/r/2.wav", 1, -3.26, false}, {"/r/3.wav", 2, nullopt, false},
                   {"/r/4.wav", 1, 9.0, true}})};
  p.files = {claim("/r/1.wav", "4", "2"), claim("/r/2.wav", "4", nullopt), claim("/r/3.wav", "4", "9"),
             claim("/r/4.wav", "4", "2")};
  const auto r = p.reconcile();
  ASSERT_EQ(r.rows.size(), 1u);
  const auto& q = r.rows[0];
  EXPECT_EQ(q.headline, "4 · sound and the scripty number these takes differently");
  EXPECT_EQ(q.detail, "3 files");
  // Values that are missing are left out of the sentences: 2.wav has no sTAKE, and the third take
  // has no number. The distance is the largest among the disagreeing files by size, 3.26, shown as
  // 3.3 s. The 9.0 s of 4.wav does not count, since its number agrees.
  EXPECT_EQ(witnesses(q.evidence),
            (Witnesses{{"the recorder", "It wrote sTAKE 2, 9 on these files."},
                       {"the scripty logged", "Her rows for the same runs are take 1, 2."},
                       {"the clock", "Each file sits within 3.3 s of the run it was matched to. Identity joined on "
                                     "scene and clock; nothing here used a take number."}}));
  EXPECT_EQ(q.file_paths, (std::vector<std::string>{"/r/1.wav", "/r/2.wav", "/r/3.wav"}));
  // The question belongs to the slate and not to a file, so one decision on slate 4 silences it
  // for all three files.
  p.decisions = {{"4", "take_number", "acknowledge", nullopt}};
  EXPECT_TRUE(p.reconcile().rows.empty());
}

TEST(Reconciliation, HeadingsThatNameAnotherLanguage) {
  Project p;
  // A row needs both a tag in the title and a language on the script, and the two must differ.
  // Script c agrees with its title and d has no language, so neither makes a row. The subject is
  // the script's first slate, or its id when it has no slates, as with b.
  p.scripts = {script("a", {"7", "8"}, "SC 7 ENG", "SPA"), script("b", {}, "SPA: intro", "ENG"),
               script("c", {"9"}, "SC 9 SPA", "SPA"), script("d", {"10"}, "SC 10 ENG")};
  const auto r = p.reconcile();
  EXPECT_EQ(kinds(r), (std::vector<std::string>{"title_language/reported/7", "title_language/reported/b"}));
  EXPECT_EQ(r.rows[0].headline, "7 · the heading and the language disagree");
  EXPECT_EQ(r.rows[0].detail, "SC 7 ENG");
  // The note is only reported, because the log's language has already been used. Its witnesses
  // give the heading, the log and the choice between them, and it lists no files.
  EXPECT_EQ(witnesses(r.rows[0].evidence),
            (Witnesses{{"the lined script", "Its heading over slate 7 reads “SC 7 ENG”, which says ENG."},
                       {"the camera log", "Every run it logs on slate 7 is described SPA."},
                       {"what was used", "SPA — the log's. The heading is shown as she typed it and nothing was "
                                         "changed; the spot name is not a key anywhere in this app."}}));
  EXPECT_TRUE(r.rows[0].file_paths.empty());
}

TEST(Reconciliation, FrameRates) {
  // media_claim is the exact sentence expected about the files, and none means that no note may
  // appear. df_sentence is set where the log writes a drop-frame flag at a rate that has no drop
  // frame.
  struct Case {
    std::string name;
    std::vector<std::string> log;
    std::vector<std::string> media;
    Opt media_claim;  // none: no note
    bool df_sentence = false;
  };
  // Rates are compared as numbers, so 23.98 equals 23.976 and 029.970 equals 29.97, and a
  // drop-frame flag matters only where it contradicts the other side. Text that is no rate is
  // compared by its first word, so 24p differs from 24. When any rate differs, the claim lists all
  // the media's rates, the agreeing ones too, and 5 files come before 1. An empty side makes no
  // note.
  const Case cases[] = {
      {"a rate the log never names", {"23.976", "23.976"}, {"23.976", "24", "23.976", "23.976", "23.976", "23.976"},
       "23.976 on 5 files; 24 on 1 file"},
      {"drop-frame label covers its rate", {"23.98 DF"}, {"23.98"}, nullopt},
      {"23.98 is 23.976", {"23.98 DF"}, {"023.976"}, nullopt},
      {"a joined flag is the same rate", {"29.97DF"}, {"29.97"}, nullopt},
      {"the recorder's speed", {"29.97 DF"}, {"029.970-DF", "29.97 fps"}, nullopt},
      {"contrary drop frame", {"29.97 NDF"}, {"029.970-DF"}, "029.970-DF on 1 file"},
      {"another rate", {"23.98 DF", "25"}, {"25", "29.97"}, "25 on 1 file; 29.97 on 1 file", true},
      {"a word that is no rate", {"24p"}, {"24"}, "24 on 1 file"},
      {"no rate, first word", {"24p look"}, {"24p"}, nullopt},
      {"trimmed both sides", {" 25 "}, {"25\t"}, nullopt},
      {"media side empty", {"25"}, {""}, nullopt},
      {"log side empty", {" "}, {"25"}, nullopt},
  };
  for (const auto& c : cases) {
    Project p;
    // Each label gets a run of its own, because the note says how many rows carry it: two runs at
    // 23.976 give "across 2 rows".
    for (const auto& l : c.log) {
      p.runs.push_back(run("1", "01:00:00:00"));
      p.runs.back().fps_label = l;
    }
    for (size_t i = 0; i < c.media.size(); ++i) p.files.push_back(claim("f" + std::to_string(i), "1", "1", nullopt, c.media[i]));
    const auto r = p.reconcile();
    const ReconciliationQuestion* note = nullptr;
    // The note is looked up by its kind, so the check does not depend on which other rows the
    // project makes or on their order.
    for (const auto& q : r.rows)
      if (q.kind == "frame_rate") note = &q;
    ASSERT_EQ(note != nullptr, c.media_claim.has_value()) << c.name;
    if (!note) continue;
    EXPECT_EQ(note->headline, "Frame rates disagree");
    EXPECT_EQ(note->detail, "paperwork vs media");
    EXPECT_EQ(note->evidence.at(1).claim, *c.media_claim) << c.name;
    EXPECT_EQ(note->evidence.at(2).claim,
              c.df_sentence ? "The media. Drop-frame exists only at 29.97 and 59.94, so a df flag at 23.98 describes no "
                              "clock that exists. Nothing in this app has ever taken a frame rate from the paperwork."
                            : "The media. Nothing in this app has ever taken a frame rate from the paperwork.")
        << c.name;
    if (c.name == "a rate the log never names") {
      EXPECT_EQ(note->evidence.at(0).claim, "Its FPS column reads “23.976” across 2 rows.");
      p.decisions = {{"", "frame_rate", "acknowledge", nullopt}};
      EXPECT_TRUE(p.reconcile().rows.empty());
    }
  }
}

TEST(Reconciliation, TranscriptLanguages) {
  // The detected language is compared with the two-letter code in any case, so EN agrees with ENG.
  // The word "english" is not that code and is asked about, while a transcript with no detected
  // language says nothing.
  const std::pair<Opt, bool> cases[] = {{"EN", false}, {"en", false}, {"english", true}, {"es", true}, {nullopt, false}};
  for (const auto& [detected, asked] : cases) {
    Project p;
    p.scripts = {script("s", {"2"})};
    p.plans = {plan("2", "s", "ENG", {}, {}, {"a.wav"}), plan("3", nullopt, "FRA"), plan("4")};
    // Only slate 2 can raise the question. FRA on slate 3 gives no code to compare with, slate 4
    // has no language, and slate 5 has no plan.
    p.transcripts = {{"2", detected}, {"3", "de"}, {"4", "de"}, {"5", "de"}};
    const auto r = p.reconcile();
    ASSERT_EQ(r.rows.size(), asked ? 1u : 0u) << detected.value_or("none");
    if (!asked) continue;
    EXPECT_EQ(r.rows[0].headline, "2 · the transcript was made in another language");
    EXPECT_EQ(r.rows[0].detail, "ENG · transcribed as " + *detected);
    EXPECT_EQ(r.rows[0].evidence.at(1).claim,
              "It was produced as " + *detected +
                  ", not en. That happens when the words were transcribed before the scripty's documents arrived.");
    EXPECT_EQ(r.rows[0].file_paths, std::vector<std::string>{"a.wav"});
    // An asked question keeps its script from agreeing.
    EXPECT_TRUE(r.agreements.empty());
  }
}

TEST(Reconciliation, Cameras) {
  Project p;
  p.scripts = {script("s", {"1", "2", "3"})};
  // The windows run from tc_in to tc_out: slate 1 from 10:00 to 10:01, slate 2 from 10:01 to 10:02
  // and slate 3 from 12:00 to 12:01. A run without an end would give the cameras nothing to
  // overlap.
  p.runs = {run("1", "10:00:00:00"), run("2", "10:01:00:00"), run("3", "12:00:00:00")};
  p.runs[0].tc_out = "10:01:00:00";
  p.runs[1].tc_out = "10:02:00:00";
  p.runs[2].tc_out = "12:01:00:00";
  // The first clip starts at 10:00:30 and runs 60 s, so it has 30 s in each of the first two
  // windows and is ambiguous. Three clips at 11:00 meet no window, and ok.mov lies wholly inside
  // slate 3.
  p.cameras = {{"/c/A001_C002_0617.mov", "10:00:30:00", 60, 24},   // both slates: ambiguous
               {"C:\\c\\A001_C003.mov", "11:00:00:00", 12.4, 24},  // nowhere
               {"/c/B002.mxf", "11:00:00:00", nullopt, 24},
               {"/c/_x.y.mov", "11:00:00:00", 0.4, 24},
               {"/c/ok.mov", "12:00:10:00", 10, 24}};
  auto r = p.reconcile();
  const auto& c = r.counts;
  EXPECT_EQ((std::vector<uint64_t>{c.camera_files_total, c.camera_placed_by_sound, c.camera_placed_by_paperwork,
                                   c.camera_unplaced, c.camera_ambiguous}),
            (std::vector<uint64_t>{5, 0, 1, 3, 1}));
  // A name is shortened to the part before its first underscore, unless the underscore comes
  // first, and folders are cut at either kind of slash. Lengths of a second or more are rounded,
  // so 12.4 gives 12 s, a shorter one keeps a decimal, and an unknown one is left out.
  EXPECT_EQ(c.camera_unplaced_names, (std::vector<std::string>{"A001 (12 s)", "B002", "_x.y (0.4 s)"}));
  ASSERT_EQ(r.rows.size(), 1u);
  const auto& q = r.rows[0];
  EXPECT_EQ(q.subject, "/c/A001_C002_0617.mov");
  EXPECT_EQ(q.headline, "A001_C002_0617.mov");
  EXPECT_EQ(q.detail, "overlaps 2 slates");
  EXPECT_EQ(witnesses(q.evidence),
            (Witnesses{{"the clock", "This clip's timecode runs through logged takes on 2 different slates: 1, 2."
                                     "                  Overlapping one slate is an identity; overlapping two is not."},
                       {"slate 1", "30.0 s of this clip runs inside its logged takes."},
                       {"slate 2", "30.0 s of this clip runs inside its logged takes."},
                       {"what happens now", "It stays out of every slate's bin; nothing here chooses between them."}}));
  p.decisions = {{"/c/A001_C002_0617.mov", "unresolved_file", "leave_unmatched", nullopt}};
  r = p.reconcile();
  EXPECT_TRUE(r.rows.empty());
  // The decision removes the question only. The clip still belongs to no single slate and stays in
  // the ambiguous count.
  EXPECT_EQ(r.counts.camera_ambiguous, 1u);
}

TEST(Reconciliation, SoundAndLogPlaceACameraApart) {
  Project p;
  p.media_first = true;
  p.scripts = {script("s", {"1", "2"})};
  p.runs = {run("1", "10:00:00:00")};
  p.runs[0].tc_out = "10:01:00:00";
  p.files = {claim("/r/s.wav", "2", "1", "10:00:00:00")};
  // The sound file needs a length to form a window. It then covers 10:00:00 to 10:01:30 on slate
  // 2, while the log has 10:00:00 to 10:01:00 on slate 1. The clip runs from 10:00:20 to 10:00:40
  // and so lies 20 s inside both.
  p.files[0].duration_secs = 90;
  p.plans = {plan("2", "s", nullopt, {}, {}, {"/r/s.wav"})};
  p.cameras = {{"/c/v.mov", "10:00:20:00", 20, 24}};
  const auto r = p.reconcile();
  EXPECT_EQ(r.counts.camera_placed_by_sound, 1u);
  ASSERT_EQ(r.rows.size(), 1u);
  const auto& q = r.rows[0];
  // This is reported and not asked, unlike a clip that overlaps two logged slates, because the
  // sound settles it: the clip goes to slate 2 and the note records what the log says.
  EXPECT_EQ(kinds(r), std::vector<std::string>{"unresolved_file/reported//c/v.mov"});
  EXPECT_EQ(q.slate, "2");
  EXPECT_EQ(q.detail, "slate 2 by sound, slate 1 by the log");
  EXPECT_EQ(witnesses(q.evidence),
            (Witnesses{{"the sound", "It rolled inside slate 2's own sound — 20.0 s of overlap."},
                       {"the scripty logged", "Her windows put it on slate 1 — 20.0 s of overlap."},
                       {"what was used", "Slate 2. The camera and the recorder share a jam; the paperwork's clock is a "
                                         "third one, and where they disagree the media decides."}}));
}

TEST(Reconciliation, SlatesOnlyTheRecorderNames) {
  Project p;
  p.media_first = true;
  p.scripts = {script("s", {"1"})};
  // Slates 7 and 8 have a plan but no script and no run, so the recorder is their only source.
  // Slate 1 has a script and makes no note.
  p.plans = {plan("1", "s"), plan("7", nullopt, nullopt, {}, {}, {"/r/a.wav"}), plan("8")};
  p.files = {claim("/r/a.wav", "7-PU"), claim("/r/b.wav", "8"), claim("/r/c.wav", "8"), claim("/r/d.wav", "8")};
  auto r = p.reconcile();
  ASSERT_EQ(kinds(r), (std::vector<std::string>{"unresolved_file/reported/7", "unresolved_file/reported/8"}));
  EXPECT_EQ(r.rows[0].headline, "Slate 7 — named by the recorder");
  // The pickup suffix is removed before counting, so 7-PU is a file of slate 7. The sentence
  // changes its verb with the count, as the next line shows.
  EXPECT_EQ(r.rows[0].evidence.at(0).claim, "1 file carries an sSCENE that reads slate 7.");
  EXPECT_EQ(r.rows[1].evidence.at(0).claim, "3 files carry an sSCENE that reads slate 8.");
  EXPECT_EQ(r.rows[0].file_paths, std::vector<std::string>{"/r/a.wav"});
  EXPECT_EQ(r.counts.files_matched, 4u);  // the plans name them

  p.decisions = {{"8", "unresolved_file", "acknowledge", nullopt}};
  EXPECT_EQ(kinds(p.reconcile()), std::vector<std::string>{"unresolved_file/reported/7"});
  // These notes are made only when the media leads. With media_first off the note for slate 7 goes
  // as well, although no decision covers it.
  p.media_first = false;
  EXPECT_TRUE(p.reconcile().rows.empty());
}

TEST(Reconciliation, Agreements) {
  Project p;
  p.scripts = {script("s12", {"12"}, "Kitchen", "ENG"), script("s4", {"4"}, "Hall"), script("s9", {"9"}, "Roof")};
  // Slate 12A has no script in its plan and joins s12 through its number, as both are ENG. That
  // adds its take to the two of slate 12: 3 takes, 2 circled. No plan uses s9, so it makes no
  // agreement.
  p.plans = {plan("12", "s12", "ENG", {take("12", 1, "a", true), take("12", 2, "b")}),
             plan("12A", nullopt, "ENG", {take("12A", 1, "c", true)}),
             plan("4", "s4", nullopt, {take("4", 1, "d")}), plan("4", "s4", nullopt, {take("4", 2, "e", true)})};
  auto r = p.reconcile();
  ASSERT_EQ(r.agreements.size(), 2u);
  EXPECT_EQ(r.agreements[0], (ScriptAgreement{"s12", "Kitchen", "ENG", {"12", "12A"}, 3, 2,
                                              "Kitchen · slates 12, 12A — 3 takes, 2 circled, all matched from the "
                                              "paperwork."}));
  // Two plans carry slate 4. The slate is named once, and the takes and circles of both plans are
  // added together.
  EXPECT_EQ(r.agreements[1].sentence, "Hall · slate 4 — 2 takes, 1 circled, all matched from the paperwork.");

  // An asked lettered slate keeps the script of its number from agreeing.
  p.scripts[0].language = "SPA";
  r = p.reconcile();
  EXPECT_EQ(kinds(r), std::vector<std::string>{"sibling_attachment/asked/12A"});
  ASSERT_EQ(r.agreements.size(), 1u);
  EXPECT_EQ(r.agreements[0].script_id, "s4");

  // So does a question asked on one of its own slates.
  p.transcripts = {{"4", "es"}};
  // The slate now reads ENG and its transcript es, which raises a question. That removes the last
  // agreement, since "all matched from the paperwork" may be said only of a script with nothing
  // left to ask.
  p.plans[2].language = "ENG";
  r = p.reconcile();
  EXPECT_TRUE(r.agreements.empty());
}

TEST(Reconciliation, NonFiniteNumbersAreWrittenNull) {
  Project p;
  p.scripts = {script("s", {"1"})};
  // The join's distance is NaN and the outlier's gap below is infinite. Both are passed on
  // unchanged and must not break the sentences or the JSON.
  p.plans = {plan("1", "s", nullopt, {take("1", 1, "01:00:00:00")},
                  {{"a.wav", 0, std::numeric_limits<double>::quiet_NaN(), true}})};
  p.plans[0].clock_outliers = {{"b.wav", "b.wav", INFINITY, "a.wav"}};
  p.files = {claim("a.wav", "1", "1", "01:00:00:00")};
  const auto r = p.reconcile();
  // The clock is the second witness here and not the third, because the project has no runs and
  // the log's sentence is left out. The distance appears as the dash that format_gap_duration
  // gives for NaN.
  EXPECT_EQ(r.files[0].witnesses.at(1).claim,
            "It starts at 01:00:00:00; logged run 1 take 1 starts at 01:00:00:00. They are — apart.");
  const std::string text = json::write_compact(r);
  // JSON can write neither NaN nor infinity, so both fields must become null to keep the text
  // readable for a parser.
  EXPECT_NE(text.find("\"delta_secs\":null,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"gap_secs\":null,\"pending\":false"), std::string::npos) << text;
  // The two answers are compared as text because NaN never equals itself, so comparing the structs
  // would fail even for identical answers.
  EXPECT_EQ(json::write_compact(p.reconcile()), text);
}

}  // namespace
}  // namespace tobrel::script_docs
