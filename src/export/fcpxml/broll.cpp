/*
 * Writes chosen B-roll shots as one FCPXML project, laid end to end on a single spine. A first
 * pass fixes the sequence rate and each shot's length, because the total duration stands in the
 * sequence tag ahead of the clips; a second pass writes the clips at a running offset. Positions
 * and lengths count at the sequence rate, while a shot's start and its markers count at the shot's
 * own rate.
 */
#include "export/fcpxml/broll.hpp"

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "export/fcpxml/notation.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {


std::string marker_note(const BrollTreeClip& clip) {
  // The label comes first when a clip has one; the tree carries none yet.
  return fmt::format("{} · {:.1f} s", clip.display_name, clip.duration_secs);
}

}  // namespace

// The count is cut to the frames that fit inside the media, then raised to one so that no clip has
// zero length. For example 1.03 s at 25 fps spans 25.75 frames and gives 25, and 0 s gives 1.
int64_t broll_clip_frames(double duration_secs, double rate) {
  const timebase::FrameRange whole{0, timebase::frames_at(duration_secs, rate)};
  return std::max<int64_t>(timebase::clip_to_media(whole, 0.0, duration_secs, document_rate(rate)).length(), 1);
}

void write_fcp_broll_project(std::string& out, const BrollTree& tree, const BrollResources& resources,
                             std::string_view name, const std::vector<size_t>& clips, bool all_clips) {
  const auto [rate, width, height] = dominant_broll_rate(tree.clips, clips);
  const std::string format = find_format_id(resources.formats, width, height, rate, std::nullopt);

  std::vector<int64_t> lengths;
  int64_t total = 0;
  for (const size_t i : clips) {
    lengths.push_back(broll_clip_frames(tree.clips[i].duration_secs, rate));
    total += lengths.back();
  }
  std::map<size_t, std::string> chapters;
  if (all_clips) {
    for (const auto& s : tree.stringouts) {
      // Keyed by the first shot's index in the tree, which the clip loop looks up. Empty bins are
      // passed over because they have no front element.
      if (!s.clips.empty()) chapters[s.clips.front()] = format_clip_count(s.base_name, s.clips.size());
    }
  }

  auto it = std::back_inserter(out);
  fmt::format_to(it, "      <project name=\"{}\">\n", xml_escape(name));
  fmt::format_to(it, "        <sequence format=\"{}\" duration=\"{}\" tcStart=\"0s\" tcFormat=\"{}\">\n", format,
                 fcp_time(total, rate), fcp_tc_format(rate));
  out += "          <spine>\n";
  int64_t offset = 0;
  for (size_t k = 0; k < clips.size(); ++k) {
    // Two indexes run here: k is the place in this project and fits lengths, while i is the place
    // in the tree and fits the tree's clips and the resource lists.
    const size_t i = clips[k];
    const auto& clip = tree.clips[i];
    const double own = broll_clip_rate(clip);
    const std::string start = fcp_time(timebase::frames_at(clip.start_secs, own), own);
    const std::string display = xml_escape(clip.display_name);
    fmt::format_to(it,
                   "            <asset-clip ref=\"{}\" name=\"{}\" offset=\"{}\" start=\"{}\" duration=\"{}\" "
                   "format=\"{}\" tcFormat=\"{}\">\n",
                   resources.asset_ids[i], display, fcp_time(offset, rate), start, fcp_time(lengths[k], rate),
                   resources.asset_format_ids[i], fcp_tc_format(own));
    // Must come before the markers, since FCPXML fixes the order of an asset-clip's children.
    if (!same_document_rate(own, rate)) out += "              <conform-rate scaleEnabled=\"0\"/>\n";
    if (const auto c = chapters.find(i); c != chapters.end()) {
      fmt::format_to(it,
                     "              <chapter-marker start=\"{}\" duration=\"{}\" value=\"{}\" posterOffset=\"0s\"/>\n",
                     start, fcp_frame_duration(own), xml_escape(c->second));
    }
    fmt::format_to(it, "              <marker start=\"{}\" duration=\"{}\" value=\"{}\" note=\"{}\"/>\n", start,
                   fcp_frame_duration(own), display, xml_escape(marker_note(clip)));
    out += "            </asset-clip>\n";
    // Adding the same lengths that made up the total leaves no gaps and ends the spine exactly at
    // the sequence's duration.
    offset += lengths[k];
  }
  out += "          </spine>\n        </sequence>\n      </project>\n";
}

}  // namespace tobrel::export_
