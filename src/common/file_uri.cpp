/*
 * Turns the text of a URI list into local paths. paths_from_uri_list splits and trims the lines,
 * path_of strips scheme, host and query, and percent_decode restores the escaped bytes; a refusal
 * by either drops that line and the rest go on.
 */
#include "common/file_uri.hpp"
#include "common/text.hpp"

#include <optional>

namespace tobrel::text {
namespace {

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // In "a%4" i is 1 and i + 2 equals the size 3, so the cut-off escape is refused.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = text::hex_digit_value(s[i + 1]);
    int lo = text::hex_digit_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    // A NUL would end the path early wherever it is used as a C string.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
    i += 2;
  }
  return out;
}

// Only s is folded to lower case; prefix must already be lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

std::optional<std::string> path_of(std::string_view uri) {
  if (!starts_with_ci(uri, "file:")) return std::nullopt;
  uri.remove_prefix(5);
  if (uri.starts_with("//")) {
    uri.remove_prefix(2);
    auto slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    uri.remove_prefix(slash);
  }
  // Cut before decoding, so an escaped "%3F" or "%23" stays part of the name.
  if (auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
  auto path = percent_decode(uri);
  if (!path || path->empty() || path->front() != '/') return std::nullopt;
  return path;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    // Advanced before the line is judged, so the continue below cannot loop for ever.
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = path_of(line)) out.push_back(std::move(*path));
  }
  return out;
}

}  // namespace tobrel::text
