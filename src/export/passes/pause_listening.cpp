/*
 * Proposes cuts for long pauses in recorded answers. A voice activity detector run over the
 * transcription rolls yields gaps between speech regions, and aligning the transcript's words
 * around each gap then corroborates a cut or abstains. Listening happens on the timeline as an
 * export prepares it, and the resulting regions are moved back to stored transcript times. The
 * aligner comes in through PauseListening and PauseEars, so the sweep and the judging load no
 * aligner themselves; the real one is used under a lock shared with the export's edge checks.
 */
#include "export/passes/pause_listening.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "align/model.hpp"
#include "commands/metadata/media_kind.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/passes/perf_document.hpp"
#include "transcription/sentence_rules.hpp"
#include "export/passes/timecode_passes.hpp"

namespace tobrel::export_ {
namespace {

// Seconds of rounding error allowed at each edge when testing whether a roll covers a span.
constexpr double k_cover_slack = 1e-9;
// Strict bound: an interviewer line of exactly 2 s does not split the answers.
constexpr double k_split_question_secs = 2.0;
// Also the shortest window worth decoding, since a shorter one cannot hold such a pause.
constexpr double k_min_pause_secs = 3.0;
// Compared with one interviewer line at a time, so two lines overlapping a gap by 0.8 s each do
// not rule it out.
constexpr double k_max_interviewer_overlap_secs = 1.0;
// Differences of times rounded to 0.1 ms must not fall under a bound they meet.
constexpr double k_length_slack = 1e-9;
// Taken on each side of the pause so that the aligner has words to anchor on.
constexpr double k_context_secs = 8.0;
// Samples per second; used to tell whether a decoded window came back mostly short.
constexpr double k_sample_rate = 16000.0;
// Letters scoring below this neither block a cut nor protect a word.
constexpr double k_confident_score = -4.0;
// Serves three ends: how far a letter may reach into the pause, how near its edge a word must lie
// to count as a neighbour, and how much is left uncut before the pause's end.
constexpr double k_pause_word_guard_secs = 0.4;
// Measured after trimming. An untouched 3.0 s pause keeps 2.6 s once the 0.4 s guard is off its
// end, so it still passes.
constexpr double k_min_cut_secs = 2.5;
constexpr double k_same_region_secs = 0.001;

// Evidence for a pause whose check gave no verdict although the aligner was ready.
constexpr std::string_view k_unreadable_around = "the aligner could not read the audio around this pause";

// One aligned letter, in seconds from the start of the roll rather than on the timeline.
struct LetterTime {
  double start = 0;
  double end = 0;
  bool confident = false;
};

// The greedy reading of frames [from, to): best symbol per frame, repeats and blanks dropped.
std::string greedy_reading(const align::Emission& emission, size_t from, size_t to) {
  // The decoder takes a whole emission, so the frames are copied into a smaller one. Neither bound
  // may exceed the emission's frame count; judge_pause clamps both.
  align::Emission part;
  part.vocabulary = emission.vocabulary;
  part.frame_secs = emission.frame_secs;
  part.frames = to > from ? to - from : 0;
  // Values lie frame by frame: with 32 symbols, frames 10 up to 12 are values 320 up to 384. The
  // max turns a reversed range into an empty one.
  part.values.assign(emission.values.begin() + static_cast<ptrdiff_t>(from * emission.vocabulary),
                     emission.values.begin() + static_cast<ptrdiff_t>(std::max(from, to) * emission.vocabulary));
  std::string reading;
  for (const auto& w : decode_heard_words(part, false)) {
    if (!reading.empty()) reading += ' ';
    reading += w.text;
  }
  return reading;
}

// Counts capitals and apostrophes only, so the spaces between decoded words add nothing: "I'M OK"
// counts 5.
size_t letter_count(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '\''; }));
}

// Verdict, evidence and cut are not compared, so one pause heard twice matches even when the two
// checks disagreed.
bool same_region(const AnnotatedRegion& a, const AnnotatedRegion& b) {
  return a.kind == b.kind && std::fabs(a.start_secs - b.start_secs) <= k_same_region_secs &&
         std::fabs(a.end_secs - b.end_secs) <= k_same_region_secs;
}

