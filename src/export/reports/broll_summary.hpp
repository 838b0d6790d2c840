#pragma once
// The B-ROLL block of the export report: what the B-roll delivery holds, in a few lines, and
// where in the report it goes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/stringouts/broll_tree.hpp"

namespace tobrel::export_ {

struct BrollSummaryBin {
  std::string name;
  std::string named_by;  // "user" when the editor named it
  bool other = false;    // the catch-all Other B-roll bin
};

struct BrollSummary {
  uint64_t clips = 0;
  std::vector<BrollSummaryBin> bins;
  uint64_t concepts_with_suggestions = 0;
  uint64_t needs_input = 0;
  uint64_t unsorted = 0;
  uint64_t unread = 0;
  uint32_t dismissed_dropped = 0;
};

BrollSummary broll_summary_of(const BrollTree& tree);

std::string write_broll_summary(const BrollSummary& summary);

// The block put before the first "LOOK AT THESE" heading with its rule, else at the end.
std::string place_broll_summary(std::string report, std::string_view block);

}  // namespace tobrel::export_
