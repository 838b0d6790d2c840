/*
 * Measures how far a transcript's timings look real and words the result as one report line. One
 * pass over the lines counts flat-length lines, words without length and words that start where
 * the previous one ends. A second step takes the subject speech of the speech map, subtracts the
 * spans of both speakers and keeps the long remainders. The counts are stored in the group's
 * SpokenWords record when there is one, while the note is put together from them on each call.
 */
#include "export/text/transcript_health.hpp"

#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/text.hpp"
#include "transcription/sentence_rules.hpp"
#include "export/text/time_spans.hpp"

namespace tobrel::export_ {
namespace {

constexpr double k_grid_secs = 2.0;
constexpr double k_grid_slack_secs = 0.001;
constexpr double k_touch_secs = 0.001;
constexpr double k_unworded_run_secs = 5.0;
// Lengths made of rounded times must not fall under a bound they meet.
constexpr double k_length_slack = 1e-9;

bool is_ascii_punctuation(UChar32 c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// A word carries a letter, a digit or any other character that is not punctuation: a dash or an
// ellipsis standing alone is no word, whether typed in ASCII or not.
bool counts_as_word(std::string_view raw) {
  const std::string_view text = text::trim_unicode_view(raw);
  if (text.empty() || is_bracketed_annotation(text)) return false;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) return true;  // not UTF-8: not punctuation either
    // ASCII symbols such as "$" fall under the punctuation ranges above, while u_ispunct covers
    // only Unicode punctuation, so a lone "€" counts as a word and a lone "$" does not.
    if (c < 128 ? !is_ascii_punctuation(c) && c > 32 : !u_ispunct(c) && !u_isUWhiteSpace(c)) return true;
  }
  return false;
}

double percent(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

TranscriptHealth transcript_health(const ExportGroup& group) {
  TranscriptHealth h;
  if (!group.transcript || group.transcript->lines.empty()) return h;
  // Asked again for every clip cut from the transcript: counted once while an index holds it.
  SpokenWords* spoken = spoken_words(group);
  if (spoken && spoken->health) return *spoken->health;
  for (const auto& line : group.transcript->lines) {
    // This stands before the interviewer check because a word of either speaker shows that the
    // transcript has word timings.
    if (!line.words.empty()) h.has_word_timings = true;
    if (line.is_interviewer) continue;
    ++h.subject_lines;
    // Only the length is tested, not where the line starts: 3.7 to 5.7 counts as much as 4 to 6.
    if (std::fabs(line.end_secs - line.start_secs - k_grid_secs) <= k_grid_slack_secs) ++h.grid_lines;
    const transcription::TranscriptWord* previous = nullptr;
    for (const auto& word : line.words) {
      if (!counts_as_word(word.text)) continue;
      ++h.counted_words;
      // A word whose end lies before its start is counted here as well.
      if (word.start_secs >= word.end_secs) ++h.zero_duration_words;
      // The previous word is the last counted one. A dash or annotation in between is passed over
      // and does not break the pair.
      if (previous) {
        ++h.following_words;
        if (std::fabs(word.start_secs - previous->end_secs) <= k_touch_secs) ++h.back_to_back_words;
      }
      previous = &word;
    }
  }
  if (!group.speech_map_entries.empty()) {
    // The cover takes in the interviewer as well, so speech the map gives to the subject but the
    // transcript gives to the interviewer is not reported as lacking words.
    std::vector<TimeSpan> cover = answer_word_spans(group);
    append_time_spans(cover, interviewer_line_spans(group));
    std::vector<TimeSpan> speech;
    for (const auto& e : group.speech_map_entries)
      if (e.classification == "subject_speech") speech.emplace_back(e.start_secs, e.end_secs);
    // Merging the speech first lets adjoining map entries form one run: 0 to 3 and 3 to 6 without
    // a word make 6 s and are counted, while neither would reach 5 s alone.
    for (const auto& [s, e] : subtract_time_spans(merge_time_spans(speech), merge_time_spans(cover)))
      if (e - s >= k_unworded_run_secs - k_length_slack) {
        ++h.unworded_runs;
        h.unworded_secs += e - s;
      }
  }
  // Stored only once all counts are final, since later calls return this copy without looking at
  // the lines again.
  if (spoken) spoken->health = std::make_shared<const TranscriptHealth>(h);
  return h;
}

std::optional<std::string> transcript_health_note(const ExportGroup& group) {
  const TranscriptHealth h = transcript_health(group);
  // With interviewer lines only, a note is still written as long as one of them has words; percent
  // then gives 0.0 for the empty subject counts.
  if (h.subject_lines == 0 && !h.has_word_timings) return std::nullopt;
  const double grid = percent(h.grid_lines, h.subject_lines);
  std::string note;
  if (h.has_word_timings)
    note = fmt::format("transcript health: {:.1f}% of {} subject lines on a flat {:.1f}s grid · {:.1f}% of {} words "
                       "zero-duration",
                       grid, h.subject_lines, k_grid_secs, percent(h.zero_duration_words, h.counted_words),
                       h.counted_words);
  else
    note = fmt::format("transcript health: {:.1f}% of {} subject lines on a flat {:.1f}s grid · no word timings "
                       "(line-granular transcript)",
                       grid, h.subject_lines, k_grid_secs);
  if (h.unworded_runs != 0)
    note += fmt::format(" · {:.1f}s of audio the speech map calls speech has no transcript word in it ({} run{})",
                        h.unworded_secs, h.unworded_runs, h.unworded_runs == 1 ? "" : "s");
  // Half the lines are enough, so 5 of 10 meets it. Multiplying whole numbers avoids rounding at
  // the bound, and the zero check is needed because 0 >= 0 would hold for no lines at all.
  const bool on_grid = h.subject_lines != 0 && 2 * h.grid_lines >= h.subject_lines;
  // A tenth of the words is enough: 3 of 30 meets it, 2 of 30 does not.
  const bool lengthless = h.counted_words != 0 && 10 * h.zero_duration_words >= h.counted_words;
  // Without word timings there is no word precision to warn about, even when every line lies on
  // the grid.
  if (h.has_word_timings && (on_grid || lengthless))
    note += " — word-precision on this transcript is precision about noise; re-transcribe recommended (↻)";
  return note;
}

}  // namespace tobrel::export_
