#include "transcription/words.hpp"

#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <utility>

namespace tobrel::transcription {
namespace {

// The Latin-1 letters whose accent the vocabulary drops (lower case only: stage 1 lowers first).
char fold_latin1(UChar32 c) {
  if (c >= 0xE0 && c <= 0xE5) return 'a';
  if (c == 0xE7) return 'c';
  if (c >= 0xE8 && c <= 0xEB) return 'e';
  if (c >= 0xEC && c <= 0xEF) return 'i';
  if (c == 0xF1) return 'n';
  if (c >= 0xF2 && c <= 0xF6) return 'o';
  if (c >= 0xF9 && c <= 0xFC) return 'u';
  return 0;
}

char keep_ascii(UChar32 c) {
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<char>(c);
  return 0;
}

// The first character of the full lower-case mapping, context-free. The full mapping can be
// longer than the simple one (U+0130 gives "i" and a combining dot); only its head counts.
UChar32 lower_head(UChar32 c) {
  UChar src[2];
  int32_t n = 0;
  UBool bad = false;
  U16_APPEND(src, n, 2, c, bad);
  if (bad) return c;
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strToLower(dst, 8, src, n, "", &status);
  if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return c;
  if (len <= 0) return c;
  UChar32 head;
  int32_t at = 0;
  U16_NEXT(dst, at, len, head);
  return head;
}

char key_char_slow(UChar32 c) {
  UChar32 lower = lower_head(c);
  if (lower < 0x80) return keep_ascii(lower);
  return fold_latin1(lower);
}

// Stage 1 of the Basic Multilingual Plane, worked out once: the hot loop must not call ICU
// for every accented letter of a Spanish transcript.
struct BmpKeys {
  std::array<char, 0x10000> key{};
  BmpKeys() {
    for (UChar32 c = 0; c < 0x10000; ++c) key[static_cast<size_t>(c)] = (c >= 0xD800 && c <= 0xDFFF) ? 0 : key_char_slow(c);
  }
};

const BmpKeys& bmp_keys() {
  static const auto* keys = new BmpKeys();
  return *keys;
}

inline char key_char(UChar32 c) {
  if (c < 0) return 0;
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
    return keep_ascii(c);
  }
  if (c < 0x10000) return bmp_keys().key[static_cast<size_t>(c)];
  return key_char_slow(c);
}

constexpr size_t kLongestNumberWord = 12;  // "seventyseven", "veinticuatro"

struct NumberWords {
  // By key length, so a key meets only the words of its own length.
  std::array<std::vector<std::pair<std::string, std::string>>, kLongestNumberWord + 1> by_length;

  void add(std::string word, int value) {
    by_length[word.size()].emplace_back(std::move(word), std::to_string(value));
  }

  NumberWords() {
    static constexpr const char* units[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight",
                                            "nine", "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen",
                                            "sixteen", "seventeen", "eighteen", "nineteen"};
    static constexpr const char* tens[] = {"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
    for (int i = 0; i < 20; ++i) add(units[i], i);
    for (int t = 0; t < 8; ++t) {
      add(tens[t], 20 + 10 * t);
      for (int u = 1; u <= 9; ++u) add(std::string(tens[t]) + units[u], 20 + 10 * t + u);
    }
    static constexpr std::pair<const char*, int> spanish[] = {
        {"cero", 0}, {"uno", 1}, {"una", 1}, {"dos", 2}, {"tres", 3}, {"cuatro", 4}, {"cinco", 5},
        {"seis", 6}, {"siete", 7}, {"ocho", 8}, {"nueve", 9}, {"diez", 10}, {"once", 11}, {"doce", 12},
        {"trece", 13}, {"catorce", 14}, {"quince", 15}, {"dieciseis", 16}, {"diecisiete", 17},
        {"dieciocho", 18}, {"diecinueve", 19}, {"veinte", 20}, {"veintiuno", 21}, {"veintiuna", 21},
        {"veintidos", 22}, {"veintitres", 23}, {"veinticuatro", 24}, {"veinticinco", 25},
        {"veintiseis", 26}, {"veintisiete", 27}, {"veintiocho", 28}, {"veintinueve", 29},
        {"treinta", 30}, {"cuarenta", 40}, {"cincuenta", 50}, {"sesenta", 60}, {"setenta", 70},
        {"ochenta", 80}, {"noventa", 90}};
    for (const auto& [word, value] : spanish) add(word, value);
  }
};

const NumberWords& number_words() {
  static const auto* words = new NumberWords();
  return *words;
}

// Stage 2: a whole number word becomes its digits, in place.
void apply_number_words(std::string& key) {
  if (key.size() < 3 || key.size() > kLongestNumberWord) return;
  for (const auto& [word, digits] : number_words().by_length[key.size()]) {
    if (word[0] == key[0] && word == key) {
      key = digits;
      return;
    }
  }
}

}  // namespace

std::string normalize_token(std::string_view word) {
  std::string key;
  key.reserve(word.size());
  auto data = reinterpret_cast<const uint8_t*>(word.data());
  const auto n = static_cast<int64_t>(word.size());
  for (int64_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(data, i, n, c);
    if (char k = key_char(c)) key.push_back(k);
  }
  apply_number_words(key);
  return key;
}

std::vector<std::string> tokenize_words(std::string_view text) {
  std::vector<std::string> keys;
  keys.reserve(text.size() / 8);  // about one key per word of English or Spanish
  std::string key;
  auto flush = [&] {
    if (key.empty()) return;
    apply_number_words(key);
    keys.push_back(std::move(key));
    key.clear();
  };
  auto data = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < n;) {
    UChar32 c = data[i];
    if (c < 0x80) {
      ++i;
      if (c == ' ' || (c >= 0x09 && c <= 0x0D)) flush();
      else if (char k = key_char(c)) key.push_back(k);
      continue;
    }
    U8_NEXT(data, i, n, c);
    if (c >= 0 && text::is_unicode_white_space(c)) {
      flush();
    } else if (char k = key_char(c)) {
      key.push_back(k);
    }
  }
  flush();
  return keys;
}

}  // namespace tobrel::transcription