// Times are rounded to whole seconds: 12.4 to 95.7 reads "12s-96s". Windows that differ by less
// can give equal notes, which dedupe_notes merges.
std::string window_note(TimeSpan window, std::string_view what) {
  return fmt::format("{:.0f}s-{:.0f}s: {}", window.first, window.second, what);
}

// The group must have a transcript. Times stay on the timeline, as judge_pause expects.
std::vector<AnswerWord> spoken_answer_words(const ExportGroup& group) {
  std::vector<AnswerWord> words;
  for (const auto& line : group.transcript->lines) {
    if (line.is_interviewer) continue;
    for (const auto& w : line.words)
      if (is_spoken_word(w)) words.push_back({w.text, w.start_secs, w.end_secs});
  }
  return words;
}

// A roll's span on the timeline.
struct PlacedRoll {
  double start = 0;
  double end = 0;
};

// Files without an entry in the media registry are left out. Sorting by start makes the windows of
// a block run in time order, with file order kept for equal starts.
std::vector<PlacedRoll> placed_transcription_rolls(const ExportGroup& group, const ExportTimelineState& state) {
  std::vector<PlacedRoll> rolls;
  for (const auto& file : group.files) {
    if (!file_on_transcription_lane(group, file)) continue;
    const auto* asset = find_media_file(state, file.path);
    if (!asset) continue;
    const auto w = clip_window_on_timeline(group, state, *asset, file.path);
    rolls.push_back({w.start, w.end});
  }
  std::stable_sort(rolls.begin(), rolls.end(), [](const PlacedRoll& a, const PlacedRoll& b) { return a.start < b.start; });
  return rolls;
}

// Keeps the first of equal notes and their order, because the failure message quotes the earliest
// ones.
void dedupe_notes(std::vector<std::string>& notes) {
  std::vector<std::string> kept;
  for (auto& n : notes)
    if (std::find(kept.begin(), kept.end(), n) == kept.end()) kept.push_back(std::move(n));
  notes = std::move(kept);
}

}  // namespace

// Takes the first file on the transcription lane whose clip covers the whole span; partial cover
// does not count. Once such a file is found the search ends there, even if it turns out to be
// unusable.
std::optional<align::TranscribedRoll> find_transcription_roll_at(const ExportGroup& group,
                                                                 const ExportTimelineState& state, TimeSpan span) {
  if (group.transcription_lane_ids.empty()) return std::nullopt;
  // Track numbers start at 1 and channels at 0: track 2 gives channel 1, while no track or track 0
  // gives channel 0.
  const uint32_t channel =
      group.transcription_track && *group.transcription_track != 0 ? *group.transcription_track - 1 : 0;
  for (const auto& file : group.files) {
    if (!file_on_transcription_lane(group, file)) continue;
    const auto* asset = find_media_file(state, file.path);
    if (!asset) continue;
    const auto w = clip_window_on_timeline(group, state, *asset, file.path);
    if (!(w.start - k_cover_slack <= span.first && span.second <= w.end + k_cover_slack)) continue;
    std::error_code ec;
    // A covering roll that is offline, or is camera raw, answers none; later files are not tried
    // in its place.
    if (!std::filesystem::exists(file.path, ec)) return std::nullopt;
    const int kind = media::classify_raw_or_video(file.file_type, file.path);
    if (kind == media::media_camera_raw) return std::nullopt;
    align::TranscribedRoll roll;
    roll.path = file.path;
    // For video the number selects an audio stream of the file; for other media it selects a
    // channel.
    if (kind == media::media_video) {
      roll.mode = align::ChannelMode::stream;
      roll.channel = media::pick_audio_stream_cached(file.path, channel);
    } else {
      roll.mode = align::ChannelMode::channel;
      roll.channel = channel;
    }
    // Callers subtract this from a timeline time to get a time on the roll.
    roll.start = w.start;
    roll.media_kind = kind;
    return roll;
  }
  return std::nullopt;
}

// The finder holds the state by reference, so the state must outlive it.
align::RollFinder transcription_roll_finder(const ExportTimelineState& state) {
  return [&state](const ExportGroup& group, double from, double to) {
    return find_transcription_roll_at(group, state, {from, to});
  };
}

