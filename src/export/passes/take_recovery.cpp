// Takes nobody found on a roll: listened for in the stretches no cut uses, and what still
// stays unfound shipped inside the whole roll with a marker each, so no logged take vanishes.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/score_ties.hpp"
#include "common/text.hpp"
#include "export/passes/perf_document.hpp"
#include "export/passes/perf_findall.hpp"
#include "export/passes/scripted_shared.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {
namespace {

// Taken off the end of the audio heard before any stretch is cut from it, so no probe range
// reaches into the final two seconds.
constexpr double k_heard_tail_trim_secs = 2.0;
constexpr double k_stretch_pad_secs = 0.5;
constexpr double k_shortest_stretch_secs = 3.0;
constexpr double k_head_before_secs = 20.0;
constexpr double k_head_after_secs = 25.0;
constexpr double k_least_overlap_secs = 1.0;
constexpr double k_unknown_length_secs = 30.0;
constexpr double k_recovery_tail_slack_secs = 20.0;
// A line end this far or further past the head is not taken as this take's end, however well it
// was heard.
constexpr double k_longest_take_secs = 90.0;
constexpr double k_past_stretch_secs = 0.25;
constexpr size_t k_probe_tokens = 8;

// Both labels have to read; with either one missing there is no length, and the caller falls back
// to k_unknown_length_secs.
std::optional<double> logged_length(const TakeRecord& take, double fps) {
  auto in = take_label_secs(take, take.tc_in, fps);
  auto out = take_label_secs(take, take.tc_out, fps);
  if (!in || !out) return std::nullopt;
  return *out - *in;
}

}  // namespace

// The match is exact once the ends are trimmed, so "bsf" in small letters does not count, nor does
// a take without a status.
bool take_graded_bsf(const TakeRecord& take) {
  return take.status && text::trim_unicode_view(*take.status) == "BSF";
}

// Grows with the letters in the words but never drops below two seconds: 40 letters give 3.5 s,
// while 20 would give 1.75 s and so get 2 s.
double probe_window_secs(std::span<const std::string> tokens) {
  return std::max(2.0, static_cast<double>(letter_count(tokens)) * 0.35 * 0.25);
}

// Pieces are stored on the clip's clock and the audio counts from zero, so clip_start_secs comes
// off each piece before the gaps are read. With 60 s heard and one piece at 10 to 20 s, the
// padding makes it 9.5 to 20.5, leaving 0 to 9.5 and 20.5 to 60. The result is in order and free
// of overlaps.
std::vector<TimeSpan> free_stretches(double heard_secs, std::span<const RollClip> clips, double clip_start_secs) {
  std::vector<TimeSpan> taken;
  for (const auto& c : clips)
    for (const auto& p : c.pieces)
      taken.emplace_back(p.in_secs - clip_start_secs - k_stretch_pad_secs,
                         p.out_secs - clip_start_secs + k_stretch_pad_secs);
  // The sweep below needs the pieces by start; out of order, a gap could be reported that a later
  // entry covers.
  std::sort(taken.begin(), taken.end());
  std::vector<TimeSpan> out;
  double from = 0;
  auto keep = [&](double to) {
    if (to - from >= k_shortest_stretch_secs) out.emplace_back(from, to);
  };
  for (const auto& [s, e] : taken) {
    if (s > from) keep(std::min(s, heard_secs));
    // The maximum keeps a piece lying inside an earlier, longer one from pulling the sweep back
    // into used audio.
    from = std::max(from, e);
    if (from >= heard_secs) return out;
  }
  keep(heard_secs);
  return out;
}

