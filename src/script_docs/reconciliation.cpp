// The reconciliation pipeline and the verdict on each sound file. Identity is scene plus clock:
// a take number is compared and reported, never used to place a file; where the paperwork and
// the media disagree about clocks, the media decides.
#include "script_docs/reconciliation.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <set>
#include <unordered_map>

#include "common/text.hpp"
#include "script_docs/paperwork.hpp"
#include "script_docs/reconciliation_steps.hpp"
#include "script_docs/scripted_planning.hpp"

namespace tobrel::script_docs {
namespace {

// Compares the claims of each sound file with the logged runs, scripts and plans, and builds the
// files, rows, counts and agreements the page shows. reconcile_scripted_project drives it: it
// gathers the known slates and the clock joins, has judge_file rule on each file, then runs the
// note, attach, ask and place steps. Those steps share one Reconciliation, and the rows they push
// are read back from out.rows. Counting and sorting come last because they need the finished rows.
// The joins hold pointers into the caller's plans, which must not change during the run.
struct JoinRef {
  const ScriptedGroupPlan* plan;
  const ScriptedFileJoin* join;
};

// Fills in one file's verdict and collects the witnesses for it as it goes: recorder, log, clock,
// then take numbers. Whether the file is matched depends on its slate alone; the clock part adds
// evidence and never changes the status.
ReconciledFile judge_file(Reconciliation& r, const std::set<std::string>& named,
                          const std::unordered_map<std::string, JoinRef>& joins, const ScriptedFileClaim& claim) {
  ReconciledFile out;
  out.path = claim.path;
  out.filename = file_name(claim.path);
  out.claimed_scene = claim.scene;
  out.claimed_take = claim.take;
  out.slate = claim.scene ? split_on_hyphen(*claim.scene) : std::string();
  // The empty test keeps a file without a scene from counting as known.
  const bool known = !out.slate.empty() && named.contains(out.slate);
  auto& w = out.witnesses;

  if (!claim.scene)
    w.push_back({"the recorder", "Its comment block carries no sSCENE, so it makes no slate claim."});
  else if (!claim.take)
    w.push_back({"the recorder", fmt::format("Its comment block reads sSCENE={} and no sTAKE.", *claim.scene)});
  else
    w.push_back({"the recorder", fmt::format("Its comment block reads sSCENE={}, sTAKE={}.", *claim.scene, *claim.take)});

  std::vector<const LoggedRun*> slate_runs;
  for (const auto& run : r.runs)
    if (run.slate == out.slate) slate_runs.push_back(&run);
  if (!r.runs.empty()) {
    // A slate can be known from a plan or a script alone. It then reads as 0 runs, 0 circled,
    // which differs from a slate that no document names.
    if (known) {
      const auto circled = std::count_if(slate_runs.begin(), slate_runs.end(), [](auto* x) { return x->circled; });
      w.push_back({"the scripty logged", fmt::format("Slate {} — {} run{}, {} of them circled.", out.slate,
                                                     slate_runs.size(), text::plural(slate_runs.size()), circled)});
    } else if (!out.slate.empty()) {
      w.push_back({"the scripty logged", fmt::format("No document she delivered names slate {}.", out.slate)});
    } else {
      w.push_back({"the scripty logged",
                   fmt::format("Her documents name {} slates. None of them can be matched to a file that claims no "
                               "scene.",
                               named.size())});
    }
  }

  const auto joined = joins.find(claim.path);
  // A join counts only when it carries a take index. The test is for presence, so index 0, the
  // first take, is a proper join; a join without an index falls through to the nearest-run search.
  if (joined != joins.end() && joined->second.join->take_index) {
    const ScriptedFileJoin& join = *joined->second.join;
    out.clock_join = "joined";
    out.take_index = join.take_index;
    out.delta_secs = join.delta_secs;
    out.take_number_corroborates = join.take_number_corroborates;
    const ScriptedGroupPlan* plan = first_plan_of(r.plans, out.slate);
    // The index is checked against the plan found by slate before it is used. With no plan, an
    // index past the end or no gap, the shorter sentence below stands in.
    if (plan && *join.take_index < plan->takes.size() && join.delta_secs) {
      const TakeRecord& take = plan->takes[*join.take_index];
      w.push_back({"the clock", fmt::format("It starts at {}; logged run {} take {} starts at {}. They are {} apart.",
                                            or_dash(claim.timecode_start), take.slate, or_dash(take.take),
                                            take.tc_in, format_gap_duration(*join.delta_secs))});
    } else {
      w.push_back({"the clock", "Its clock landed on a logged run on this slate."});
    }
    // A differing take number adds a witness and nothing more; the join and the status stay as
    // they are.
    if (join.take_number_corroborates == false)
      w.push_back({"the take numbers",
                   fmt::format("The recorder calls this take {}; the log calls it {}. Identity joined on scene and "
                               "clock — the take number is a claim and was not used.",
                               or_dash(claim.take), or_dash(logged_take_number(r.plans, out.slate, join.take_index)))});
  } else {
    // The same rule converts the file's label and each run's label, so that the two starts can be
    // compared.
    const LabelRule rule = claim_rule(claim);
    const auto start = claim.timecode_start ? label_day_start(*claim.timecode_start, rule) : std::nullopt;
    if (start) {
      // This rests on the missing join and is set even when no runs were logged. In that case no
      // clock witness is written, as there is nothing to compare with.
      out.clock_join = "no_run_in_window";
      if (!r.runs.empty()) {
        const LoggedRun* nearest = nullptr;
        double nearest_gap = 0;
        for (const LoggedRun* run : slate_runs) {
          const auto run_start = run_day_start(*run, rule);
          // A run without a readable start is passed over; it must not stand as the nearest with a
          // gap of zero.
          if (!run_start) continue;
          const double gap = day_secs_apart(*start, *run_start);
          // Gaps are signed, so their sizes are compared: after -400, a gap of 300 wins. The test
          // is strict, so of -300 and then 300 the earlier run stays.
          if (!nearest || std::fabs(gap) < std::fabs(nearest_gap)) {
            nearest = run;
            nearest_gap = gap;
          }
        }
        if (!nearest)
          w.push_back({"the clock", fmt::format("It starts at {} and no run on slate {} carries a readable timecode to "
                                                "compare it with.",
                                                *claim.timecode_start, out.slate)});
        else
          w.push_back({"the clock",
                       fmt::format("It starts at {}. The nearest logged run on slate {} starts at {} — {} away, past "
                                   "the {:.0f} s window. Its slate is settled either way; where the log and the "
                                   "media disagree the media places the file.",
                                   *claim.timecode_start, out.slate, nearest->tc_in, format_gap_duration(nearest_gap),
                                   kJoinWindowSecs)});
      }
    } else {
      out.clock_join = "no_clock";
      w.push_back({"the clock", "This file carries no readable timecode, so the clock says nothing about it."});
    }
  }

  out.status = known ? "matched" : "unresolved";
  // The set of named slates holds no empty string, so this catches files with no slate as well as
  // those with an unknown one. A file already answered is not asked about again, yet its status
  // stays unresolved.
  if (!named.contains(out.slate) && !r.decided("unresolved_file", claim.path)) {
    // This has to follow all the witness lines above, because the question takes a copy of the
    // witnesses as they stand here.
    ReconciliationQuestion q{"unresolved_file", "asked", claim.path, out.slate, out.filename,
                             claim.scene ? "claims scene " + *claim.scene : std::string("claims no scene"),
                             out.witnesses, {leave_unmatched()}, {claim.path}};
    r.rows.push_back(std::move(q));
  }
  return out;
}

// One take is one whatever the number of cameras that rolled it: runs of a slate and take number
// count once; a run without a take number counts by itself.
std::optional<std::pair<std::string, uint32_t>> take_key(const std::string& slate, std::optional<uint32_t> take) {
  if (!take) return std::nullopt;
  return std::make_pair(slate, *take);
}

// A circled take is accounted for when a plan holds any of its runs.
void account_circles(Reconciliation& r, ScriptedReconciliation& out) {
  // Plans and log are compared on slate and start timecode as text, so the two must spell a
  // timecode the same way to meet.
  std::set<std::pair<std::string, std::string>> accounted;
  for (const auto& plan : r.plans)
    for (const auto& take : plan.takes) accounted.emplace(take.slate, take.tc_in);
  std::vector<std::vector<const LoggedRun*>> circled;
  std::map<std::pair<std::string, uint32_t>, size_t> index;
  for (const auto& run : r.runs) {
    if (!run.circled) continue;
    const auto key = take_key(run.slate, run.take);
    if (key) {
      // The stored position is the size before the push below, which is where the new group lands.
      // Circled runs A take 3, A take 3 and A without a number give two groups: the first run
      // opens group 0, the second joins it, and the third opens group 1.
      auto [it, added] = index.try_emplace(*key, circled.size());
      if (!added) {
        circled[it->second].push_back(&run);
        continue;
      }
    }
    circled.push_back({&run});
  }
  for (const auto& runs : circled) {
    ++out.counts.circled_total;
    if (std::any_of(runs.begin(), runs.end(), [&](const LoggedRun* run) { return accounted.contains({run->slate, run->tc_in}); })) {
      ++out.counts.circled_accounted;
      continue;
    }
    // The first run in log order speaks for the whole take, so the timecode and note of any other
    // camera's run are not shown.
    const LoggedRun& run = *runs.front();
    const std::string_view note = text::trim_unicode_view(run.notes);
    out.unaccounted_circles.push_back(fmt::format("{} take {} at {} — {}", run.slate, or_dash(run.take), run.tc_in,
                                                  note.empty() ? std::string_view("no note") : note));
  }
}

// Reads the finished files and rows, so it must run after every step that adds to them.
void tally(Reconciliation& r, ScriptedReconciliation& out) {
  auto& c = out.counts;
  c.scripts = r.scripts.size();
  std::set<std::string> languages;
  std::set<std::pair<std::string, uint32_t>> numbered;
  for (const auto& plan : r.plans) {
    if (plan.language) languages.insert(*plan.language);
    for (const auto& take : plan.takes) {
      const auto key = take_key(take.slate, take.take);
      // Adds one for a take without a number and for the first sight of a numbered one. A take 3
      // twice plus an A take without a number adds 1, 0 and 1, so 2.
      c.takes += !key || numbered.insert(*key).second;
    }
  }
  c.languages = languages.size();
  c.slates = r.plans.size();
  c.files_total = out.files.size();
  for (const auto& f : out.files) {
    const bool matched = f.status == "matched", joined = f.clock_join == "joined";
    c.files_matched += matched;
    c.files_joined_on_clock += joined;
    // Counted only when there is a log to disagree with. With 10 files, 7 matched and 5 of those
    // joined on the clock, this gives 2.
    if (!r.runs.empty()) c.files_placed_by_sound += matched && !joined;
  }
  // Cannot go below zero, since both counts come from the same list.
  c.files_unresolved = c.files_total - c.files_matched;
  for (const auto& row : out.rows) {
    c.asked += row.disposition == "asked";
    c.reported += row.disposition == "reported";
  }
  for (const auto& plan : r.plans)
    for (const auto& o : plan.clock_outliers) c.clock_outliers.push_back({plan.slate, o.path, o.filename, o.gap_secs, false});
}

}  // namespace

// Returns a pointer into the caller's vector, or null when no plan has the slate, so callers must
// test it and must not keep it past a change to the vector.
const ScriptedGroupPlan* first_plan_of(const std::vector<ScriptedGroupPlan>& plans, std::string_view slate) {
  for (const auto& p : plans)
    if (p.slate == slate) return &p;
  return nullptr;
}

std::string or_dash(const std::optional<std::string>& text) { return text ? *text : std::string("—"); }
std::string or_dash(const std::optional<uint32_t>& n) { return n ? std::to_string(*n) : std::string("—"); }

ReconciliationCandidate keep_as_is() { return {"Keep as is", "acknowledge", std::nullopt, false}; }
ReconciliationCandidate leave_unmatched() { return {"Leave unmatched", "leave_unmatched", std::nullopt, false}; }

// Empty texts keep their separators: "a", "" and "b" joined with a comma give "a,,b". An empty
// list gives an empty string.
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += separator;
    out += texts[i];
  }
  return out;
}