// Undoes the timecode correction for one time, using the line starts of both transcripts in line
// order. If either transcript is absent the time comes back unchanged.
double to_stored_transcript_time(const ExportGroup& stored, const ExportGroup& corrected, double time) {
  if (!stored.transcript || !corrected.transcript) return time;
  std::vector<double> stored_starts, corrected_starts;
  for (const auto& l : stored.transcript->lines) stored_starts.push_back(l.start_secs);
  for (const auto& l : corrected.transcript->lines) corrected_starts.push_back(l.start_secs);
  return align::nearest_boundary_shift(time, &stored_starts, &corrected_starts);
}

// Cuts the answers' whole span at the middle of each long interviewer line, leaving no hole
// between blocks. Answers 10-40 and 50-90 with a question at 41-49 split at 45, giving 10-45 and
// 45-90. The answers must be ordered by start, since the first one sets the beginning.
std::vector<TimeSpan> answer_blocks(const std::vector<TimeSpan>& answers, const std::vector<TimeSpan>& interviewer) {
  if (answers.empty()) return {};
  const double first = answers.front().first;
  double last = answers.front().second;
  // The last answer to start need not be the last to end, so the latest end is searched for.
  for (const auto& a : answers) last = std::max(last, a.second);
  std::vector<double> splits;
  for (const auto& [s, e] : interviewer) {
    if (!(e - s > k_split_question_secs)) continue;
    const double mid = (s + e) / 2;
    // A midpoint outside the answers, or on their edge, would only make an empty block.
    if (first < mid && mid < last) splits.push_back(mid);
  }
  std::sort(splits.begin(), splits.end());
  std::vector<TimeSpan> blocks;
  double from = first;
  for (double at : splits) {
    // Two lines with the same midpoint split once.
    if (at > from) blocks.emplace_back(from, at);
    from = std::max(from, at);
  }
  if (last > from) blocks.emplace_back(from, last);
  // Reached only when the answers span no time at all, so that non-empty answers still give a
  // block.
  if (blocks.empty()) blocks.emplace_back(first, last);
  return blocks;
}

// A pause needs speech on both sides: silence before the first region or after the last is no
// candidate, and fewer than two regions give none.
std::vector<TimeSpan> pause_candidates(std::span<const align::SpeechRegion> speech, double first, double last,
                                       const std::vector<TimeSpan>& interviewer) {
  std::vector<TimeSpan> out;
  for (size_t i = 1; i < speech.size(); ++i) {
    const double gs = speech[i - 1].end, ge = speech[i].start;
    // The gap must also lie wholly between the first and last answer times.
    if (ge - gs < k_min_pause_secs - k_length_slack || gs < first || ge > last) continue;
    // For a gap of 20-26 s, a question at 25.5-30 overlaps by 0.5 s and is tolerated, while one at
    // 24-30 overlaps by 2 s and drops the gap.
    const bool interviewer_talks = std::any_of(interviewer.begin(), interviewer.end(), [&](const TimeSpan& q) {
      return std::min(ge, q.second) - std::max(gs, q.first) > k_max_interviewer_overlap_secs;
    });
    if (!interviewer_talks) out.emplace_back(gs, ge);
  }
  return out;
}

