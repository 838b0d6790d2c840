// The Takes tier: every sound roll of every slate back to back, each named after the best take
// logged on it, with a marker where the log says each of its takes began.
#include <fmt/format.h>

#include <cmath>
#include <set>

#include "common/text.hpp"
#include "export/passes/roll_pairing.hpp"
#include "export/stringouts/scripted_stringouts.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

// Running state of the tier while slates are added one after another. `position` is the frame
// where the next clip will start, and it carries over from slate to slate. The builder fills the
// members by position, so their order here matters.
struct TakeTier {
  ScriptStringouts& out;
  std::vector<std::string>& notes;
  // One set for the whole tier, handed to each marker placement; frames count from the tier's
  // start, so it is not reset between slates.
  std::set<int64_t> occupied;
  uint64_t position = 0;  // frames from the tier's start
  double fps = 25;

  int64_t frames_of(const StringoutClip& clip) const { return timebase::frame_range(clip.in_secs, clip.out_secs, fps).length(); }

  // Adds a clip at the end and moves `position` past it. `frames` must be at least 1: a negative
  // count would wrap in the unsigned cast, so callers drop such clips first.
  void append(StringoutClip clip, int64_t frames) {
    clip.lead_secs = 0;
    out.takes.clips.push_back(std::move(clip));
    position += static_cast<uint64_t>(frames);
  }

  // Every circled take of `takes`, once whatever the number of cameras that logged it.
  void not_placed(const std::vector<TakeRecord>& takes, std::string_view slate, std::string_view why) {
    for (const TakeRecord* t : one_record_per_take(takes))
      if (t->circled)
        out.not_placed_notes.push_back(
            fmt::format("{}NOT PLACED: circled read {} on slate {} — {}", k_notes_prefix, take_label(slate, *t), slate, why));
  }

  // Places the roll's take markers and then the clip. The append comes last because the markers
  // need `position` to still be the roll's first frame.
  void place_roll(StringoutClip clip, int64_t frames, std::string_view slate,
                  const std::vector<TakeRecord>& takes) {
    // The first take in the list whose start timecode can be read serves as the reference for all
    // of the roll's takes; it stays empty when none can.
    std::optional<timebase::Timecode> anchor;
    // Each take's label at its own camera's rate: cameras of one take may run at different rates.
    for (const auto& t : takes)
      if ((anchor = take_timecode(t, t.tc_in, fps))) break;
    const auto p = static_cast<int64_t>(position);
    for (const auto& t : takes) {
      // The index counts from the roll's start, so `p` is added for the tier frame. With p = 1000
      // and 240 frames, index 50 asks for frame 1050 within the bounds 1000 to 1239.
      const ClipFrame at = take_clip_frame(t, anchor, static_cast<uint64_t>(frames), fps);
      place_marker(out.takes.markers, occupied, p + static_cast<int64_t>(at.index), p, p + frames - 1,
                   take_label(slate, t), take_note_text(t, at.unreadable), take_grade(t));
    }
    append(std::move(clip), frames);
  }

  // For slates whose roll and take counts agree: roll i belongs to take number i. A roll that was
  // refused, has no asset or is under one frame leaves a note and is passed over without moving
  // `position`.
  void paired_slate(const ExportGroup& group, const RollPairing& pairing, std::string_view slate, SlateTally& tally,
                    const ExportTimelineState& media, const ExtractedTrackMap& tracks) {
    auto& counts = out.take_counts;
    for (size_t i = 0; i < pairing.rolls.size() && i < pairing.take_numbers.size(); ++i) {
      const RollEntry& roll = pairing.rolls[i];
      const uint32_t n = pairing.take_numbers[i];
      // Holds every record of this take, as several cameras may have logged it. Markers use them
      // all, while the counts and notes below go through one record per take.
      std::vector<TakeRecord> takes;
      for (const auto& t : group.takes)
        if (t.take == n) takes.push_back(t);
      // Tested before the asset lookup, so a refused roll is reported as refused and its circled
      // reads are counted apart, not listed as not placed.
      if (roll.refused) {
        ++counts.refused_rolls;
        for (const TakeRecord* t : one_record_per_take(takes)) {
          if (t->circled) ++counts.circled_on_refused;
          out.refused_roll_notes.push_back(fmt::format("{}{} take {} — roll refused at sync ({}), not in this export: read {}",
                                                       k_notes_prefix, slate, n, roll.filename, take_label(slate, *t)));
        }
        continue;
      }
      const ExportAssetEntry* asset = resolve_track_file(group.id, roll.path, media, tracks);
      if (!asset) {
        notes.push_back(fmt::format("{}{} take {} ({}) has no placeable audio asset and is not in the take stringout",
                                    k_notes_prefix, slate, n, roll.filename));
        not_placed(takes, slate, fmt::format("its roll {} has no placeable audio asset", roll.filename));
        continue;
      }
      StringoutClip clip = clip_for_media(group, *asset);
      label_roll_clip(clip, slate, takes);
      const int64_t frames = frames_of(clip);
      // Has to come before the markers: with no frames, the last allowed marker frame would lie
      // before the first.
      if (frames < 1) {
        notes.push_back(fmt::format("{}{} take {} ({}) is shorter than one frame and is not in the take stringout",
                                    k_notes_prefix, slate, n, roll.filename));
        not_placed(takes, slate, fmt::format("its roll {} is shorter than one frame", roll.filename));
        continue;
      }
      place_roll(std::move(clip), frames, slate, takes);
      ++counts.takes;
      ++tally.takes_placed;
      // Counted only once the roll is in the tier, so circled reads on skipped rolls stay out of
      // this figure.
      for (const TakeRecord* t : one_record_per_take(takes))
        if (t->circled) ++counts.circled_placed;
    }
    // Rolls are matched by take number, so circled rows without one are reported here, one note
    // per row.
    for (const auto& t : group.takes)
      if (t.circled && !t.take)
        out.not_placed_notes.push_back(fmt::format("{}NOT PLACED: circled read {} on slate {} — the row carries no take number",
                                                   k_notes_prefix, take_label(slate, t), slate));
  }

