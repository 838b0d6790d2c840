#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tobrel::text {

std::string trim_unicode(std::string_view s) {
  auto data = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  int32_t b = 0;
  while (b < n) {
    int32_t at = b;
    UChar32 c;
    U8_NEXT(data, at, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    b = at;
  }
  int32_t e = n;
  while (e > b) {
    int32_t at = e;
    UChar32 c;
    U8_PREV(data, b, at, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    e = at;
  }
  return std::string(s.substr(static_cast<size_t>(b), static_cast<size_t>(e - b)));
}

std::string lower_unicode(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace tobrel::text
