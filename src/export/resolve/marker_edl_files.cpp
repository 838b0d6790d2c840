/*
 * Builds the marker lists for crew talk, B-roll bins and a subject's transcript. Crew talk and
 * transcript entries go back to the caller, which supplies their rate; the B-roll function picks
 * its own rate and writes the whole EDL text. Positions stay whole frames until an entry is made,
 * where they become timecodes.
 */
#include "export/resolve/marker_edl_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "export/fcpxml/broll.hpp"
#include "export/fcpxml/notation.hpp"
#include "export/text/stringout_text.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

std::vector<MarkerEdlEntry> crew_talk_edl_markers(const std::vector<CrewTalkRecord>& records, double fps) {
  std::vector<MarkerEdlEntry> out;
  out.reserve(records.size());
  for (const auto& talk : records) {
    // At 24 fps, 36 frames round to 2 s, while 5 frames round to 0 and are lifted to 1. A rate of
    // zero or less also gives 1 instead of being divided by.
    const int64_t secs = fps > 0 ? std::max<int64_t>(1, std::llround(static_cast<double>(talk.length_frames) / fps)) : 1;
    out.push_back({fmt::format("crew talk - {} s", secs), format_frames_timecode(talk.start_frames, fps), "Purple",
                   static_cast<uint64_t>(std::max<int64_t>(talk.length_frames, 0))});
  }
  return out;
}

std::string write_broll_edl(const std::vector<BrollTreeClip>& clips, std::string_view title,
                            const std::vector<BrollEdlBin>& bins, bool suggestion_markers) {
  std::vector<size_t> all;
  for (const auto& bin : bins) all.insert(all.end(), bin.clips.begin(), bin.clips.end());
  // One rate is chosen over the clips of all bins together, because `at` adds up frames across
  // bins.
  const double rate = std::get<0>(dominant_broll_rate(clips, all));
  std::vector<MarkerEdlEntry> entries;
  int64_t at = 0;
  for (const auto& bin : bins) {
    for (size_t k = 0; k < bin.clips.size(); ++k) {
      const auto& clip = clips.at(bin.clips[k]);
      const int64_t length = broll_clip_frames(clip.duration_secs, rate);
      if (suggestion_markers && k == 0) {
        entries.push_back({format_clip_count(bin.name, bin.clips.size()), format_frames_timecode(at, rate), "Green", 1});
        // On a one-frame clip `at + 1` is already the next clip's first frame, so its name marker
        // is dropped.
        if (length > 1) entries.push_back({clip.display_name, format_frames_timecode(at + 1, rate), "Blue", 1});
      } else {
        entries.push_back({clip.display_name, format_frames_timecode(at, rate), "Blue", 1});
      }
      at += length;
    }
  }
  return write_marker_edl(title, entries, rate);
}

std::vector<MarkerEdlEntry> transcript_edl_markers(const std::vector<TranscriptLine>& lines, const TranscriptOrigin& origin,
                                               double fps, int64_t timeline_start_frame) {
  std::vector<MarkerEdlEntry> out;
  out.reserve(lines.size());
  for (const auto& line : lines) {
    const auto at = origin.frame_of(line.start_secs);
    if (!at) continue;
    // With a start of 86400 at 24 fps, a line at frame 48 gets frame 86448, two seconds past the
    // first hour.
    out.push_back({clip_label(line.speaker.empty() ? "SUBJ" : line.speaker, line.text),
                   format_frames_timecode(timeline_start_frame + *at, fps), "Cream", 1});
  }
  return out;
}

}  // namespace tobrel::export_
