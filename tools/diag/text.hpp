#pragma once
// Text checks of tobrel-diag (it links nothing of the core, which has its own).
#include <string_view>

namespace tobrel::diag {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view s);

// Checks UTF-8 arriving in pieces: a sequence may be split between two pieces.
class Utf8Stream {
 public:
  bool feed(std::string_view piece);
  bool finish() const { return ok_ && carry_len_ == 0; }

 private:
  char carry_[4] = {};
  size_t carry_len_ = 0;
  bool ok_ = true;
};

// Trims Unicode white space (the White_Space property) at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace tobrel::diag
