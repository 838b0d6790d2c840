// The find-all pass of one slate: roll by roll, the reads of the script heard (or else read in
// the transcript), the logged takes placed on them, the missed ones looked for again, every
// cut checked by ear, and all of it cut into the pieces of the slate's performance string-out.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.hpp"
#include "export/passes/perf_document.hpp"
#include "export/passes/perf_findall.hpp"
#include "export/passes/performance_document.hpp"
#include "export/passes/timecode_passes.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {
namespace {

// Divided by the frame rate where it is used: at 24 fps it comes to 0.5 s.
constexpr double k_handle_frames = 12;

// The group's manual offsets by file name: the stored keys are "{lane}\x1f{file name}".
std::vector<std::pair<std::string, double>> manual_offsets_by_name(const ExportGroup& group) {
  // A list and not a map: the same file name set on two lanes gives two entries, which
  // transcript_clock_uncertainty counts as two offsets.
  std::vector<std::pair<std::string, double>> out;
  for (const auto& [key, secs] : group.lane_offsets_manual) {
    const auto sep = key.find('\x1f');
    out.emplace_back(sep == std::string::npos ? key : key.substr(sep + 1), secs);
  }
  return out;
}

// The drift is zero both when it was measured as zero and when it could not be measured;
// `computed` tells the two apart and decides whether transcript cuts are marked as wide. `secs` is
// the largest of the offsets.
struct ClockUncertainty {
  bool computed = false;
  double secs = 0;
  std::map<std::string, double> offsets;  // by path
};

// How far the transcription rolls' frame-count and wall-clock readings of their timecode drift
// apart, measured against the roll the one manual offset was set on.
ClockUncertainty transcript_clock_uncertainty(const ExportGroup& group, double fps) {
  ClockUncertainty out;
  const auto manual = manual_offsets_by_name(group);
  if (manual.size() != 1) return out;
  std::vector<const ExportFile*> files;
  for (const auto& f : group.files)
    if (file_has_start_tc(f) && std::find(group.transcription_lane_ids.begin(), group.transcription_lane_ids.end(),
                                          f.lane_id) != group.transcription_lane_ids.end())
      files.push_back(&f);
  if (files.size() < 2) return out;
  const double rate = group_timecode_rate(group, fps).value_or(fps);
  // At 23.976 fps one hour of non-drop timecode counts 86400 frames, which last about 3603.6 s, so
  // the two readings part by about 3.6 s for each hour on the clock. A roll whose timecode cannot
  // be read counts as 0 in that reading.
  auto drift = [&](const ExportFile& f) {
    const std::string tc = f.timecode_start.value_or("00:00:00:00");
    return timebase::timecode_frames_to_secs(tc, rate).value_or(0) - timebase::timecode_to_secs(tc, rate).value_or(0);
  };
  auto reference = std::find_if(files.begin(), files.end(),
                                [&](const ExportFile* f) { return f->filename == manual.front().first; });
  // The offset may have been set on a file that is not a transcription roll with a start timecode;
  // then there is nothing to measure against and the result stays uncomputed.
  if (reference == files.end()) return out;
  const double base = drift(**reference);
  out.computed = true;
  for (const ExportFile* f : files) {
    // The manual offset already absorbs the drift of its own roll, so only the difference from
    // that roll counts; the reference itself gets 0.
    const double d = std::abs(drift(*f) - base);
    out.offsets[f->path] = d;
    out.secs = std::max(out.secs, d);
  }
  return out;
}

const ExportFile* file_of(const ExportGroup& group, const std::string& path) {
  for (const auto& f : group.files)
    if (f.path == path) return &f;
  return nullptr;
}

// At 24 fps a file of 0.02 s comes to 0.48 frames and is refused, while one of 0.03 s comes to
// 0.72 and passes.
bool rounds_to_a_frame(const ExportAssetEntry& asset, double fps) { return std::round(asset.duration_secs * fps) >= 1; }

// What the report keeps of a placed clip. A logged or recovered take names its take record by its
// label; an unlogged read belongs to no take; a whole roll holds the takes its markers name.
PassRead pass_read(const RollClip& c, const ExportGroup& group, std::string_view slate, const std::string& roll_path,
                   uint32_t roll_take) {
  PassRead r;
  r.label = c.label;
  r.note = c.note;
  r.roll_path = roll_path;
  r.circled = c.circled;
  r.start_secs = c.read_start_secs;
  r.end_secs = c.read_end_secs;
  r.line_numbers = c.line_numbers;
  // A 64-bit counter: a last line at the top of uint32_t's range must still end the loop.
  if (r.line_numbers.empty())
    for (const auto& p : c.pieces)
      if (p.first_line && p.last_line)
        for (uint64_t n = *p.first_line; n <= *p.last_line; ++n)
          if (r.line_numbers.empty() || r.line_numbers.back() < n) r.line_numbers.push_back(static_cast<uint32_t>(n));
  switch (c.kind) {
    case RollClipKind::logged_take:
    case RollClipKind::recovered:
      r.kind = "logged";
      // The first record with the same label wins. Without a match the take fields keep their
      // defaults, but the clip's label is still listed as covered below.
      for (const auto& t : group.takes)
        if (take_label(slate, t) == c.label) {
          r.take = t.take;
          r.sub_take = t.sub_take;
          r.status = t.status;
          break;
        }
      r.covered.emplace_back(c.label, c.note);
      break;
    case RollClipKind::unlogged_read:
      r.kind = "unlogged";
      break;
    case RollClipKind::whole_roll:
      r.kind = "whole";
      r.take = roll_take;
      for (const auto& m : c.markers) r.covered.emplace_back(m.value, m.note);
      break;
  }
  return r;
}

}  // namespace

