// The questions and notes beyond the per-file verdicts: slates only the recorder names, scripts
// for lettered slates, take numbers, headings, frame rates, transcript languages and cameras,
// then the scripts on which nothing is left to ask.
#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>
#include <unicode/utf8.h>

#include "common/text.hpp"
#include "script_docs/paperwork.hpp"
#include "script_docs/reconciliation_steps.hpp"
#include "script_docs/scripted_planning.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::script_docs {
namespace {

// Each text gets its own pair of curly quotes before joining, so a title that contains a comma
// still reads as one item.
std::string quoted_list(const std::vector<std::string>& texts) {
  std::vector<std::string> q;
  q.reserve(texts.size());
  for (const auto& t : texts) q.push_back("“" + t + "”");
  return join_texts(q);
}

// Points into the vector given to extreme_run and owns nothing, so it must not outlive that vector
// or survive a change to it.
struct StartedRun {
  const LoggedRun* run = nullptr;
  timebase::ExactSecs start;
};

// The run on the slate that starts latest (the later on a tie) or earliest (the earlier).
std::optional<StartedRun> extreme_run(const std::vector<LoggedRun>& runs, std::string_view slate, bool largest) {
  // Stays empty when no run on the slate has a readable start; callers take that as the clock
  // having nothing to say.
  std::optional<StartedRun> best;
  for (const auto& run : runs) {
    if (run.slate != slate) continue;
    const auto start = run_day_start(run);
    if (!start) continue;
    // The comparisons differ on purpose, >= against <, and that settles ties. With starts 10, 20
    // and 20 the latest is the third run; with 10, 10 and 20 the earliest is the first.
    if (!best || (largest ? *start >= best->start : *start < best->start)) best = StartedRun{&run, *start};
  }
  return best;
}

// Folds only A to Z, so “EN” equals “en” while bytes outside ASCII must match exactly. The size
// check comes first because the loop indexes both views by the length of the first.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

// Returns a view into the trimmed text, not a copy, so the caller's string must stay alive. Text
// that is empty or has no inner white space comes back whole.
std::string_view first_word(std::string_view text) {
  const std::string_view t = text::trim_unicode_view(text);
  const auto* p = reinterpret_cast<const uint8_t*>(t.data());
  const auto n = static_cast<int32_t>(t.size());
  for (int32_t i = 0; i < n;) {
    // U8_NEXT moves i past the character it reads, so the start is kept here to cut before the
    // white space. A malformed sequence yields a negative c and stays part of the word.
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0 && text::is_unicode_white_space(c)) return t.substr(0, static_cast<size_t>(at));
  }
  return t;
}

// Accepts both separators, so a path written on Windows is cut correctly on any platform. A path
// that ends in a separator gives an empty name.
std::string last_component(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// «A001_C002_0617.mov» of 12.4 s is «A001 (12 s)»: the clip's reel and camera letter is what the
// editor recognises.
std::string camera_name(const ScriptedCameraClaim& camera) {
  std::string name = last_component(camera.path);
  // Only the last extension goes. The underscore must not be the first character, or the cut below
  // would leave an empty name.
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  if (const size_t underscore = name.find('_'); underscore != std::string::npos && underscore > 0) name.resize(underscore);
  // Whole seconds from one second up, one decimal below it: 12.4 reads “12 s”, but 0.4 would read
  // “0 s” without the second form.
  if (camera.duration_secs && *camera.duration_secs > 0)
    name += *camera.duration_secs >= 1 ? fmt::format(" ({:.0f} s)", *camera.duration_secs)
                                       : fmt::format(" ({:.1f} s)", *camera.duration_secs);
  return name;
}

// «23.98 DF» in the log covers «23.976» in the media and «29.97 DF» covers «029.970-DF»: the same
// rate, and no contrary drop-frame word where the rate has drop frame. A text that names no rate
// covers by its first word only.
bool rate_covers(std::string_view log, std::string_view media) {
  // When both texts name a rate, the rates must be equal and the flags must not contradict each
  // other: “29.97 DF” does not cover “29.97 NDF”, while a side without a flag accepts either. When
  // one text names no rate, the log's first word must equal the whole media label.
  const auto l = timebase::written_rate_of(log), m = timebase::written_rate_of(media);
  if (!l || !m) return first_word(log) == media;
  if (l->rate != m->rate) return false;
  return !l->rate.has_drop_frame() || !l->drop || !m->drop || *l->drop == *m->drop;
}

// The drop-frame sentence only for a log that flags drop frame where no rate has it.
std::string frame_rate_used(const std::set<std::string>& log_labels) {
  // The labels come in text order and the first that fits supplies the figure. An empty drop flag
  // does not compare equal to true, so a label that says nothing about drop frame is passed over.
  for (const auto& label : log_labels) {
    const auto w = timebase::written_rate_of(label);
    if (w && w->drop == true && !w->rate.has_drop_frame())
      return fmt::format("The media. Drop-frame exists only at 29.97 and 59.94, so a df flag at {} describes no clock "
                         "that exists. Nothing in this app has ever taken a frame rate from the paperwork.",
                         w->figure);
  }
  return "The media. Nothing in this app has ever taken a frame rate from the paperwork.";
}

// The amount comes from the first candidate. Without candidates a neutral phrase stands in, which
// also keeps front() off an empty list.
std::string overlap_wording(const CameraPlacement& p) {
  if (p.candidates.empty()) return "overlapping it";
  return format_gap_duration(p.candidates.front().overlap_secs) + " of overlap";
}

}  // namespace

