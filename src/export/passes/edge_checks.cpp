// Every cut of a roll heard once more at both edges before it ships: an edge that agrees with
// what is heard stays, an outer one that does not moves (unless a guard says the move would
// take another take's audio or leave too little), an inner tail heard early is trimmed.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "export/passes/perf_document.hpp"
#include "export/passes/perf_findall.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {
namespace {

// An edge heard 0.2 s from where it was expected stays, one heard 0.4 s away asks for a move. The
// test is a strict greater-than for outer edges.
constexpr double k_agree_secs = 0.3;
constexpr double k_other_cut_secs = 0.5;
constexpr double k_shortest_heard_piece = 0.75;
// Applies to heads in listening mode, and to tails only when the clip carries no end of its last
// word.
constexpr double k_longest_trim_secs = 1.5;
constexpr double k_last_word_slack_secs = 0.4;
// Reach outward from the cut: before an expected head, but after an expected tail.
constexpr double k_search_before_secs = 8.0;
constexpr double k_longest_reach_secs = 30.0;
constexpr size_t k_edge_words = 6;

// These reasons are told apart by pointer when a refusal is counted, so pass the constants
// themselves; another string, even with equal text, would be counted as an inner trim.
constexpr const char* k_other_take = "the audio it would take belongs to another take's cut";
constexpr const char* k_less_than_piece = "the move would leave less than a piece";
constexpr const char* k_no_clip = "the move would leave no clip";
constexpr const char* k_past_words = "the trim would cut past the transcript's own words";
constexpr const char* k_trim_less_than_piece = "the trim would leave less than a piece";
constexpr const char* k_trim_no_clip = "the trim would leave no clip";

// The checks take the front and back piece without asking, so a clip without pieces must be
// dropped here.
bool eligible(const RollClip& c) {
  return c.kind != RollClipKind::recovered && c.kind != RollClipKind::whole_roll && !c.pieces.empty();
}

// For the notes, counting pieces from one. With three pieces the tail at index 1 reads "tail of
// piece 2" and the one at index 2 just "tail".
std::string edge_label(size_t piece, size_t pieces, EdgeKind edge) {
  const bool head = edge == EdgeKind::head;
  if (head && piece == 0) return "head";
  if (!head && piece + 1 == pieces) return "tail";
  return fmt::format("{} of piece {}", head ? "head" : "tail", piece + 1);
}

// Part of the key under which a decision is stored, counting pieces from zero: the inner tail at
// index 1 is "tail#1". A new format would leave decisions already stored unfound.
std::string probe_key(size_t piece, size_t pieces, EdgeKind edge) {
  const bool head = edge == EdgeKind::head;
  if ((head && piece == 0) || (!head && piece + 1 == pieces)) return head ? "head" : "tail";
  return fmt::format("{}#{}", head ? "head" : "tail", piece);
}

// Gives the first entry with that number, or null when there is no number or no such entry.
const LineEntry* entry_of(std::span<const LineEntry> lines, std::optional<uint32_t> number) {
  if (!number) return nullptr;
  for (const auto& l : lines)
    if (l.line_number == *number) return &l;
  return nullptr;
}

// One edge that was listened for. The expected and the heard position share the same zero, so
// their difference is the measured offset, positive when heard later.
struct Probe {
  size_t piece = 0;
  EdgeKind edge = EdgeKind::head;
  EdgeDecision decision;
  double expected = 0;  // seconds from the roll's start
};

}  // namespace