// Each take goes through two searches: the first line's opening words fix its head, then the
// closing words of each line fix its end. A take that fails either search, or whose cut holds no
// frame, goes back into `unfound`; the others add one entry each to `clips` and `takes`, at
// matching positions.
RecoveryResult recover_unfound_takes(AlignerState& state, const FindAllRoll& roll, const ExportGroup& group,
                                     const ExportAssetEntry& asset, std::span<const UnfoundTake> unfound,
                                     std::span<const RollClip> placed, std::span<const LineEntry> lines,
                                     bool spanish, double handle_secs, std::string_view slate, FindAllResult& result) {
  RecoveryResult out;
  // Filled up front so that the early returns below hand back every take as still unfound; it is
  // cleared only once the search really starts.
  out.unfound.assign(unfound.begin(), unfound.end());
  if (unfound.empty() || lines.empty()) return out;
  const auto emission = emission_if_live(state, roll.path, roll.filename, roll.channel, spanish);
  if (!emission) return out;
  const double heard = static_cast<double>(emission->frames) * emission->frame_secs - k_heard_tail_trim_secs;
  const double clip_start = roll.window.clip_start_secs();
  const auto stretches = free_stretches(heard, placed, clip_start);
  if (stretches.empty()) return out;
  // Keeps the frame arithmetic off a zero or negative rate.
  const double fps = std::max(1.0, roll.window.frame_rate);

  auto probe = [&](const std::vector<std::string>& tokens, std::string key, double from, double to, EdgeKind edge) {
    EdgeListenRequest r;
    r.roll_path = roll.path;
    r.roll_label = roll.filename;
    r.decision_key = std::move(key);
    r.words = tokens;
    r.range_start_secs = from;
    r.range_end_secs = to;
    r.duration_estimate_secs = probe_window_secs(tokens);
    r.channel = roll.channel;
    r.spanish = spanish;
    r.edge = edge;
    return verify_piece_edges(state, r);
  };

  const auto head_tokens = first_tokens(lines.front().words, k_probe_tokens);
  out.unfound.clear();
  for (const auto& u : unfound) {
    const TakeRecord& take = *u.take;
    // The search narrows to the logged place only when that falls on this roll: expected at 100 s,
    // it covers 80 to 125 s. A take with no expected place, or one well outside the audio, is
    // sought in all of it.
    double lo = 0, hi = heard;
    if (u.expected_secs && *u.expected_secs + k_head_after_secs >= 0 && *u.expected_secs <= heard) {
      lo = std::max(*u.expected_secs - k_head_before_secs, 0.0);
      hi = std::min(*u.expected_secs + k_head_after_secs, heard);
    }
    std::optional<EdgeDecision> head;
    TimeSpan stretch{};
    for (const auto& s : stretches) {
      const double from = std::max(lo, s.first), to = std::min(hi, s.second);
      if (to - from < k_least_overlap_secs) continue;
      auto d = probe(head_tokens, fmt::format("rec-head@{}", s.first), from, to, EdgeKind::head);
      // A later stretch wins only by more than the model's rounding.
      if (d.heard && (!head || scores::clearly_above(d.median_score, head->median_score, scores::k_log_prob_tolerance))) {
        head = d;
        stretch = s;
      }
    }
    if (!head) {
      out.unfound.push_back(u);
      continue;
    }
    // From here `h`, `tail` and the stretch all count from the clip's start; clip_start is added
    // only when the piece is cut.
    const double h = head->edge_secs;
    // The end is sought up to the logged length plus slack, within the stretch: a head at 100 s
    // with 40 s logged gives 160 s, and with no readable length 150 s.
    const double furthest =
        std::min(stretch.second, h + logged_length(take, fps).value_or(k_unknown_length_secs) + k_recovery_tail_slack_secs);
    std::optional<uint32_t> last_line;
    double tail = 0;
    // There is no early exit: the last line in script order that passes the checks sets the end,
    // so a line that is not heard in between does not stop the take.
    for (const auto& line : lines) {
      const auto tokens = last_tokens(line.words, k_probe_tokens);
      const double from = std::max(stretch.first, h - probe_window_secs(tokens));
      if (!(from < furthest)) continue;
      auto d = probe(tokens, fmt::format("rec-tail#{}", line.line_number), from, furthest, EdgeKind::tail);
      // An end may be heard slightly past the stretch, but the cut below is still held to the
      // stretch's end.
      if (!d.heard || d.edge_secs > stretch.second + k_past_stretch_secs) continue;
      if (d.edge_secs > h && d.edge_secs - h < k_longest_take_secs) {
        last_line = line.line_number;
        tail = d.edge_secs;
      }
    }
    if (!last_line) {
      out.unfound.push_back(u);
      continue;
    }
    // Handles widen the cut only as far as the free stretch allows, so they cannot run into audio
    // another clip uses. With the head at 30 s, a 1 s handle and a stretch from 29.5 s, the cut
    // starts at 29.5 s.
    const double in = clip_start + std::max({h - handle_secs, stretch.first, 0.0});
    const double o = std::min(clip_start + std::min(tail + handle_secs, stretch.second), roll.window.clip_end_secs());
    if (timebase::frame_range(in, o, fps).empty()) {
      out.unfound.push_back(u);
      continue;
    }
    RollClip c;
    c.clip = clip_for_media(group, asset);
    c.kind = RollClipKind::recovered;
    c.take_number = take.take;
    c.label = take_label(slate, take);
    c.roll_name = roll.filename;
    // Read times count from the roll's own start, not from clip_start as the piece does, and leave
    // out the handles.
    c.read_start_secs = h + roll.start_secs();
    c.read_end_secs = tail + roll.start_secs();
    c.circled = take.circled;
    c.bsf = take_graded_bsf(take);
    c.recovered = true;
    c.grade = take_grade(take);
    c.pieces.push_back({in, o, lines.front().line_number, *last_line});
    // Only the last line is compared; lines missed earlier in the take do not make it partial.
    const bool whole = *last_line == lines.back().line_number;
    c.note = whole ? "recovered by listening — the matcher couldn't find these words"
                   : fmt::format("recovered by listening — cut to line {}", *last_line);
    // Partly recovered takes are counted here as well, so the second count is a subset of the
    // first.
    ++result.counts.recovered;
    if (!whole) ++result.counts.partly_recovered;
    result.recovered_labels.push_back(c.label);
    out.clips.push_back(std::move(c));
    // A pointer to the caller's record, not a copy: the records behind `unfound` must outlive the
    // result.
    out.takes.push_back(&take);
  }
  return out;
}

