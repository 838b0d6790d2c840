/*
 * Turns text into bare lower-case words so that promised words can be found in a transcript
 * despite case and punctuation. Transcript words pass through the same normalizing as any other
 * text and keep their times and speaker flag. The run search then compares the words exactly, so
 * both sides must have been normalized first.
 */
#include "export/text/promised_words.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "common/text.hpp"
#include "export/text/stringout_text.hpp"

namespace tobrel::export_ {

namespace {

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Every character of the code point's full lower-case mapping, without context.
void append_lower(std::string& out, UChar32 c) {
  UChar src[2];
  int32_t n = 0;
  UBool bad = false;
  U16_APPEND(src, n, 2, c, bad);
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = bad ? -1 : u_strToLower(dst, 8, src, n, "", &status);
  // If the mapping fails or comes back empty, the character is kept unchanged instead of being
  // lost.
  if (len <= 0 || U_FAILURE(status)) {
    text::append_utf8(out, static_cast<uint32_t>(c));
    return;
  }
  // One character may map to several: U+0130 becomes "i" and a combining dot, U+0307.
  for (int32_t at = 0; at < len;) {
    UChar32 lower;
    U16_NEXT(dst, at, len, lower);
    text::append_utf8(out, static_cast<uint32_t>(lower));
  }
}

}  // namespace

std::vector<std::string> normalize_words(std::string_view text) {
  std::string flat;
  int32_t i = 0;
  const auto len = static_cast<int32_t>(text.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(text.data(), i, len, c);
    if (c < 0) continue;
    // Punctuation vanishes without parting the word, so "Don't" gives "dont" and "well-known"
    // gives "wellknown"; only white space separates.
    if (is_alphanumeric(c)) append_lower(flat, c);
    else if (text::is_unicode_white_space(c) && !flat.empty() && flat.back() != ' ') flat += ' ';
  }
  std::vector<std::string> words;
  size_t at = 0;
  while (at < flat.size()) {
    size_t space = flat.find(' ', at);
    if (space == std::string::npos) space = flat.size();
    if (space > at) words.emplace_back(flat.substr(at, space - at));
    at = space + 1;
  }
  return words;
}

std::vector<PromisedWord> line_range_words(const ExportGroup& group, uint64_t first, uint64_t last) {
  std::vector<PromisedWord> out;
  if (!group.transcript || group.transcript->lines.empty()) return out;
  const auto& lines = group.transcript->lines;
  // Both ends are inclusive and `last` is held to the final line; a `first` beyond it yields
  // nothing.
  const uint64_t stop = std::min<uint64_t>(last, lines.size() - 1);
  for (uint64_t k = first; k <= stop; ++k) {
    for (const auto& word : lines[k].words) {
      const std::string cleaned = clean_transcript_text(text::trim_unicode(word.text));
      if (cleaned.starts_with('<') || word.start_secs > word.end_secs) continue;
      // A transcript word with inner spaces gives several entries with the same times, and one of
      // pure punctuation gives none.
      for (auto& w : normalize_words(cleaned))
        out.push_back({std::move(w), word.start_secs, word.end_secs, static_cast<uint8_t>(lines[k].is_interviewer)});
    }
  }
  return out;
}

// Returns the earliest match as a half-open index range: promised "b c" in "a b c b c" gives {1,
// 3}.
std::optional<std::pair<size_t, size_t>> match_word_run(const std::vector<PromisedWord>& window,
                                                        const std::vector<std::string>& promised) {
  if (promised.empty() || promised.size() > window.size()) return std::nullopt;
  for (size_t i = 0; i + promised.size() <= window.size(); ++i) {
    size_t k = 0;
    while (k < promised.size() && window[i + k].text == promised[k]) ++k;
    if (k == promised.size()) return std::pair{i, i + promised.size()};
  }
  return std::nullopt;
}

}  // namespace tobrel::export_