// Needs media-first planning and at least one script or run. Without any paperwork each slate
// would count as missing from it, and the page would fill with notes that say nothing.
void note_recorder_only_slates(Reconciliation& r, const std::vector<ReconciledFile>& files) {
  if (!r.media_first || (r.scripts.empty() && r.runs.empty())) return;
  std::set<std::string> paperwork;
  for (const auto& script : r.scripts)
    for (const auto& slate : script.slates)
      if (!slate.empty()) paperwork.insert(slate);
  for (const auto& run : r.runs)
    if (!run.slate.empty()) paperwork.insert(run.slate);
  // A slate is passed over when a script page or a run names it, or when a decision on this kind
  // and slate exists. The same kind is used for camera clips, whose subject is a path instead of a
  // slate.
  for (const auto& plan : r.plans) {
    if (paperwork.contains(plan.slate) || r.decided("unresolved_file", plan.slate)) continue;
    // Counted over the reconciled files, since the sentence is about what the recorder wrote: one
    // file “carries”, two files “carry”.
    const auto n = static_cast<uint64_t>(
        std::count_if(files.begin(), files.end(), [&](const ReconciledFile& f) { return f.slate == plan.slate; }));
    r.rows.push_back(
        {"unresolved_file", "reported", plan.slate, plan.slate, fmt::format("Slate {} — named by the recorder", plan.slate),
         "no document names it",
         {{"the recorder",
           fmt::format("{} file{} carr{} an sSCENE that reads slate {}.", n, text::plural(n), n == 1 ? "ies" : "y", plan.slate)},
          {"the scripty logged", fmt::format("No document she delivered names slate {}.", plan.slate)},
          {"what happens now",
           "The slate is a group, named by the recorder. It carries no takes and no circles, because no paperwork "
           "describes it — nothing else about it is in doubt."}},
         {keep_as_is()},
         plan.file_paths});
  }
}

