#pragma once
// The one word vocabulary of the system: every comparison of written and spoken words (take
// passes, script lines against transcript lines) cuts texts with tokenize_words and compares
// the keys of normalize_token. Two texts match word for word when their key lists are equal.
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::transcription {

// The matching key of one word: each character lower-cased (first character of its full
// mapping), Latin-1 accents folded, everything but ASCII letters and digits dropped; a whole
// English or Spanish number word ("twentyone", "dieciseis") becomes its decimal digits.
// May be empty (punctuation alone); callers treat that as no word.
std::string normalize_token(std::string_view word);

// The keys of the text's pieces between runs of Unicode white space, empty keys left out.
// Invalid UTF-8 reads as U+FFFD, which no key keeps.
std::vector<std::string> tokenize_words(std::string_view text);

}  // namespace tobrel::transcription
