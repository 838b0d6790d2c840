/*
 * Gathers a slate's sound rolls, both synced and refused, sorts them by start time and compares
 * their number with that of the distinct logged takes. The result is two ordered lists and a
 * verdict; roll and take belong together only by equal position. A missing timecode outweighs the
 * counts, since one roll without a place makes the order of all uncertain. The verdict is then
 * turned into the text that is shown.
 */
#include "export/passes/roll_pairing.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <string_view>

#include "common/text.hpp"
#include "export/records/frame_rate.hpp"
#include "export/passes/timecode_passes.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

std::optional<RollEntry> next_audio_roll(const std::vector<ExportFile>& files, size_t& cursor, double default_fps) {
  for (; cursor < files.size(); ++cursor) {
    const ExportFile& f = files[cursor];
    if (f.file_type != "audio") continue;
    // Moved on before returning, so that a loop calling this with the same cursor does not get the
    // same roll again.
    ++cursor;
    RollEntry roll{std::nullopt, f.path, f.filename, false};
    if (const auto start = file_media_start(f, timebase::label_rate_beside(default_fps)))
      roll.timecode_start_secs = start->day_secs();
    return roll;
  }
  return std::nullopt;
}

// Two rolls without a timecode compare as equal, which sorting requires; a timed one goes before
// an untimed one.
bool roll_order(const RollEntry& a, const RollEntry& b) {
  if (!a.timecode_start_secs || !b.timecode_start_secs) return a.timecode_start_secs && !b.timecode_start_secs;
  return *a.timecode_start_secs < *b.timecode_start_secs;
}

RollPairing pair_rolls_with_takes(const ExportGroup& group, double default_fps) {
  RollPairing out;
  size_t cursor = 0;
  while (auto roll = next_audio_roll(group.files, cursor, default_fps)) out.rolls.push_back(std::move(*roll));
  for (const auto& r : group.refusals) {
    if (r.file_type != "audio") continue;
    // A refusal's rate of 0 means sync did not know it.
    const std::optional<double> fps = r.fps > 0 ? std::optional<double>(r.fps) : std::nullopt;
    const auto start = timebase::media_start_of({text::trim_unicode_view(r.label_tc), fps},
                                                timebase::label_rate_beside(default_fps));
    out.rolls.push_back(
        {start ? std::optional(start->day_secs()) : std::nullopt, r.file_path, r.filename, true});
  }
  // Being stable, the sort keeps files ahead of refusals at the same start time.
  std::stable_sort(out.rolls.begin(), out.rolls.end(), roll_order);

  // Several cameras log the same take, so repeats count once and records without a number are left
  // out: 2, 1, 1 gives 1, 2.
  for (const auto& t : group.takes)
    if (t.take && std::find(out.take_numbers.begin(), out.take_numbers.end(), *t.take) == out.take_numbers.end())
      out.take_numbers.push_back(*t.take);
  std::sort(out.take_numbers.begin(), out.take_numbers.end());

  auto untimed = std::find_if(out.rolls.begin(), out.rolls.end(),
                              [](const RollEntry& r) { return !r.timecode_start_secs; });
  // Tested before the counts: three rolls against three takes still fail if one roll is untimed.
  if (untimed != out.rolls.end()) {
    out.verdict = PairingVerdict::roll_without_timecode;
    out.untimed_filename = untimed->filename;
  } else {
    // Refused rolls are counted too, because they were recorded and hold a place in the order. No
    // rolls and no takes also agree.
    out.verdict = out.rolls.size() == out.take_numbers.size() ? PairingVerdict::counts_agree
                                                              : PairingVerdict::counts_disagree;
  }
  return out;
}

size_t refused_roll_count(const RollPairing& pairing) {
  return static_cast<size_t>(
      std::count_if(pairing.rolls.begin(), pairing.rolls.end(), [](const RollEntry& r) { return r.refused; }));
}

std::string pairing_check_text(const RollPairing& pairing) {
  switch (pairing.verdict) {
    case PairingVerdict::counts_agree: {
      const size_t refused = refused_roll_count(pairing);
      if (refused == 0) return "pairing OK";
      return fmt::format("pairing OK ({} roll{} refused at sync)", refused, refused == 1 ? "" : "s");
    }
    case PairingVerdict::counts_disagree:
      return fmt::format("COUNTS DISAGREE ({} rolls, {} take numbers)", pairing.rolls.size(), pairing.take_numbers.size());
    case PairingVerdict::roll_without_timecode:
      return fmt::format("COUNTS DISAGREE (a roll carries no timecode: {})", pairing.untimed_filename);
  }
  // Reached only by a value outside the enum, as each verdict returns above.
  return {};
}

}  // namespace tobrel::export_
