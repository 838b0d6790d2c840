/*
 * Respells written words in the symbols an acoustic model can emit and finds where a run of them
 * is spoken in an emission. Digits become number words and accents the model lacks are folded, so
 * that each remaining character has a symbol index. The search then force-aligns the whole run in
 * overlapping windows, drops weak or stretched alignments, and keeps the best places that do not
 * overlap. The symbol tables tie both halves together: their order is the order of the emission's
 * columns.
 */
#include "export/passes/perf_findall.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "align/align.hpp"
#include "align/evidence.hpp"
#include "common/score_ties.hpp"
#include "common/text.hpp"

namespace tobrel::export_ {
namespace {

// Position is the model's output index, so an entry moved or inserted here would shift every later
// symbol and put the separator constants out of step.
constexpr std::array<std::string_view, 29> kEnglish = {
    "-", "|", "E", "T", "A", "O", "N", "I", "H", "S", "R", "D", "L", "U", "M",
    "W", "C", "F", "G", "Y", "P", "B", "V", "K", "'", "X", "J", "Q", "Z"};

constexpr std::array<std::string_view, 41> kSpanish = {
    "<pad>", "<s>", "</s>", "<unk>", "|", "'", "-", "a", "b", "c", "d", "e", "f", "g",
    "h",     "i",   "j",    "k",     "l", "m", "n", "o", "p", "q", "r", "s", "t", "u",
    "v",     "w",   "x",    "y",     "z", "á", "é", "í", "ñ", "ó", "ö", "ú", "ü"};

// The index is the number itself, up to 19; the tens table below therefore starts at 20.
constexpr std::array<std::string_view, 20> kEnglishUnits = {
    "ZERO", "ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT", "NINE", "TEN",
    "ELEVEN", "TWELVE", "THIRTEEN", "FOURTEEN", "FIFTEEN", "SIXTEEN", "SEVENTEEN", "EIGHTEEN", "NINETEEN"};
constexpr std::array<std::string_view, 8> kEnglishTens = {"TWENTY", "THIRTY", "FORTY", "FIFTY",
                                                          "SIXTY", "SEVENTY", "EIGHTY", "NINETY"};
// Spanish needs single words up to 29, so its tens start at 30. The words carry no accents.
constexpr std::array<std::string_view, 30> kSpanishUnits = {
    "CERO", "UNO", "DOS", "TRES", "CUATRO", "CINCO", "SEIS", "SIETE", "OCHO", "NUEVE",
    "DIEZ", "ONCE", "DOCE", "TRECE", "CATORCE", "QUINCE", "DIECISEIS", "DIECISIETE", "DIECIOCHO", "DIECINUEVE",
    "VEINTE", "VEINTIUNO", "VEINTIDOS", "VEINTITRES", "VEINTICUATRO", "VEINTICINCO", "VEINTISEIS", "VEINTISIETE",
    "VEINTIOCHO", "VEINTINUEVE"};
constexpr std::array<std::string_view, 7> kSpanishTens = {"TREINTA", "CUARENTA", "CINCUENTA", "SESENTA",
                                                          "SETENTA", "OCHENTA", "NOVENTA"};

// The code points of UTF-8 text; a broken sequence reads as U+FFFD.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A one-code-point symbol's character; none for longer entries.
std::optional<char32_t> single_char(std::string_view entry) {
  auto cps = code_points(entry);
  if (cps.size() != 1) return std::nullopt;
  return cps[0];
}

bool spanish_word_symbol(char32_t c) { return c != U'|' && model_symbol_index(true, c).has_value(); }

}  // namespace

std::span<const std::string_view> english_model_symbols() { return kEnglish; }
std::span<const std::string_view> spanish_model_symbols() { return kSpanish; }

// Works on the capital and restores the case at the end: é (E9) becomes C9, falls in the E range
// and returns as "e". Letters outside the ranges, such as Ø, come back unchanged.
char32_t fold_latin1_accent(char32_t c) {
  const char32_t base = c >= 0xE0 ? c - 0x20 : c;  // the lower-case letters mirror the capitals
  const bool lower = c >= 0xE0;
  char32_t folded = 0;
  if (base >= 0xC0 && base <= 0xC5) folded = U'A';
  else if (base == 0xC7) folded = U'C';
  else if (base >= 0xC8 && base <= 0xCB) folded = U'E';
  else if (base >= 0xCC && base <= 0xCF) folded = U'I';
  else if (base == 0xD1) folded = U'N';
  else if (base >= 0xD2 && base <= 0xD6) folded = U'O';
  else if (base >= 0xD9 && base <= 0xDC) folded = U'U';
  if (!folded || c > 0xFF) return c;
  return lower ? folded + (U'a' - U'A') : folded;
}

std::optional<uint32_t> model_symbol_index(bool spanish, char32_t c) {
  // The tables' characters, once: the aligner asks for every letter of every window.
  struct Chars {
    std::array<char32_t, 29> english{};
    std::array<char32_t, 41> spanish{};
    Chars() {
      for (size_t i = 0; i < kEnglish.size(); ++i) english[i] = single_char(kEnglish[i]).value_or(0);
      for (size_t i = 0; i < kSpanish.size(); ++i) spanish[i] = single_char(kSpanish[i]).value_or(0);
    }
  };
  static const Chars chars;
  // Multi-character entries are stored as 0, so a zero character must be turned away here or it
  // would match the first of them. In English "-" is the blank at index 0, which spoken_form keeps
  // out by dropping hyphens.
  if (c == U'|' || c == 0) return std::nullopt;
  std::span<const char32_t> table = spanish ? std::span<const char32_t>(chars.spanish) : chars.english;
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == c) return static_cast<uint32_t>(i);
  return std::nullopt;
}