// Both kind and subject must match exactly, and the first match wins, so a later decision on the
// same pair has no effect. Null means no decision was given.
const ReconciliationDecision* Reconciliation::decision(std::string_view kind, std::string_view subject) const {
  for (const auto& d : decisions)
    if (d.kind == kind && d.subject == subject) return &d;
  return nullptr;
}

// Drops the sign, so -12.34 reads "12.3 s", 100 reads "1 min 40 s" and 5400 reads "1 h 30 m". The
// larger unit is floored because formatting alone would round 100 / 60 up to 2. Infinity and NaN
// give a dash.
std::string format_gap_duration(double secs) {
  const double d = std::fabs(secs);
  if (!std::isfinite(d)) return "—";
  if (d < 60) return fmt::format("{:.1f} s", d);
  if (d < 3600) return fmt::format("{:.0f} min {:.0f} s", std::floor(d / 60), std::round(std::fmod(d, 60)));
  return fmt::format("{:.0f} h {:.0f} m", std::floor(d / 3600), std::round(std::fmod(d, 3600) / 60));
}

// Gives nothing when the slate has no plan, the index is absent or past the end, or the take has
// no number; callers can pass the result straight to or_dash.
std::optional<std::string> logged_take_number(const std::vector<ScriptedGroupPlan>& plans, std::string_view slate,
                                              std::optional<uint64_t> take_index) {
  const ScriptedGroupPlan* plan = first_plan_of(plans, slate);
  if (!plan || !take_index || *take_index >= plan->takes.size()) return std::nullopt;
  const auto& take = plan->takes[*take_index].take;
  if (!take) return std::nullopt;
  return std::to_string(*take);
}

