// The channel a roll of a scripted slate is heard on, and the note that explains it.
#include <fmt/format.h>

#include "export/passes/perf_findall.hpp"

namespace tobrel::export_ {
namespace {

constexpr std::string_view kClosing = "every scan and probe on this roll used it, and the clips ship unchanged";

}  // namespace

// Without a stored track the roll is auditioned; a stored track within range is taken without
// listening, and one out of range leads to a new audition. All three ways share the auditions map
// under the same key, so whichever decision comes first for a roll and language holds.
SharedRollAudition decide_roll_channel(AlignerState& state, const std::string& media_path,
                                       const ExportFile* file, uint32_t transcription_channel, bool spanish,
                                       std::span<const LineEntry> lines) {
  if (!file || !file->listening_track)
    return roll_audition_cached(state, media_path, transcription_channel, spanish, lines);
  const std::pair<std::string, std::string> key{media_path, language_code(spanish)};
  if (auto it = state.auditions.find(key); it != state.auditions.end()) return it->second;

  const uint32_t stored = *file->listening_track;
  // An unknown count becomes 0, which no stored track is below, so the roll is auditioned afresh.
  const uint32_t count = file->listening_track_channels.value_or(0);
  const uint8_t origin = file->listening_track_origin == "override" ? 2 : 1;
  RollAudition record;
  // Channels count from zero: of 2 channels, 1 is the last valid choice and 2 is out of range.
  if (stored < count) {
    record.chosen_channel = stored;
    record.incumbent_channel = transcription_channel;
    record.channel_count = count;
    record.origin = origin;
    // This matches the cases in which track_choice_note speaks of a stored choice; otherwise
    // reading the tag would be wasted.
    if (stored != transcription_channel || origin == 2) {
      const auto names = read_comment_tag(media_path, count);
      record.chosen_label = channel_label(names, stored);
      record.incumbent_label = channel_label(names, transcription_channel);
    }
  } else {
    record = audition_roll_channels(state, media_path, transcription_channel, spanish, lines);
    // Set even when the audition keeps the transcription channel, since the note must still say
    // that the stored choice was not used.
    record.re_auditioned = true;
  }
  auto made = std::make_shared<const RollAudition>(std::move(record));
  state.auditions[key] = made;
  return made;
}

// Shown counting from one: channel 2 labelled "Boom" reads "Boom (ch 3)", and "ch 3" without a
// label.
std::string channel_display_name(uint32_t channel, const std::optional<std::string>& label) {
  if (!label) return fmt::format("ch {}", channel + 1);
  return fmt::format("{} (ch {})", *label, channel + 1);
}

std::string hearing_summary(const std::optional<HeardLines>& heard) {
  if (!heard) return "nothing heard";
  return fmt::format("{} line{} heard, mean {:.2f}", heard->lines_found, heard->lines_found == 1 ? "" : "s",
                     heard->mean_score);
}

// Silent when the roll stays on its transcription channel, unless that was an override or followed
// a new audition. The order of the tests matters: stored choices come first because they have no
// hearing results to quote, and the last text is left for a plain audition that moved.
std::optional<std::string> track_choice_note(const RollAudition& a, std::string_view slate,
                                             std::string_view roll) {
  const bool moved = a.chosen_channel != a.incumbent_channel;
  if (!moved && a.origin != 2 && !a.re_auditioned) return std::nullopt;
  const auto chosen = channel_display_name(a.chosen_channel, a.chosen_label);
  const auto incumbent = channel_display_name(a.incumbent_channel, a.incumbent_label);
  if (a.origin == 1)
    return fmt::format("{} · {} — listening on {} instead of the transcription channel {}; chosen before export, and {}",
                       slate, roll, chosen, incumbent, kClosing);
  if (a.origin == 2) return fmt::format("{} · {} — listening on {} — your choice; {}", slate, roll, chosen, kClosing);
  // Chosen and incumbent are the same channel here, so one name is enough.
  if (a.re_auditioned && !moved)
    return fmt::format(
        "{} · {} — the stored choice was out of range, so this roll was re-auditioned and the transcription "
        "channel {} kept it",
        slate, roll, incumbent);
  if (a.re_auditioned)
    return fmt::format(
        "{} · {} — the stored choice was out of range, so this roll was re-auditioned: listening on {} ({}) "
        "instead of the transcription channel {} ({}); {}",
        slate, roll, chosen, hearing_summary(a.chosen), incumbent, hearing_summary(a.incumbent), kClosing);
  return fmt::format("{} · {} — listening on {} ({}) instead of the transcription channel {} ({}); {}", slate, roll,
                     chosen, hearing_summary(a.chosen), incumbent, hearing_summary(a.incumbent), kClosing);
}

}  // namespace tobrel::export_