std::string spell_number(std::string_view digits, bool spanish) {
  // Leading zeros do not count towards the two-digit limit: "007" is SEVEN, and "000" leaves
  // nothing significant, so the value stays 0 and gives ZERO. The input must be ASCII digits only.
  size_t first = digits.find_first_not_of('0');
  std::string_view significant = first == std::string_view::npos ? std::string_view() : digits.substr(first);
  if (significant.size() > 2) return {};
  unsigned value = 0;
  for (char d : significant) value = value * 10 + static_cast<unsigned>(d - '0');
  std::string out;
  if (!spanish) {
    if (value < 20) return std::string(kEnglishUnits[value]);
    out = kEnglishTens[value / 10 - 2];
    if (value % 10) out += kEnglishUnits[value % 10];
    return out;
  }
  // For 31 the tens index is 31 / 10 - 3 = 0, giving TREINTA, then Y and UNO.
  if (value < 30) return std::string(kSpanishUnits[value]);
  out = kSpanishTens[value / 10 - 3];
  if (value % 10) {
    out += 'Y';
    out += kSpanishUnits[value % 10];
  }
  return out;
}

// Other bytes are copied as they are, which keeps UTF-8 sequences whole. A run above 99 disappears
// from the word: "B12" becomes "BTWELVE" but "A100" becomes "A".
std::string spell_digit_runs(std::string_view word, bool spanish) {
  std::string out;
  size_t i = 0;
  while (i < word.size()) {
    if (word[i] >= '0' && word[i] <= '9') {
      size_t j = i;
      while (j < word.size() && word[j] >= '0' && word[j] <= '9') ++j;
      out += spell_number(word.substr(i, j - i), spanish);
      i = j;
    } else {
      out.push_back(word[i++]);
    }
  }
  return out;
}

