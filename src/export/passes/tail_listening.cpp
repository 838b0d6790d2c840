/*
 * Settles where a clip's window starts and ends, and writes the editor notes for windows that one
 * file does not serve cleanly. A cut with no registered tail is first put to the transcript, and
 * only a doubtful one goes on to an audio measurement. Cached answers, the measurement count and
 * the registered tails sit in one shared state, so a cut asked about twice gets the same end and
 * an extended end is not extended again. Refining a bite depends on its order: listen, settle the
 * edges, widen by frames, then measure the edge evidence.
 */
#include "export/passes/tail_listening.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "align/edge_callers.hpp"
#include "export/passes/asset_placement.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/passes/clip_edges.hpp"
#include "export/passes/covering_files.hpp"
#include "export/passes/scripted_shared.hpp"
#include "transcription/sentence_rules.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

constexpr double k_eps = 1e-9;
constexpr double k_tail_reach_secs = 0.6;
// Just under 0.2 so that a room of 0.2 s survives rounding: 10.2 - 10.0 comes out slightly below
// 0.2 in doubles and still passes.
constexpr double k_min_room_secs = 0.199999999;
constexpr double k_reference_secs = 4.0;
constexpr double k_tail_slack_secs = 0.1;
constexpr double k_same_end_secs = 0.001;
constexpr double k_resume_secs = 1.0;
constexpr double k_squeezed_line_secs = 2.0;
constexpr double k_squeezed_word_secs = 0.05;
constexpr double k_head_frames = 4.0;
constexpr double k_tail_frames = 2.0;
constexpr double k_widen_reach_secs = 0.35;
constexpr double k_breath_secs = 0.5;
constexpr double k_past_file_secs = 0.02;

enum class Registered { no, starts_tail, inside_tail };

// Where `t` stands against the group's registered tails, and the new end of a tail it starts.
std::pair<Registered, double> registered_tail(std::string_view group_id, double t) {
  std::pair<Registered, double> found{Registered::no, t};
  with_audio_tail_state([&](AudioTailState& state) {
    for_tails_near(state, group_id, t, [&](const TailSpan& span) {
      if (std::fabs(t - span.start) <= k_same_end_secs) {
        found = {Registered::starts_tail, span.end};
        return true;
      }
      // With a tail from 10.0 to 10.4, a cut at 10.45 is inside because of the 0.1 s slack and
      // stays put, while 10.0005 counts as the start and gets 10.4. This match returns false, so a
      // tail that starts at `t` can still replace it.
      if (span.start - k_eps <= t && t <= span.end + k_tail_slack_secs + k_eps) found = {Registered::inside_tail, t};
      return false;
    });
  });
  return found;
}

// The transcript's speakable words by end, then by place; made once per index.
const std::vector<WordAt>& speakable_by_end(const ExportGroup& group, SpokenWords& spoken) {
  if (!spoken.speakable_by_end) {
    std::vector<WordAt> words;
    const auto& lines = group.transcript->lines;
    for (size_t l = 0; l < lines.size(); ++l)
      for (size_t i = 0; i < lines[l].words.size(); ++i) {
        const auto& w = lines[l].words[i];
        // A NaN end has no place in an ordering and would break both the sort below and the binary
        // searches made on its result.
        if (!std::isnan(w.end_secs) && align::has_speakable_text(w.text))
          words.push_back({w.end_secs, static_cast<uint32_t>(l), static_cast<uint32_t>(i)});
      }
    // Pushed in transcript order, so a stable sort keeps that order among equal ends.
    std::stable_sort(words.begin(), words.end(), [](const WordAt& a, const WordAt& b) { return a.secs < b.secs; });
    spoken.speakable_by_end = std::move(words);
  }
  return *spoken.speakable_by_end;
}

bool non_subject(const ExportSpeechMapEntry& entry) { return entry.classification != "subject_speech"; }

// Falls back to the path when the file is unknown or has no display name, so a note never shows an
// empty name.
std::string asset_label(const ExportTimelineState& state, const std::string& path) {
  const auto* asset = find_media_file(state, path);
  return asset && !asset->display_name.empty() ? asset->display_name : path;
}

}  // namespace