std::vector<PerformancePiece> cut_roll_clips(std::vector<std::vector<RollClip>> rolls, double fps) {
  std::vector<PerformancePiece> out;
  for (auto& clips : rolls) {
    // Whole rolls go last and keep their order among themselves; the other clips go by where their
    // read starts. Two whole rolls compare as equal both ways, which the sort needs for a valid
    // ordering.
    std::stable_sort(clips.begin(), clips.end(), [](const RollClip& a, const RollClip& b) {
      const bool wa = a.kind == RollClipKind::whole_roll, wb = b.kind == RollClipKind::whole_roll;
      if (wa != wb) return wb;
      return !wa && a.read_start_secs < b.read_start_secs;
    });
    // Declared outside the clip loop, so the gap falls on the first piece of a roll and not on the
    // first piece of each clip. A roll without pieces leaves no gap.
    bool first_of_roll = true;
    for (const auto& c : clips) {
      for (size_t i = 0; i < c.pieces.size(); ++i) {
        PerformancePiece p;
        p.clip = c.clip;
        p.clip.in_secs = c.pieces[i].in_secs;
        p.clip.out_secs = c.pieces[i].out_secs;
        p.clip.display_name = c.label;
        p.clip.kind = c.grade;
        p.length_frames = timebase::frame_range(p.clip.in_secs, p.clip.out_secs, fps).length();
        p.gap = first_of_roll;
        first_of_roll = false;
        p.circled = c.circled;
        p.bsf = c.bsf;
        // Later pieces carry no marker, so a take cut into three pieces is named once. A clip
        // without markers of its own gets one made from its label, note and grade.
        if (i == 0) {
          if (!c.markers.empty()) p.markers = c.markers;
          else p.markers.push_back({c.label, c.note, 0, c.grade});
        }
        out.push_back(std::move(p));
      }
    }
  }
  return out;
}

