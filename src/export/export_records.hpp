#pragma once
// Export input records that the project document also stores.
#include <cstdint>
#include <string>

namespace tobrel::export_ {

// How exports treat pauses inside answers; each member takes its default when missing.
struct PausePolicy {
  bool cut_by_default = true;
  double review_over_secs = 5.0;
  double min_secs = 3.0;
  bool operator==(const PausePolicy&) const = default;
};

// One document script heard on a roll, as the document-script assignment reported it.
struct DocScriptRef {
  std::string script_id;
  uint32_t lines_found = 0;
  uint32_t anchor_tokens = 0;
  bool operator==(const DocScriptRef&) const = default;
};

}  // namespace tobrel::export_
