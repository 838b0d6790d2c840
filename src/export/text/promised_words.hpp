#pragma once
// Finding the words a clip promises (its select or soundbite text) in the transcript, with their
// times, so a removal can be refused or narrowed before it takes them out and an audit can check
// they shipped. Card text and transcript text are compared as normalised words.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/records/export_records.hpp"

namespace tobrel::export_ {

struct PromisedWord {
  std::string text;  // normalised
  double start = 0.0;
  double end = 0.0;
  uint8_t interviewer = 0;  // its line's interviewer flag
  bool operator==(const PromisedWord&) const = default;
};

// Lower-case letters and digits of any script; white space separates words, every other
// character is dropped without a separator ("don't" is "dont").
std::vector<std::string> normalize_words(std::string_view text);

// The normalised words of lines first..last with their word's times; the transcriber's "<…>"
// tokens and words ending before they start are left out.
std::vector<PromisedWord> line_range_words(const ExportGroup& group, uint64_t first, uint64_t last);

// The first run of window words equal to the promised words: (first index, end index).
std::optional<std::pair<size_t, size_t>> match_word_run(const std::vector<PromisedWord>& window,
                                                        const std::vector<std::string>& promised);

}  // namespace tobrel::export_
