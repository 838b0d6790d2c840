/*
 * Decides which stretches of a window ship and which file each one plays from. plan_shipped_window
 * groups the subject's lines into runs, gathers removals from the gaps between runs, the speech
 * map and the editor's list, and subtracts them from the runs. Removals from gaps and the speech
 * map pass through decide_removal for sentence limits and then guard_promise for the promised
 * text. A later pass measures long wordless stretches that were kept, so it has to follow the
 * others. plan_shipped_pieces takes the remaining spans, adds breath at both ends and splits them
 * where files change.
 */
#include "export/stringouts/ship_plan.hpp"

#include <algorithm>
#include <cmath>

#include "common/text.hpp"
#include "export/passes/clip_edges.hpp"
#include "export/passes/covering_files.hpp"
#include "export/passes/loudness.hpp"
#include "export/stringouts/segment_window.hpp"
#include "export/text/stringout_text.hpp"
#include "export/text/time_spans.hpp"

namespace tobrel::export_ {

namespace {

constexpr double k_run_gap_secs = 2.5;
constexpr double k_question_floor_secs = 1.0;
constexpr double k_voice_floor_secs = 2.5;
constexpr double k_editor_floor_secs = 1.0;
constexpr double k_snap_reach_secs = 15.0;
constexpr double k_promise_margin_secs = 0.25;
constexpr double k_long_stretch_secs = 10.0;
constexpr double k_beat_secs = 0.75;
constexpr double k_min_piece_secs = 2.0;
constexpr double k_breath_secs = 0.5;
constexpr double k_removal_breath_secs = 0.5;
constexpr double k_plan_eps = 1e-9;
constexpr size_t k_promise_chars = 80;

bool overlaps(const std::vector<TimeSpan>& spans, double s, double e) {
  return std::any_of(spans.begin(), spans.end(), [&](const TimeSpan& q) { return q.first < e && q.second > s; });
}

bool holds_word(const std::vector<TimedToken>& words, double s, double e) {
  return std::any_of(words.begin(), words.end(), [&](const TimedToken& w) { return w.end > s && w.start < e; });
}

// Index of the last word ending at or before t.
std::optional<size_t> last_ending_by(const std::vector<TimedToken>& words, double t) {
  std::optional<size_t> j;
  for (size_t k = 0; k < words.size(); ++k)
    if (words[k].end <= t) j = k;
  return j;
}

// Index of the first word starting at or after t.
std::optional<size_t> first_starting_from(const std::vector<TimedToken>& words, double t) {
  for (size_t k = 0; k < words.size(); ++k)
    if (words[k].start >= t) return k;
  return std::nullopt;
}

bool opens_sentence(const std::vector<TimedToken>& words, size_t i) {
  return i == 0 || word_ends_sentence(words, i - 1);
}

std::string joined_text(const std::vector<std::string_view>& texts) {
  std::string out;
  for (auto t : texts) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  // A text over 80 code points is cut to 79 and the ellipsis makes it 80; counting code points
  // keeps a multi-byte character whole.
  if (text::code_point_count(out) > k_promise_chars) {
    out = std::string(text::code_point_prefix(out, k_promise_chars - 1)) + "…";
  }
  return out;
}

RemovalDecision kept(uint64_t reason, const RemovalDecision& from, std::pair<double, double> values = {0.0, 0.0}) {
  RemovalDecision d;
  d.verdict = k_verdict_kept;
  d.reason = reason;
  d.values = values;
  d.span = from.span;
  d.context = from.context;
  d.span_class = from.span_class;
  return d;
}

bool is_subject_line(const TranscriptLine& line) { return !line.is_interviewer; }

}  // namespace

std::vector<TimedToken> subject_word_list(const std::vector<TranscriptLine>& lines) {
  std::vector<TimedToken> words;
  for (const auto& line : lines) {
    if (!is_subject_line(line)) continue;
    const bool timed = std::any_of(line.words.begin(), line.words.end(),
                                   [](const TranscriptWord& w) { return w.end_secs > w.start_secs; });
    // With no timed word the whole line stands as one token, so a cut inside the line counts as a
    // cut inside a word.
    if (!timed) {
      const double a = row_first_word_start(line);
      const double b = row_last_word_end(line);
      if (b > a) words.push_back({text::trim_unicode(line.text), a, b});
      continue;
    }
    for (const auto& w : line.words) {
      // Spoken by its text alone; a word without a duration borrows the previous one's end.
      if (!is_spoken_word(TranscriptWord{w.text, 0.0, 1.0})) continue;
      double a = w.start_secs;
      double b = w.end_secs;
      // A zero-length word cannot be cut through. After a word ending at 12.1, one stamped 12.4 to
      // 12.4 is placed at 12.1 to 12.1; the first word has no neighbour and keeps its own start.
      if (b <= a) a = b = words.empty() ? w.start_secs : words.back().end;
      words.push_back({text::trim_unicode(w.text), a, b});
    }
  }
  return words;
}

namespace {

// The subject's words of the whole transcript, made once for a group the spoken-word index holds.
const std::vector<TimedToken>& whole_subject_words(const ExportGroup& group, std::vector<TimedToken>& own) {
  // The returned reference may be to `own`, so the caller must keep `own` alive as long as it uses
  // the words.
  if (!group.transcript) return own;
  SpokenWords* index = spoken_words(group);
  if (!index) return own = subject_word_list(group.transcript->lines);
  if (!index->subject_words) index->subject_words = subject_word_list(group.transcript->lines);
  return *index->subject_words;
}

}  // namespace

// Neither edge may fall inside a word, and each needs a finished sentence before it. With "Yes."
// at 0 to 1 and "We" at 5, a cut from 1 to 5 passes; with "Yes" unfinished it fails. A start with
// no word before it, or an end with no word after it, passes.
bool cut_on_sentence_boundaries(const std::vector<TimedToken>& words, double s, double e) {
  for (const auto& w : words) {
    if ((w.start < s && s < w.end) || (w.start < e && e < w.end)) return false;
  }
  const auto j = last_ending_by(words, s);
  if (j && !word_ends_sentence(words, *j)) return false;
  const auto i = first_starting_from(words, e);
  if (i && *i > 0 && !word_ends_sentence(words, *i - 1)) return false;
  return true;
}

RemovalDecision decide_removal(const std::vector<TimedToken>& words, uint8_t span_class, double s, double e,
                               double context_start, double context_end) {
  RemovalDecision d;
  d.span = {s, e};
  d.context = {context_start, context_end};
  d.span_class = span_class;
  if (cut_on_sentence_boundaries(words, s, e)) {
    d.verdict = k_verdict_cut;
    d.cut = {s, e};
    return d;
  }
  // Only interviewer speech may be widened to sentence limits; a stretch of another class that
  // breaks a sentence is kept.
  if (span_class != k_interviewer_speech_class) return kept(k_kept_inside_sentence, d);
  double l0 = context_start;
  if (const auto j = last_ending_by(words, s)) {
    // Walks back to the nearest finished sentence, so the half sentence before the question goes
    // with it; if there is none, the context start stands.
    for (size_t k = *j + 1; k-- > 0;) {
      if (word_ends_sentence(words, k)) {
        l0 = words[k].end;
        break;
      }
    }
  }
  double r0 = context_end;
  if (const auto i = first_starting_from(words, e)) {
    for (size_t k = *i; k < words.size(); ++k) {
      if (opens_sentence(words, k)) {
        r0 = words[k].start;
        break;
      }
    }
  }
  // For a span inside its context, the result covers the span and stays in the context. A question
  // at 40 to 43 in a context of 20 to 70, with a sentence ending at 36.5 and the next opening at
  // 47, gives 36.5 to 47 and widened 1.
  const double l = std::min(std::max(l0, context_start), s);
  const double r = std::max(std::min(r0, context_end), e);
  if (l <= context_start && r >= context_end) return kept(k_kept_consumes_context, d);
  // If the last finished sentence of that example ended at 24, the cut would reach 16 s back, over
  // the 15 s limit, and the question would be kept with the values 16 and 4.
  if (s - l > k_snap_reach_secs || r - e > k_snap_reach_secs) return kept(k_kept_snap_too_wide, d, {s - l, r - e});
  d.verdict = k_verdict_cut;
  d.widened = (l != s || r != e) ? 1 : 0;
  d.cut = {l, r};
  return d;
}

RemovalDecision guard_promise(const RemovalDecision& decision, const std::vector<TimedToken>& words,
                              const std::vector<PromisedWord>& promised, std::optional<PromiseCheck>& check) {
  check.reset();
  if (decision.verdict != k_verdict_cut || promised.empty()) return decision;
  const auto [l, r] = decision.cut;
  std::vector<PromisedWord> touched;
  // A cut may overlap a promised word by up to 0.25 s at either edge, so a small disagreement in
  // times does not count as touching it.
  for (const auto& w : promised)
    if (w.end > l + k_promise_margin_secs && w.start < r - k_promise_margin_secs) touched.push_back(w);
  if (touched.empty()) return decision;
  PromiseCheck c;
  c.promised_text = promise_text(touched);
  c.cut = {l, r};
  c.span_class = decision.span_class;
  const bool interviewer_only =
      std::all_of(touched.begin(), touched.end(), [](const PromisedWord& w) { return w.interviewer != 0; });
  // Promised words spoken by the interviewer do not hold the cut back; the check is recorded and
  // the cut stays as it was.
  if (interviewer_only) {
    c.outcome = 1;
    c.narrowed_to = {l, r};
    c.promised_span = {touched.front().start, touched.back().end};
    c.interviewer_only = true;
    check = c;
    return decision;
  }
  double lo = 0.0, hi = 0.0;
  bool any = false;
  for (const auto& w : touched) {
    if (w.interviewer) continue;
    if (!any) lo = w.start;
    hi = w.end;
    any = true;
  }
  const double floor = decision.span_class == k_interviewer_speech_class ? k_question_floor_secs : k_voice_floor_secs;
  // A side must meet the floor of its class, break no sentence and touch no promised subject word.
  // A side whose start lies past its end has a negative length and fails the floor.
  auto legal = [&](const TimeSpan& cand) {
    if (cand.second - cand.first < floor) return false;
    if (!cut_on_sentence_boundaries(words, cand.first, cand.second)) return false;
    return std::none_of(promised.begin(), promised.end(), [&](const PromisedWord& w) {
      return !w.interviewer && w.end > cand.first + k_promise_margin_secs && w.start < cand.second - k_promise_margin_secs;
    });
  };
  std::optional<TimeSpan> winner;
  // Only the parts before the first and after the last touched subject word are tried. A cut at 10
  // to 20 with promised words at 12 to 14 offers 10 to 12 and 14 to 20; if both are legal the
  // longer wins, and on a tie the earlier.
  for (const TimeSpan& cand : {TimeSpan{l, lo}, TimeSpan{hi, r}}) {
    if (legal(cand) && (!winner || cand.second - cand.first > winner->second - winner->first)) winner = cand;
  }
  c.promised_span = {lo, hi};
  if (winner) {
    RemovalDecision d = decision;
    d.widened = 0;
    d.cut = *winner;
    c.outcome = 1;
    c.narrowed_to = *winner;
    check = c;
    return d;
  }
  // With no legal side the whole removal is given up in favour of the promised words.
  c.outcome = 0;
  check = c;
  return kept(k_kept_promise, decision);
}

std::string promise_text(const std::vector<PromisedWord>& words) {
  std::vector<std::string_view> texts;
  for (const auto& w : words) texts.push_back(w.text);
  return joined_text(texts);
}

std::string span_text(const std::vector<TimedToken>& words, double s, double e) {
  std::vector<std::string_view> texts;
  for (const auto& w : words)
    if (w.end > s && w.start < e) texts.push_back(w.text);
  return joined_text(texts);
}

std::optional<size_t> next_viable_piece(const std::vector<TimeSpan>& pieces, size_t from,
                                        const std::vector<TimedToken>& words) {
  for (size_t i = from; i < pieces.size(); ++i) {
    const auto [s, e] = pieces[i];
    if (e - s >= k_min_piece_secs || is_clean_sentence_window(words, s, e)) return i;
  }
  return std::nullopt;
}

size_t longest_span(const std::vector<TimeSpan>& spans) {
  size_t best = 0;
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].second - spans[i].first >= spans[best].second - spans[best].first) best = i;
  return best;
}

