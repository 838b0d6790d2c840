#pragma once
// A scripted slate's sound rolls paired with its logged take numbers by order: rolls by start
// timecode against the distinct take numbers ascending. Nothing in the media says which roll
// holds which take, so the pairing is trusted only when the counts agree and every roll has a
// timecode; every pass that pairs prints the same verdict.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/records/export_records.hpp"

namespace tobrel::export_ {

struct RollEntry {
  std::optional<double> timecode_start_secs;  // from midnight
  std::string path;
  std::string filename;
  bool refused = false;  // refused at sync: on no timeline of the export
  bool operator==(const RollEntry&) const = default;
};

enum class PairingVerdict { counts_agree, counts_disagree, roll_without_timecode };

struct RollPairing {
  PairingVerdict verdict = PairingVerdict::counts_agree;
  std::vector<RollEntry> rolls;        // in pairing order
  std::vector<uint32_t> take_numbers;  // distinct, ascending
  std::string untimed_filename;        // the first roll without a timecode, for that verdict
  bool operator==(const RollPairing&) const = default;
};

// The slate's audio files, then its refused audio rolls, in `roll_order`, against its takes.
// `default_fps` reads timecode of rolls that carry no rate of their own.
RollPairing pair_rolls_with_takes(const ExportGroup& group, double default_fps);
// "pairing OK", "pairing OK (1 roll refused at sync)", "COUNTS DISAGREE (…)".
std::string pairing_check_text(const RollPairing& pairing);
size_t refused_roll_count(const RollPairing& pairing);
// From `cursor` on, the next file of type "audio" as a roll; `cursor` moves past it.
std::optional<RollEntry> next_audio_roll(const std::vector<ExportFile>& files, size_t& cursor, double default_fps);
// Rolls with a timecode first, ascending; the rest after them (for a stable sort).
bool roll_order(const RollEntry& a, const RollEntry& b);

}  // namespace tobrel::export_