// Finds the script for each lettered slate that planning left without one. Each such plan ends
// with exactly one attachment, reached in this order: the editor's decision, a single script whose
// language does not disagree, or an open question. The evidence is gathered before that choice so
// that all three outcomes show the same witnesses.
void attach_lettered_slates(Reconciliation& r, std::vector<ScriptAttachment>& attachments) {
  if (r.scripts.empty()) return;
  for (const auto& plan : r.plans) {
    if (plan.script_id) continue;
    const auto base = lettered_slate_base(plan.slate);
    if (!base) continue;
    const std::string& b = *base;
    // Keeps the order of r.scripts, which later decides whose language is compared and which
    // candidate may be the proposal. The pointers hold because r.scripts is not changed here.
    std::vector<const ScriptRecord*> naming;
    for (const auto& script : r.scripts)
      if (std::find(script.slates.begin(), script.slates.end(), b) != script.slates.end()) naming.push_back(&script);
    const ScriptRecord* first = naming.empty() ? nullptr : naming.front();

    std::vector<ReconciliationWitness> w;
    w.push_back({"the scripty's slate convention",
                 fmt::format("She logged this setup as slate {}. A lettered slate is a setup of the number it carries, "
                             "so its script is {}'s.",
                             plan.slate, b)});
    if (naming.empty()) {
      w.push_back({"the lined script", fmt::format("No lined page names slate {}.", b)});
    } else if (naming.size() == 1) {
      w.push_back({"the lined script", fmt::format("One lined page names slate {} — “{}”.", b, first->title)});
    } else {
      std::vector<std::string> titles;
      for (const auto* s : naming) titles.push_back(s->title);
      w.push_back({"the lined script", fmt::format("{} lined pages name slate {}: {}.", naming.size(), b, quoted_list(titles))});
    }
    // Measures from start to start: the last run on the base slate against the first on the
    // lettered one. This is evidence for the reader only; it has no part in choosing the script.
    const auto last = extreme_run(r.runs, b, true);
    const auto earliest = extreme_run(r.runs, plan.slate, false);
    if (last && earliest) {
      // The sign of the gap survives only in the word “before” or “after”, because
      // format_gap_duration drops it.
      const double g = day_secs_apart(earliest->start, last->start);
      w.push_back({"the clock", fmt::format("Slate {}'s last logged run starts at {}; slate {}'s first starts at {} — {} {} "
                                            "it, the same day's clock.",
                                            b, last->run->tc_in, plan.slate, earliest->run->tc_in, format_gap_duration(g),
                                            g < 0 ? "before" : "after")});
    } else {
      w.push_back({"the clock", fmt::format("No readable timecode joins slates {} and {}, so the clock says nothing here.",
                                            b, plan.slate)});
    }
    // With several scripts, or none, there is no single language to hold against the slate, so
    // this witness is given for one script only.
    if (naming.size() == 1) {
      if (!first->language || !plan.language)
        w.push_back({"the language", "Neither side states a language."});
      else if (*first->language != *plan.language)
        w.push_back({"the language", fmt::format("Slate {} reads {}; the {} script reads {}.", plan.slate, *plan.language,
                                                 b, *first->language)});
      else
        w.push_back({"the language", fmt::format("Both read {}.", *plan.language)});
    }
    // A language missing on either side counts as agreement; only two stated and different
    // languages disagree. With no script naming the base slate the result is false.
    const bool languages_agree =
        first && (!first->language || !plan.language || *first->language == *plan.language);

    // Comes before the automatic rule, so the editor can undo an attachment that would otherwise
    // be made. An attach decision without a script id, or any other action, gives an attachment
    // that is not applied. The script then stays off the slate, and no question is asked.
    if (const auto* d = r.decision("sibling_attachment", plan.slate)) {
      const bool attach = d->action == "attach_script";
      const auto script = attach ? d->script_id : std::nullopt;
      attachments.push_back({plan.slate, b, script, attach && script.has_value(), true, std::move(w)});
      continue;
    }
    // Two scripts for one base slate are asked about even when the languages agree, since nothing
    // here can tell which of them was read.
    if (naming.size() == 1 && languages_agree) {
      attachments.push_back({plan.slate, b, first->id, true, false, std::move(w)});
      continue;
    }
    std::vector<ReconciliationCandidate> candidates;
    // Only the first script can be the proposal, as only its language was compared. When no script
    // names the base slate, leaving the slate unmatched is the sole answer offered.
    for (size_t i = 0; i < naming.size(); ++i)
      candidates.push_back({fmt::format("{} · {}", naming[i]->title, b), "attach_script", naming[i]->id,
                            i == 0 && languages_agree});
    candidates.push_back(leave_unmatched());
    const uint64_t takes = plan.takes.size();
    // The witnesses are copied into the row, because the attachment below still needs them and
    // takes them by move. Swapping the two steps would leave the question without evidence.
    r.rows.push_back({"sibling_attachment", "asked", plan.slate, plan.slate,
                      fmt::format("{} · which script does it read?", plan.slate),
                      fmt::format("{} take{}{}", takes, text::plural(takes), plan.language ? " · " + *plan.language : ""), w,
                      std::move(candidates), plan.file_paths});
    // Recorded although nothing is applied, so the slate still appears among the attachments;
    // state_agreements skips it for that reason.
    attachments.push_back({plan.slate, b, std::nullopt, false, false, std::move(w)});
  }
}

