/*
 * Validates UTF-8, whole or in pieces, and trims white space from both ends of a text. All of it
 * rests on one strict decoder, sequence_at. The stream form carries an unfinished tail into the
 * next piece, so pieces must arrive in order, and once one is rejected every later feed fails too.
 */
#include "text.hpp"

#include <cstdint>
#include <cstring>

namespace tobrel::diag {
namespace {

bool is_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Length of the well-formed sequence at s[i], or 0.
size_t sequence_at(const unsigned char* s, size_t n, size_t i, uint32_t* cp) {
  unsigned char c = s[i];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t len;
  uint32_t v;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) len = 2, v = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, v = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, v = c & 0x07, min = 0x10000;
  else return 0;
  // A truncated sequence gives 0 just like a malformed one, so callers can't tell the two apart.
  if (i + len > n) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

}  // namespace

bool is_utf8(std::string_view text) {
  auto s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    // Plain ASCII, eight bytes at a time: records are mostly ASCII text.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    // The word loop can end exactly at n, and sequence_at reads s[i] unchecked.
    if (i >= n) break;
    uint32_t cp;
    size_t len = sequence_at(s, n, i, &cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool Utf8Stream::feed(std::string_view piece) {
  if (!ok_) return false;
  if (carry_len_ > 0) {
    // Complete the split sequence with at most three bytes of this piece.
    while (carry_len_ < 4 && !piece.empty()) {
      carry_[carry_len_++] = piece.front();
      piece.remove_prefix(1);
      uint32_t cp;
      size_t len = sequence_at(reinterpret_cast<const unsigned char*>(carry_), carry_len_, 0, &cp);
      if (len == carry_len_) {
        carry_len_ = 0;
        break;
      }
    }
    // Four bytes are the longest sequence, so if they still don't decode, more input can't help.
    if (carry_len_ == 4) return ok_ = false;
    if (carry_len_ > 0) return true;  // the piece ended inside the sequence
  }
  // The tail that may be an unfinished sequence: up to three bytes after the last lead byte.
  size_t keep = 0;
  for (size_t k = 1; k <= 3 && k <= piece.size(); ++k) {
    auto c = static_cast<unsigned char>(piece[piece.size() - k]);
    if ((c & 0xC0) == 0x80) continue;
    size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // A piece ending in E2 82 finds its lead at k = 2 with need 3, so both bytes are kept back.
    if (need > k) keep = k;
    break;
  }
  if (!is_utf8(piece.substr(0, piece.size() - keep))) return ok_ = false;
  std::memcpy(carry_, piece.data() + piece.size() - keep, keep);
  carry_len_ = keep;
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  auto s = reinterpret_cast<const unsigned char*>(text.data());
  size_t begin = 0, end = text.size();
  while (begin < end) {
    uint32_t cp;
    size_t len = sequence_at(s, end, begin, &cp);
    if (len == 0 || !is_space(cp)) break;
    begin += len;
  }
  while (end > begin) {
    // Backs up over continuation bytes to a possible lead: for E3 80 80 (U+3000) start moves back
    // two, and the decoded length 3 must span exactly to end.
    size_t start = end - 1;
    while (start > begin && (s[start] & 0xC0) == 0x80 && end - start < 4) --start;
    uint32_t cp;
    size_t len = sequence_at(s, end, start, &cp);
    if (len != end - start || !is_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tobrel::diag