FindAllResult find_all_performances(const ScriptRecord& script, const ExportGroup& group,
                                    const ExportTimelineState& media, const ExtractedTrackMap& tracks,
                                    const std::string& sequence_name, AlignerState* listening, double fps) {
  FindAllResult result;
  result.group_name = group_display_name(group);
  result.sequence_name = sequence_name;
  const std::string slate = result.group_name;
  const PreparedScript prepared = prepare_document_script(script);
  const bool spanish = prepared.spanish;
  result.language = language_code(spanish);
  const double handle = k_handle_frames / fps;
  // The stored track counts from 1 and the channel from 0: track 2 is channel 1. No track and
  // track 0 both fall back to channel 0.
  const uint32_t transcription_channel =
      group.transcription_track && *group.transcription_track != 0 ? *group.transcription_track - 1 : 0;
  const auto words = take_words(group, -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::infinity());
  result.no_transcript = words.empty();
  ScriptVocabulary vocabulary;
  for (const auto& e : prepared.entries)
    for (const auto& w : e.words)
      for (const auto& t : spoken_tokens(w)) add_to_vocabulary(vocabulary, t);

  // Remembered before `state` may be cleared below: the instrument named at the end depends on
  // whether listening was asked for, not on whether it could run.
  const bool state_given = listening != nullptr;
  AlignerState* state = listening;
  // Without a verified model for the script's language the pass goes on by transcript alone; from
  // here on a null `state` means no listening.
  if (state && !state->verified(spanish)) {
    note_missing_aligner(*state, spanish);
    result.not_verified = true;
    state = nullptr;
  }

  // One read per take, however many cameras logged a run of it.
  const std::vector<const TakeRecord*> logged = one_record_per_take(group.takes);
  for (const TakeRecord* t : logged) {
    result.takes.push_back({take_label(slate, *t), false});
    ++result.counts.takes;
    result.counts.circled += t->circled;
  }
  // Matches by address, so it takes records that `logged` points to. result.takes was filled in
  // the order of `logged`, and the same index serves both.
  auto found = [&](const TakeRecord& t) {
    const auto it = std::find(logged.begin(), logged.end(), &t);
    if (it != logged.end()) result.takes[static_cast<size_t>(it - logged.begin())].found = true;
  };

  const RollPairing pairing = pair_rolls_with_takes(group, fps);
  std::vector<std::vector<RollClip>> roll_clips;
  // Unless the counts agree, no take can be tied to a roll. Each usable roll then ships whole
  // under its file name with the reason as its note, all takes stay marked as not found, and the
  // report gets no reads.
  if (pairing.verdict != PairingVerdict::counts_agree) {
    const std::string text = pairing_check_text(pairing);
    for (const auto& roll : pairing.rolls) {
      const ExportAssetEntry* asset = resolve_track_file(group.id, roll.path, media, tracks);
      if (!asset || !rounds_to_a_frame(*asset, fps)) continue;
      RollClip c;
      c.clip = clip_for_media(group, *asset);
      c.kind = RollClipKind::whole_roll;
      c.label = roll.filename;
      c.note = text;
      c.roll_name = roll.filename;
      c.grade = k_kind_plain;
      c.pieces.push_back({c.clip.in_secs, c.clip.out_secs, std::nullopt, std::nullopt});
      ++result.counts.rolls_shipped_whole;
      roll_clips.push_back({std::move(c)});
    }
    result.pieces = cut_roll_clips(std::move(roll_clips), fps);
    result.stringout = lay_out_pieces(result.pieces, fps);
    return result;
  }

  const double log_offset = log_to_roll_offset(pairing.rolls, pairing.take_numbers, group.takes, fps);
  const ClockUncertainty clock = transcript_clock_uncertainty(group, fps);
  result.clock_uncertainty_secs = clock.secs;
  const auto manual = manual_offsets_by_name(group);
  const bool timecoded = any_file_has_start_tc(group.files);
  size_t rolls_searched = 0, rolls_heard = 0;

  // The two lists run in parallel: take_numbers[ri] is the take recorded on rolls[ri].
  for (size_t ri = 0; ri < pairing.rolls.size() && ri < pairing.take_numbers.size(); ++ri) {
    const RollEntry& entry = pairing.rolls[ri];
    const uint32_t take_number = pairing.take_numbers[ri];
    std::vector<const TakeRecord*> takes;
    for (const TakeRecord* t : logged)
      if (t->take == take_number) takes.push_back(t);
    const ExportAssetEntry* asset = resolve_track_file(group.id, entry.path, media, tracks);
    // A roll without a usable asset is not counted as searched, and its takes stay not found
    // without a clip to say so.
    if (!asset || !rounds_to_a_frame(*asset, fps)) continue;
    ++rolls_searched;

    FindAllRoll roll;
    roll.path = entry.path;
    roll.filename = entry.filename;
    roll.window.clocks = roll_clocks(*asset, timecoded, lookup_named_value(manual, entry.filename));
    roll.window.duration_secs = asset->duration_secs;
    roll.window.frame_rate = fps;
    // A roll that was not measured keeps the offset it was created with.
    if (auto it = clock.offsets.find(entry.path); it != clock.offsets.end()) roll.clock_offset_secs = it->second;
    const double start = roll.start_secs(), end = start + asset->duration_secs;

    // roll_words holds words that begin inside the roll, overlapping also those that merely reach
    // into it. For a roll from 100 to 200 s, a word from 99.5 to 100.5 s is in the second list
    // alone. The transcript search uses the first, the listening steps and the edge check the
    // second.
    std::vector<TranscriptWord> roll_words, overlapping;
    for (const auto& w : words) {
      if (w.start_secs >= start && w.start_secs < end) roll_words.push_back(w);
      if (w.start_secs < end && w.end_secs > start) overlapping.push_back(w);
    }
    std::stable_sort(overlapping.begin(), overlapping.end(), [](const TranscriptWord& a, const TranscriptWord& b) {
      return a.start_secs < b.start_secs || (a.start_secs == b.start_secs && a.end_secs < b.end_secs);
    });

    const ExportFile* file = file_of(group, entry.path);
    roll.channel = transcription_channel;
    // The channel must be settled before any listening, since the occurrences and the emission
    // below are both taken from roll.channel. Without an audition result the transcription channel
    // stays.
    if (state) {
      if (auto audition = decide_roll_channel(*state, entry.path, file, transcription_channel, spanish,
                                              prepared.entries)) {
        roll.channel = audition->chosen_channel;
        if (auto note = track_choice_note(*audition, slate, entry.filename)) result.track_notes.push_back(*note);
      }
    }

    std::vector<ScriptPerformance> reads;
    std::optional<std::vector<RollWordRecord>> records;
    if (state) {
      if (auto occurrences = listen_for_line_cached(*state, entry.path, entry.filename, roll.channel, spanish,
                                                    prepared.entries);
          occurrences && !occurrences->empty()) {
        const auto word_records = roll_word_records(overlapping, start);
        auto heard = search_reads_by_listening(*occurrences, word_records, prepared.entries, takes.size(), start);
        result.counts.weak_removed += heard.weak_removed;
        reads = std::move(heard.reads);
      }
    }
    // Set by the reads and not by the attempt: a roll where listening yielded no read is searched
    // in the transcript instead, and can still go through recovery further down.
    roll.window.by_listening = !reads.empty();
    if (roll.window.by_listening) {
      ++rolls_heard;
      roll.clock_offset_secs = 0;  // heard edges need no widening
    } else {
      reads = group_reads_into_performances(read_lines_in_transcript(prepared.lines, roll_words));
    }

    // Takes on reads.
    SharedEmission emission;
    if (state && roll.window.by_listening)
      emission = emission_if_live(*state, entry.path, entry.filename, roll.channel, spanish);
    // The result holds positions in `reads`. The reads are copied out in that order, and from here
    // on `pairs` and `claimed` index `kept`, not `reads`.
    const auto kept_index = scripted_reads(reads, takes.size(), emission.get(), spanish, vocabulary, start);
    std::vector<ScriptPerformance> kept;
    for (size_t k : kept_index) kept.push_back(reads[k]);
    std::vector<std::optional<double>> expected;
    for (const auto* t : takes) expected.push_back(expected_take_position(*t, log_offset, entry.timecode_start_secs, fps));
    std::vector<double> starts;
    // Measured from the start of the roll, while the reads themselves stay on the clock of the
    // words.
    for (const auto& r : kept) starts.push_back(r.start_secs - start);
    const auto pairs = pair_takes_with_reads(expected, starts);

    std::vector<RollClip> clips;
    std::vector<UnfoundTake> unfound;
    std::vector<bool> claimed(kept.size(), false);
    // Marks cuts that rest on the transcript clock where its drift was measured; heard reads are
    // exempt.
    const bool cut_wide = !roll.window.by_listening && clock.computed;
    for (size_t ti = 0; ti < takes.size(); ++ti) {
      const TakeRecord& take = *takes[ti];
      if (!pairs[ti]) {
        unfound.push_back({&take, expected[ti]});
        continue;
      }
      const ScriptPerformance& read = kept[*pairs[ti]];
      // Claimed before the pieces are known: if all of them are dropped the take counts as
      // unfound, yet its read does not come back as an unlogged one.
      claimed[*pairs[ti]] = true;
      auto placed = place_take_pieces(read, roll.window, handle, roll.clock_offset_secs, emission.get(), spanish,
                                      vocabulary, start);
      result.counts.pieces_dropped_unscripted += placed.dropped_unscripted;
      result.counts.pieces_dropped_short += placed.dropped_short;
      if (placed.pieces.empty()) {
        unfound.push_back({&take, expected[ti]});
        continue;
      }
      // Reached only with at least one piece left, so a take is marked as found when there is
      // something to show for it.
      found(take);
      result.placed_read_secs.push_back(read.end_secs - read.start_secs);
      result.counts.circled_placed += take.circled;
      RollClip c;
      c.clip = clip_for_media(group, *asset);
      c.kind = RollClipKind::logged_take;
      c.take_number = take.take;
      c.label = take_label(slate, take);
      c.roll_name = entry.filename;
      c.read_start_secs = read.start_secs;
      c.read_end_secs = read.end_secs;
      c.line_numbers = read.line_numbers;
      c.resets = placed.resets;
      c.interior_secs = placed.interior_secs;
      c.circled = take.circled;
      c.bsf = take_graded_bsf(take);
      c.cut_wide = cut_wide;
      c.grade = take_grade(take);
      c.note = cut_note(read.line_numbers);
      c.last_word_end_secs = read.last_word_end_secs;
      c.pieces = std::move(placed.pieces);
      // Each line's clip repeats the label, circle and source of the take it was cut from, with
      // its own in and out points.
      for (auto& lc : placed.line_clips) {
        lc.label = c.label;
        lc.clip = c.clip;
        lc.clip.in_secs = lc.in_secs;
        lc.clip.out_secs = lc.out_secs;
        // The position in pairing.rolls. It can differ from the position in roll_clips, which
        // leaves out skipped rolls.
        lc.roll_index = ri;
        lc.read_start_secs = read.start_secs;
        lc.circled = c.circled;
        lc.bsf = c.bsf;
        result.line_clips.push_back(std::move(lc));
      }
      if (!read.line_numbers.empty()) {
        const uint32_t least = *std::min_element(read.line_numbers.begin(), read.line_numbers.end());
        // A running minimum over all rolls: the first placed read sets it, later ones can only
        // lower it.
        result.smallest_line = std::min(result.smallest_line.value_or(least), least);
      }
      ++result.counts.reads_placed;
      result.counts.pieces_placed += c.pieces.size();
      result.counts.resets_removed += c.resets;
      result.interior_secs += c.interior_secs;
      clips.push_back(std::move(c));
    }
    auto unlogged = unlogged_reads(kept, claimed, emission.get(), spanish, vocabulary, start, slate, take_number);
    result.counts.unlogged_dropped_unscripted += unlogged.dropped_unscripted;
    for (auto& u : unlogged.reads) {
      // The span is moved to the clip's clock and held within the media. What no longer holds a
      // frame after that is skipped and not counted as shipped.
      const double in = std::max(roll.window.clip_start_secs(), roll.window.clip_secs(u.span.first));
      const double o = std::min(roll.window.clip_end_secs(), roll.window.clip_secs(u.span.second));
      if (timebase::frame_range(in, o, fps).empty()) continue;
      RollClip c;
      c.clip = clip_for_media(group, *asset);
      c.kind = RollClipKind::unlogged_read;
      c.label = std::move(u.label);
      c.note = std::move(u.note);
      c.roll_name = entry.filename;
      c.read_start_secs = u.span.first;
      c.read_end_secs = u.span.second;
      c.cut_wide = cut_wide;
      // The line range sits on the piece while c.line_numbers stays empty, so pass_read spells the
      // numbers out from here.
      c.pieces.push_back({in, o, u.lines ? std::optional(u.lines->first) : std::nullopt,
                          u.lines ? std::optional(u.lines->second) : std::nullopt});
      ++result.counts.unlogged_shipped;
      clips.push_back(std::move(c));
    }

    // Takes nobody found.
    if (!unfound.empty()) {
      // The second search is for rolls that were read from the transcript though a verified model
      // is at hand. A heard roll goes straight to the whole-roll clip.
      if (state && !roll.window.by_listening) {
        auto recovered = recover_unfound_takes(*state, roll, group, *asset, unfound, clips, prepared.entries, spanish,
                                               handle, slate, result);
        for (const TakeRecord* t : recovered.takes) found(*t);
        for (auto& c : recovered.clips) clips.push_back(std::move(c));
        unfound = std::move(recovered.unfound);
      }
      if (!unfound.empty()) {
        const char* uncut = result.no_transcript && !roll.window.by_listening ? k_no_transcript_note : k_unfound_note;
        // One whole-roll clip stands for all takes still unfound on this roll, beside the clips
        // already cut from it; cut_roll_clips puts it behind them.
        clips.push_back(ship_whole_roll(group, *asset, roll, unfound, slate, uncut));
        ++result.counts.rolls_shipped_whole;
        if (roll.window.by_listening) ++result.counts.heard_rolls_with_unfound;
      }
    }

    // Runs once the roll's clips are all gathered, and before the notes and the report are made
    // from them, so that a change to a clip shows in both.
    if (state) check_clip_edges(*state, roll, clips, overlapping, prepared.entries, {slate, spanish, clock.computed},
                                result);

    for (auto& c : clips) {
      // Removed resets take precedence: a clip that also was cut wide mentions only them. Two
      // resets of 3.4 s in all add "resets removed (3.4 s)".
      if (c.resets > 0)
        c.note = join_with_dot(c.note, fmt::format("{} removed ({} s)", c.resets == 1 ? "reset" : "resets",
                                                   format_tenths(c.interior_secs)));
      else if (c.cut_wide)
        c.note = join_with_dot(c.note, "cut wide — this slate's transcript clock is approximate");
      result.reads.push_back(pass_read(c, group, slate, entry.path, take_number));
    }
    roll_clips.push_back(std::move(clips));
  }

  if (state_given)
    result.instrument = rolls_heard > 0 ? "script-first aligner" : "transcript matcher (aligner model not present)";
  // With every searched roll heard, no cut rests on the transcript clock. A single roll read from
  // the transcript keeps the figure, and the first test keeps it when no roll was searched at all.
  if (rolls_searched > 0 && rolls_heard == rolls_searched) result.clock_uncertainty_secs = 0;
  result.pieces = cut_roll_clips(std::move(roll_clips), fps);
  result.stringout = lay_out_pieces(result.pieces, fps);
  return result;
}

}  // namespace tobrel::export_