// For each eligible clip, probes are gathered first, then outer moves are proposed and guarded,
// inner tails trimmed, outer edges moved and the results counted. Clips change in place, so the
// guard against other takes sees earlier clips as already moved and later ones as still placed.
void check_clip_edges(AlignerState& state, const FindAllRoll& roll, std::vector<RollClip>& clips,
                      std::span<const transcription::TranscriptWord> roll_words, std::span<const LineEntry> lines,
                      const EdgeCheckContext& context, FindAllResult& result) {
  if (std::none_of(clips.begin(), clips.end(), eligible)) return;
  const auto& w = roll.window;
  // A rate below one, or NaN, counts as 1 fps, which keeps the frame length finite and at most a
  // second.
  const double fps = std::max(1.0, w.frame_rate);
  const double frame = 1.0 / fps;
  const double origin = w.clip_start_secs();
  const double asset_end = w.clip_end_secs();
  const bool listening = w.by_listening;
  const auto emission = emission_if_live(state, roll.path, roll.filename, roll.channel, context.spanish);
  if (!emission) {
    result.unreadable_roll_notes.push_back(fmt::format(
        "{} could not be read — its cuts ship unverified, exactly as the matcher made them", roll.filename));
    // Both edges of every piece count as abstained here, even for pieces that the listening path
    // would skip for having too few words.
    for (const auto& c : clips) {
      if (!eligible(c)) continue;
      for (size_t i = 0; i < c.pieces.size(); ++i)
        for (EdgeKind e : {EdgeKind::head, EdgeKind::tail}) {
          result.abstained_notes.push_back(fmt::format("{} · {} · {} — roll unreadable", context.slate, c.label,
                                                       edge_label(i, c.pieces.size(), e)));
          ++result.counts.edges_abstained;
        }
    }
    return;
  }
  // Latest start for a search, two seconds short of the roll's end: 3000 frames of 0.02 s give 58.
  // On a roll under two seconds it is negative, so the range comes out inverted and nothing is
  // heard.
  const double heard = static_cast<double>(emission->frames) * emission->frame_secs - 2.0;

  for (size_t ci = 0; ci < clips.size(); ++ci) {
    RollClip& clip = clips[ci];
    if (!eligible(clip)) continue;
    const size_t n = clip.pieces.size();
    std::vector<Probe> probes;
    for (size_t i = 0; i < n; ++i) {
      const PlacedPiece& p = clip.pieces[i];
      const double p_in = p.in_secs - origin, p_out = p.out_secs - origin;  // from the roll's start
      std::vector<const transcription::TranscriptWord*> words;
      // Words are compared in the transcript's own clock, and those without a spoken form are
      // dropped because they give the listener nothing to align.
      for (const auto& word : roll_words)
        if (word_within(word, w.transcript_secs(p.in_secs), w.transcript_secs(p.out_secs)) &&
            !spoken_form(word.text, context.spanish).empty())
          words.push_back(&word);
      const bool covers = p.first_line.has_value();
      // With fewer than two words, only a piece tied to a line in listening mode is still probed,
      // using the line's text. Any other such piece gets no probe, and so no note and no count.
      if (words.size() < 2 && !(covers && listening)) continue;
      const double reach = std::min(p_out - p_in, k_longest_reach_secs);
      for (EdgeKind edge : {EdgeKind::head, EdgeKind::tail}) {
        const bool head = edge == EdgeKind::head;
        std::vector<std::string> tokens;
        double window = 0, expected = 0;
        if (words.size() >= 2) {
          // Up to six words at the edge: of ten words the head takes indexes 0 to 5 and the tail 4
          // to 9. Their spoken span, held between 1 and 10 s, becomes the length estimate.
          const size_t k = std::min(k_edge_words, words.size());
          const size_t first = head ? 0 : words.size() - k;
          for (size_t j = first; j < first + k; ++j) tokens.push_back(words[j]->text);
          window = std::clamp(words[first + k - 1]->end_secs - words[first]->start_secs, 1.0, 10.0);
          // The edge is expected where the transcript puts the outermost word, not at the piece's
          // own bound, so padding around the words does not count as disagreement.
          expected = (head ? words.front()->start_secs : words.back()->end_secs) - roll.start_secs();
        } else {
          // Too few transcript words: the line's own words are listened for and the cut itself is
          // the expectation. A line that is not found leaves the tokens empty.
          const LineEntry* line = entry_of(lines, head ? p.first_line : p.last_line);
          if (line) tokens = head ? first_tokens(line->words, k_edge_words) : last_tokens(line->words, k_edge_words);
          window = probe_window_secs(tokens);
          expected = head ? p_in : p_out;
        }
        EdgeListenRequest r;
        r.roll_path = roll.path;
        r.roll_label = roll.filename;
        r.decision_key = probe_key(i, n, edge);
        r.words = tokens;
        // The range limits where a listening window may start, not where the edge may lie. For an
        // edge expected at 100 s with a reach of 20 s, a head searches 92 to 120; a tail with a 3
        // s window searches 77 to 105, so its words could end as late as 108.
        if (head) {
          r.range_start_secs = std::max(expected - k_search_before_secs, 0.0);
          r.range_end_secs = std::min(heard, expected + reach);
        } else {
          r.range_start_secs = std::max(expected - reach - window, 0.0);
          r.range_end_secs = std::min(heard, expected + k_search_before_secs - window);
        }
        r.duration_estimate_secs = window;
        r.channel = roll.channel;
        r.spanish = context.spanish;
        r.edge = edge;
        probes.push_back({i, edge, verify_piece_edges(state, r), expected});
      }
    }

    // Outer edges: proposals, then the guards.
    const Probe* head = nullptr;
    const Probe* tail = nullptr;
    // These pointers aim into the probe list and are later compared by address, so the list must
    // not grow from here on. Either stays null when its outer piece was skipped.
    for (const auto& pr : probes) {
      if (pr.edge == EdgeKind::head && pr.piece == 0) head = &pr;
      if (pr.edge == EdgeKind::tail && pr.piece + 1 == n) tail = &pr;
    }
    const bool head_judged = head && head->decision.heard, tail_judged = tail && tail->decision.heard;
    // With an uncertain clock and both outer edges heard, both cuts go to the heard positions even
    // where they already agree.
    const bool snap = context.clock_uncertain && head_judged && tail_judged;
    PlacedPiece& first = clip.pieces.front();
    PlacedPiece& last = clip.pieces.back();
    std::optional<double> new_head, new_tail;
    bool head_moves = false, tail_moves = false;
    const char* head_refusal = nullptr;
    const char* tail_refusal = nullptr;
    if (head_judged) {
      head_moves = std::abs(head->decision.edge_secs - head->expected) > k_agree_secs;
      // The cut keeps one frame of room outside the heard word: at 25 fps with origin 100, a head
      // heard at 12.0 s gives 111.96, and a tail heard there gives 112.04.
      if (head_moves || snap) new_head = origin + head->decision.edge_secs - frame;
    }
    if (tail_judged) {
      tail_moves = std::abs(tail->decision.edge_secs - tail->expected) > k_agree_secs;
      if (tail_moves || snap) new_tail = origin + tail->decision.edge_secs + frame;
    }
    // Looks at the pieces of all the other clips, including those not eligible for checking
    // themselves.
    auto in_other_cut = [&](double t) {
      for (size_t oj = 0; oj < clips.size(); ++oj) {
        if (oj == ci) continue;
        for (const auto& p : clips[oj].pieces)
          if (t >= p.in_secs - k_other_cut_secs && t <= p.out_secs + k_other_cut_secs) return true;
      }
      return false;
    };
    // Only a move outward can take foreign audio, so inward moves skip this test. It looks at the
    // proposed position before clamping.
    if (new_head && *new_head < first.in_secs && in_other_cut(*new_head)) head_refusal = k_other_take;
    if (new_tail && *new_tail > last.out_secs && in_other_cut(*new_tail)) tail_refusal = k_other_take;
    // Keeps the cut inside the roll and at least a frame of the piece where there is room. The
    // inner max and min stop the clamp's lower bound from passing its upper one, which would be
    // undefined.
    if (new_head) new_head = std::clamp(*new_head, origin, std::max(origin, first.out_secs - frame));
    if (new_tail) new_tail = std::clamp(*new_tail, std::min(asset_end, last.in_secs + frame), asset_end);
    const double h = new_head && !head_refusal ? *new_head : first.in_secs;
    const double t = new_tail && !tail_refusal ? *new_tail : last.out_secs;
    // A single piece is judged with both moves applied: 10 to 12 s becoming 11.5 to 12.1 leaves
    // 0.6 s, so both are refused. With several pieces the first and last are measured separately,
    // yet one that is too short still refuses both moves.
    if ((new_head && !head_refusal) || (new_tail && !tail_refusal)) {
      bool enough;
      if (listening)
        enough = n > 1 ? first.out_secs - h >= k_shortest_heard_piece && t - last.in_secs >= k_shortest_heard_piece
                       : t - h >= k_shortest_heard_piece;
      else
        enough = n > 1 ? !timebase::frame_range(h, first.out_secs, fps).empty() &&
                             !timebase::frame_range(last.in_secs, t, fps).empty()
                       : !timebase::frame_range(h, t, fps).empty();
      if (!enough) {
        const char* why = listening ? k_less_than_piece : k_no_clip;
        if (new_head && !head_refusal) head_refusal = why;
        if (new_tail && !tail_refusal) tail_refusal = why;
      }
    }
    // Runs after the length test, which it cannot upset: refusing a trim only leaves the clip
    // longer.
    if (listening) {
      if (new_head && !head_refusal && *new_head - first.in_secs > k_longest_trim_secs) head_refusal = k_past_words;
      if (new_tail && !tail_refusal && *new_tail < last.out_secs) {
        if (clip.last_word_end_secs) {
          const double word_end = *clip.last_word_end_secs - roll.start_secs();
          // Taking off the frame and the origin gives back the heard edge. If the last word ends
          // at 50.0 s, a tail heard at 49.5 is refused and one at 49.7 passes; the tiny term
          // absorbs rounding.
          if (*new_tail - frame - origin < word_end - k_last_word_slack_secs - 1e-6) tail_refusal = k_past_words;
        } else if (last.out_secs - *new_tail > k_longest_trim_secs) {
          tail_refusal = k_past_words;
        }
      }
    }

    auto refuse = [&](const Probe& pr, const char* why) {
      result.refused_notes.push_back(fmt::format("{} · {} · {} — measured {:+.1f} s but {}", context.slate, clip.label,
                                                 edge_label(pr.piece, n, pr.edge),
                                                 pr.decision.edge_secs - pr.expected, why));
      ++result.counts.edges_refused;
      if (why == k_past_words) ++result.counts.trims_refused;
      else if (why == k_less_than_piece || why == k_no_clip) ++result.counts.moves_refused_piece_floor;
      else if (why == k_other_take) ++result.counts.moves_refused_other_take;
      else ++result.counts.inner_trims_refused;
    };
    // Inner tails first, on the pieces as placed; then the outer edges move.
    std::vector<std::pair<const Probe*, const char*>> inner;
    std::vector<const Probe*> trimmed;
    for (const auto& pr : probes) {
      // Inner heads are never adjusted, and an inner tail can only get shorter: one heard later
      // than expected stays where it is.
      if (pr.edge != EdgeKind::tail || pr.piece + 1 == n || !pr.decision.heard) continue;
      PlacedPiece& p = clip.pieces[pr.piece];
      if (pr.decision.edge_secs >= pr.expected - k_agree_secs) continue;
      const double end = origin + pr.decision.edge_secs + frame;
      if (end >= p.out_secs) continue;
      const bool keeps = listening ? end - p.in_secs >= k_shortest_heard_piece : !timebase::frame_range(p.in_secs, end, fps).empty();
      if (!keeps) {
        // Kept with its probe so that the counting loop below can find the reason by address.
        inner.emplace_back(&pr, listening ? k_trim_less_than_piece : k_trim_no_clip);
        continue;
      }
      clip.interior_secs += p.out_secs - end;
      result.interior_secs += p.out_secs - end;
      result.moved_secs += p.out_secs - end;
      p.out_secs = end;
      trimmed.push_back(&pr);
    }
    const bool refused_any = head_refusal || tail_refusal;
    if (new_head && !head_refusal) {
      // A snap of an agreeing edge shifts the cut but adds nothing to the moved seconds.
      if (head_moves) result.moved_secs += std::abs(*new_head - first.in_secs);
      first.in_secs = *new_head;
    }
    if (new_tail && !tail_refusal) {
      if (tail_moves) result.moved_secs += std::abs(*new_tail - last.out_secs);
      last.out_secs = *new_tail;
    }
    // The clip stops being marked wide only when both outer edges were placed by ear and no guard
    // objected.
    if (snap && !refused_any) clip.cut_wide = false;

    // Each probe ends in exactly one count: abstained, refused, moved or confirmed. Heard edges
    // also leave a finding with their offset, even when the move was refused.
    for (const auto& pr : probes) {
      const std::string label = edge_label(pr.piece, n, pr.edge);
      if (!pr.decision.heard) {
        result.abstained_notes.push_back(fmt::format("{} · {} · {}", context.slate, clip.label, label));
        ++result.counts.edges_abstained;
        continue;
      }
      result.edge_findings.push_back({clip.label, pr.edge == EdgeKind::head ? "head" : "tail",
                                      pr.decision.edge_secs - pr.expected, pr.decision.margin});
      if (&pr == head || &pr == tail) {
        const char* why = &pr == head ? head_refusal : tail_refusal;
        const bool moved = &pr == head ? head_moves : tail_moves;
        // An agreeing edge only snaps; a guard that stops the snap refuses no move.
        if (why && moved) refuse(pr, why);
        else if (moved) ++result.counts.edges_moved;
        else ++result.counts.edges_confirmed;
      } else if (pr.edge == EdgeKind::head) {
        ++result.counts.edges_confirmed;
      } else if (auto it = std::find_if(inner.begin(), inner.end(), [&](const auto& x) { return x.first == &pr; });
                 it != inner.end()) {
        refuse(pr, it->second);
      } else if (std::find(trimmed.begin(), trimmed.end(), &pr) != trimmed.end()) {
        ++result.counts.edges_moved;
      } else {
        ++result.counts.edges_confirmed;
      }
    }
  }
}

}  // namespace tobrel::export_
