/*
 * Moves the edges of a clip window inward, so that it opens on the subject's speech where an onset
 * is near enough and its tail holds no more than a short breath. refine_clip_edges collects the
 * answer and question spans, lets one of two guards move the start off a question or another
 * voice, snaps a start onto a close answer, and then settles the end. tail_breath_limit tells it
 * how much pause may follow the last word. That limit comes from the prepared word index when
 * spoken_words gives one and from a walk over the transcript otherwise, so both routes must agree.
 */
#include "export/passes/clip_edges.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "export/passes/loudness.hpp"
#include "export/text/time_spans.hpp"
#include "transcription/sentence_rules.hpp"

namespace tobrel::export_ {

namespace {

// Stands for "no onset found" and, negated, for "no earlier word".
constexpr double k_inf = std::numeric_limits<double>::infinity();
constexpr double k_question_onset_secs = 15.0;
constexpr double k_question_trim_secs = 6.0;
constexpr double k_voice_onset_secs = 2.0;
constexpr double k_head_snap_secs = 0.5;
constexpr double k_tail_snap_secs = 0.5;
constexpr double k_breath_secs = 0.5;
constexpr double k_question_silence_secs = 1.0;
// A tail gap shorter than this is left alone without a note.
constexpr double k_min_tail_gap_secs = 0.001;
constexpr const char* k_info = "INFO — ";

// Half open, [a, b): for an answer from 10 to 12 a start at 10 is inside and one at 12 is not,
// since nothing of the answer follows it.
bool start_inside(const std::vector<TimeSpan>& spans, double t) {
  for (const auto& [a, b] : spans)
    if (a <= t && t < b) return true;
  return false;
}

// The mirror of start_inside, (a, b]: for an answer from 10 to 12 an end at 12 is inside and one
// at 10 is not.
bool end_inside(const std::vector<TimeSpan>& spans, double t) {
  for (const auto& [a, b] : spans)
    if (a < t && t <= b) return true;
  return false;
}

// The first answer onset in (s, s + reach] before e.
std::optional<double> onset_within(const std::vector<TimeSpan>& answers, double s, double reach, double e) {
  const double o = min_value_in_range(answers, s, s + reach, e, k_inf);
  if (std::isinf(o)) return std::nullopt;
  return o;
}

bool on_non_subject_speech(const ExportGroup& group, double s) {
  for (const auto& entry : group.speech_map_entries)
    if (entry.classification != "subject_speech" && entry.start_secs <= s && s < entry.end_secs) return true;
  return false;
}

}  // namespace

// The spans may come in any order, since all are scanned. The bound at `lo` is strict, so a span
// starting exactly there is not offered as a move of zero length.
double min_value_in_range(const std::vector<TimeSpan>& spans, double lo, double hi1, double hi2, double initial) {
  double best = initial;
  for (const auto& span : spans)
    if (span.first > lo && span.first <= hi1 && span.first < hi2 && span.first < best) best = span.first;
  return best;
}

// `a` advances as the end of what is covered so far. With questions 10 to 14 and 14.6 to 18, the
// stretch 11 to 18.5 passes, its gaps being 0.6 and 0.5 s; a second question from 15.5 would leave
// 1.5 s and fail.
bool interviewer_covers_stretch(const std::vector<TimeSpan>& questions, double a, double b) {
  if (a >= b) return true;
  for (const auto& [qs, qe] : questions) {
    if (qe <= a) continue;
    // This question and the later ones lie past the stretch, so the rest of it is silence.
    if (qs >= b) return b - a <= k_question_silence_secs;
    if (qs > a + k_question_silence_secs) return false;
    a = std::max(a, qe);
    if (a >= b) return true;
  }
  return b - a <= k_question_silence_secs;
}

namespace {

// The latest end at or before `t` of a spoken word, or −∞.
double latest_spoken_end(const ExportGroup& group, const SpokenWords* spoken, double t) {
  if (spoken) {
    // The search needs `ends` in ascending order; the entry before the first end above `t` is the
    // latest one at or before it.
    const auto it = std::upper_bound(spoken->ends.begin(), spoken->ends.end(), t);
    return it == spoken->ends.begin() ? -k_inf : *std::prev(it);
  }
  double previous = -k_inf;
  // The walk reads the transcript without testing for it, so a caller must have one.
  const auto& lines = group.transcript->lines;
  for (const auto& line : lines)
    for (const auto& w : line.words)
      if (w.end_secs <= t && w.end_secs > previous && is_spoken_word(w)) previous = w.end_secs;
  return previous;
}

// The spoken word `t` cuts into, more than 0.02 s from either edge, that ends last (the first in
// the transcript of those ending then), and whether the subject says it.
std::optional<std::pair<double, bool>> word_cut_at(const ExportGroup& group, const SpokenWords* spoken, double t) {
  // With the 0.02 s guard, a word from 10.0 to 10.6 is cut at 10.3 but not at 10.01 or 10.59.
  const auto& lines = group.transcript->lines;
  if (spoken) {
    // The words starting early enough are a prefix of the start order; the latest end among
    // them is the cut word's, if any word is cut at all.
    const auto& starts = spoken->starts_in_order;
    const auto n = std::partition_point(starts.begin(), starts.end(),
                                        [&](double s) { return s + k_word_guard_secs < t; }) - starts.begin();
    if (n == 0) return std::nullopt;
    // The running maximum is enough: if even the latest end does not lie past `t` by more than the
    // guard, no other word of the prefix does.
    const WordAt& latest = spoken->latest_end_so_far[static_cast<size_t>(n - 1)];
    if (!(t < latest.secs - k_word_guard_secs)) return std::nullopt;
    return std::pair(latest.secs, !lines[latest.line].is_interviewer);
  }
  const TranscriptWord* cut = nullptr;
  bool by_subject = false;
  for (const auto& line : lines)
    for (const auto& w : line.words)
      if (w.start_secs + k_word_guard_secs < t && t < w.end_secs - k_word_guard_secs &&
          (!cut || w.end_secs > cut->end_secs) && is_spoken_word(w)) {
        cut = &w;
        by_subject = !line.is_interviewer;
      }
  if (!cut) return std::nullopt;
  return std::pair(cut->end_secs, by_subject);
}

}  // namespace

double tail_breath_limit(const ExportGroup& group, double t) {
  if (!std::isfinite(t)) return t;
  double limit = t;
  const SpokenWords* spoken = spoken_words(group);
  // Without a later spoken word the limit stays at `t`, so no breath is granted after the last
  // word of the transcript.
  if (const auto next = has_spoken_word_after(group, t)) {
    double previous = latest_spoken_end(group, spoken, t);
    if (std::isinf(previous)) previous = t;
    // After a word ending at t = 10.0, a next word at 10.3 gives 10.28 and one at 12 gives 10.5.
    // The outer max keeps the limit from falling before `t` when the words lie closer than the
    // guard.
    limit = std::max(std::min(*next - k_word_guard_secs, previous + k_breath_secs), t);
  }
  // An end cutting into a word: the word's own end comes first.
  if (!group.transcript) return limit;
  // For a subject's word from 9.8 to 10.4 cut at 10.0, with the next word at 11, the limit is
  // min(10.98, 10.9) = 10.9. An interviewer's word is not played out this way.
  if (const auto cut = word_cut_at(group, spoken, t); cut && cut->second)
    if (const auto after = has_spoken_word_after(group, cut->first))
      return std::max(std::min(*after - k_word_guard_secs, cut->first + k_breath_secs), limit);
  return limit;
}

std::pair<double, double> refine_clip_edges(const ExportGroup& group, std::vector<std::string>& notes, double start,
                                            double end) {
  if (end <= start) return {start, end};
  const auto answers = answer_word_spans(group);
  if (answers.empty()) return {start, end};
  const auto questions = interviewer_line_spans(group);
  const std::string& who = group.subject_name;
  double s = start, e = end;

  if (!start_inside(answers, s) && start_inside(questions, s)) {
    // The search reaches 15 s, but a move over 6 s needs questions running on to the onset: from
    // 10, an onset at 14 is taken at once, one at 18 only if no silence over 1 s lies between.
    const auto o = onset_within(answers, s, k_question_onset_secs, e);
    if (!o) {
      notes.push_back(fmt::format(
          "{}{}: clip opens inside an interviewer question and no subject onset within {:.1f}s — left alone", k_info,
          who, k_question_onset_secs));
    } else if (*o - s <= k_question_trim_secs || interviewer_covers_stretch(questions, s, *o)) {
      notes.push_back(fmt::format("{}{}: opening guard (question) trimmed {:.3f}s forward off an interviewer question",
                                  k_info, who, *o - s));
      s = *o;
    } else {
      notes.push_back(fmt::format(
          "{}{}: clip opens inside an interviewer question and no subject onset within {:.1f}s — left alone", k_info,
          who, k_question_trim_secs));
    }
  } else if (!start_inside(answers, s) && on_non_subject_speech(group, s)) {
    if (const auto o = onset_within(answers, s, k_voice_onset_secs, e)) {
      notes.push_back(
          fmt::format("{}{}: opening guard trimmed {:.3f}s forward off non-subject speech", k_info, who, *o - s));
      s = *o;
    } else {
      notes.push_back(fmt::format(
          "{}{}: clip opens on non-subject speech and no subject onset within {:.1f}s — left alone", k_info, who,
          k_voice_onset_secs));
    }
  }

  // A start that a guard moved now lies on an answer, and one it left alone has no onset this
  // close, so this step serves starts that neither guard applied to.
  if (!start_inside(answers, s))
    if (const auto o = onset_within(answers, s, k_head_snap_secs, e)) {
      notes.push_back(fmt::format("{}{}: head snapped {:.3f}s forward onto speech", k_info, who, *o - s));
      s = *o;
    }

  if (!end_inside(answers, e)) {
    // Looks for the latest answer end in the window's last half second; it must lie after `s`, or
    // snapping to it would empty the window.
    std::optional<double> last;
    for (const auto& span : answers)
      if (span.second >= e - k_tail_snap_secs && span.second < e && span.second > s && (!last || span.second > *last))
        last = span.second;
    if (last && !span_registry_contains(group.id, e)) {
      const double w = *last;
      // With w = 20.0 and e = 20.3, a next word at 20.2 puts the limit at 20.18 and the tail goes
      // back to 20.0; a next word at 21 allows 20.5 and the tail stays. With no later word the
      // limit is `w`, so the tail goes back too.
      if (e > tail_breath_limit(group, w)) {
        notes.push_back(fmt::format("{}{}: tail snapped {:.3f}s back onto speech", k_info, who, e - w));
        e = w;
      } else if (e - w >= k_min_tail_gap_secs) {
        notes.push_back(fmt::format(
            "{}{}{}{:.3f}s past the last word at {:.3f}s — the next transcript word bounds it (EI-12)", k_info, who,
            " — tail left as a breath ", e - w, w));
      }
    }
  }

  // Holds the promise that the window only shrinks and is never emptied; otherwise the given edges
  // are returned.
  if (s >= start && e <= end && e > s) return {s, e};
  return {start, end};
}

}  // namespace tobrel::export_
