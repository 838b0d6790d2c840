/*
 * Takes a record by value, fills in its LTC fields and hands it back. The detector runs only for
 * records that pass the two early exits, and its channels are stored whether or not a start time
 * is taken from them. Timecode fields change together, at the end.
 */
#include "commands/metadata/ltc_stage.hpp"

#include <fmt/format.h>

#include <cmath>

#include "common/log.hpp"
#include "ltc/ltc.hpp"
#include "ltc/media_links.hpp"
#include "ltc/ltc_registry.hpp"
#include "common/text.hpp"

namespace tobrel::media {

std::string ltc_rate_label(double rate, bool drop_frame) {
  std::string label;
  // 24000/1001 is 23.976024, so the tolerance catches computed rates but not a literal 23.976,
  // which is 0.000024 away and goes to exact_decimal.
  if (std::fabs(rate - 24000.0 / 1001.0) < 1e-6) label = "23.976";
  else if (std::fabs(rate - 30000.0 / 1001.0) < 1e-6) label = "29.97";
  else label = text::exact_decimal(rate);
  return drop_frame ? label + " DF" : label;
}

FileMetadata apply_ltc_stage(FileMetadata record) {
  if (record.audio_track_count < 2) {
    record.ltc_channels = std::vector<LtcChannelRef>{};
    return record;
  }
  if (ltc::raw_kind_of(record.path) || record.codec == "xocn") {
    // No list at all, unlike the empty list above: this record was not scanned here.
    record.ltc_channels = std::nullopt;
    return record;
  }
  bool needs_timecode = record.file_type == "video" &&
                        (record.timecode_status == "none" || record.timecode_status == "zero");
  auto found = ltc::detect_ltc_channels(record.path, needs_timecode, record.frame_rate);
  ltc::remember_ltc_channels(record.path, found.channels);
  record.ltc_channels = found.channels;
  if (!needs_timecode || found.channels.empty() || !found.timecode_start) return record;

  record.timecode_start = found.timecode_start;
  record.timecode_status = "ok";
  record.timecode_source = "ltc";
  record.ltc_tc_evidence = LtcTcEvidence{found.windows, found.spread_frames, ltc_rate_label(found.rate, found.drop_frame)};
  // Comes after the start and source are set, because the check reads both from the record.
  record.has_valid_tc = ltc::timecode_usable("ok", record.timecode_start, record.frame_rate, record.path,
                                             record.timecode_source);
  log_line("", fmt::format("\t[LTC-TC] {} — SYNTHESIZED timecode_start={} (source=ltc, s{}c{}, rate={:.3f}, df={}, windows={}, spread={:.3f}f, exact_start_frames={:.3f}, exact_start_secs={:.4f}) has_valid_tc={}",
                           record.path, *record.timecode_start, found.stream, found.channel, found.rate,
                           found.drop_frame, found.windows, found.spread_frames, found.exact_start_frames,
                           found.exact_start_secs, record.has_valid_tc));
  return record;
}

}  // namespace tobrel::media
