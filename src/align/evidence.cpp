/*
 * Listens to a roll's audio around a bite's edges and moves an edge when the evidence is clear.
 * measure_edge_evidence looks for a cached verdict first; on a miss it finds the roll, puts the
 * transcript words on roll time, gathers evidence through listen, lets decide_edge_verdict choose,
 * and shifts the answer back to the group timeline. Verdicts, log and counts share one state
 * behind edge_check_mutex, and the models sit behind edge_slot_mutex. store and apply lock
 * edge_check_mutex themselves, so a caller must have released it.
 */
#include "align/evidence.hpp"

#include <algorithm>
#include <cmath>

#include "align/model.hpp"
#include "transcription/sentence_rules.hpp"

namespace tobrel::align {
namespace {

constexpr double kSlack = 0.3;        // how far an edge may be off before it moves
constexpr double kGoodScore = -4.0;   // mean log-probability of a word heard where aligned
constexpr double kHeardAfter = -1.0;  // ... and of words clearly heard after the end
// With the lead below, a window around an edge covers 6 s before it and 10 s after it.
constexpr double kEvidenceWindowSecs = 16.0;
constexpr double kLeadSecs = 6.0;

// A counter rather than a flag, so nested scopes work; per thread, so an audition doesn't silence
// the log of a measurement on another thread.
thread_local int t_audition_depth = 0;

// A transcript word on roll time, in seconds, not on the group timeline.
struct RollWord {
  std::string text;
  double start = 0;
  double end = 0;
};

// The words' frames count from window_start: a frame f lies at window_start + frame_secs * f on
// the roll.
struct WindowAlignment {
  std::vector<AlignedWord> words;
  double window_start = 0;
  double frame_secs = 0;
};

std::optional<WindowAlignment> align_window(const TranscribedRoll& roll, EdgeModels& models,
                                            const std::vector<std::string>& targets, double start, double length) {
  auto samples = extract_channel_window(roll.path, roll.mode, roll.channel, start, length);
  if (!samples) return std::nullopt;
  // Half the requested samples are enough, so a window that runs past the roll's end still counts;
  // less than that gives no evidence.
  const auto needed = static_cast<size_t>(std::llround(length * k_model_sample_rate)) / 2;
  if (samples->size() < needed) return std::nullopt;
  auto emission = run_wav2vec2(models.english, *samples);
  if (!emission) return std::nullopt;
  auto words = align_words(emission->values, emission->frames, emission->vocabulary, targets, english_char_index,
                           english_separator);
  if (!words) return std::nullopt;
  return WindowAlignment{std::move(*words), start, emission->frame_secs};
}

// The English targets of words[from..to], with each kept word's index.
std::vector<std::pair<size_t, std::string>> targets_of(const std::vector<RollWord>& words, size_t from, size_t to) {
  std::vector<std::pair<size_t, std::string>> out;
  for (size_t i = from; i <= to && i < words.size(); ++i)
    if (auto t = normalize_for_alphabet(words[i].text)) out.emplace_back(i, std::move(*t));
  return out;
}

// Aligns the words overlapping the window and returns the time and score of the one at index edge.
// It gives nothing when that word has no letters the English model knows, or when it would be the
// only target.
std::optional<TimedScore> edge_word(const TranscribedRoll& roll, EdgeModels& models,
                                    const std::vector<RollWord>& words, size_t edge, double window_start) {
  const double window_end = window_start + kEvidenceWindowSecs;
  std::vector<std::string> targets;
  std::optional<size_t> position;
  for (size_t i = 0; i < words.size(); ++i) {
    if (!(words[i].end > window_start && words[i].start < window_end)) continue;
    auto t = normalize_for_alphabet(words[i].text);
    if (!t) continue;
    // Words without usable letters are dropped, so the index into the aligned words differs from
    // the index into words.
    if (i == edge) position = targets.size();
    targets.push_back(std::move(*t));
  }
  if (targets.size() < 2 || !position) return std::nullopt;
  auto aligned = align_window(roll, models, targets, window_start, kEvidenceWindowSecs);
  if (!aligned) return std::nullopt;
  const auto& w = aligned->words[*position];
  return TimedScore{window_start + aligned->frame_secs * w.start_frame, window_start + aligned->frame_secs * w.end_frame,
                    w.score};
}

// Finds where speech first starts at or after a. The tail of a word that ends just past the edge
// is skipped: with a = 10 and speech at 9.2-10.15 and 10.6-12, the search moves to 10.15 and the
// answer is 10.6. Had the first region run to 10.3, more than 0.2 s past the edge, there would be
// no onset.
std::optional<double> vad_onset(const TranscribedRoll& roll, EdgeModels& models, double a) {
  const double from = a - kLeadSecs;
  if (from < 0) return std::nullopt;
  auto samples = extract_channel_window(roll.path, roll.mode, roll.channel, from, kEvidenceWindowSecs);
  if (!samples) return std::nullopt;
  auto p = run_silero_vad(models.vad, *samples);
  if (!p) return std::nullopt;
  auto regions = vad_speech_regions(*p, from);
  double search = a;
  for (size_t i = regions.size(); i-- > 0;) {
    if (regions[i].start <= a && a < regions[i].end) {
      // The edge sits inside speech that carries on: nothing starts here.
      if (regions[i].end - a > 0.2) return std::nullopt;
      search = std::max(a, regions[i].end);
      break;
    }
  }
  for (const auto& r : regions)
    if (r.start >= search - 1e-9) return r.start;
  return std::nullopt;
}

EdgeEvidence listen(const TranscribedRoll& roll, EdgeModels& models, const std::vector<RollWord>& words, size_t n,
                    size_t g, double a, double b) {
  EdgeEvidence ev;
  ev.vad_onset = vad_onset(roll, models, a);
  ev.start_word = edge_word(roll, models, words, n, a - kLeadSecs);
  ev.end_word = edge_word(roll, models, words, g, b - kLeadSecs);

  // Eight words at most, to match the at most 8 s of audio they are aligned to below.
  auto kept = targets_of(words, n, std::max(n, g));
  if (kept.size() > 8) kept.resize(8);
  if (kept.size() >= 2) {
    std::vector<std::string> targets;
    for (auto& [i, t] : kept) targets.push_back(t);
    const double w = std::min(b, a + 8) - a;
    if (w >= 0.5) {
      if (auto inside = align_window(roll, models, targets, a, w)) {
        std::vector<double> scores;
        for (const auto& x : inside->words) scores.push_back(x.score);
        ev.inside_score = median_of(scores);
      }
    }
    // Only when the words fit badly inside the bite are the same words tried on the 8 s after its
    // end. A good fit there means they are spoken later than the transcript says.
    if (ev.inside_score && *ev.inside_score <= kGoodScore) {
      if (auto later = align_window(roll, models, targets, b, 8)) {
        std::vector<double> scores;
        for (const auto& x : later->words) scores.push_back(x.score);
        ev.after = std::make_pair(median_of(scores), b + later->frame_secs * later->words.front().start_frame);
      }
    }
  }
  return ev;
}

// Moves a verdict from roll time to the group timeline. Only kinds that carry a time change, and
// extra stays as it is because it is a distance between two times.
EdgeVerdict shifted(EdgeVerdict v, double offset) {
  switch (v.kind) {
    case EdgeKind::start_later:
    case EdgeKind::start_earlier:
    case EdgeKind::end_later:
    case EdgeKind::words_after_end: v.time += offset; break;
    default: break;
  }
  return v;
}

void store(const EdgeKey& key, const EdgeVerdict& v) {
  std::lock_guard lock(edge_check_mutex());
  auto& state = edge_check_state();
  state.verdicts[key] = v;
  if (v.kind != EdgeKind::not_measured && t_audition_depth == 0) ++state.measured;
}

// Applies a verdict to the requested edges and logs it. An edge moves only if the range stays
// non-empty; disagreement and words_after_end change nothing but are still logged.
std::pair<double, double> apply(const export_::ExportGroup& group, int tag, double s, double e, const EdgeVerdict& v) {
  if (v.kind == EdgeKind::not_measured) return {s, e};
  double start = s, end = e;
  if ((v.kind == EdgeKind::start_later || v.kind == EdgeKind::start_earlier) && v.time < end) start = v.time;
  if (v.kind == EdgeKind::end_later && v.time > start) end = v.time;
  if (t_audition_depth > 0) return {start, end};
  EdgeLogRecord r{v.kind, v.time, v.extra, group.subject_name.empty() ? "Unnamed" : group.subject_name, group.id, s, e,
                  start, end, tag};
  std::lock_guard lock(edge_check_mutex());
  auto& log = edge_check_state().log;
  // Cached verdicts pass through here again, so a repeated request must not add a second record.
  const bool known = std::any_of(log.begin(), log.end(), [&](const EdgeLogRecord& x) {
    return x.subject_name == r.subject_name && x.caller_tag == tag && std::abs(x.requested_start - s) <= 1e-6 &&
           std::abs(x.requested_end - e) <= 1e-6;
  });
  if (!known) log.push_back(std::move(r));
  return {start, end};
}

EdgeVerdict not_measured() { return {EdgeKind::not_measured, 0, 0}; }

}  // namespace

// Edges that round to the same millisecond share a verdict: 12.0001 and 12.0004 both become 12000.
EdgeKey edge_key(std::string_view group_id, double start, double end) {
  // llround rounds halves away from zero.
  return {std::string(group_id), std::llround(start * 1000.0), std::llround(end * 1000.0)};
}

std::mutex& edge_check_mutex() {
  // Allocated and never deleted, so it stays usable while other static objects are destroyed at
  // exit.
  static auto* m = new std::mutex;
  return *m;
}

EdgeCheckState& edge_check_state() {
  static auto* s = new EdgeCheckState;
  return *s;
}

void clear_edge_checks_for_export(bool models_ready) {
  std::lock_guard lock(edge_check_mutex());
  edge_check_state() = EdgeCheckState{};
  edge_check_state().models_ready_seen = models_ready;
}

void note_edge_readiness_for_audition(bool models_ready) {
  std::lock_guard lock(edge_check_mutex());
  auto& state = edge_check_state();
  // A bite measured without models would keep its "not measured" for good otherwise.
  if (state.models_ready_seen != models_ready) state.verdicts.clear();
  // Before the first call the optional is empty and differs from either value, so that call clears
  // the verdicts as well.
  state.models_ready_seen = models_ready;
}

AuditionDepth::AuditionDepth() { ++t_audition_depth; }
AuditionDepth::~AuditionDepth() { --t_audition_depth; }
int AuditionDepth::current() { return t_audition_depth; }

bool has_speakable_text(std::string_view text) {
  auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.empty() || export_::is_bracketed_annotation(text)) return false;
  // One letter, digit or non-ASCII byte is enough: "é" passes, "?!" does not.
  return std::any_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    const bool ascii_punctuation = c > 0x20 && c < 0x7f && !std::isalnum(c);
    return !ascii_punctuation;
  });
}