// Judges the last speakable word ending at or before `t`. Resumed speech is tested before the
// word's timing, so a squeezed word followed by speech 0.4 s later gives 0, not 1. Without a
// transcript, or with no word before the cut, there is nothing to doubt and the answer is 3.
uint8_t tail_listen_verdict(const ExportGroup& group, double t) {
  if (!std::isfinite(t) || !group.transcript || group.transcript->lines.empty()) return 3;
  const TranscriptWord* last = nullptr;
  const TranscriptLine* last_line = nullptr;
  // Both branches pick the same word: the latest end and, among equal ends, the first in the
  // transcript. The index is binary searched; the fallback scans, where the strict > keeps the
  // earlier word and a NaN end fails the comparison.
  if (SpokenWords* spoken = spoken_words(group)) {
    const auto& by_end = speakable_by_end(group, *spoken);
    const auto after = std::upper_bound(by_end.begin(), by_end.end(), t + k_eps,
                                        [](double x, const WordAt& w) { return x < w.secs; });
    if (after == by_end.begin()) return 3;
    // Of the words ending then, the first in the transcript.
    const auto first = std::lower_bound(by_end.begin(), after, std::prev(after)->secs,
                                        [](const WordAt& w, double x) { return w.secs < x; });
    last_line = &group.transcript->lines[first->line];
    last = &last_line->words[first->word];
  } else {
    for (const auto& line : group.transcript->lines)
      for (const auto& w : line.words)
        if (align::has_speakable_text(w.text) && w.end_secs <= t + k_eps && (!last || w.end_secs > last->end_secs)) {
          last = &w;
          last_line = &line;
        }
  }
  if (!last) return 3;
  const auto next = has_spoken_word_after(group, t);
  if (!next) return 2;
  // For a cut at 10.0, a next word at 10.8 gives 0, while one at 11.0 goes on to the timing tests.
  if (*next - t < k_resume_secs) return 0;
  // A word with no length, or a negative one, carries no usable end time.
  if (last->end_secs <= last->start_secs) return 1;
  // A word squeezed onto the end of a two-second line: its timing is the recogniser's guess.
  if (std::fabs(last_line->end_secs - last_line->start_secs - k_squeezed_line_secs) <= k_same_end_secs &&
      last->end_secs - last->start_secs <= k_squeezed_word_secs &&
      std::fabs(last->end_secs - last_line->end_secs) <= k_same_end_secs)
    return 1;
  return 3;
}

// Every way out that yields no extension returns `end` itself, so callers can use the result
// without checking for failure.
double extend_tail_by_listening(const ExportGroup& group, const ExportTimelineState& state, double end, double limit,
                                const TailMeasurer& measure) {
  const double t = end;
  if (!std::isfinite(t)) return t;
  // The builds ask again for the ends the listening pass already carried: they ship the new end.
  const auto [registered, tail_end] = registered_tail(group.id, t);
  if (registered == Registered::starts_tail) return tail_end;
  if (registered == Registered::inside_tail) return t;
  const uint8_t verdict = tail_listen_verdict(group, t);
  if (verdict == 3) return t;
  const double reach = std::min(t + k_tail_reach_secs, limit);
  // A `limit` before the cut makes the room negative and leaves here too, so a limit cannot pull
  // the end back.
  if (reach - t < k_min_room_secs) return t;
  const auto window = window_in_file_time(group, state, t - k_reference_secs, reach);
  if (!window || window->start < 0) return t;
  // The window ends at `reach`, so taking off the room gives the cut in file time. With t 10.0,
  // reach 10.6 and a window ending at 110.6 in the file, the cut is 110.0.
  const double cut = window->end - (reach - t);
  const auto key = tail_cache_key(window->file, cut);
  if (!key) return t;

  // The outer optional tells whether the cache knew this cut; the inner one is empty when the cut
  // was measured and gave nothing. Keeping them apart stops a fruitless cut from being measured
  // again.
  std::optional<std::optional<TailMeasure>> answer;
  bool refused = false;
  with_audio_tail_state([&](AudioTailState& s) {
    if (auto it = s.tail_cache.find(*key); it != s.tail_cache.end()) {
      // Looked up before the ceiling is tested, so known cuts are still answered once the
      // allowance is spent, and they do not use it up.
      answer = it->second;
    } else if (s.measurement_count >= k_tail_measurement_ceiling) {
      s.ceiling_reached = true;
      refused = true;
    } else {
      // Counted before the measurement runs, so one that finds nothing uses up the allowance as
      // well.
      ++s.measurement_count;
    }
  });
  if (refused) return t;
  if (!answer) {
    const TailListening heard = measure(window->file, window->start, cut, reach - t);
    store_tail(*key, heard);
    answer = heard.measure;
  }
  // Written as a negated > so that a NaN extension is refused along with zero and negative ones.
  if (!*answer || !((*answer)->extension > 0)) return t;
  const TailMeasure& m = **answer;
  const double new_end = t + m.extension;
  // Registered under the old end: asking for `t` again returns `new_end`, and asking for `new_end`
  // finds it inside the tail and leaves it alone.
  register_tail_span(group.id, TailSpan{t, new_end, m.tail_db, m.reference_db, verdict});
  return new_end;
}