// Gathers the files whose take number contradicts the log into one note per slate. A file with
// nothing to compare has an empty flag, which is not equal to false, and so stays out. The map
// makes the notes come in text order of the slates.
void note_take_numbers(Reconciliation& r, const std::vector<ReconciledFile>& files) {
  std::map<std::string, std::vector<const ReconciledFile*>> groups;
  for (const auto& f : files)
    if (f.take_number_corroborates == false) groups[f.slate].push_back(&f);
  for (const auto& [slate, group] : groups) {
    if (r.decided("take_number", slate)) continue;
    std::vector<std::string> recorder, logged, paths;
    double widest = 0;
    // The lists are filled independently: a file without a claimed take, or without a logged
    // number, adds nothing to that list, so entries at the same position need not belong to the
    // same file.
    for (const auto* f : group) {
      if (f->claimed_take) recorder.push_back(*f->claimed_take);
      if (auto n = logged_take_number(r.plans, slate, f->take_index)) logged.push_back(std::move(*n));
      // Takes the size of the gap, whichever side of the run the file lies on: deltas of -4.0 and
      // 2.5 give 4.0. With no delta at all it stays at zero.
      if (f->delta_secs) widest = std::max(widest, std::fabs(*f->delta_secs));
      paths.push_back(f->path);
    }
    const uint64_t n = group.size();
    r.rows.push_back({"take_number", "reported", slate, slate,
                      fmt::format("{} · sound and the scripty number these takes differently", slate),
                      fmt::format("{} file{}", n, text::plural(n)),
                      {{"the recorder", fmt::format("It wrote sTAKE {} on these files.", join_texts(recorder))},
                       {"the scripty logged", fmt::format("Her rows for the same runs are take {}.", join_texts(logged))},
                       {"the clock", fmt::format("Each file sits within {} of the run it was matched to. Identity joined "
                                                 "on scene and clock; nothing here used a take number.",
                                                 format_gap_duration(widest))}},
                      {keep_as_is()},
                      std::move(paths)});
  }
}

// Compares the language named in a script's title with the one on its record. A script with no
// language, or a title in which no tag is found, raises nothing.
void note_title_languages(Reconciliation& r) {
  for (const auto& script : r.scripts) {
    if (!script.language) continue;
    const auto tag = find_language_tag(script.title);
    if (!tag || *tag == *script.language) continue;
    // The first slate names the script to the editor; a script without slates falls back to its id
    // so that the decision still has something to refer to.
    const std::string& subject = script.slates.empty() ? script.id : script.slates.front();
    if (r.decided("title_language", subject)) continue;
    r.rows.push_back(
        {"title_language", "reported", subject, subject, fmt::format("{} · the heading and the language disagree", subject),
         script.title,
         {{"the lined script", fmt::format("Its heading over slate {} reads “{}”, which says {}.", subject, script.title, *tag)},
          {"the camera log", fmt::format("Every run it logs on slate {} is described {}.", subject, *script.language)},
          {"what was used", fmt::format("{} — the log's. The heading is shown as she typed it and nothing was changed; the "
                                        "spot name is not a key anywhere in this app.",
                                        *script.language)}},
         {keep_as_is()},
         {}});
  }
}

// Labels are trimmed and blank ones dropped on both sides, and the media's are counted per file
// for the wording. One note covers the whole project.
void note_frame_rates(Reconciliation& r) {
  std::set<std::string> log_labels;
  for (const auto& run : r.runs)
    if (auto label = text::trim_unicode_view(run.fps_label); !label.empty()) log_labels.emplace(label);
  std::map<std::string, uint64_t> media_labels;
  for (const auto& f : r.files)
    if (f.frame_rate_display)
      if (auto label = text::trim_unicode_view(*f.frame_rate_display); !label.empty()) ++media_labels[std::string(label)];
  if (log_labels.empty() || media_labels.empty()) return;
  // Looks in one direction only: each media label must be covered by some log label. A log reading
  // 23.98 and 25 over media at 23.976 raises nothing, while a log reading only 23.98 over media at
  // 23.976 and 25 does, because of the 25.
  const bool uncovered = std::any_of(media_labels.begin(), media_labels.end(), [&](const auto& m) {
    return std::none_of(log_labels.begin(), log_labels.end(), [&](const std::string& l) { return rate_covers(l, m.first); });
  });
  // The subject is empty, here and in the row, since the matter belongs to no single slate. Both
  // must stay the same or a decision would not be found again.
  if (!uncovered || r.decided("frame_rate", "")) return;
  std::vector<std::string> media;
  for (const auto& [label, count] : media_labels) media.push_back(fmt::format("{} on {} file{}", label, count, text::plural(count)));
  r.rows.push_back({"frame_rate", "reported", "", "", "Frame rates disagree", "paperwork vs media",
                    {{"the camera log", fmt::format("Its FPS column reads {} across {} rows.",
                                                    quoted_list({log_labels.begin(), log_labels.end()}), r.runs.size())},
                     {"the media", join_texts(media, "; ")},
                     {"what was used", frame_rate_used(log_labels)}},
                    {keep_as_is()},
                    {}});
}

