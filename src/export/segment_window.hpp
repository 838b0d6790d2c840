#pragma once
// The window of a row's whole transcript segment, capped near 90 s: what a row ships as when
// it has no select window. Card-row rules reach it through SegmentWindowFn so their tests can
// give a double.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "export/export_records.hpp"

namespace tobrel::export_ {

struct SegmentWindow {
  double start = 0.0;
  double end = 0.0;
  uint64_t cap_cut = 3;  // 0 at a sentence end, 1 at a line end, 2 on the cap, 3 under the cap
  double short_of_cap = 0.0;  // seconds between the cut and the cap, for 0 and 1
  bool operator==(const SegmentWindow&) const = default;
};

std::optional<SegmentWindow> segment_window_capped(const CardEntry& row, const std::vector<ExportGroup>& groups);

using SegmentWindowFn =
    std::function<std::optional<SegmentWindow>(const CardEntry& row, const std::vector<ExportGroup>& groups)>;

}  // namespace tobrel::export_
