/*
 * Does interval arithmetic on pairs of seconds and derives from a group's transcript where the
 * subject and the interviewer speak. The two lists per group are stored in the SpokenWords record
 * when spoken_words gives one, and later calls return a copy of the stored list; without a record
 * they are worked out on each call. handle_reach uses both lists to pull widened clip edges back
 * from words.
 */
#include "export/text/time_spans.hpp"

#include <algorithm>
#include <optional>

#include "transcription/sentence_rules.hpp"
#include "export/text/stringout_text.hpp"

namespace tobrel::export_ {

namespace {

void sort_by_start(std::vector<TimeSpan>& spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const TimeSpan& a, const TimeSpan& b) { return a.first < b.first; });
}

}  // namespace

std::vector<TimeSpan> merge_time_spans(std::vector<TimeSpan> spans) {
  // The negated test also drops spans with a NaN edge, which would otherwise break the ordering
  // the sort relies on.
  std::erase_if(spans, [](const TimeSpan& s) { return !(s.first < s.second); });
  sort_by_start(spans);
  std::vector<TimeSpan> merged;
  for (const TimeSpan& s : spans) {
    // Sorting first means only the last merged span can meet the next one: (1, 3), (2, 2.5), (3,
    // 4) become (1, 4). Taking the larger end keeps a nested span from shortening the outer one.
    if (!merged.empty() && s.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  }
  return merged;
}

std::vector<TimeSpan> subtract_time_spans(const std::vector<TimeSpan>& from, const std::vector<TimeSpan>& cover) {
  std::vector<TimeSpan> out;
  for (const auto& [a, b] : from) {
    // c is the left edge of what is still uncovered. For (0, 10) minus (2, 3) and (5, 12), the
    // pieces (0, 2) and (3, 5) come out and c ends at 12, past the end. The cover must be sorted:
    // were (5, 12) seen first, (0, 5) would come out with the covered 2 to 3 still in it.
    double c = a;
    for (const auto& [s, e] : cover) {
      if (c >= b) break;
      if (s >= b || e <= c) continue;
      if (c < s) out.emplace_back(c, std::min(s, b));
      c = std::max(c, e);
    }
    if (c < b) out.emplace_back(c, b);
  }
  std::erase_if(out, [](const TimeSpan& s) { return !(s.first < s.second); });
  return out;
}

// The result is neither sorted nor merged. The two arguments must be different vectors, since a
// vector cannot insert a range of its own elements.
void append_time_spans(std::vector<TimeSpan>& to, const std::vector<TimeSpan>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

std::vector<TimeSpan> answer_word_spans(const ExportGroup& group) {
  std::vector<TimeSpan> spans;
  if (!group.transcript) return spans;
  SpokenWords* spoken = spoken_words(group);
  if (spoken && spoken->answer_spans) return *spoken->answer_spans;
  const auto& lines = group.transcript->lines;
  for (size_t l = 0; l < lines.size(); ++l) {
    const TranscriptLine& line = lines[l];
    if (line.is_interviewer) continue;
    bool any = false;
    for (size_t i = 0; i < line.words.size(); ++i) {
      // The lookup goes by position, so l has to count interviewer lines too, although they are
      // skipped above.
      if (!spoken_at(spoken, l, i, line.words[i])) continue;
      spans.emplace_back(line.words[i].start_secs, line.words[i].end_secs);
      any = true;
    }
    // A line without a spoken word still gives one span, so its stretch is not taken for silence.
    if (!any) {
      const double first = row_first_word_start(line), last = row_last_word_end(line);
      if (first < last) spans.emplace_back(first, last);
    }
  }
  sort_by_start(spans);
  if (spoken) spoken->answer_spans = spans;
  return spans;
}

std::vector<TimeSpan> interviewer_line_spans(const std::vector<TranscriptLine>& lines) {
  std::vector<TimeSpan> spans;
  for (const TranscriptLine& line : lines) {
    if (!line.is_interviewer) continue;
    std::optional<TimeSpan> span;
    for (const auto& word : line.words) {
      if (!is_spoken_word(word)) continue;
      if (!span)
        span = TimeSpan{word.start_secs, word.end_secs};
      else
        span = TimeSpan{std::min(span->first, word.start_secs), std::max(span->second, word.end_secs)};
    }
    if (!span) span = TimeSpan{row_first_word_start(line), row_last_word_end(line)};
    if (span->first < span->second) spans.push_back(*span);
  }
  sort_by_start(spans);
  return spans;
}

std::vector<TimeSpan> interviewer_line_spans(const ExportGroup& group) {
  if (!group.transcript) return {};
  SpokenWords* spoken = spoken_words(group);
  if (spoken && spoken->interviewer_spans) return *spoken->interviewer_spans;
  std::vector<TimeSpan> spans = interviewer_line_spans(group.transcript->lines);
  if (spoken) spoken->interviewer_spans = spans;
  return spans;
}

TimeSpan handle_reach(const ExportGroup& group, double start, double end, double handle_secs, double frame_secs) {
  TimeSpan reach{start - handle_secs, end + handle_secs};
  if (group.transcript) {
    const double guard = k_word_guard_secs + frame_secs;
    for (const auto& [s, e] : interviewer_line_spans(group)) {
      // For a start of 10, a handle of 1 s and frames of 0.04 s, an interviewer line from 8 to 9.5
      // moves the head from 9 to 9.5 + 0.06 = 9.56. A line that ends before 9 leaves it alone.
      if (s < start && e > reach.first) reach.first = std::max(reach.first, e + guard);
      if (e > end && s < reach.second) reach.second = std::min(reach.second, s - guard);
    }
    // Nor does a handle end inside a word of the subject's: it stops short of that word.
    for (const auto& [s, e] : answer_word_spans(group)) {
      // The test reaches one frame past the word's end, because rounding the head outward could
      // still land on the word. It reads the edge as already moved, and the words come sorted by
      // start, so a head pushed past one word is checked against the next.
      if (s < reach.first && reach.first < e + frame_secs) reach.first = std::max(reach.first, e + guard);
      if (s - frame_secs < reach.second && reach.second < e) reach.second = std::min(reach.second, s - guard);
    }
  }
  // The guard can carry a stop past the clip's own edge: a word ending at 9.99 before a start of
  // 10 gives 10.05. The clamp then leaves a handle of zero length instead of cutting into the
  // clip.
  return {std::min(reach.first, start), std::max(reach.second, end)};
}

}  // namespace tobrel::export_
