#include <algorithm>
#include <cmath>

#include "timebase/timebase.hpp"

namespace tobrel::timebase {

namespace {

// A bound this close to a frame edge is on it: seconds carried as doubles (a file's length,
// a placement) land a hair either side of the frame they name.
constexpr double k_edge_slack_frames = 1e-6;
constexpr double k_max_frames = 9.2e18;

}  // namespace

FrameRange frame_range(double in_secs, double out_secs, Rate rate) {
  if (!rate.counts_frames() || !std::isfinite(in_secs) || !std::isfinite(out_secs)) return {};
  const int64_t start = frames_at(in_secs, rate);
  return {start, std::max(start, frames_at(out_secs, rate))};
}

FrameRange frame_range(double in_secs, double out_secs, double fps) {
  const auto rate = rate_of(fps);
  return rate ? frame_range(in_secs, out_secs, *rate) : FrameRange{};
}

FrameRange clip_to_media(const FrameRange& range, double media_first_secs, double media_end_secs, Rate rate) {
  if (!rate.counts_frames()) return {range.start, range.start};
  const double fps = rate.fps();
  FrameRange out = range;
  const double first = media_first_secs * fps - k_edge_slack_frames;
  const double last = media_end_secs * fps + k_edge_slack_frames;
  if (std::isfinite(first) && first > static_cast<double>(out.start))
    out.start = first >= k_max_frames ? out.end : static_cast<int64_t>(std::ceil(first));
  if (std::isfinite(last) && last < static_cast<double>(out.end))
    out.end = last <= -k_max_frames ? out.start : static_cast<int64_t>(std::floor(last));
  if (out.start > range.end) out.start = range.end;
  if (out.end < out.start) out.end = out.start;
  return out;
}

}  // namespace tobrel::timebase