// Compares codes, not names: the plan's language is first turned into a code, and a language that
// has none is skipped because a mismatch could not be shown.
void ask_transcript_languages(Reconciliation& r) {
  for (const auto& entry : r.transcripts) {
    if (!entry.detected_language) continue;
    const ScriptedGroupPlan* plan = first_plan_of(r.plans, entry.slate);
    if (!plan || !plan->language) continue;
    const auto code = language_code_from_tag(*plan->language);
    if (!code || equals_ignoring_ascii_case(*entry.detected_language, *code)) continue;
    if (r.decided("transcript_language", entry.slate)) continue;
    const std::string& detected = *entry.detected_language;
    // This row is asked, not reported, so it also keeps state_agreements from declaring agreement
    // for the script on this slate.
    r.rows.push_back(
        {"transcript_language", "asked", entry.slate, entry.slate,
         fmt::format("{} · the transcript was made in another language", entry.slate),
         fmt::format("{} · transcribed as {}", *plan->language, detected),
         {{"the camera log", fmt::format("Every run on slate {} is described {}.", entry.slate, *plan->language)},
          {"the transcript", fmt::format("It was produced as {}, not {}. That happens when the words were transcribed "
                                         "before the scripty's documents arrived.",
                                         detected, *code)},
          {"what that means",
           "A Spanish read transcribed as English comes back machine-translated, with the parts it could not translate "
           "discarded. Re-transcribing this group is the fix; nothing here changes the words already stored."}},
         {keep_as_is()},
         plan->file_paths});
  }
}

