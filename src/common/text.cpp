/*
 * Trims, folds, cuts, counts and cleans UTF-8 text, with ICU supplying decoding, case rules and
 * character properties. Functions that return a view point into the caller's text, which must
 * outlive the result. Malformed bytes are tolerated, though how they are treated differs between
 * functions.
 */
#include "common/text.hpp"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tobrel::text {

bool is_unicode_white_space(int32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(c);
}

std::string trim_unicode(std::string_view s) { return std::string(trim_unicode_view(s)); }

// Walks inwards from both ends, moving a boundary only after a whole white space character has
// been decoded. A malformed sequence decodes as negative and stops the trimming there, so it stays
// in the result. ICU's offsets are 32-bit, which limits the text to under 2 GiB.
std::string_view trim_unicode_view(std::string_view s) {
  auto data = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  int32_t b = 0;
  while (b < n) {
    int32_t at = b;
    UChar32 c;
    U8_NEXT(data, at, n, c);
    if (c < 0 || !is_unicode_white_space(c)) break;  // ASCII without a property look-up
    b = at;
  }
  int32_t e = n;
  while (e > b) {
    int32_t at = e;
    UChar32 c;
    // The start boundary is the lower limit, so the backward step cannot reach into what was
    // trimmed at the front.
    U8_PREV(data, b, at, c);
    if (c < 0 || !is_unicode_white_space(c)) break;
    e = at;
  }
  return s.substr(static_cast<size_t>(b), static_cast<size_t>(e - b));
}

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto data = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int64_t>(s.size());
  bool pending_space = false;
  for (int64_t i = 0; i < n;) {
    const int64_t start = i;
    UChar32 c = data[i];
    if (c < 0x80) ++i;
    else U8_NEXT(data, i, n, c);
    if (c >= 0 && is_unicode_white_space(c)) {
      // A space is only noted here and written before the next word, so leading and trailing runs
      // leave nothing behind.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    // Everything else is copied from the source bytes, so a malformed sequence passes through
    // unchanged.
    if (c < 0x80 && c >= 0) out.push_back(static_cast<char>(c));
    else out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

std::string lower_unicode(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the machine's language settings; Turkish
  // rules, for example, would turn "I" into a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string upper_unicode(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC splits into 2, 0x02 and 0x2C, giving the bytes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string without_control_characters(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Working by bytes is sound because the bytes of a multi-byte UTF-8 character are all 0x80 or
  // above and cannot match a control character.
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\v' || c == '\f') {
      out.push_back(' ');
    } else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      continue;
    } else if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF)) {
      // U+FFFE and U+FFFF are EF BF BE and EF BF BF; the loop's own step passes the third byte.
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // The byte at n is the first one left out; while it is a continuation byte, the cut would split
  // a character. With "é" (C3 A9) and a limit of 1, n falls to 0 and the result is empty.
  size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

size_t code_point_count(std::string_view s) {
  size_t count = 0;
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n; ++count) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
  }
  return count;
}

std::string_view code_point_prefix(std::string_view s, size_t count) {
  const auto n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  // A count beyond the end of the text returns all of it.
  for (size_t k = 0; k < count && i < n; ++k) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
  }
  return s.substr(0, static_cast<size_t>(i));
}

std::string exact_decimal(double v) {
  if (!std::isfinite(v)) return "0";
  // Tries ever more decimals until the text parses back to the same value: 12.5 fails with none
  // and succeeds with one. Infinities and NaN were answered with "0" above.
  for (int digits = 0; digits <= 17; ++digits) {
    std::string s = fmt::format("{:.{}f}", v, digits);
    if (std::strtod(s.c_str(), nullptr) == v) return s;
  }
  return fmt::format("{:.17f}", v);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so replacing "a" by "aa" ends. `from` must not be
  // empty, since an empty text is found at every position.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace tobrel::text
