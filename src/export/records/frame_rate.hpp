#pragma once
// The one reading of a frame rate from the export's records (a file's `frame_rate`, a refusal's
// `fps`, a B-roll clip's rate): a rate that cannot count frames is no rate at all, so nothing
// downstream divides by it or rounds it to zero frames per second. The records keep rates as
// figures; what they stand for, and every count of frames, is the time module's.
#include <optional>

#include "timebase/timebase.hpp"

namespace tobrel::export_ {

// The figure of the exact rate a record's figure stands for (23.976 is 24000/1001), so that a
// count of frames and the seconds it spans are taken at one rate everywhere.
inline std::optional<double> usable_frame_rate(std::optional<double> rate) {
  const auto exact = timebase::rate_of(rate);
  if (!exact) return std::nullopt;
  return exact->fps();
}

// The rate an export's timelines and documents count at where no record says one: without a
// camera, for a B-roll clip without a rate, a figure that counts no frames. The export's own
// (29.97); a file's label where nothing says a rate counts at timebase::k_default_rate.
inline constexpr timebase::Rate k_export_fallback_rate = timebase::k_rate_29_97;

// The rate every document of an export declares for a record's figure, and counts its frames
// at: the figure's exact rate, so the FCPXML, the xmeml and the EDL of one export agree on the
// same media; the fallback for a figure that counts no frames (a timecode cannot be counted at none).
inline timebase::Rate document_rate(double fps) { return timebase::rate_of(fps).value_or(k_export_fallback_rate); }

// Whether two figures stand for one rate (23.976 and 23.98 do): media at the timeline's rate
// plays without conforming.
inline bool same_document_rate(double a, double b) { return document_rate(a) == document_rate(b); }

}  // namespace tobrel::export_