// None means the pause could not be examined; "abstained" means it was examined and gave no ground
// for a cut. The pause and the words come in on the timeline, the work is done on the roll's
// clock, and the cut is moved back at the end.
std::optional<PauseVerdict> judge_pause(const PauseEars& ears, const std::vector<AnswerWord>& words, double roll_start,
                                        double gs, double ge) {
  if (!(ge > gs)) return std::nullopt;
  const double a = gs - roll_start, b = ge - roll_start;  // the pause on the roll
  // Near the roll's start the left context shrinks: a pause 3 s in gets 3 s of context instead of
  // 8. The right side is not limited by the roll's length.
  const double ws = std::max(a - k_context_secs, 0.0), we = b + k_context_secs;

  std::vector<std::string> targets, texts;
  for (const auto& w : words) {
    if (!(w.end_secs - roll_start > ws && w.start_secs - roll_start < we)) continue;
    // Words with no form in the aligner's alphabet are skipped. Both lists grow together, so an
    // aligned index also finds the word's original text for the evidence.
    if (auto t = align::normalize_for_alphabet(w.text)) {
      targets.push_back(std::move(*t));
      texts.push_back(w.text);
    }
  }
  if (targets.size() < 2) return std::nullopt;

  auto samples = ears.decode(ws, we - ws);
  if (!samples) return std::nullopt;
  // A window running past the roll's end may come back short, so half is enough: 20 s asks for
  // 320000 samples and accepts 160000.
  if (static_cast<double>(samples->size()) < static_cast<double>(std::llround((we - ws) * k_sample_rate)) / 2)
    return std::nullopt;
  auto emission = ears.model(*samples);
  if (!emission) return std::nullopt;
  const double fl = emission->frame_secs;
  // Later steps divide by the frame length and slice the values by frame, so both must hold up
  // first.
  if (!(fl > 0) || emission->values.size() < emission->frames * emission->vocabulary) return std::nullopt;
  auto aligned = ears.align(*emission, targets);
  if (!aligned || aligned->size() != targets.size()) return std::nullopt;

  // Every letter on the roll's clock.
  std::vector<std::vector<LetterTime>> letters(aligned->size());
  // Frames count from the window's start: with a window at 12 s and 0.02 s frames, frame 50 falls
  // at 13.0 s.
  for (size_t k = 0; k < aligned->size(); ++k)
    for (const auto& l : (*aligned)[k].letters)
      letters[k].push_back({ws + fl * l.start_frame, ws + fl * l.end_frame, l.score >= k_confident_score});

  // For a pause of 10-14 s the protected inside is 10.4-13.6. A confident letter at 10.3-10.5
  // reaches into it and stops the cut; one ending at 10.4 does not.
  for (size_t k = 0; k < letters.size(); ++k)
    for (const auto& l : letters[k])
      if (l.confident && l.start < b - k_pause_word_guard_secs && l.end > a + k_pause_word_guard_secs)
        return PauseVerdict{"abstained", fmt::format("a confident letter inside the silence ({})", texts[k]), {}};

  const auto frames = static_cast<double>(emission->frames);
  // Rounded outwards to whole frames, so sound in a partly covered frame is read too, then clamped
  // to the frames that exist.
  const auto from = static_cast<size_t>(std::clamp(std::floor((a - ws) / fl), 0.0, frames));
  const auto to = static_cast<size_t>(std::clamp(std::ceil((b - ws) / fl), 0.0, frames));
  const std::string reading = greedy_reading(*emission, from, to);
  // This reading ignores the transcript, so it can catch speech the transcript lacks. One or two
  // stray letters are tolerated.
  if (letter_count(reading) > 2)
    return PauseVerdict{"abstained", fmt::format("the gap decodes to speech ({})", reading), {}};

  // The latest confident end before the pause and the earliest confident start after it. A word's
  // unsure outer letters are passed over, so its edge is its first or last confident letter.
  std::optional<double> left, right;
  for (const auto& word : letters) {
    const LetterTime* first = nullptr;
    const LetterTime* last = nullptr;
    for (const auto& l : word)
      if (l.confident) {
        if (!first) first = &l;
        last = &l;
      }
    if (last && last->end <= a + k_pause_word_guard_secs) left = std::max(left.value_or(last->end), last->end);
    if (first && first->start >= b - k_pause_word_guard_secs) right = std::min(right.value_or(first->start), first->start);
  }
  // One placed side is enough to go on; with neither, nothing ties the pause to the transcript.
  if (!left && !right) return PauseVerdict{"abstained", "no confident aligned word on either side", {}};

  // For a pause of 10-14 s with words ending at 10.2 and starting at 13.8, the cut is 10.2 to
  // 13.4. The guard comes off the end even when no word was placed there.
  const double cs = left ? std::max(a, *left) : a;
  const double ce = (right ? std::min(b, *right) : b) - k_pause_word_guard_secs;
  if (ce - cs < k_min_cut_secs)
    return PauseVerdict{"abstained", "too short once the words either side are protected", {}};
  // Distances from the cut, not from the pause: the example above reports 0.00 s before and 0.40 s
  // after.
  const std::string before = left ? fmt::format("{:.2f} s", std::max(0.0, cs - *left)) : "no word";
  const std::string after = right ? fmt::format("{:.2f} s", std::max(0.0, *right - ce)) : "no word";
  return PauseVerdict{"corroborated",
                      fmt::format("clear pause: the words either side placed {} and {} clear", before, after),
                      TimeSpan{cs + roll_start, ce + roll_start}};
}