// Sorts each clip into placed, unplaced or ambiguous, then in media-first mode notes where sound
// and paperwork name different slates. The paperwork placement is worked out in both modes, as the
// result in one and as the comparison in the other.
void place_cameras(Reconciliation& r, ReconciliationCounts& counts) {
  const KnownSlates known = known_slates(r.files, r.scripts, r.runs, r.media_first);
  const auto by_paperwork = place_cameras_by_paperwork(r.cameras, r.runs, known);
  const auto placements = r.media_first ? place_cameras_by_sound(r.cameras, r.files, r.runs, known) : by_paperwork;
  counts.camera_files_total = placements.size();
  for (size_t i = 0; i < placements.size(); ++i) {
    const CameraPlacement& p = placements[i];
    // Each comparison adds 0 or 1, so a placed clip raises at most one of the two counters.
    if (p.slate) {
      counts.camera_placed_by_sound += p.method == PlacementMethod::sound;
      counts.camera_placed_by_paperwork += p.method == PlacementMethod::paperwork;
      continue;
    }
    // Without a slate, fewer than two candidates means there is no choice to put to the editor, so
    // the clip is only counted and named. The name comes from r.cameras at the same index, which
    // relies on placements keeping the order of the cameras.
    if (p.candidates.size() < 2) {
      ++counts.camera_unplaced;
      counts.camera_unplaced_names.push_back(camera_name(r.cameras[i]));
      continue;
    }
    // Counted before the decision is looked up, so an answered clip loses its question but remains
    // in the total.
    ++counts.camera_ambiguous;
    if (r.decided("unresolved_file", p.path)) continue;
    std::vector<std::string> slates;
    for (const auto& c : p.candidates) slates.push_back(c.slate);
    // The page shows the clock's claim as two lines; the run of spaces is where it breaks them.
    std::vector<ReconciliationWitness> w = {
        {"the clock", fmt::format("This clip's timecode runs through logged takes on {} different slates: {}.{}Overlapping "
                                  "one slate is an identity; overlapping two is not.",
                                  p.candidates.size(), join_texts(slates), std::string(18, ' '))}};
    for (const auto& c : p.candidates)
      w.push_back({"slate " + c.slate,
                   fmt::format("{} of this clip runs inside its logged takes.", format_gap_duration(c.overlap_secs))});
    w.push_back({"what happens now", "It stays out of every slate's bin; nothing here chooses between them."});
    r.rows.push_back({"unresolved_file", "asked", p.path, "", last_component(p.path),
                      fmt::format("overlaps {} slates", p.candidates.size()), std::move(w), {leave_unmatched()}, {p.path}});
  }
  // With paperwork first, both lists hold the same placements, so there would be nothing to
  // compare.
  if (!r.media_first) return;
  for (size_t i = 0; i < std::min(placements.size(), by_paperwork.size()); ++i) {
    const CameraPlacement &sound = placements[i], &paper = by_paperwork[i];
    // Speaks only where both sides chose a slate and the choices differ. An ambiguous clip has no
    // slate, so one asked about above cannot get a second row here.
    if (!sound.slate || !paper.slate || *sound.slate == *paper.slate || sound.method != PlacementMethod::sound) continue;
    if (r.decided("unresolved_file", sound.path)) continue;
    r.rows.push_back(
        {"unresolved_file", "reported", sound.path, *sound.slate, last_component(sound.path),
         fmt::format("slate {} by sound, slate {} by the log", *sound.slate, *paper.slate),
         {{"the sound", fmt::format("It rolled inside slate {}'s own sound — {}.", *sound.slate, overlap_wording(sound))},
          {"the scripty logged", fmt::format("Her windows put it on slate {} — {}.", *paper.slate, overlap_wording(paper))},
          {"what was used", fmt::format("Slate {}. The camera and the recorder share a jam; the paperwork's clock is a "
                                        "third one, and where they disagree the media decides.",
                                        *sound.slate)}},
         {keep_as_is()},
         {sound.path}});
  }
}

// Must run after the steps that add rows and attachments, since it reads both: a question added
// later would not hold back an agreement already stated.
void state_agreements(const Reconciliation& r, const std::vector<ScriptAttachment>& attachments,
                      std::vector<ScriptAgreement>& agreements) {
  std::set<std::string> open;
  // Reported notes do not count as open, because they ask nothing of the editor.
  for (const auto& row : r.rows)
    if (row.disposition == "asked") open.insert(row.slate);
  for (const auto& script : r.scripts) {
    // A script's slates are those planned for it plus the lettered ones whose attachment was
    // applied. The set drops repeats, so several plans on one slate list it once. A script left
    // with no slate gets no agreement.
    std::set<std::string> slates;
    for (const auto& plan : r.plans)
      if (plan.script_id == script.id) slates.insert(plan.slate);
    for (const auto& a : attachments)
      if (a.applied && a.script_id == script.id) slates.insert(a.slate);
    if (slates.empty()) continue;
    // A question on a lettered slate also blocks its base: if 12 is the base of 12A, an open 12A
    // holds back the script on 12, which may yet turn out to cover both.
    const bool blocked = std::any_of(open.begin(), open.end(), [&](const std::string& o) {
      if (slates.contains(o)) return true;
      const auto base = lettered_slate_base(o);
      return base && slates.contains(*base);
    });
    if (blocked) continue;
    uint64_t takes = 0, circled = 0;
    // Matches on slate rather than script id, because an attached lettered plan carries no id of
    // its own and its takes would be lost. Five takes on 12 and three on an attached 12A give 8.
    for (const auto& plan : r.plans) {
      if (!slates.contains(plan.slate)) continue;
      takes += plan.takes.size();
      circled += std::count_if(plan.takes.begin(), plan.takes.end(), [](const TakeRecord& t) { return t.circled; });
    }
    // The set orders slates as text, not as numbers, so 10 is listed before 2.
    std::vector<std::string> list(slates.begin(), slates.end());
    agreements.push_back({script.id, script.title, script.language, list, takes, circled,
                          fmt::format("{} · slate{} {} — {} take{}, {} circled, all matched from the paperwork.",
                                      script.title, text::plural(list.size()), join_texts(list), takes, text::plural(takes), circled)});
  }
}

}  // namespace tobrel::script_docs