  // Without agreeing counts no roll can be tied to a take. Each roll that can be placed ships
  // under its file name, with a single marker on its first frame that carries the pairing text.
  void unpaired_slate(const ExportGroup& group, const RollPairing& pairing, std::string_view slate,
                      const std::string& pairing_text, const ExportTimelineState& media,
                      const ExtractedTrackMap& tracks) {
    ++out.take_counts.unpaired_slates;
    for (const RollEntry& roll : pairing.rolls) {
      if (roll.refused) {
        ++out.take_counts.refused_rolls;
        out.refused_roll_notes.push_back(
            fmt::format("{}{} — roll refused at sync ({}), not in this export", k_notes_prefix, slate, roll.filename));
        continue;
      }
      const ExportAssetEntry* asset = resolve_track_file(group.id, roll.path, media, tracks);
      if (!asset) {
        notes.push_back(fmt::format("{}{} roll {} has no placeable audio asset and is not in the take stringout",
                                    k_notes_prefix, slate, roll.filename));
        continue;
      }
      StringoutClip clip = clip_for_media(group, *asset);
      const int64_t frames = frames_of(clip);
      if (frames < 1) continue;
      const auto p = static_cast<int64_t>(position);
      place_marker(out.takes.markers, occupied, p, p, p + frames - 1, roll.filename, pairing_text, k_kind_plain);
      append(std::move(clip), frames);
    }
    // Circled takes are listed as not placed even when the slate's rolls shipped, because nothing
    // tells which roll holds them.
    not_placed(group.takes, slate, pairing_text);
  }
};

}  // namespace

// Handles the slates in the given order: pairs rolls with takes, fills the tally, then adds the
// rolls by the paired or unpaired route.
void build_take_stringout(ScriptStringouts& out, const std::vector<const ExportGroup*>& slates,
                          const ExportTimelineState& media, const ExtractedTrackMap& tracks,
                          std::vector<std::string>& notes) {
  TakeTier tier{out, notes, {}, 0, media.default_rate};
  for (const ExportGroup* group : slates) {
    SlateTally tally;
    tally.slate = group_display_name(*group);
    const RollPairing pairing = pair_rolls_with_takes(*group, tier.fps);
    tally.pairing_text = pairing_check_text(pairing);
    tally.refused_rolls = refused_roll_count(pairing);
    // Refused rolls are part of the pairing's list, so 5 rolls with 1 refused leave 4 playable.
    tally.playable_rolls = pairing.rolls.size() - tally.refused_rolls;
    const auto reads = one_record_per_take(group->takes);
    tally.reads = reads.size();
    for (const TakeRecord* t : reads)
      if (t->circled) ++tally.circled_takes;
    // Added before placement, so these totals also cover reads whose rolls end up refused or
    // skipped.
    out.take_counts.reads += tally.reads;
    out.take_counts.circled += tally.circled_takes;
    tally.paired = pairing.verdict == PairingVerdict::counts_agree;
    // Both routes receive a view of `tally.slate`, so that string must stay unchanged until they
    // return; the tally is moved away only afterwards.
    if (tally.paired)
      tier.paired_slate(*group, pairing, tally.slate, tally, media, tracks);
    else
      tier.unpaired_slate(*group, pairing, tally.slate, tally.pairing_text, media, tracks);
    out.tallies.push_back(std::move(tally));
  }
  // Appended after the last slate so these notes stand together behind the others; `out` keeps its
  // own copy.
  notes.insert(notes.end(), out.not_placed_notes.begin(), out.not_placed_notes.end());
}

}  // namespace tobrel::export_
