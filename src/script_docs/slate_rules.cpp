// How every paperwork reader and planner names slates and languages.
#include <map>
#include <unicode/utf8.h>

#include "common/text.hpp"
#include "script_docs/paperwork.hpp"

namespace tobrel::script_docs {

// Rebuilds the trimmed text without the hyphen-separated pieces that are exactly PU in either
// letter case: "12A-PU-3" gives "12A-3", while "12-PU2" stays whole. Empty when no other piece is
// left.
std::string split_on_hyphen(std::string_view text) {
  const std::string_view s = text::trim_unicode_view(text);
  std::string out;
  bool first = true;
  size_t start = 0;
  for (;;) {
    const size_t dash = s.find('-', start);
    const std::string_view piece = s.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    const bool pick_up = piece.size() == 2 && (piece[0] == 'P' || piece[0] == 'p') && (piece[1] == 'U' || piece[1] == 'u');
    if (!pick_up) {
      // Tests the flag, not whether out is empty, so "PU-12" gives "12" but an empty first piece
      // keeps its hyphen and "-5" stays "-5".
      if (!first) out.push_back('-');
      out += piece;
      first = false;
    }
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return out;
}

// Takes ASCII digits followed by capitals to the end: "12AB" gives "12", while "12", "A12", "12a"
// and "12A-1" give none.
std::optional<std::string> lettered_slate_base(std::string_view text) {
  const std::string_view s = text::trim_unicode_view(text);
  size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  if (digits == 0 || digits == s.size()) return std::nullopt;
  for (size_t i = digits; i < s.size(); ++i)
    if (s[i] < 'A' || s[i] > 'Z') return std::nullopt;
  return std::string(s.substr(0, digits));
}

// A tag must fill a whole token, in capitals; the leftmost wins. "ROLL_SPA:2" gives "SPA",
// "SPANISH" none.
std::optional<std::string> find_language_tag(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0, start = 0;
  auto check = [&](int32_t from, int32_t to) -> std::optional<std::string> {
    const std::string_view tok = text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    if (tok == "ENG" || tok == "SPA") return std::string(tok);
    return std::nullopt;
  };
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    // Moves i past the whole character, so the separator itself begins at `at`. Malformed bytes
    // make c negative and stay inside the token.
    U8_NEXT(p, i, n, c);
    if (c == ':' || c == '_' || (c >= 0 && text::is_unicode_white_space(c))) {
      if (auto tag = check(start, at)) return tag;
      start = i;
    }
  }
  // The last token has no separator after it to trigger the check.
  return check(start, n);
}

std::optional<std::string> language_code_from_tag(std::string_view tag) {
  if (tag == "ENG") return std::string("en");
  if (tag == "SPA") return std::string("es");
  return std::nullopt;
}

std::optional<std::string> non_english_language_code(std::string_view tag) {
  auto code = language_code_from_tag(tag);
  // An unknown tag's empty code is unequal to "en" and is returned as none, just as English is.
  if (code == "en") return std::nullopt;
  return code;
}

std::vector<SlateLanguage> collect_slate_languages(const std::vector<ScriptRecord>& scripts,
                                                   const std::vector<LoggedRun>& runs) {
  // try_emplace keeps the first language per slate, so runs, read first, win over scripts.
  std::map<std::string, std::string> table;
  for (const auto& r : runs)
    if (!r.slate.empty() && r.language) table.try_emplace(r.slate, *r.language);
  for (const auto& s : scripts) {
    if (!s.language) continue;
    for (const auto& slate : s.slates)
      if (!slate.empty()) table.try_emplace(slate, *s.language);
  }
  std::vector<SlateLanguage> out;
  for (const auto& [slate, language] : table) out.push_back({slate, language, non_english_language_code(language)});
  return out;
}

}  // namespace tobrel::script_docs
