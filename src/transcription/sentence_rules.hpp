#pragma once
// What counts as a spoken word, where a sentence ends and whether a stretch of speech holds whole
// sentences only. Trimming, line splitting, pause clearing and the audits all ask these, so one
// answer holds everywhere. Pure and total: input they cannot use gives false or nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/records/export_records.hpp"
#include "records/transcript_records.hpp"

namespace tobrel::export_ {

// A word of a transcript or of an aligned window.
struct TimedToken {
  std::string text;
  double start = 0.0;
  double end = 0.0;
};

// The pieces of text between runs of Unicode white space.
std::vector<std::string_view> white_space_pieces(std::string_view s);

// A non-speech mark: "[laughs]", "<tag>", "(laughs)"; not "()" nor "(a (b))".
bool is_bracketed_annotation(std::string_view text);

// Not empty, not an annotation, not punctuation alone, and with a duration.
bool is_spoken_word(const transcription::TranscriptWord& word);

// The earliest start of a spoken word starting at or after `secs`, if any.
std::optional<double> has_spoken_word_after(const ExportGroup& group, double secs);

// A transcript word by its place (line, word in the line), at one of its times.
struct WordAt {
  double secs = 0.0;
  uint32_t line = 0;
  uint32_t word = 0;
};

struct TranscriptHealth;  // export/text/transcript_health.hpp

// One transcript's spoken words, judged once: a flag for each word of each line, the starts of
// the spoken words in time order, and, once asked for, the answer's word spans, the interviewer's
// line spans, the subject's word list and the transcript's health. A spoken word starts before it
// ends, so neither of its times is undefined.
struct SpokenWords {
  std::vector<std::vector<uint8_t>> spoken;
  std::vector<double> starts;
  std::vector<double> ends;  // in time order
  // The spoken words in order of start; at each, the latest end among the words up to it and the
  // first of those words (in transcript order) to end then.
  std::vector<double> starts_in_order;
  std::vector<WordAt> latest_end_so_far;
  // Filled by the first caller that asks: the words it counts, by end and then by place.
  std::optional<std::vector<WordAt>> speakable_by_end;
  std::optional<std::vector<std::pair<double, double>>> answer_spans;
  std::optional<std::vector<std::pair<double, double>>> interviewer_spans;
  std::optional<std::vector<TimedToken>> subject_words;
  std::shared_ptr<const TranscriptHealth> health;
};

// While one lives on a thread, the groups' transcripts are read through their SpokenWords: an
// export asks the same questions of one transcript for every clip it cuts, and each question
// would read every word again. The groups must not change while it lives; any other group is
// read word by word as before.
class SpokenWordIndex {
 public:
  explicit SpokenWordIndex(const std::vector<ExportGroup>& groups);
  ~SpokenWordIndex();
  SpokenWordIndex(const SpokenWordIndex&) = delete;
  SpokenWordIndex& operator=(const SpokenWordIndex&) = delete;

 private:
  friend SpokenWords* spoken_words(const ExportGroup& group);
  std::vector<std::pair<const ExportTranscript*, SpokenWords>> entries_;
  SpokenWordIndex* outer_;
};

// The group's spoken words on this thread, or none when no index holds the group.
SpokenWords* spoken_words(const ExportGroup& group);

// Whether word `w` of line `l` is spoken, from the index when there is one.
inline bool spoken_at(const SpokenWords* index, size_t l, size_t w, const transcription::TranscriptWord& word) {
  return index ? index->spoken[l][w] != 0 : is_spoken_word(word);
}

bool token_ends_sentence(std::string_view token, std::optional<std::string_view> next);

bool word_ends_sentence(const std::vector<TimedToken>& tokens, size_t index);

// Whether the tokens overlapping [start, end) begin after a sentence end, finish one, and do
// not amount to a filler opener and a word or two.
bool is_clean_sentence_window(const std::vector<TimedToken>& tokens, double start, double end);

// Positions (into `items`: text, end time) of the spoken items that end a sentence.
std::vector<size_t> sentence_end_indices(const std::vector<std::pair<std::string, double>>& items);

std::vector<double> line_sentence_end_times(const transcription::TranscriptLine& line);

}  // namespace tobrel::export_
