#include "export/segment_window.hpp"

namespace tobrel::export_ {

// Stand-in until the segment rules land: no row has a segment window, so rows without a select
// window ship as their sentence or by their lines.
std::optional<SegmentWindow> segment_window_capped(const CardEntry&, const std::vector<ExportGroup>&) {
  return std::nullopt;
}

}  // namespace tobrel::export_
