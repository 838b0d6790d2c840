/*
 * Turns timecode labels into frame counts at the rate written beside them, and fills the counts a
 * logged run lacks.
 */
#include "records/script_records.hpp"

#include "common/text.hpp"
#include "timebase/timebase.hpp"


namespace tobrel::script_docs {

std::optional<int64_t> timecode_text_to_frames(std::string_view text, std::string_view fps_text) {
  const auto written = timebase::written_rate_of(fps_text);
  const timebase::Rate rate = written ? written->rate : timebase::k_default_rate;
  // Drop-frame counting applies only when the rate text states it.
  const auto label = timebase::parse_timecode(text::trim_unicode_view(text), rate, written && written->drop.value_or(false));
  if (!label) return std::nullopt;
  return label->frame;
}

std::vector<LoggedRun> fill_run_timecode_frames(std::vector<LoggedRun> runs) {
  for (auto& r : runs) {
    // Tests presence, not value: a stored frame 0 stays, and an unreadable label leaves the member
    // empty.
    if (!r.tc_in_frames) r.tc_in_frames = timecode_text_to_frames(r.tc_in, r.fps_label);
    if (!r.tc_out_frames) r.tc_out_frames = timecode_text_to_frames(r.tc_out, r.fps_label);
  }
  return runs;
}

}  // namespace tobrel::script_docs
