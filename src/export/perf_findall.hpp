#pragma once
// Where on a roll is a run of words spoken: written words respelled in the symbols the acoustic
// model can emit, then a window slid over the roll's emission, the words force-aligned in each
// window and the convincing, non-overlapping places kept.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/perf_verify.hpp"

namespace tobrel::export_ {

// The models' output symbols, in output order: the position is the index.
std::span<const std::string_view> english_model_symbols();  // 29: "-" (blank), "|", E T A O N ...
std::span<const std::string_view> spanish_model_symbols();  // 41: "<pad>" (blank) ... "|" at 4 ...

inline constexpr uint32_t english_word_separator = 1;
inline constexpr uint32_t spanish_word_separator = 4;

// A written word in the model's symbols, possibly empty.
std::string spoken_form(std::string_view word, bool spanish);
// Every maximal run of ASCII digits replaced by spell_number of it.
std::string spell_digit_runs(std::string_view word, bool spanish);
// Upper-case number words without spaces (21: TWENTYONE, 31: TREINTAYUNO); empty above 99.
std::string spell_number(std::string_view digits, bool spanish);
// Latin-1 letters with a base letter (À..Å, Ç, È..Ë, Ì..Ï, Ñ, Ò..Ö, Ù..Ü and lower case) to it.
char32_t fold_latin1_accent(char32_t c);
// A character's index among the model's one-character symbols; "|" in a word is never the
// separator.
std::optional<uint32_t> model_symbol_index(bool spanish, char32_t c);
// The spoken forms of the words that have one made only of model symbols, in order.
std::vector<std::string> spoken_words(std::span<const std::string> words, bool spanish);

struct SpottedRun {
  double median_score = 0;  // natural-log scale
  double start_secs = 0;
  double end_secs = 0;
  bool operator==(const SpottedRun&) const = default;
};

// The places where the run of spoken words is heard, by start, never overlapping.
std::vector<SpottedRun> spot_words_in_emission(const CtcEmission& emission, bool spanish,
                                               std::span<const std::string> spoken);
// The window length in seconds for n words of `letters` characters in all.
double spotting_window_secs(size_t words, size_t letters);

// Middle of the sorted scores, the mean of the two middle ones for an even count, NaN for none.
double median_score(std::span<const double> scores);

}  // namespace tobrel::export_