std::pair<double, double> refine_bite_window(const ExportGroup& group, const ExportTimelineState& state,
                                             std::vector<std::string>& notes, double start, double end,
                                             double frame_rate, const align::RollFinder& find_roll) {
  const double listened = extend_tail_by_listening(group, state, end, std::numeric_limits<double>::infinity());
  auto [e, f] = refine_clip_edges(group, notes, start, listened);
  // A frame rate of zero skips the widening, which divides by it; the settled edges then go
  // straight to the evidence step.
  if (frame_rate > 0 && e < f) {
    const auto answers = answer_word_spans(group);
    double h = e - k_head_frames / frame_rate;
    // A head that lands in someone else's speech moves to the end of that entry. This may pass
    // `e`, which the later min with `e` corrects.
    for (const auto& entry : group.speech_map_entries)
      if (non_subject(entry) && entry.start_secs <= h && h < entry.end_secs) {
        h = std::max(h, entry.end_secs);
        break;
      }
    std::optional<double> latest_end;
    // The head stops at the end of the last answer word that finishes between it and `e`, so
    // widening does not take in the tail of an earlier word.
    for (const auto& [a, b] : answers)
      if (b > h && b <= e && (!latest_end || b > *latest_end)) latest_end = b;
    if (latest_end) h = *latest_end;
    // Half open on the right, so a head resting on a word's end counts as outside speech; the tail
    // test below mirrors this. Outside speech the widening is held to 0.35 s, which four frames at
    // 24 fps (0.167 s) do not reach.
    const bool h_in_speech = std::any_of(answers.begin(), answers.end(), [&](const TimeSpan& s) {
      return s.first <= h && h < s.second;
    });
    if (!h_in_speech) h = std::max(h, e - k_widen_reach_secs);

    double m = f + k_tail_frames / frame_rate;
    for (const auto& entry : group.speech_map_entries)
      if (non_subject(entry) && entry.start_secs < m && m <= entry.end_secs) {
        m = std::min(m, entry.start_secs);
        break;
      }
    std::optional<double> earliest_start;
    // The tail likewise stops at the first answer word that starts between `f` and it.
    for (const auto& [a, b] : answers)
      if (a >= f && a < m && (!earliest_start || a < *earliest_start)) earliest_start = a;
    if (earliest_start) m = *earliest_start;
    const bool m_in_speech = std::any_of(answers.begin(), answers.end(), [&](const TimeSpan& s) {
      return s.first < m && m <= s.second;
    });
    if (!m_in_speech) m = std::min(m, f + k_widen_reach_secs);

    const double o = std::min(h, e);
    double u = m;
    if (const auto next = has_spoken_word_after(group, f)) u = std::min(u, *next - k_word_guard_secs);
    // Guarding the next word could put the tail before the settled end; this keeps widening from
    // ever shortening the clip.
    u = std::max(u, f);
    if (o < u) e = o, f = u;
  }
  return align::measure_edge_evidence(group, find_roll, align::k_edge_caller_bite, e, f);
}