RollClip ship_whole_roll(const ExportGroup& group, const ExportAssetEntry& asset, const FindAllRoll& roll,
                         std::span<const UnfoundTake> unfound, std::string_view slate, const char* uncut_note) {
  const double fps = std::max(1.0, roll.window.frame_rate);
  RollClip c;
  c.clip = clip_for_media(group, asset);
  c.kind = RollClipKind::whole_roll;
  c.roll_name = roll.filename;
  c.read_start_secs = roll.start_secs();
  c.read_end_secs = roll.start_secs() + roll.window.duration_secs;
  c.grade = k_kind_plain;
  c.pieces.push_back({c.clip.in_secs, c.clip.out_secs, std::nullopt, std::nullopt});
  const auto frames = static_cast<uint64_t>(timebase::frame_range(c.clip.in_secs, c.clip.out_secs, fps).length());
  std::optional<timebase::Timecode> anchor;
  // The first take whose start label reads anchors all the markers, so they share one reference.
  for (const auto& u : unfound)
    if (!anchor) anchor = take_timecode(*u.take, u.take->tc_in, fps);
  std::vector<TakeRecord> takes;
  for (const auto& u : unfound) {
    const TakeRecord& take = *u.take;
    takes.push_back(take);
    const auto frame = take_clip_frame(take, anchor, frames, fps);
    c.markers.push_back({take_label(slate, take), join_with_dot(take_note_text(take, frame.unreadable), uncut_note),
                         static_cast<int64_t>(frame.index), take_grade(take)});
    // One circled or BSF take is enough to mark the whole roll.
    c.circled = c.circled || take.circled;
    c.bsf = c.bsf || take_graded_bsf(take);
  }
  // Has to follow the loop, which fills `takes`; the label and grade are then read back from the
  // clip, replacing the plain grade set above.
  label_roll_clip(c.clip, slate, takes);
  c.label = c.clip.display_name.value_or(roll.filename);
  c.grade = c.clip.kind;
  return c;
}

}  // namespace tobrel::export_
