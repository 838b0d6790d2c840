#pragma once
// Text helpers shared across subsystems.
#include <cstdint>
#include <string>
#include <string_view>

namespace tobrel::text {

// Removes Unicode white space (not only ASCII) at both ends of UTF-8 text.
std::string trim_unicode(std::string_view s);
std::string_view trim_unicode_view(std::string_view s);
// Whether a code point has the Unicode White_Space property.
bool is_unicode_white_space(int32_t c);

// The words of the text (split at runs of Unicode white space) joined by single spaces.
std::string collapse_whitespace(std::string_view s);

// Full Unicode lower-casing of UTF-8 text in the root locale (context rules such as the Greek
// final sigma apply; "İ" becomes "i" with a combining dot). Invalid bytes become U+FFFD.
std::string lower_unicode(std::string_view s);

// The full Unicode upper case of UTF-8 text (root locale); invalid bytes read as U+FFFD.
std::string upper_unicode(std::string_view s);

// Text from an outside document made fit for the stored records and the XML written from them:
// C0 control characters and DEL left out, except tab, line feed and carriage return (which carry
// meaning); a vertical tab or form feed (a line or page break) becomes a space; U+FFFE and
// U+FFFF, which XML cannot hold either, are left out.
std::string without_control_characters(std::string_view s);

// Appends the UTF-8 form of one code point (the caller passes a scalar value).
void append_utf8(std::string& out, uint32_t cp);

// At most max_bytes of UTF-8 text, cut back to the last character boundary at or before them.
std::string_view utf8_prefix(std::string_view s, size_t max_bytes);

// Characters of UTF-8 text, an invalid byte sequence counting as one.
size_t code_point_count(std::string_view s);
// The first `count` characters of UTF-8 text.
std::string_view code_point_prefix(std::string_view s, size_t count);

// The value of one hexadecimal digit, or -1.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every `from` in `s` replaced by `to`, left to right; a replacement is not searched again.
void replace_all(std::string& s, std::string_view from, std::string_view to);

// The "s" of "3 files": empty after a count of exactly one.
inline std::string_view plural(uint64_t n) { return n == 1 ? "" : "s"; }

// Shortest fixed-point text that reads back exactly (12.5, 0.001), never with an exponent.
std::string exact_decimal(double v);

}  // namespace tobrel::text