void note_manual_offset_shift(const ExportGroup& group, const ExportTimelineState& state,
                              std::vector<std::string>& notes, double start, double end) {
  double a = start, b = end;
  if (any_file_has_start_tc(group.files)) {
    // When files carry start timecodes, only a group whose clocks disagree goes on, and only if
    // the covering file's own clock is off by more than the allowed gap. The window is then moved
    // back by the earliest audio start before the lookups.
    if (!group_clocks_disagree(group.files, state)) return;
    const auto earliest = earliest_audio_start(group.files, state);
    if (!earliest) return;
    const auto p = best_covering_file(group, state, true, a, b);
    if (!p) return;
    const auto* asset = find_media_file(state, *p);
    if (!asset || std::fabs(asset->media_origin_secs - asset->start_secs - *earliest) <= k_clock_gap_secs) return;
    a -= *earliest;
    b -= *earliest;
  }
  // The two lookups differ only in the flag. The note presents the first result as the file kept
  // and the second as the take the corrected position would choose, so equal results need no note.
  const auto p0 = best_covering_file_placed(group, state, false, a, b);
  const auto p1 = best_covering_file_placed(group, state, true, a, b);
  if (!p0 || !p1 || *p0 == *p1) return;
  const auto* x0 = find_media_file(state, *p0);
  const auto* x1 = find_media_file(state, *p1);
  const double o0 = x0 ? manual_lane_offset(group, *x0) : 0.0;
  const double o1 = x1 ? manual_lane_offset(group, *x1) : 0.0;
  // The larger offset in size is shown with its sign kept: -3.0 and 1.5 give -3.0.
  const double shown = std::fabs(o0) > std::fabs(o1) ? o0 : o1;
  notes.push_back(fmt::format(
      "Manual sync offset on \"{}\" ({:+.1f}s, {} at {}) is large enough to cross a file-coverage boundary — at the "
      "corrected position a different take (\"{}\") would cover this moment. Coverage selection is intentionally "
      "left on the original file (offsets large enough to re-select the covering file are out of scope for the "
      "manual-offset fix), so this concept/bin clip may show unexpected footage or appear to drop a file. "
      "Resolution: reduce the offset below the spacing to the neighboring take, or split the segment so each take "
      "is selected on its own.",
      asset_label(state, *p0), shown, group.subject_name, timebase::label_of_secs(start, timebase::label_rate_beside(state.default_rate)),
      asset_label(state, *p1)));
}

double uncovered_secs(const std::vector<TimeSpan>& spans, double start, double end) {
  if (start >= end) return 0.0;
  std::vector<TimeSpan> clipped;
  for (const auto& [a, b] : spans) clipped.emplace_back(std::max(a, start), std::min(b, end));
  double covered = 0.0;
  // Merged before summing so that overlap counts once: over 0 to 10, spans 0 to 4 and 3 to 6 cover
  // 6 s and leave 4 s.
  for (const auto& [a, b] : merge_time_spans(std::move(clipped))) covered += b - a;
  return std::max((end - start) - covered, 0.0);
}

void note_window_past_file(std::string_view subject, std::string_view what, std::string_view asset_name,
                           std::vector<std::string>& notes, double head_secs, double tail_secs) {
  // Each side is tested alone, so 0.50 s at the head with 0.01 s at the tail mentions only the
  // head.
  const bool head = head_secs > k_past_file_secs, tail = tail_secs > k_past_file_secs;
  if (!head && !tail) return;
  std::string amount;
  if (head) amount = fmt::format("{:.2f}s at the head", head_secs);
  if (head && tail) amount += " and ";
  if (tail) amount += fmt::format("{:.2f}s at the tail", tail_secs);
  notes.push_back(fmt::format(
      "{}: {} runs past the end of \"{}\" — {} of speech is MISSING FROM THE CLIP. No single file covers this whole "
      "moment, so the window was cut back to the one chosen to cover it. Resolution: check this subject's sync "
      "placement, or move the segment boundary so the moment sits inside one clip.",
      subject, what, asset_name, amount));
}

std::vector<TimeSpan> pad_spans_within_bounds(const std::vector<TimeSpan>& spans, size_t last_index, double lower,
                                              double upper, const ExportGroup& group) {
  std::vector<TimeSpan> out;
  for (size_t i = 0; i < spans.size(); ++i) {
    auto [s, e] = spans[i];
    if (i == 0) s = std::max(s - k_breath_secs, lower);
    // A `last_index` beyond the list matches no span, and then no end is given breath.
    if (i == last_index) {
      double reach = std::min(e + k_breath_secs, upper);
      if (const auto next = has_spoken_word_after(group, e)) reach = std::min(reach, *next - k_word_guard_secs);
      // Neither `upper` nor a close next word may shorten the span. For an end at 12.0, an `upper`
      // of 12.3 gives 12.3, and an `upper` of 11.8 leaves 12.0.
      e = std::max(reach, e);
    }
    if (e > s) out.emplace_back(s, e);
  }
  return out;
}


}  // namespace tobrel::export_