WindowPlan plan_shipped_window(const ExportGroup& group, uint64_t first, uint64_t last,
                               const ExportTimelineState& media, std::optional<std::string_view> promised_text,
                               const std::vector<RemovalSpan>& removals, double start, double end) {
  WindowPlan plan;
  if (!group.transcript || group.transcript->lines.empty() || first > last ||
      last >= group.transcript->lines.size() || end <= start) {
    return plan;
  }
  const auto& all = group.transcript->lines;
  const std::vector<TranscriptLine> lines(all.begin() + static_cast<std::ptrdiff_t>(first),
                                          all.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  const auto words = subject_word_list(lines);

  std::vector<TimeSpan> runs;
  std::optional<TimeSpan> open;
  const TranscriptLine* previous = nullptr;
  for (const auto& line : lines) {
    // An interviewer line closes the run, so the subject's speech on either side forms two runs
    // and the gap between them can be weighed as a removal.
    if (line.is_interviewer) {
      if (open) runs.push_back(*open);
      open.reset();
      continue;
    }
    const double a = row_first_word_start(line);
    const double b = row_last_word_end(line);
    if (b <= a) continue;
    if (!open) {
      open = TimeSpan{a, b};
    } else if (a - open->second > k_run_gap_secs) {
      // A pause over 2.5 s starts a new run only after a finished sentence. With a run ending at
      // 12 and the next line at 15, "It worked." gives two runs, while "It was" gives one run and
      // a kept decision for 12 to 15.
      if (previous && line_ends_sentence(previous->text, line.text)) {
        runs.push_back(*open);
        open = TimeSpan{a, b};
      } else {
        RemovalDecision d;
        d.verdict = k_verdict_kept;
        d.reason = k_kept_inside_sentence;
        d.span = {open->second, a};
        d.context = {open->first, b};
        d.span_class = k_run_pause_class;
        plan.decisions.push_back(d);
      }
    }
    open->second = b;
    previous = &line;
  }
  if (open) runs.push_back(*open);
  if (runs.empty()) {
    plan.no_subject_speech = true;
    plan.pieces.kind = PlannedKind::no_subject_speech;
    return plan;
  }
  plan.first_run_start = runs.front().first;
  std::vector<TimeSpan> clamped;
  for (auto [a, b] : runs) {
    a = std::max(a, start);
    b = std::min(b, end);
    if (b > a) clamped.push_back({a, b});
  }
  runs = std::move(clamped);
  if (runs.empty()) return plan;
  plan.run_count = runs.size();

  const auto questions = interviewer_line_spans(lines);
  std::vector<PromisedWord> promised;
  // If nothing matches, `promised` stays empty and guard_promise returns each decision unchanged.
  if (promised_text) {
    const auto wanted = normalize_words(clean_transcript_text(*promised_text));
    if (!wanted.empty()) {
      const auto window = line_range_words(group, first, last);
      if (const auto run = match_word_run(window, wanted)) {
        promised.assign(window.begin() + static_cast<std::ptrdiff_t>(run->first),
                        window.begin() + static_cast<std::ptrdiff_t>(run->second));
      }
    }
  }

  std::vector<TimeSpan> cuts;
  std::vector<TimeSpan> bridged;
  std::vector<double> removal_starts;
  auto guarded = [&](RemovalDecision d) {
    std::optional<PromiseCheck> check;
    d = guard_promise(d, words, promised, check);
    if (check) plan.promise_checks.push_back(*check);
    return d;
  };

  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    const double s = runs[i].second;
    const double e = runs[i + 1].first;
    if (!(s < e)) continue;
    const uint8_t cls = overlaps(questions, s, e) ? k_interviewer_speech_class : k_run_pause_class;
    const auto d = guarded(decide_removal(words, cls, s, e, runs[i].first, runs[i + 1].second));
    if (d.is_cut()) {
      cuts.push_back(d.cut);
      // The runs do not cover the gap, so the part a narrowed cut leaves would be lost. For a gap
      // of 30 to 36 narrowed to 32 to 36, bridging the whole gap brings back 30 to 32, and the cut
      // is still subtracted later.
      if (d.cut.first > s || d.cut.second < e) bridged.push_back({s, e});
    } else {
      bridged.push_back({s, e});
    }
    plan.decisions.push_back(d);
  }

  for (const auto& [rs, re] : runs) {
    for (const auto& entry : group.speech_map_entries) {
      if (entry.classification == "subject_speech") continue;
      const double s = std::max(entry.start_secs, rs);
      const double e = std::min(entry.end_secs, re);
      const bool question = overlaps(questions, s, e);
      const uint8_t cls = question ? k_interviewer_speech_class : k_other_voice_class;
      const double floor = question ? k_question_floor_secs : k_voice_floor_secs;
      // Of the stretches under their floor, only a question leaves a decision; another voice is
      // passed over without a record.
      if (e - s < floor) {
        if (e > s && question) {
          RemovalDecision d;
          d.reason = k_kept_under_floor;
          d.span = {s, e};
          d.context = {rs, re};
          d.span_class = cls;
          plan.decisions.push_back(d);
        }
        continue;
      }
      const auto d = guarded(decide_removal(words, cls, s, e, rs, re));
      if (d.is_cut()) cuts.push_back(d.cut);
      plan.decisions.push_back(d);
    }
  }

  // Editor removals skip decide_removal and guard_promise: they are cut at their own times, even
  // inside a sentence or the promised text, if at least 1 s falls in the run. A removal that
  // reaches into two runs gets a decision for each.
  for (const auto& removal : removals) {
    for (const auto& [rs, re] : runs) {
      const double s = std::max(removal.start, rs);
      const double e = std::min(removal.end, re);
      if (e <= s) continue;
      RemovalDecision d;
      d.span = {removal.start, removal.end};
      d.context = {rs, re};
      d.span_class = removal.span_class;
      if (e - s < k_editor_floor_secs) {
        d.reason = k_kept_short_removal;
      } else {
        d.verdict = k_verdict_cut;
        d.cut = {s, e};
        cuts.push_back(d.cut);
        removal_starts.push_back(s);
      }
      plan.decisions.push_back(d);
    }
  }

  // Runs after the other passes because it turns their kept decisions into cuts. Only a stretch
  // over 10 s, inside the window and with no subject word in it, is measured.
  for (auto& d : plan.decisions) {
    const auto [s, e] = d.span;
    if (d.verdict != k_verdict_kept || e - s <= k_long_stretch_secs || holds_word(words, s, e)) continue;
    if (!(s > start - k_plan_eps && e < end + k_plan_eps) || !(e - k_beat_secs > s + k_beat_secs)) continue;
    const auto placed = window_in_file_time(group, media, s, e);
    if (!placed) {
      // A stretch that cannot be placed in a file or measured keeps its verdict and is listed, so
      // it does not pass for silence.
      plan.unmeasured.push_back({s, e});
      continue;
    }
    const auto m = gap_silence_verdict(placed->file, placed->start, placed->end);
    if (m.verdict == 2) {
      plan.unmeasured.push_back({s, e});
      continue;
    }
    const std::pair<double, double> measured{m.inside_db, m.reference_db};
    if (m.verdict == 1) {
      d.verdict = k_verdict_silent_cut;
      // A beat of 0.75 s stays on each side: 50 to 64 is cut from 50.75 to 63.25, which leaves a
      // pause of 1.5 s.
      d.cut = {s + k_beat_secs, e - k_beat_secs};
      d.measured = measured;
      d.reason = 0;
      cuts.push_back(d.cut);
    } else if (d.span_class != k_interviewer_speech_class) {
      d.reason = k_kept_not_silent;
      d.values = measured;
    } else {
      // Interviewer sound goes whole, with no beat left, since the stretch was found above to hold
      // no subject word.
      d.verdict = k_verdict_measured_cut;
      d.cut = {s, e};
      d.measured = measured;
      d.reason = 0;
      cuts.push_back(d.cut);
    }
  }

  std::vector<TimeSpan> coverage = runs;
  append_time_spans(coverage, bridged);
  auto pieces = subtract_time_spans(merge_time_spans(coverage), merge_time_spans(cuts));
  if (pieces.empty()) return plan;

  if (pieces.size() > 1) {
    std::vector<TimeSpan> viable;
    for (auto i = next_viable_piece(pieces, 0, words); i; i = next_viable_piece(pieces, *i + 1, words)) {
      viable.push_back(pieces[*i]);
    }
    // If no piece is viable the longest one still ships, so this filter cannot empty the window; a
    // lone piece is not filtered at all.
    if (viable.empty()) viable.push_back(pieces[longest_span(pieces)]);
    for (const auto& p : pieces) {
      if (std::find(viable.begin(), viable.end(), p) == viable.end()) {
        plan.dropped.push_back({p.first, p.second, span_text(words, p.first, p.second)});
      }
    }
    pieces = std::move(viable);
  }

  if (pieces.size() > 1) {
    // The last piece is left out because plan_shipped_pieces gives it its breath.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      const double e = pieces[i].second;
      double limit = tail_breath_limit(group, e);
      for (double at : removal_starts) {
        // Where a piece ends at an editor's removal, the breath is held to 0.5 s. A piece ending
        // at 40 with a limit of 41.2 is extended to 40.5, or less if the next piece starts sooner.
        if (std::abs(e - at) <= 1e-6) limit = std::min(limit, at + k_removal_breath_secs);
      }
      const double e2 = std::min(limit, pieces[i + 1].first);
      if (e2 > e) {
        plan.extensions.push_back({e, e2 - e});
        pieces[i].second = e2;
      }
    }
  }
  plan.pieces.kind = PlannedKind::spans;
  plan.pieces.spans = std::move(pieces);
  return plan;
}

