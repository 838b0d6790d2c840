#include "export/stringouts/text_order.hpp"

#include <unicode/utf8.h>

#include "common/text.hpp"
#include "export/stringouts/broll_tree.hpp"

namespace tobrel::export_ {

namespace {

// The UTF-16 units of the code point at `at`, advancing past it; invalid bytes read as U+FFFD.
struct Utf16Reader {
  std::string_view text;
  int32_t at = 0;
  UChar32 low = -1;  // the second unit of a surrogate pair still to hand out

  bool next(uint16_t& unit) {
    if (low >= 0) {
      unit = static_cast<uint16_t>(low);
      low = -1;
      return true;
    }
    if (at >= static_cast<int32_t>(text.size())) return false;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()), c);
    if (c < 0) c = 0xFFFD;
    if (c > 0xFFFF) {
      unit = static_cast<uint16_t>(U16_LEAD(c));
      low = U16_TRAIL(c);
    } else {
      unit = static_cast<uint16_t>(c);
    }
    return true;
  }
};

std::string_view file_name_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::strong_ordering compare_utf16(std::string_view a, std::string_view b) {
  // Below U+E000 (and above U+FFFF on both sides) UTF-8 byte order is UTF-16 order already.
  Utf16Reader ra{a}, rb{b};
  for (;;) {
    uint16_t ua = 0, ub = 0;
    const bool ha = ra.next(ua), hb = rb.next(ub);
    if (!ha || !hb) return ha <=> hb;
    if (ua != ub) return ua <=> ub;
  }
}

std::strong_ordering compare_names(std::string_view a, std::string_view b) {
  if (auto c = compare_utf16(text::lower_unicode(a), text::lower_unicode(b)); c != 0) return c;
  return compare_utf16(a, b);
}

bool compare_broll_clips(const BrollTreeClip& a, const BrollTreeClip& b) {
  if (auto c = compare_utf16(a.timecode_text, b.timecode_text); c != 0) return c < 0;
  if (auto c = compare_utf16(a.created_at, b.created_at); c != 0) return c < 0;
  return compare_utf16(file_name_of(a.path), file_name_of(b.path)) < 0;
}

std::string unique_name(const std::string& name, std::set<std::string>& used) {
  if (used.insert(name).second) return name;
  for (size_t n = 2;; ++n) {
    std::string candidate = name + " " + std::to_string(n);
    if (used.insert(candidate).second) return candidate;
  }
}

bool occurs_more_than_once(const std::vector<std::string>& texts, size_t at) {
  for (size_t i = 0; i < texts.size(); ++i)
    if (i != at && texts[i] == texts[at]) return true;
  return false;
}

}  // namespace tobrel::export_