// An even count averages the middle two: -6, -5, -3, -2 gives -4. An empty list gives NaN.
double median_of(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The order matters, since a verdict names one finding: words after the end, then the start, then
// the end. With a = 10, a well-scored word at 9.5 gives start_earlier. With an onset at 10.6, a
// word at 10.5 gives start_later, but one at 10.1 is over 0.4 s from the onset and gives
// disagreement, as does a missing or badly scored word.
EdgeVerdict decide_edge_verdict(const EdgeEvidence& ev, double a, double b) {
  if (ev.inside_score && *ev.inside_score <= kGoodScore && ev.after && ev.after->first >= kHeardAfter)
    return {EdgeKind::words_after_end, ev.after->second, ev.after->second - a};
  const bool late_onset = ev.vad_onset && *ev.vad_onset - a > kSlack;
  if (ev.start_word && ev.start_word->score >= kGoodScore) {
    const double f = ev.start_word->start;
    if (a - f > kSlack) return {EdgeKind::start_earlier, f, 0};
    if (late_onset) {
      if (std::abs(f - *ev.vad_onset) <= 0.4) return {EdgeKind::start_later, f, 0};
      return {EdgeKind::disagreement, 0, 0};
    }
  } else if (late_onset) {
    return {EdgeKind::disagreement, 0, 0};
  }
  if (ev.end_word && ev.end_word->score >= kGoodScore && ev.end_word->end - b > kSlack)
    return {EdgeKind::end_later, ev.end_word->end, 0};
  return {EdgeKind::confirmed, 0, 0};
}

std::pair<double, double> measure_edge_evidence(const export_::ExportGroup& group, const RollFinder& find_roll,
                                                int caller_tag, double s, double e) {
  // Written as a negation so that NaN edges are returned untouched too.
  if (!(s < e)) return {s, e};
  const EdgeKey key = edge_key(group.id, s, e);
  {
    std::unique_lock lock(edge_check_mutex());
    auto& state = edge_check_state();
    if (auto it = state.verdicts.find(key); it != state.verdicts.end()) {
      // Copied before unlocking, because another thread may clear the map once the lock is gone.
      EdgeVerdict v = it->second;
      lock.unlock();
      return apply(group, caller_tag, s, e, v);
    }
    if (auto it = state.evidence.find(key); it != state.evidence.end()) {
      auto [ev, offset] = it->second;
      lock.unlock();
      auto v = shifted(decide_edge_verdict(ev, s - offset, e - offset), offset);
      store(key, v);
      return apply(group, caller_tag, s, e, v);
    }
  }

  auto verdict = [&]() -> EdgeVerdict {
    if (!edge_models_ready()) {
      if (t_audition_depth == 0) {
        std::lock_guard lock(edge_check_mutex());
        ++edge_check_state().not_measured_no_models;
      }
      return not_measured();
    }
    if (!group.transcript || !find_roll) return not_measured();
    // The span matches the listening windows: 6 s before the start and 10 s after the end.
    auto roll = find_roll(group, s - 6, e + 10);
    if (!roll) return not_measured();
    const double R = roll->start;
    std::vector<RollWord> words;
    for (const auto& line : group.transcript->lines)
      for (const auto& w : line.words)
        if (has_speakable_text(w.text) && w.start_secs >= s - 9 && w.start_secs <= e + 13)
          words.push_back({w.text, w.start_secs - R, w.end_secs - R});
    std::stable_sort(words.begin(), words.end(), [](const RollWord& x, const RollWord& y) { return x.start < y.start; });
    if (words.empty()) return not_measured();
    const double a = s - R, b = e - R;
    // n is the first word ending after the start, g the last one beginning before the end. If the
    // bite lies in a pause, g comes before n: words at 1.0-1.4 and 2.0-2.5 with edges 1.5 and 1.9
    // give n = 1 and g = 0, and nothing is measured.
    std::optional<size_t> n, g;
    for (size_t i = 0; i < words.size(); ++i) {
      if (!n && words[i].end > a + 1e-6) n = i;
      if (words[i].start < b - 1e-6) g = i;
    }
    if (!n || !g || *g < *n) return not_measured();

    // Held until listen and the decision are done, since the models are used in place inside the
    // slot.
    std::lock_guard models_lock(edge_slot_mutex());
    auto& slot = edge_slot();
    load_edge_models(slot);
    if (!slot.models) return not_measured();
    auto ev = listen(*roll, *slot.models, words, *n, *g, a, b);
    return shifted(decide_edge_verdict(ev, a, b), R);
  }();
  // not_measured is stored as well, so the same bite isn't tried again until the verdicts are
  // cleared.
  store(key, verdict);
  return apply(group, caller_tag, s, e, verdict);
}

}  // namespace tobrel::align