// Gives no verdict when the models could not be loaded, which the sweep records as an abstention.
std::optional<PauseVerdict> check_pause_with_edge_models(const align::TranscribedRoll& roll,
                                                         const std::vector<AnswerWord>& words, double gs, double ge) {
  // Held until the check ends, on every path: the export's edge checks wait for it.
  std::unique_lock lock(align::edge_slot_mutex());
  // The slot is shared, so it is loaded and read only while the lock above is held.
  auto& slot = align::edge_slot();
  align::load_edge_models(slot);
  if (!slot.models) return std::nullopt;
  auto& english = slot.models->english;
  // These functions borrow the model and the roll by reference; judge_pause calls them before the
  // lock is released.
  PauseEars ears;
  ears.decode = [&](double start, double length) {
    return align::extract_channel_window(roll.path, roll.mode, roll.channel, start, length);
  };
  ears.model = [&](std::span<const float> samples) { return align::run_wav2vec2(english, samples); };
  ears.align = [](const align::Emission& e, const std::vector<std::string>& targets) {
    return align::align_word_letters(e.values, e.frames, e.vocabulary, targets, align::english_char_index,
                                     align::english_separator);
  };
  return judge_pause(ears, words, roll.start, gs, ge);
}

// Binds the sweep to the app's own detector and aligner.
PauseListening app_pause_listening() {
  return {align::silero_model_path(), [] { return align::edge_models_ready(); }, check_pause_with_edge_models};
}

// The project mode has no influence on the result.
Result<std::vector<PauseRegionResult>> clear_pauses_by_listening(std::vector<ExportGroup> groups,
                                                                 const std::optional<std::string>& /*project_mode*/,
                                                                 const ProgressSink& progress) {
  return clear_pauses_with(std::move(groups), progress, app_pause_listening());
}

