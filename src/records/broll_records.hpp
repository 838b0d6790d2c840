#pragma once
// B-roll pairing records kept in the project's B-roll block, and their reduced forms in the
// export request. Every member is optional on reading; lists of them are read leniently (an
// entry that does not read is dropped).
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

// A suggestion or a dismissal as the export request carries it (the tier stays behind).
struct BrollWirePair {
  std::string concept_title;  // wire key "concept"
  std::string path;
  bool operator==(const BrollWirePair&) const = default;
};

// A sorted bin as the export request carries it. `other` marks the catch-all bin; it is never
// derived from the id.
struct BrollWireBin {
  std::string id;
  std::string name;
  std::string named_by;  // "tobrel" or "user"
  bool other = false;
  bool operator==(const BrollWireBin&) const = default;
};

}  // namespace tobrel::broll
