#pragma once
// Reading values out of probe outputs and file tags. Numbers: the whole text must be the number
// (no blanks), an optional leading sign ("+" included), decimal digits.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace tobrel {

// Decimal or exponent form, "inf" and "nan" included; callers that need a finite value check.
std::optional<double> parse_f64(std::string_view text);

template <class T>
std::optional<T> parse_int(std::string_view text) {
  static_assert(std::is_integral_v<T>);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || (std::is_unsigned_v<T> && text.front() == '-')) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Blank characters of ASCII (space, tab, CR, LF, FF, VT) trimmed from both ends.
std::string_view trim_blank(std::string_view text);

// A-Z lowered, every other byte kept (extensions and tag names compare this way).
std::string lower_ascii(std::string_view text);

}  // namespace tobrel