// Gives one result for each exportable group, even one with no pauses or no readable audio. It
// fails when the detector cannot be loaded, or when no block of any group could be listened to.
Result<std::vector<PauseRegionResult>> clear_pauses_with(std::vector<ExportGroup> groups, const ProgressSink& progress,
                                                         const PauseListening& listening) {
  // Indices rather than copies, because the same index must find both the prepared group and its
  // stored twin.
  std::vector<size_t> selected;
  for (size_t g = 0; g < groups.size(); ++g)
    if (group_is_exportable(groups, g)) selected.push_back(g);
  // Nothing to listen to is not a failure to read: a project of scripted groups only opens too.
  if (selected.empty()) return std::vector<PauseRegionResult>{};

  // The same preparation as an export's, so that the rolls lie where the export puts them.
  const std::vector<ExportGroup> stored = groups;
  // The timecode passes expect a card list; there are no cards here.
  std::vector<ExportCard> no_cards;
  correct_group_timecodes(groups, no_cards);
  map_timecodeless_clips(groups, no_cards);
  std::vector<std::string> registry_notes;
  const ExportTimelineState state = route_audio_channels(groups, {}, registry_notes);

  // Loaded after the empty check, so a project with nothing to listen to does not need the model.
  auto vad = align::load_silero_session(listening.vad_model);
  if (!vad)
    return fail(fmt::format("the silence detector could not be loaded ({}). It ships with the app at "
                            "resources/silero_vad.onnx.",
                            vad.error()));
  // Asked once for the whole run, and used only to choose the wording of notes and evidence.
  const bool aligner_ready = listening.aligner_ready();

  std::vector<PauseRegionResult> results;
  for (size_t i = 0; i < selected.size(); ++i) {
    const ExportGroup& group = groups[selected[i]];
    const ExportGroup& stored_group = stored[selected[i]];
    emit_export_progress(progress, "regions", "Listening for pauses", group.subject_name, i + 1, selected.size());
    // Added before the early exits so a skipped group still reports why. The reference holds only
    // for this round, as the next addition may move the vector's contents.
    PauseRegionResult& result = results.emplace_back();
    result.group_id = group.id;
    result.subject_name = group.subject_name;

    const auto answers = answer_word_spans(group);
    if (answers.empty()) {
      result.unheard.push_back("no answer has usable word timings");
      continue;
    }
    const double first = answers.front().first;
    double last = answers.front().second;
    for (const auto& a : answers) last = std::max(last, a.second);
    const auto interviewer = interviewer_line_spans(group);
    const auto blocks = answer_blocks(answers, interviewer);
    const auto words = spoken_answer_words(group);
    const auto rolls = placed_transcription_rolls(group, state);
    if (rolls.empty()) {
      result.unheard.push_back("no transcription roll is placed for this interview");
      continue;
    }
    auto back = [&](double t) { return to_stored_transcript_time(stored_group, group, t); };

    for (const auto& block : blocks)
      for (const auto& placed : rolls) {
        // The part of the block this roll covers: block 0-60 and roll 20-100 give 20-60.
        const TimeSpan window{std::max(block.first, placed.start), std::min(block.second, placed.end)};
        if (window.second - window.first < k_min_pause_secs) continue;
        // Searches in file order, so where rolls overlap it may return a different roll from the
        // one that shaped the window.
        auto roll = find_transcription_roll_at(group, state, window);
        if (!roll) {
          result.unheard.push_back(window_note(window, "no transcription roll covers it"));
          continue;
        }
        // Decoding takes a time on the roll, hence the subtraction; the detector's regions below
        // are put back on the timeline by adding the window's start.
        auto samples = align::extract_channel_window(roll->path, roll->mode, roll->channel, window.first - roll->start,
                                                     window.second - window.first);
        if (!samples) {
          result.unheard.push_back(window_note(window, "the media could not be read"));
          continue;
        }
        auto probabilities = align::run_silero_vad(*vad, *samples);
        if (!probabilities) {
          result.unheard.push_back(window_note(window, "the detector could not run"));
          continue;
        }
        const auto speech = align::vad_speech_regions(*probabilities, window.first);
        // Counts as listened even if no pause turns up, which keeps a recording without long
        // pauses from being reported as a failure.
        ++result.blocks_listened;
        for (const auto& [gs, ge] : pause_candidates(speech, first, last, interviewer)) {
          auto verdict = listening.check(*roll, words, gs, ge);
          AnnotatedRegion region;
          region.kind = "silence";
          region.start_secs = back(gs);
          region.end_secs = back(ge);
          region.producer = std::string(k_pause_producer);
          if (verdict) {
            region.verdict = verdict->verdict;
            region.evidence = verdict->evidence;
            // Only a corroborated pause carries a cut; for the others the cut fields stay unset.
            if (verdict->cut) {
              region.cut_start_secs = back(verdict->cut->first);
              region.cut_end_secs = back(verdict->cut->second);
            }
          } else {
            region.verdict = "abstained";
            region.evidence = std::string(aligner_ready ? k_unreadable_around : k_aligner_missing);
          }
          // Overlapping rolls can yield the same pause twice; the first one found stays, with its
          // own verdict.
          const bool known = std::any_of(result.regions.begin(), result.regions.end(),
                                         [&](const AnnotatedRegion& r) { return same_region(r, region); });
          if (!known) result.regions.push_back(std::move(region));
        }
      }
    // Covers a group whose windows were all too short to decode, which would otherwise end with no
    // note.
    if (result.blocks_listened == 0 && result.unheard.empty() && !aligner_ready)
      result.unheard.push_back(std::string(k_aligner_missing));
  }

  bool listened = false;
  std::vector<std::string> reasons;
  for (auto& r : results) {
    // Overlapping rolls can add regions out of time order.
    std::stable_sort(r.regions.begin(), r.regions.end(),
                     [](const AnnotatedRegion& x, const AnnotatedRegion& y) { return x.start_secs < y.start_secs; });
    dedupe_notes(r.unheard);
    // One block heard in any group makes the run a success; groups that were not heard keep their
    // notes in the result.
    listened = listened || r.blocks_listened > 0;
    for (const auto& n : r.unheard)
      if (reasons.size() < 3) reasons.push_back(n);
  }
  if (listened) return results;
  std::string message =
      "No audio could be read, so nothing was measured and nothing was stored. Reconnect the media and run this again.";
  // At most three notes, taken in group order. They are distinct within a group, but two groups
  // may give the same one.
  if (!reasons.empty()) message += fmt::format(" First reasons: {}", fmt::join(reasons, "; "));
  return fail(message);
}

}  // namespace tobrel::export_
