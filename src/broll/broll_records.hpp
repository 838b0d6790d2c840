#pragma once
// B-roll pairing records kept in the project's B-roll block. Every member is optional on
// reading; lists of them are read leniently (an entry that does not read is dropped).
#include <string>

namespace tobrel::broll {

struct BrollSuggestion {
  std::string concept_title;  // wire key "concept"
  std::string path;
  std::string tier;  // "Strong", "Likely" or "Weak"
  bool operator==(const BrollSuggestion&) const = default;
};

struct BrollDismissal {
  std::string concept_title;  // wire key "concept"
  std::string path;
  bool operator==(const BrollDismissal&) const = default;
};

}  // namespace tobrel::broll