ScriptedReconciliation reconcile_scripted_project(const std::vector<ScriptRecord>& scripts,
                                                  const std::vector<LoggedRun>& runs,
                                                  const std::vector<ScriptedGroupPlan>& plans,
                                                  const std::vector<ScriptedFileClaim>& files,
                                                  const std::vector<GroupTranscriptLanguage>& transcripts,
                                                  const std::vector<ReconciliationDecision>& decisions,
                                                  const std::vector<ScriptedCameraClaim>& cameras, bool media_first) {
  ScriptedReconciliation out;
  // With no paperwork and no plans the files are not judged at all: the result stays empty and no
  // file is asked about.
  if (scripts.empty() && runs.empty() && plans.empty()) return out;
  Reconciliation r{scripts, runs, plans, files, transcripts, decisions, cameras, media_first, out.rows};

  // Any one source is enough to make a slate known. Empty slates are kept out here, and judge_file
  // relies on that.
  std::set<std::string> named;
  for (const auto& plan : plans)
    if (!plan.slate.empty()) named.insert(plan.slate);
  for (const auto& run : runs)
    if (!run.slate.empty()) named.insert(run.slate);
  for (const auto& script : scripts)
    for (const auto& slate : script.slates)
      if (!slate.empty()) named.insert(slate);
  // When one path is in several joins, the last one wins.
  std::unordered_map<std::string, JoinRef> joins;
  for (const auto& plan : plans)
    for (const auto& join : plan.joins) joins.insert_or_assign(join.path, JoinRef{&plan, &join});

  out.files.reserve(files.size());
  for (const auto& claim : files) out.files.push_back(judge_file(r, named, joins, claim));
  note_recorder_only_slates(r, out.files);
  attach_lettered_slates(r, out.attachments);
  note_take_numbers(r, out.files);
  note_title_languages(r);
  note_frame_rates(r);
  ask_transcript_languages(r);
  place_cameras(r, out.counts);
  account_circles(r, out);
  // Takes the attachments that attach_lettered_slates was handed earlier, so it has to stay after
  // that step.
  state_agreements(r, out.attachments, out.agreements);
  tally(r, out);
  // Puts the questions first and keeps the order within each part: reported R1, asked A1, reported
  // R2, asked A2 become A1, A2, R1, R2.
  std::stable_partition(out.rows.begin(), out.rows.end(),
                        [](const ReconciliationQuestion& q) { return q.disposition == "asked"; });
  return out;
}

// Fills the run frames for its caller, so a request should bring its runs as they came. The filled
// runs are a temporary that lasts until the call returns, long enough for the pointers taken into
// them.
ScriptedReconciliation reconcile_request(const ReconcileRequest& r) {
  return reconcile_scripted_project(r.scripts, fill_run_timecode_frames(r.runs), r.plans, r.files, r.transcripts,
                                    r.decisions, r.cameras, r.media_first);
}

}  // namespace tobrel::script_docs
