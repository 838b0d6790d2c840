// One plan per slate: the sound files whose scene names it, the cameras placed on it, its logged
// takes with the file each was recorded on (by clock, within two minutes) and the files whose
// clock lies far from the rest.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <tuple>

#include "common/text.hpp"
#include "common/text_parse.hpp"
#include "script_docs/paperwork.hpp"
#include "script_docs/scripted_planning.hpp"

namespace tobrel::script_docs {
namespace {

constexpr double kOutlierGapSecs = 3600.0;
// A log's Timecode In may be typed a little before its clip's first frame.
constexpr double kRunOnCameraSlackSecs = 1.0;

// Slate -> the first script listing it and how many scripts list it.
struct ScriptIndex {
  size_t first = 0;
  size_t last = 0;
  size_t count = 0;
};

std::map<std::string, ScriptIndex, std::less<>> index_scripts(const std::vector<ScriptRecord>& scripts) {
  std::map<std::string, ScriptIndex, std::less<>> out;
  for (size_t i = 0; i < scripts.size(); ++i) {
    for (const auto& slate : scripts[i].slates) {
      auto [it, added] = out.try_emplace(slate, ScriptIndex{i, i, 1});
      // A script listing a slate twice still counts once.
      if (!added && it->second.last != i) {
        it->second.last = i;
        ++it->second.count;
      }
    }
  }
  return out;
}

// The editor-log rows that grade each run: the rows of its slate and take, whichever camera rolled
// it and wherever it stands in the log. When several rows share a slate and take (a pick-up, a
// split take), each camera's runs of that take meet them in order, the take itself before its
// sub-takes and those in log order, the last row grading any runs beyond. A run without a take
// number, or whose slate and take no row names, has none.
std::vector<const EditorLogEntry*> rows_of_runs(const std::vector<LoggedRun>& runs,
                                                const std::vector<EditorLogEntry>& entries) {
  std::map<std::pair<std::string_view, uint32_t>, std::vector<const EditorLogEntry*>> rows;
  for (const auto& e : entries)
    if (e.take) rows[{e.slate, *e.take}].push_back(&e);
  for (auto& [_, list] : rows)
    std::stable_partition(list.begin(), list.end(), [](const EditorLogEntry* e) { return !e->sub_take; });
  std::map<std::tuple<std::string_view, std::string_view, uint32_t>, size_t> seen;
  std::vector<const EditorLogEntry*> out(runs.size(), nullptr);
  for (size_t i = 0; i < runs.size(); ++i) {
    const LoggedRun& run = runs[i];
    if (!run.take) continue;
    const auto it = rows.find({run.slate, *run.take});
    if (it == rows.end()) continue;
    const size_t k = seen[{run.camera, run.slate, *run.take}]++;
    out[i] = it->second[std::min(k, it->second.size() - 1)];
  }
  return out;
}

// The rate a run's labels count at, as text: its FPS column when that states a rate, else the
// rate of the camera file whose span holds its Timecode In read at that camera's rate (the
// nearest start of several), else empty.
std::string run_rate_text(const LoggedRun& run, const std::vector<ScriptedCameraClaim>& cameras) {
  if (timebase::written_rate_of(run.fps_label)) return run.fps_label;
  const ScriptedCameraClaim* best = nullptr;
  double best_into = 0.0;
  for (const auto& camera : cameras) {
    if (!camera.timecode_start || !camera.duration_secs || !camera.frame_rate) continue;
    const LabelRule rule = camera_rule(camera);
    const auto start = label_day_start(*camera.timecode_start, rule);
    const auto at = label_day_start(run.tc_in, rule);
    if (!start || !at) continue;
    const double into = day_secs_apart(*at, *start);
    if (!(std::fabs(into) <= kRunOnCameraSlackSecs || (into >= 0 && into <= *camera.duration_secs))) continue;
    if (!best || std::fabs(into) < std::fabs(best_into)) {
      best = &camera;
      best_into = into;
    }
  }
  if (!best) return {};
  const LabelRule rule = camera_rule(*best);
  return fmt::format("{:.3f}{}", rule.rate.fps(), rule.drop ? " DF" : "");
}

std::vector<TakeRecord> per_run_takes(const std::vector<LoggedRun>& runs, const std::vector<EditorLogEntry>& entries,
                                      const std::vector<ScriptedCameraClaim>& cameras) {
  const auto rows = rows_of_runs(runs, entries);
  std::vector<TakeRecord> out;
  out.reserve(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const LoggedRun& run = runs[i];
    const EditorLogEntry* row = rows[i];
    TakeRecord take{run.slate, run.take, std::nullopt, std::nullopt, run.circled, run.tc_in, run.tc_out,
                    {}, std::nullopt, std::nullopt, run.language};
    if (row) {
      take.sub_take = row->sub_take;
      take.status = row->status;
    }
    take.note = !run.notes.empty() ? run.notes : row ? row->comment : std::string();
    if (row) take.read_secs = read_seconds_mark(row->comment);
    if (!take.read_secs) take.read_secs = read_seconds_mark(run.notes);
    take.fps_label = run_rate_text(run, cameras);
    take.camera = run.camera;
    out.push_back(std::move(take));
  }
  return out;
}

std::optional<uint32_t> claim_take_number(const ScriptedFileClaim& claim) {
  if (!claim.take) return std::nullopt;
  return parse_int<uint32_t>(text::trim_unicode_view(*claim.take));
}

// `slate_runs` are the slate's runs in log order; `take_of_run` maps each to its place in takes.
ScriptedFileJoin join_claim(const ScriptedFileClaim& claim, const std::vector<LoggedRun>& runs,
                            const std::vector<size_t>& slate_runs, const std::map<size_t, size_t>& take_of_run) {
  ScriptedFileJoin out{claim.path, std::nullopt, std::nullopt, std::nullopt};
  if (!claim.timecode_start) return out;
  // A log that writes no rate is read at the recorder's: they typed the same clock.
  const LabelRule rule = claim_rule(claim);
  const auto start = label_day_start(*claim.timecode_start, rule);
  if (!start) return out;
  std::optional<size_t> best;
  double best_delta = 0.0;
  for (size_t r : slate_runs) {
    const auto run_start = run_day_start(runs[r], rule);
    if (!run_start) continue;
    const double delta = day_secs_apart(*start, *run_start);
    if (!(std::fabs(delta) <= kJoinWindowSecs)) continue;
    if (!best || std::fabs(delta) < std::fabs(best_delta)) {
      best = r;
      best_delta = delta;
    }
  }
  if (!best) return out;
  out.take_index = take_of_run.at(*best);
  out.delta_secs = best_delta;
  const auto number = claim_take_number(claim);
  if (number && runs[*best].take) out.take_number_corroborates = *number == *runs[*best].take;
  return out;
}

std::vector<ClockOutlier> clock_outliers(const std::vector<const ScriptedFileClaim*>& claims) {
  struct Clocked {
    timebase::ExactSecs start;
    const ScriptedFileClaim* claim;
  };
  std::vector<Clocked> clocked;
  for (const auto* c : claims) {
    if (c->timecode_valid != true || !c->timecode_start) continue;
    if (auto start = label_day_start(*c->timecode_start, claim_rule(*c))) clocked.push_back({*start, c});
  }
  if (clocked.size() < 2) return {};
  std::stable_sort(clocked.begin(), clocked.end(), [](const Clocked& a, const Clocked& b) { return a.start < b.start; });
  // In sorted order the nearest file is a neighbour; on a tie the earliest file of that start
  // wins, which for the left neighbour may lie further left among equal starts.
  const size_t n = clocked.size();
  std::vector<double> gap(n);
  std::vector<size_t> nearest(n);
  bool any_close = false;
  for (size_t i = 0; i < n; ++i) {
    const double left = i > 0 ? day_secs_apart(clocked[i].start, clocked[i - 1].start) : INFINITY;
    const double right = i + 1 < n ? day_secs_apart(clocked[i + 1].start, clocked[i].start) : INFINITY;
    if (left <= right) {
      size_t k = i - 1;
      while (k > 0 && clocked[k - 1].start == clocked[i - 1].start) --k;
      gap[i] = left;
      nearest[i] = k;
    } else {
      gap[i] = right;
      nearest[i] = i + 1;
    }
    if (!(gap[i] > kOutlierGapSecs)) any_close = true;
  }
  std::vector<ClockOutlier> out;
  if (!any_close) return out;
  for (size_t i = 0; i < n; ++i)
    if (gap[i] > kOutlierGapSecs)
      out.push_back({clocked[i].claim->path, file_name(clocked[i].claim->path), gap[i],
                     file_name(clocked[nearest[i]].claim->path)});
  return out;
}

std::optional<std::string> nonempty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<double> read_seconds_mark(std::string_view text) {
  static constexpr std::string_view kRightQuote = "\xE2\x80\x9D";
  for (size_t i = 0; i < text.size(); ++i) {
    size_t mark_len = 0;
    if (text[i] == '"') mark_len = 1;
    else if (text.substr(i, kRightQuote.size()) == kRightQuote) mark_len = kRightQuote.size();
    else continue;
    size_t from = i, digits = 0, points = 0;
    while (from > 0 && ((text[from - 1] >= '0' && text[from - 1] <= '9') || text[from - 1] == '.')) {
      --from;
      (text[from] == '.' ? points : digits) += 1;
    }
    if (digits > 0 && points <= 1)
      if (auto v = parse_f64(text.substr(from, i - from))) return v;
    i += mark_len - 1;
  }
  return std::nullopt;
}

LabelRule label_rule(std::optional<std::string_view> rate_text, LabelRule fallback) {
  const auto written = rate_text ? timebase::written_rate_of(*rate_text) : std::nullopt;
  if (!written) return fallback;
  return {written->rate, written->drop.value_or(false) && written->rate.has_drop_frame()};
}

LabelRule claim_rule(const ScriptedFileClaim& claim, LabelRule fallback) {
  return label_rule(claim.frame_rate_display ? std::optional<std::string_view>(*claim.frame_rate_display) : std::nullopt,
                    fallback);
}

LabelRule camera_rule(const ScriptedCameraClaim& camera) {
  const timebase::Rate rate = timebase::rate_of(camera.frame_rate).value_or(timebase::Rate{24, 1});
  const bool drop = camera.timecode_start && camera.timecode_start->find(';') != std::string::npos;
  return {rate, drop && rate.has_drop_frame()};
}

std::optional<timebase::ExactSecs> label_day_start(std::string_view label, LabelRule rule) {
  const auto tc = timebase::parse_timecode(text::trim_unicode_view(label), rule.rate, rule.drop);
  if (!tc) return std::nullopt;
  return tc->start();
}

std::optional<timebase::ExactSecs> run_day_start(const LoggedRun& run, LabelRule fallback) {
  return label_day_start(run.tc_in, label_rule(run.fps_label, fallback));
}

// Exact until the one division, so a file midway between two runs is equally far from both.
double day_secs_apart(const timebase::ExactSecs& at, const timebase::ExactSecs& from) { return (at - from).secs(); }

std::string file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

KnownSlates known_slates(const std::vector<ScriptedFileClaim>& claims, const std::vector<ScriptRecord>& scripts,
                         const std::vector<LoggedRun>& runs, bool media_first) {
  KnownSlates out;
  for (const auto& script : scripts)
    for (const auto& slate : script.slates)
      if (!slate.empty()) out.insert(slate);
  for (const auto& run : runs)
    if (!run.slate.empty()) out.insert(run.slate);
  if (media_first)
    for (const auto& claim : claims)
      if (auto slate = claim_slate(claim)) out.insert(std::move(*slate));
  return out;
}

std::vector<ScriptedGroupPlan> plan_scripted_groups(const std::vector<ScriptedFileClaim>& claims,
                                                    const std::vector<ScriptRecord>& scripts,
                                                    const std::vector<LoggedRun>& runs,
                                                    const std::vector<EditorLogEntry>& log_entries,
                                                    const std::vector<ScriptedCameraClaim>& cameras,
                                                    bool media_first) {
  if (scripts.empty() && !media_first) return {};
  const KnownSlates known = known_slates(claims, scripts, runs, media_first);

  std::map<std::string, std::vector<const ScriptedFileClaim*>> groups;
  for (const auto& claim : claims) {
    auto slate = claim_slate(claim);
    if (slate && known.contains(*slate)) groups[std::move(*slate)].push_back(&claim);
  }
  if (groups.empty()) return {};

  const auto placements = media_first ? place_cameras_by_sound(cameras, claims, runs, known)
                                      : place_cameras_by_paperwork(cameras, runs, known);
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> placed;
  for (const auto& p : placements) {
    if (!p.slate) continue;
    auto& lists = placed[*p.slate];
    (p.method == PlacementMethod::sound ? lists.first : lists.second).push_back(p.path);
  }

  const auto run_takes = per_run_takes(runs, log_entries, cameras);
  const auto languages = collect_slate_languages(scripts, runs);
  const auto script_index = index_scripts(scripts);
  std::map<std::string, std::vector<size_t>, std::less<>> runs_of_slate;
  for (size_t i = 0; i < runs.size(); ++i) runs_of_slate[runs[i].slate].push_back(i);

  std::vector<ScriptedGroupPlan> plans;
  plans.reserve(groups.size());
  for (const auto& [slate, members] : groups) {
    ScriptedGroupPlan plan;
    const auto script_it = script_index.find(slate);
    const ScriptRecord* script = script_it == script_index.end() ? nullptr : &scripts[script_it->second.first];

    auto lang = std::lower_bound(languages.begin(), languages.end(), slate,
                                 [](const SlateLanguage& l, const std::string& s) { return l.slate < s; });
    if (lang != languages.end() && lang->slate == slate) plan.language = lang->language;
    else if (script) plan.language = script->language;
    if (plan.language) plan.whisper_language = non_english_language_code(*plan.language);

    std::vector<size_t> slate_runs;
    if (auto it = runs_of_slate.find(slate); it != runs_of_slate.end()) slate_runs = it->second;
    std::vector<size_t> ordered = slate_runs;
    std::vector<std::optional<timebase::ExactSecs>> run_starts(runs.size());
    for (size_t r : slate_runs) run_starts[r] = run_day_start(runs[r]);
    std::stable_sort(ordered.begin(), ordered.end(), [&](size_t a, size_t b) {
      const auto& fa = run_starts[a];
      const auto& fb = run_starts[b];
      if (fa && fb) return *fa < *fb;
      return fa.has_value() && !fb.has_value();
    });
    std::map<size_t, size_t> take_of_run;
    for (size_t k = 0; k < ordered.size(); ++k) {
      take_of_run[ordered[k]] = k;
      plan.takes.push_back(run_takes[ordered[k]]);
    }
    for (const auto* claim : members) plan.joins.push_back(join_claim(*claim, runs, slate_runs, take_of_run));
    plan.clock_outliers = clock_outliers(members);

    std::optional<std::string> title;
    if (script) {
      title = nonempty(text::trim_unicode(script->title));
    } else if (auto base = lettered_slate_base(slate)) {
      // The base script names the slate only; the plan is not attached to it.
      auto it = script_index.find(*base);
      if (it != script_index.end() && it->second.count == 1) title = nonempty(text::trim_unicode(scripts[it->second.first].title));
    }
    plan.slate = slate;
    plan.subject_name = title ? fmt::format("{} · {}", *title, slate) : slate;
    plan.short_code = slate;
    if (script) plan.script_id = script->id;

    for (const auto* claim : members) plan.file_paths.push_back(claim->path);
    if (auto it = placed.find(slate); it != placed.end()) {
      plan.file_paths.insert(plan.file_paths.end(), it->second.first.begin(), it->second.first.end());
      plan.file_paths.insert(plan.file_paths.end(), it->second.second.begin(), it->second.second.end());
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

}  // namespace tobrel::script_docs