std::string spoken_form(std::string_view word, bool spanish) {
  std::string out;
  if (!spanish) {
    std::string kept;
    // Folding comes before upper-casing so that accented letters survive the A to Z test: "café"
    // gives "CAFE". Digits are kept for the moment because they are spelled out in the next step.
    for (char32_t c : code_points(word)) {
      auto u = static_cast<char32_t>(u_toupper(static_cast<UChar32>(fold_latin1_accent(c))));
      if ((u >= U'A' && u <= U'Z') || u == U'\'' || is_ascii_digit(u)) kept.push_back(static_cast<char>(u));
    }
    for (char c : spell_digit_runs(kept, false))
      if ((c >= 'A' && c <= 'Z') || c == '\'') out.push_back(c);
    return out;
  }
  std::string lowered;
  for (char32_t c : code_points(word)) text::append_utf8(lowered, static_cast<uint32_t>(u_tolower(static_cast<UChar32>(c))));
  if (std::any_of(lowered.begin(), lowered.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::string spelled = spell_digit_runs(lowered, true);
    lowered.clear();
    // The number words come back in capitals, while the Spanish table holds small letters, so the
    // text is lowered a second time.
    for (char32_t c : code_points(spelled))
      text::append_utf8(lowered, static_cast<uint32_t>(u_tolower(static_cast<UChar32>(c))));
  }
  for (char32_t c : code_points(lowered)) {
    // The letter itself is tried before its base, so á and ñ keep the accents the model knows,
    // while à, which it lacks, becomes "a".
    if (spanish_word_symbol(c)) {
      text::append_utf8(out, static_cast<uint32_t>(c));
    } else if (char32_t f = fold_latin1_accent(c); f != c && spanish_word_symbol(f)) {
      text::append_utf8(out, static_cast<uint32_t>(f));
    }
  }
  return out;
}

// Words without a usable form are left out, for example "2024", which is past the number speller.
// Positions in the result therefore need not match positions in the input.
std::vector<std::string> spoken_words(std::span<const std::string> words, bool spanish) {
  std::vector<std::string> out;
  for (const auto& w : words) {
    std::string form = spoken_form(w, spanish);
    if (form.empty()) continue;
    auto cps = code_points(form);
    if (std::all_of(cps.begin(), cps.end(), [&](char32_t c) { return model_symbol_index(spanish, c).has_value(); }))
      out.push_back(std::move(form));
  }
  return out;
}

double median_score(std::span<const double> scores) {
  return align::median_of(std::vector<double>(scores.begin(), scores.end()));
}

double spotting_window_secs(size_t words, size_t letters) {
  // Four words with 20 letters are estimated at 1.2 + 1.75 = 2.95 s and get a window of 6.49 s. A
  // single three-letter word is raised to 1.5 s and gets 3.3 s.
  const double spoken = std::max(0.3 * static_cast<double>(words) + 0.35 * 0.25 * static_cast<double>(letters), 1.5);
  return std::clamp(spoken * 2.2, 3.0, 12.0);
}

std::vector<SpottedRun> spot_words_in_emission(const CtcEmission& emission, bool spanish,
                                               std::span<const std::string> spoken) {
  const double b = emission.frame_secs;
  const size_t F = emission.frames, V = emission.vocabulary;
  // The size check guards the row arithmetic below, which reads frames times vocabulary values
  // without further tests.
  if (!(b > 0) || F == 0 || V == 0 || emission.values.size() < F * V || spoken.empty()) return {};
  size_t letters = 0;
  for (const auto& w : spoken) letters += code_points(w).size();
  const double w = spotting_window_secs(spoken.size(), letters);
  const double duration = b * static_cast<double>(F);
  if (w / 2 >= duration) return {};

  const align::CharLookup lookup = [spanish](char32_t c) { return model_symbol_index(spanish, c); };
  const uint32_t separator = spanish ? spanish_word_separator : english_word_separator;
  struct Kept {
    SpottedRun run;
    double mean = 0;  // of the word scores: it sees a badly placed word that the median does not
  };
  std::vector<Kept> kept;
  std::vector<double> scores;
  for (size_t k = 0;; ++k) {
    // Windows start every 0.25 s for as long as their middle lies inside the roll. With 10 s of
    // sound and a 6 s window the last start is 6.75 s; windows reaching past the end are cut at
    // the last frame.
    const double h = 0.25 * static_cast<double>(k);
    if (!(w / 2 + h < duration)) break;
    const size_t lo = static_cast<size_t>(std::max(0.0, std::trunc(h / b)));
    const size_t hi = std::min(static_cast<size_t>(std::trunc((h + w) / b)), F);
    // Ten frames or fewer are not worth aligning, and an inverted range would make the subtraction
    // wrap.
    if (hi <= lo || hi - lo <= 10) continue;
    auto aligned = align::align_words(std::span<const double>(emission.values.data() + lo * V, (hi - lo) * V),
                                      hi - lo, V, spoken, lookup, separator);
    if (!aligned || aligned->size() < 2) continue;
    scores.clear();
    double longest_word = 0, longest_gap = 0;
    for (size_t i = 0; i < aligned->size(); ++i) {
      const auto& a = (*aligned)[i];
      scores.push_back(a.score);
      // Aligned frames are exclusive at the end, so a word's length is end minus start, and a gap
      // runs from one word's end to the next one's start.
      longest_word = std::max(longest_word, b * (static_cast<double>(a.end_frame) - a.start_frame));
      if (i > 0)
        longest_gap = std::max(longest_gap,
                               b * (static_cast<double>(a.start_frame) - (*aligned)[i - 1].end_frame));
    }
    const double median = median_score(scores);
    double sum = 0;
    for (double x : scores) sum += x;
    // Forced alignment places the words even where they are not spoken, so the score alone is not
    // enough: a word over 2 s or a gap over 1.5 s also rules the window out. A median of -1 is a
    // probability of about 0.37.
    if (median > -1 && longest_word <= 2 && longest_gap <= 1.5)
      kept.push_back({{median, h + b * aligned->front().start_frame, h + b * aligned->back().end_frame},
                      sum / static_cast<double>(scores.size())});
  }

  // Best first, never overlapping an accepted run: each time, of the runs still free, those whose
  // median is within the tolerance of the highest are equally good (whatever their last bits);
  // of them, the one whose mean is within the tolerance of the highest mean, the earliest window
  // on a tie.
  std::vector<SpottedRun> accepted;
  while (!kept.empty()) {
    const auto next = scores::first_near_highest(
        kept.begin(), kept.end(), [](const Kept& k) { return k.run.median_score; }, scores::k_log_prob_tolerance,
        [](const Kept& k) { return k.mean; }, scores::k_log_prob_tolerance);
    if (next == kept.end()) break;
    // The run is copied because erasing its entry invalidates the iterator. Neighbouring windows
    // often find the same utterance, and the overlap test removes those repeats; runs that merely
    // touch both stay.
    const SpottedRun run = next->run;
    accepted.push_back(run);
    kept.erase(next);
    std::erase_if(kept, [&](const Kept& k) { return k.run.start_secs < run.end_secs && run.start_secs < k.run.end_secs; });
  }
  // Runs were accepted by score, so they are put back into time order for the caller.
  std::stable_sort(accepted.begin(), accepted.end(),
                   [](const SpottedRun& x, const SpottedRun& y) { return x.start_secs < y.start_secs; });
  return accepted;
}

}  // namespace tobrel::export_