ClipShipPlan plan_shipped_pieces(const ExportGroup& group, const ExportTimelineState& media, uint64_t first,
                                 uint64_t last, std::optional<std::string_view> promised_text,
                                 const std::vector<RemovalSpan>& removals, double start, double end) {
  ClipShipPlan plan;
  const bool any_file = std::any_of(group.files.begin(), group.files.end(),
                                    [&](const ExportFile& f) { return find_media_file(media, f.path) != nullptr; });
  // If none of the group's files is in the media there is nothing to play, and the plan is
  // returned without pieces.
  if (!any_file) return plan;

  std::vector<TimeSpan> spans;
  auto window = plan_shipped_window(group, first, last, media, promised_text, removals, start, end);
  switch (window.pieces.kind) {
    case PlannedKind::absent:
      spans = {{start, end}};
      break;
    case PlannedKind::no_subject_speech:
      return plan;
    case PlannedKind::spans:
      spans = std::move(window.pieces.spans);
      plan.planned = true;
      plan.first_run_start = window.first_run_start;
      break;
  }
  std::vector<TimedToken> own_words;
  const std::vector<TimedToken>& words = whole_subject_words(group, own_words);

  const auto window_file = covering_file_for_window(group, media, start, end);
  std::optional<std::string> current = window_file;
  std::optional<std::string> previous_file;
  for (size_t i = 0; i < spans.size(); ++i) {
    auto [s, e] = spans[i];
    if (i == 0) s = std::max(s - k_breath_secs, start);
    if (i + 1 == spans.size()) {
      double cap = std::min(e + k_breath_secs, end);
      if (const auto w = has_spoken_word_after(group, e)) cap = std::min(cap, *w - k_word_guard_secs);
      // The breath stops before the next spoken word but never moves the end back. With `e` at 60
      // and `end` at 62 it gives 60.5 when no word is near, and stays at 60 when the next word
      // starts at 60.
      e = std::max(cap, e);
    }
    if (e <= s) continue;
    const auto split = split_window_at_files(group, media, current, s, e);
    // A single piece also counts as split when it plays from a file other than the one chosen for
    // the window.
    if (!(split.size() == 1 && split.front().file && split.front().file == window_file)) plan.split = true;
    for (size_t k = 0; k < split.size(); ++k) {
      const auto& fp = split[k];
      if (!fp.file) {
        plan.holes.push_back({fp.start, fp.end});
        continue;
      }
      if (previous_file && *previous_file != *fp.file) plan.switches.push_back({*previous_file, fp.start, *fp.file});
      previous_file = fp.file;
      // Only neighbours within the same span are looked at, so a removal between two spans does
      // not count as a hole.
      const bool hole_before = k > 0 && !split[k - 1].file;
      const bool hole_after = k + 1 < split.size() && !split[k + 1].file;
      plan.pieces.push_back({*fp.file, fp.start, fp.end, hole_before || hole_after});
    }
  }

  if (plan.pieces.empty()) {
    plan.split = false;
    plan.holes.clear();
    plan.switches.clear();
    return plan;
  }
  if (plan.split) {
    auto stays = [&](const ShipPiece& p) {
      return !p.touches_hole || p.end - p.start >= k_min_piece_secs || is_clean_sentence_window(words, p.start, p.end);
    };
    // Short scraps beside a hole are dropped only if some other piece stays, so this step cannot
    // leave the clip empty.
    if (std::any_of(plan.pieces.begin(), plan.pieces.end(), stays)) {
      std::vector<ShipPiece> kept_pieces;
      for (auto& p : plan.pieces) {
        if (stays(p)) {
          kept_pieces.push_back(std::move(p));
        } else {
          plan.dropped.push_back({p.start, p.end, span_text(words, p.start, p.end)});
        }
      }
      plan.pieces = std::move(kept_pieces);
    }
    // Built again from the pieces that stay: when the files A, B, A lose the B piece, the two
    // switches noted earlier become none.
    plan.switches.clear();
    for (size_t i = 0; i + 1 < plan.pieces.size(); ++i) {
      if (plan.pieces[i].file != plan.pieces[i + 1].file) {
        plan.switches.push_back({plan.pieces[i].file, plan.pieces[i + 1].start, plan.pieces[i + 1].file});
      }
    }
  }
  return plan;
}

}  // namespace tobrel::export_
