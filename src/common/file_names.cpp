/*
 * Shortens an overlong file name by cutting its stem and adding part of the stem's digest.
 */
#include "common/file_names.hpp"

#include "common/sha256.hpp"
#include "common/text.hpp"

namespace tobrel::files {

std::string fit_file_name(std::string_view stem, std::string_view ending, size_t limit) {
  if (stem.size() + ending.size() <= limit) return std::string(stem).append(ending);
  constexpr size_t k_mark_bytes = 9;  // "~" and eight hex digits
  // With limit 243 and a 4-byte ending, room is 230; the comparison keeps the subtraction from
  // wrapping.
  const size_t room = limit > ending.size() + k_mark_bytes ? limit - ending.size() - k_mark_bytes : 0;
  std::string out(text::utf8_prefix(stem, room));
  out += '~';
  out += sha256_hex(stem).substr(0, 8);
  out += ending;
  return out;
}

}  // namespace tobrel::files
