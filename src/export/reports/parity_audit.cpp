/*
 * Checks the clips shipped from the hero card against the words they promise and the sound around
 * their cuts, and turns what it finds into report lines and counters. The clips are first rebuilt
 * as AuditClip records whose pieces are spans on the same clock as the transcript words. Panel
 * lines come next, then three text checks per clip, then the audio tier, and last a summary that
 * reads the finished counters. All of it gathers in one ParityAuditResult, and no clip is changed.
 * Two pieces of shared state, the tail probe cache and the edge-check log, are touched only under
 * their mutexes.
 */
#include "export/reports/parity_audit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

#include "common/text.hpp"
#include "align/edge_callers.hpp"
#include "export/passes/asset_placement.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/reports/report_blocks.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/stringouts/coverage_split.hpp"
#include "export/passes/covering_files.hpp"
#include "export/passes/pause_listening.hpp"
#include "export/stringouts/row_resolution.hpp"
#include "transcription/sentence_rules.hpp"
#include "export/text/stringout_text.hpp"
#include "export/passes/tail_listening.hpp"

namespace tobrel::export_ {

namespace {

// A line that starts with this is a finding; the same text behind k_note_prefix is an annotation
// or a statement about the audit itself.
constexpr std::string_view k_finding = "PARITY — ";
constexpr std::string_view k_selects = "★ Selects";
// Also compared against clip.card in the overlap check, so it does more than label the text.
constexpr std::string_view k_soundbites = "★ Soundbites";

// How far a window may stray from an edge-log record, or a cut from a measured edge, and still be
// the same one.
constexpr double k_edge_match_secs = 0.001;
constexpr double k_word_slack_secs = 0.25;
// An end must lie deeper than this from both sides of a word to count as inside it.
constexpr double k_word_margin_secs = 0.02;
constexpr double k_same_time_secs = 1e-9;
// Either limit is enough to report an overlap: more than this many seconds, or more than the share
// below.
constexpr double k_overlap_secs = 1.0;
constexpr double k_overlap_share = 0.2;
// The tail probe compares the sound before the cut with a much shorter stretch after it; these two
// lengths fix the window it needs.
constexpr double k_probe_before_secs = 4.0;
constexpr double k_probe_after_secs = 0.35;
// A tail no more than this much quieter than the sound before the cut counts as speech going on.
constexpr double k_speech_margin_db = 8.0;
// A clean tail needs both this drop and a level under the limit below; one alone leaves the clip
// inconclusive.
constexpr double k_clean_drop_db = 20.0;
constexpr double k_clean_below_db = -45.0;
constexpr double k_interior_min_secs = 20.0;
constexpr double k_sample_secs = 2.0;
constexpr double k_sample_pad_secs = 0.5;
constexpr size_t k_quoted_chars = 80;
constexpr size_t k_promise_chars = 90;
constexpr size_t k_hits_named = 3;
// Practically exact comparison: from two seconds upward, doubles that differ at all differ by more
// than this.
constexpr double k_differs = std::numeric_limits<double>::epsilon();

enum class ProbeVerdict : uint8_t { clean, not_clean };

// Field order matters, because probe_tail fills the struct by position: after, before, verdict.
struct ProbeEntry {
  double after_db = 0.0;
  double before_db = 0.0;
  ProbeVerdict verdict = ProbeVerdict::not_clean;
};

// Lives as long as the process, so a later export can reuse measurements instead of listening
// again.
struct TailProbeCache {
  std::mutex mutex;
  std::map<TailCacheKey, ProbeEntry> entries;
};

TailProbeCache& tail_probe_cache() {
  // Never deleted, so it is not torn down with the other statics and a thread still running at
  // exit can use it.
  static auto* cache = new TailProbeCache;
  return *cache;
}

// Hands back a copy, so the caller holds no reference into the map once the lock is released.
std::optional<ProbeEntry> cached_probe(const TailCacheKey& key) {
  auto& cache = tail_probe_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return std::nullopt;
  return it->second;
}

void store_probe(const TailCacheKey& key, const ProbeEntry& entry) {
  auto& cache = tail_probe_cache();
  std::lock_guard lock(cache.mutex);
  // The lock is not held while measuring, so two threads may measure the same tail; the later
  // result simply replaces the earlier.
  cache.entries[key] = entry;
}

std::string cut_text(std::string_view text, size_t chars) {
  // Cleaning comes before cutting, so the limit applies to the text as printed, and cutting by
  // code points never splits a UTF-8 character.
  return std::string(text::code_point_prefix(clean_transcript_text(text), chars));
}

bool blank(std::string_view text) { return text::trim_unicode_view(text).empty(); }

// The number is the zero-based row position: the first select reads "★ Selects #0" after its
// subject.
std::string clip_label(const AuditClip& clip) { return fmt::format("{} {} #{}", clip.subject, clip.card, clip.number); }

// The pointer leads into cards and is good only while that object lives; null means there is no
// hero card.
const ExportCard* hero_card(const ReportCards& cards) {
  for (const auto& c : cards.cards)
    if (c.id == k_hero_card_id) return &c;
  return nullptr;
}

std::optional<size_t> group_index(const std::vector<ExportGroup>& groups, std::string_view id) {
  for (size_t i = 0; i < groups.size(); ++i)
    if (groups[i].id == id) return i;
  return std::nullopt;
}

void take_line_range(const CardEntry& row, AuditClip& clip) {
  clip.first_line = row.lines.empty() ? 0 : row.lines[0];
  clip.last_line = row.lines.size() < 2 ? 0 : row.lines[1];
}

// The start may have moved either way, but a record whose result equals its request is no repair.
bool head_repaired(const std::optional<align::EdgeLogRecord>& edge) {
  return edge && (edge->kind == align::EdgeKind::start_later || edge->kind == align::EdgeKind::start_earlier) &&
         std::fabs(edge->result_start - edge->requested_start) > k_differs;
}

// Only an end moved later counts, since only that can explain a cut lying beyond what the stamps
// say.
bool tail_repaired(const std::optional<align::EdgeLogRecord>& edge) {
  return edge && edge->kind == align::EdgeKind::end_later &&
         std::fabs(edge->result_end - edge->requested_end) > k_differs;
}

// Whether [a, b] falls where no file was rolling, in part.
bool outside_coverage(const ExportGroup& group, const ExportTimelineState& state, double a, double b) {
  auto current = covering_file_for_window(group, state, a, b);
  // The split returns a piece without a file for each stretch nothing covers; one such piece is
  // enough.
  const auto pieces = split_window_at_files(group, state, current, a, b);
  return std::any_of(pieces.begin(), pieces.end(), [](const FilePiece& p) { return !p.file; });
}

// ---- phase 1: the clips the hero string-outs ship --------------------------------------------

void collect_select_clips(const ExportCard& hero, const std::vector<ExportGroup>& groups, const ReportCards& cards,
                          const ExportTimelineState& state, std::vector<AuditClip>& clips) {
  // Turns select rows into clips by grouping them into units, ordering them, resolving their
  // transcript lines and splitting at coverage edges. A row that fails a step is passed over, but
  // the counter moves on, so the labels of later clips keep their row position.
  const ExportCard units = collect_select_units(hero, groups);
  const auto rows = order_card_rows(units, cards.excluded, cards.subject_order);
  std::vector<std::string> scratch;  // the writers have noted all of this already
  for (size_t number = 0; number < rows.size(); ++number) {
    const CardEntry& row = *rows[number];
    const auto g = group_index(groups, row.group_id);
    if (!g) continue;
    const ExportGroup& group = groups[*g];
    const auto unit = classify_row_unit(row, groups);
    const auto resolved = resolve_transcript_lines(row, groups, state, 0, scratch, unit.window);
    if (!resolved) continue;
    AuditClip clip;
    // Looked up with the whole resolved window, before the coverage split and before any file
    // delta is added, because the log is matched on those times.
    clip.edge = find_edge_evidence(group.id, true, resolved->window_start_secs, resolved->window_end_secs);
    for (const auto& part : split_by_coverage(*resolved, groups, state, 0, true)) {
      const ExportAssetEntry* asset = find_asset_by_id(state.assets, part.asset_id);
      // Pieces are shifted by the start delta of the file they come from; an asset that cannot be
      // found leaves them unshifted.
      const double v = asset ? file_start_delta_secs(group, state, *asset)
                             : 0.0;
      clip.pieces.emplace_back(part.in_secs + v, part.out_secs + v);
    }
    if (clip.pieces.empty()) continue;
    clip.subject = group.subject_name;
    // Other kinds of unit keep an empty promise, which skips the containment check but none of the
    // others.
    if (unit.kind == RowUnitKind::select && row.select_text) clip.promise = *row.select_text;
    clip.card = k_selects;
    clip.number = number;
    clip.group = *g;
    take_line_range(row, clip);
    // Must follow the loop above: it is the out-point of the last piece, the cut the audio tier
    // listens to.
    clip.clip_end = clip.pieces.back().second;
    clips.push_back(std::move(clip));
  }
}

void collect_soundbite_clips(const ExportCard& hero, const std::vector<ExportGroup>& groups, const ReportCards& cards,
                             const ExportTimelineState& state, std::vector<AuditClip>& clips) {
  const ExportCard bites = collect_soundbite_rows(hero);
  const auto rows = order_card_rows(bites, cards.excluded, cards.subject_order);
  std::vector<std::string> scratch;
  for (size_t number = 0; number < rows.size(); ++number) {
    const CardEntry& row = *rows[number];
    // Two zero times mean that no soundbite window was set. Suppressed rows ship no clip, and
    // panel_lines reports those that have a reason.
    if (!row.soundbite_text || (row.soundbite_start == 0.0 && row.soundbite_end == 0.0) || row.bite_suppressed)
      continue;
    std::pair<double, double> window;
    // The bite window wins when it has length. With a bite of 0–0 and a soundbite of 12–15, the
    // clip is taken from 12–15.
    if (row.bite_start < row.bite_end) window = {row.bite_start, row.bite_end};
    else if (row.soundbite_start < row.soundbite_end) window = {row.soundbite_start, row.soundbite_end};
    else continue;
    const auto g = group_index(groups, row.group_id);
    if (!g) continue;
    const ExportGroup& group = groups[*g];
    const auto [a, b] = refine_bite_window(group, state, scratch, window.first, window.second, state.default_rate,
                                           transcription_roll_finder(state));
    AuditClip clip;
    // As with selects, the lookup uses the refined window before it is trimmed to the file.
    clip.edge = find_edge_evidence(group.id, false, a, b);
    const auto path = covering_file_for_window(group, state, a, b);
    if (!path) continue;
    const ExportAssetEntry* asset = find_media_file(state, *path);
    if (!asset) continue;
    // Where the file begins on the clock the window uses, its delta included.
    const double s =
        asset->start_secs + file_start_delta_secs(group, state, *asset);
    // A soundbite is a single piece trimmed to one file. A window of 10–16 on a file starting at
    // 11 and lasting 30 becomes 11–16; no overlap means no clip.
    const double lo = std::max(a, s);
    const double hi = std::min(b, s + asset->duration_secs);
    if (!(lo < hi)) continue;
    clip.pieces.emplace_back(lo, hi);
    clip.subject = group.subject_name;
    clip.promise = row_display_text(row);
    clip.card = k_soundbites;
    clip.number = number;
    clip.group = *g;
    take_line_range(row, clip);
    clip.clip_end = hi;
    // Lets the overlap check blame a stale window instead of the interviewer removal.
    clip.stored_window = row.bite_unverifiable.value_or(false);
    clips.push_back(std::move(clip));
  }
}

// ---- phase 2: what the panel chose but does not ship -----------------------------------------

void panel_lines(const ExportCard& hero, const std::vector<ExportGroup>& groups, ParityAuditResult& r) {
  // Both loops walk the hero card's entries and not the collected clips, because a suppressed
  // soundbite has no clip to hang a line on.
  auto subject_of = [&](const CardEntry& e) {
    const auto g = group_index(groups, e.group_id);
    return g ? groups[*g].subject_name : std::string("Unknown");
  };
  for (const auto& e : hero.entries) {
    // A reason made only of whitespace counts as none, and excluded bites are left out because
    // they were not meant to ship.
    if (!e.bite_suppress_reason || blank(*e.bite_suppress_reason) || e.bite_excluded) continue;
    r.lines.push_back(fmt::format(
        "{}{} ★ Soundbites: a chosen soundbite was SUPPRESSED ({}) and ships no clip — \"{}\". The panel's rail "
        "shows no row for it; this line is the only place it is named.",
        k_finding, subject_of(e), text::trim_unicode(*e.bite_suppress_reason),
        cut_text(row_display_text(e), k_quoted_chars)));
    ++r.suppressed_windows;
  }
  for (const auto& e : hero.entries) {
    // Suppressed entries are passed over here, as they have no shipped window left to verify.
    if (!e.bite_unverifiable.value_or(false) || e.bite_excluded || e.bite_suppressed) continue;
    // Borrowed only so that missing line numbers default the same way as in the collected clips.
    AuditClip range;
    take_line_range(e, range);
    r.lines.push_back(fmt::format(
        "{}{}{} ★ Soundbites: the promised words CANNOT BE VERIFIED against this group's own transcript — lines "
        "{}–{} no longer carry them, so the clip ships on its STORED window and the promise is unchecked: \"{}\"{}",
        k_note_prefix, k_finding, subject_of(e), range.first_line, range.last_line,
        cut_text(row_display_text(e), k_quoted_chars),
        e.off_interview.value_or(false)
            ? " — and this segment is tagged OFF-INTERVIEW (production talk), which is where an unverifiable "
              "promise is least likely to be the subject's own words."
            : ""));
    ++r.window_unverifiable;
  }
}

// ---- phase 3: the text tier ------------------------------------------------------------------

void check_containment(const AuditClip& clip, const ExportGroup& group, const ExportTimelineState& state,
                       ParityAuditResult& r) {
  // Without a promise there is nothing to compare, so such clips count neither as checked nor as
  // unverifiable.
  if (blank(clip.promise) || clip.pieces.empty()) return;
  const std::string label = clip_label(clip);
  const std::string cleaned = clean_transcript_text(clip.promise);
  const auto window = line_range_words(group, clip.first_line, clip.last_line);
  // The promise is located as one run inside the row's own lines; the result is a half-open index
  // range into window.
  const auto run = match_word_run(window, normalize_words(cleaned));
  // Failing to locate the words says nothing about the clip, so this becomes a note with its own
  // counter, not a finding.
  if (!run) {
    r.lines.push_back(fmt::format("{}{}{}: the promised words CANNOT BE VERIFIED against the transcript — they do not "
                                  "locate in lines {}–{} (reported, not guessed): \"{}\"",
                                  k_note_prefix, k_finding, label, clip.first_line, clip.last_line,
                                  text::code_point_prefix(cleaned, k_promise_chars)));
    ++r.containment_unverifiable;
    return;
  }
  ++r.containment_checked;
  // A view into window, which must therefore stay alive and unchanged until the end of the
  // function.
  const std::span<const PromisedWord> words(window.data() + run->first, run->second - run->first);
  const size_t n = words.size();
  std::vector<bool> missing(n);
  for (size_t i = 0; i < n; ++i) missing[i] = promised_word_missing(clip, words[i]);
  if (std::none_of(missing.begin(), missing.end(), [](bool m) { return m; })) return;

  // Missing words are sorted into head, tail and interior. With ten words and numbers 0, 1, 5 and
  // 9 missing, k is 2, j is 1 and the interior holds word 5.
  size_t k = 0;
  while (k < n && missing[k]) ++k;
  // Raises containment_missing once per clip at the end, however many of the three parts are
  // missing.
  bool found = false;
  // Has to be settled before the tail is counted: past this point some word is present, so the
  // head and tail runs cannot overlap.
  if (k == n) {
    r.lines.push_back(fmt::format("{}{}: THE CLIP DOES NOT CARRY ITS OWN PROMISE — none of the {} promised words are "
                                  "inside the shipped window. The words run {:.3f}s–{:.3f}s; the clip ships "
                                  "{:.3f}s–{:.3f}s.",
                                  k_finding, label, n, words.front().start, words.back().end,
                                  clip.pieces.front().first, clip.clip_end));
    ++r.containment_missing;
    return;
  }
  size_t j = 0;
  while (j < n && missing[n - 1 - j]) ++j;

  if (k > 0) {
    const auto head = words.first(k);
    // When the edge check moved this start and the clip opens no later than the measured point,
    // the word stamps are taken to be off, and the gap is noted instead of reported.
    if (head_repaired(clip.edge) && clip.pieces.front().first <= clip.edge->result_start + k_edge_match_secs) {
      r.lines.push_back(fmt::format(
          "{}{}{}: the stamps for the first {} word{} of the promise — \"{}\" — DISAGREE WITH THE MEDIA at this "
          "repaired head. The stamps put those words at {:.3f}s–{:.3f}s; the edge check MEASURED the promise "
          "starting at {:.3f}s, and the clip opens there. The shipped cut follows the media, so this is an "
          "annotation and not a finding.",
          k_note_prefix, k_finding, label, k, text::plural(k), word_texts(head), head.front().start, head.back().end,
          clip.edge->result_start));
      ++r.stamp_contradictions;
    } else {
      r.lines.push_back(fmt::format("{}{}: the clip ships WITHOUT the first {} word{} of its promise — \"{}\". Those "
                                    "words run {:.3f}s–{:.3f}s; the clip opens at {:.3f}s.",
                                    k_finding, label, k, text::plural(k), word_texts(head), head.front().start,
                                    head.back().end, clip.pieces.front().first));
      found = true;
    }
  }
  if (j > 0) {
    const auto tail = words.last(j);
    // The mirror of the head case: the clip must reach at least the measured end, within a
    // millisecond, for the stamps to take the blame.
    if (tail_repaired(clip.edge) && clip.clip_end >= clip.edge->result_end - k_edge_match_secs) {
      r.lines.push_back(fmt::format(
          "{}{}{}: the stamps for the last {} word{} of the promise — \"{}\" — DISAGREE WITH THE MEDIA at this "
          "repaired tail. The stamps put those words at {:.3f}s–{:.3f}s; the edge check MEASURED the promise ending "
          "at {:.3f}s, and the clip ends there. The shipped cut follows the media, so this is an annotation and not "
          "a finding.",
          k_note_prefix, k_finding, label, j, text::plural(j), word_texts(tail), tail.front().start, tail.back().end,
          clip.edge->result_end));
      ++r.stamp_contradictions;
    } else {
      r.lines.push_back(fmt::format("{}{}: the clip ships WITHOUT the last {} word{} of its promise — \"{}\". Those "
                                    "words run {:.3f}s–{:.3f}s; the clip ends at {:.3f}s.",
                                    k_finding, label, j, text::plural(j), word_texts(tail), tail.front().start,
                                    tail.back().end, clip.clip_end));
      found = true;
    }
  }

  std::vector<PromisedWord> interior;
  // Stops before the last j words, so neither the head nor the tail words are reported twice.
  for (size_t i = k; i + j < n; ++i)
    if (missing[i]) interior.push_back(words[i]);
  if (!interior.empty()) {
    const size_t m = interior.size();
    // Counts the words that could not ship because no file was rolling. A word without length is
    // not tested and never counts.
    const size_t c = static_cast<size_t>(std::count_if(interior.begin(), interior.end(), [&](const PromisedWord& w) {
      return w.start < w.end && outside_coverage(group, state, w.start, w.end);
    }));
    // Only when every missing interior word is uncovered is the hole the whole explanation; a
    // mixture is reported as a removal, with the uncovered number added.
    if (c == m) {
      r.lines.push_back(fmt::format("{}{}: {} word{} in the middle of the promise NEVER SHIPPED because NO FILE WAS "
                                    "ROLLING for {:.3f}s–{:.3f}s — \"{}\". This is a coverage hole, not a removal.",
                                    k_finding, label, m, text::plural(m), interior.front().start, interior.back().end,
                                    word_texts(interior)));
    } else {
      r.lines.push_back(fmt::format(
          "{}{}: an interior removal took {} word{} OUT of the middle of the promise — \"{}\"{}.", k_finding, label, m,
          text::plural(m), word_texts(interior),
          c > 0 ? fmt::format(" ({} of them are also outside any file's coverage)", c) : std::string()));
    }
    found = true;
  }
  if (found) ++r.containment_missing;
}

void check_tail_flow(const AuditClip& clip, const ExportGroup& group, const ExportTimelineState& state,
                     ParityAuditResult& r) {
  if (!group.transcript) return;
  const std::string label = clip_label(clip);
  const SpokenWords* spoken = spoken_words(group);
  // Every piece is tested, not just the last, since each end inside a clip is also a cut.
  for (const auto& piece : clip.pieces) {
    const double z = piece.second;
    {
      // Looks 20 ms to either side: an end at 30.00 asks about 29.98–30.02. A file edge beside a
      // gap is skipped as well, as one piece with a file is enough.
      auto current = covering_file_for_window(group, state, z - k_word_margin_secs, z + k_word_margin_secs);
      const auto parts =
          split_window_at_files(group, state, current, z - k_word_margin_secs, z + k_word_margin_secs);
      // An end where one file stops and another takes over is the file's end, not a cut.
      if (parts.size() > 1 && std::any_of(parts.begin(), parts.end(), [](const FilePiece& p) { return p.file; }))
        continue;
    }
    // Registered ends are skipped before any word is read, so they do not add to
    // tail_ends_on_next_word either.
    if (span_registry_contains(group.id, z)) continue;
    bool on_next = false;
    const TranscriptWord* inside = nullptr;
    const auto& lines = group.transcript->lines;
    for (size_t l = 0; l < lines.size(); ++l)
      for (size_t i = 0; i < lines[l].words.size(); ++i) {
        const TranscriptWord& w = lines[l].words[i];
        if (!spoken_at(spoken, l, i, w)) continue;
        // An end exactly on the start of the next spoken word is only counted; it produces no
        // line.
        if (std::fabs(w.start_secs - z) <= k_same_time_secs) on_next = true;
        // For a word at 5.00–5.40, an end at 5.20 is inside and one at 5.01 is not. When words
        // overlap, the one starting first is reported.
        if (w.start_secs + k_word_margin_secs < z && z < w.end_secs - k_word_margin_secs &&
            (!inside || w.start_secs < inside->start_secs))
          inside = &w;
      }
    if (on_next) ++r.tail_ends_on_next_word;
    if (!inside) continue;
    const std::string word = text::trim_unicode(inside->text);
    // The excuse holds only for the piece that ends at the measured point; another piece of the
    // same clip cut inside a word is still a finding.
    if (tail_repaired(clip.edge) && std::fabs(z - clip.edge->result_end) <= k_edge_match_secs) {
      r.lines.push_back(fmt::format(
          "{}{}{}: the shipped end sits {:.3f}s inside the STAMP of the word \"{}\" ({:.3f}s–{:.3f}s), and that stamp "
          "DISAGREES WITH THE MEDIA at this repaired tail: the edge check MEASURED the promise's last word ending at "
          "{:.3f}s, and the clip ends there. The shipped cut follows the media, so this is an annotation and not a "
          "finding.",
          k_note_prefix, k_finding, label, z, word, inside->start_secs, inside->end_secs, clip.edge->result_end));
      ++r.stamp_contradictions;
    } else {
      r.lines.push_back(fmt::format("{}{}: a shipped end sits {:.3f}s INSIDE the word \"{}\" ({:.3f}s–{:.3f}s) — past "
                                    "the EI-12 bound, which no derived end may cross.",
                                    k_finding, label, z, word, inside->start_secs, inside->end_secs));
      ++r.tail_flow;
    }
  }
}

// Adds up how much of the interviewer's line spans falls within the pieces, and separately the
// spans lying wholly inside one piece. The second sum picks the explanation, because a whole span
// inside was open to removal while a partial one touches an edge.
void check_interviewer_overlap(const AuditClip& clip, const ExportGroup& group, ParityAuditResult& r) {
  if (!group.transcript || clip.pieces.empty()) return;
  const auto spans = interviewer_line_spans(group);
  if (spans.empty()) return;
  double overlap = 0.0, total = 0.0, inside = 0.0;
  for (const auto& [ps, pe] : clip.pieces) {
    total += std::max(pe - ps, 0.0);
    for (const auto& [ss, se] : spans) {
      overlap += std::max(std::min(se, pe) - std::max(ss, ps), 0.0);
      if (ps <= ss && se <= pe) inside += std::max(se - ss, 0.0);
    }
  }
  // A 4 s clip with 0.9 s of overlap is reported for its share, a 60 s clip with 1.5 s for its
  // length, and a 5 s clip with exactly 1 s passes. Testing total first keeps the division from
  // meeting zero.
  if (!(total > 0) || !(overlap > k_overlap_secs || overlap / total > k_overlap_share)) return;
  std::string suffix;
  // Tested before the soundbite case, because only soundbites carry this flag and the general
  // explanation would otherwise hide the stale window.
  if (clip.stored_window) {
    suffix = " This row's own promise CANNOT BE VERIFIED against today's transcript (named below), so the window is "
             "STORED rather than derived from these words — the overlap is a stale window, not the interviewer's "
             "sentence.";
  } else if (clip.card == k_soundbites) {
    suffix = " A ★ Soundbites clip is one sentence and never runs interior removal (EI-10), so this is window "
             "geometry: no rule was ever offered the chance to cut it.";
  } else if (inside > 0) {
    // The remainder is held at zero so that rounding cannot print a negative length.
    suffix = fmt::format(" {:.3f}s of it sits WHOLLY INSIDE the delivery — interviewer regions the interior removal "
                         "saw and did not cut; the NOTES section states its reason for each one. The remaining "
                         "{:.3f}s is at a clip edge.",
                         inside, std::max(overlap - inside, 0.0));
  } else {
    suffix = " All of it is at a clip edge — the interior removal cut everything it was free to cut.";
  }
  r.lines.push_back(fmt::format("{}{}: {:.3f}s of this {:.3f}s clip ({}%) is the INTERVIEWER talking, by the "
                                "transcript's own diarization.{}",
                                k_finding, clip_label(clip), overlap, total, std::llround(overlap / total * 100.0),
                                suffix));
  ++r.interviewer_overlap;
}

// ---- phase 4: the audio tier -----------------------------------------------------------------

bool file_exists(const std::string& path) {
  // This overload reports errors through ec instead of throwing, so a path that cannot be examined
  // counts as absent.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Asks for the whole probe span in one file's time. A clip ending at 100 needs 96.00–100.35, and
// no result means the tail cannot be heard.
std::optional<FileWindow> tail_window(const AuditClip& clip, const ExportGroup& group,
                                      const ExportTimelineState& state) {
  return window_in_file_time(group, state, clip.clip_end - k_probe_before_secs, clip.clip_end + k_probe_after_secs);
}

// The measured probe, or none when it could not be heard. Only measurements are kept.
std::optional<ProbeEntry> probe_tail(const std::string& path, double t, const AuditListening& listening,
                                     ParityAuditResult& r) {
  // t is where the probe window starts in the file, not the cut, which lies k_probe_before_secs
  // later.
  const auto key = tail_cache_key(path, t);
  if (!key) return std::nullopt;
  if (auto hit = cached_probe(*key)) return hit;
  // Counted before listening, so a failed measurement uses up the ceiling too, while a cache hit
  // costs nothing.
  ++r.audio_probe_regions;
  const auto before = listening.mean_volume(path, t, k_probe_before_secs);
  const auto after = listening.mean_volume(path, t + k_probe_before_secs, k_probe_after_secs);
  if (!before || !after) return std::nullopt;
  // From -20 dB before the cut, -50 after it is clean; -42 drops far enough but is still above
  // -45, so it is not.
  ProbeEntry entry{*after, *before,
                   *after <= *before - k_clean_drop_db && *after < k_clean_below_db ? ProbeVerdict::clean
                                                                                   : ProbeVerdict::not_clean};
  store_probe(*key, entry);
  return entry;
}

// false when the ceiling stopped the tier.
bool sample_interior(const AuditClip& clip, const ExportGroup& group, const ExportTimelineState& state,
                     const AuditListening& listening, ParityAuditResult& r) {
  double shipped = 0.0;
  for (const auto& [s, e] : clip.pieces) shipped += e - s;
  // Measured on the delivered length, not on the distance from first to last piece, so removed
  // stretches do not make a short clip qualify.
  if (!(shipped > k_interior_min_secs)) return true;
  const double first = clip.pieces.front().first;
  uint64_t silent = 0;
  bool stopped = false;
  for (int k = 1; k <= 3; ++k) {
    // The samples start at the quarter points: a clip running from 100 to 140 is sampled at 110,
    // 120 and 130.
    const double t = first + (clip.clip_end - first) * k / 4.0;
    // A sample must fit within one piece, or it would listen to material that was cut out of the
    // clip.
    const bool in_one_piece = std::any_of(clip.pieces.begin(), clip.pieces.end(), [&](const TimeSpan& p) {
      return p.first <= t && t + k_sample_secs <= p.second;
    });
    if (!in_one_piece) continue;
    // Leaves the loop without returning, so silence already heard in this clip is still reported
    // below.
    if (r.audio_probe_regions >= k_audit_probe_ceiling) {
      stopped = true;
      break;
    }
    // Half a second is added on both sides: the sample at 110 listens to 109.5–112.5.
    const auto fw = window_in_file_time(group, state, t - k_sample_pad_secs, t + k_sample_secs + k_sample_pad_secs);
    if (!fw || !file_exists(fw->file)) continue;
    ++r.audio_probe_regions;
    if (listening.gap_silence(fw->file, fw->start, fw->end).verdict == 1) ++silent;
  }
  // One line and one count per clip, whether one sample was silent or all three.
  if (silent > 0) {
    ++r.audio_interior_silence;
    r.lines.push_back(fmt::format("{}{}: {} of {} interior sample{} inside this {:.1f}s clip measure as SILENCE — dead "
                                  "air the transcript does not show (its words are stamped back to back).",
                                  k_finding, clip_label(clip), silent, 3, text::plural(silent), shipped));
  }
  return !stopped;
}

void audio_tier(const std::vector<AuditClip>& clips, const std::vector<ExportGroup>& groups,
                const ExportTimelineState& state, const ProgressSink& progress, const AuditListening& listening,
                ParityAuditResult& r) {
  struct Probe {
    size_t clip;
    std::string file;
  };
  std::vector<Probe> probes;
  for (size_t i = 0; i < clips.size(); ++i) {
    const auto fw = tail_window(clips[i], groups[clips[i].group], state);
    // Clips without a usable file stay in the list under an empty name, so they sort first and are
    // later counted as unheard.
    probes.push_back({i, fw ? fw->file : std::string()});
  }
  // One file's measurements follow each other.
  std::stable_sort(probes.begin(), probes.end(), [](const Probe& a, const Probe& b) { return a.file < b.file; });

  std::vector<TailSpeechHit> hits;
  bool ceiling = false;
  for (size_t i = 0; i < probes.size() && !ceiling; ++i) {
    const AuditClip& clip = clips[probes[i].clip];
    const ExportGroup& group = groups[clip.group];
    // The progress number follows the order sorted by file, so subjects may come up out of clip
    // order.
    emit_export_progress(progress, "audit_audio", "Listening to clip boundaries", clip.subject, i + 1, probes.size());
    // Checked before each tail; a single clip may add one tail region and up to three interior
    // ones.
    if (r.audio_probe_regions >= k_audit_probe_ceiling) {
      ceiling = true;
      break;
    }
    const auto fw = tail_window(clip, group, state);
    std::optional<ProbeEntry> heard;
    // A cut less than four seconds into its file has no full stretch before it, so it is left
    // unheard rather than measured short.
    if (fw && fw->start >= 0 && file_exists(fw->file)) heard = probe_tail(fw->file, fw->start, listening, r);
    if (!heard) {
      ++r.audio_unheard;
    } else if (heard->after_db >= heard->before_db - k_speech_margin_db) {
      ++r.audio_tail_speech;
      // The margin is how far the level falls after the cut: small means speech carries on, and
      // negative means it gets louder.
      hits.push_back({clip.subject, clip_label(clip), heard->before_db - heard->after_db});
    } else if (heard->verdict == ProbeVerdict::clean) {
      ++r.audio_clean;
    } else {
      ++r.audio_inconclusive;
    }
    // Runs even when the tail was not heard. Reaching the ceiling here ends the loop only after
    // this clip's tail has been counted.
    if (!sample_interior(clip, group, state, listening, r)) ceiling = true;
  }
  // Needs r.clips, which audit_clips sets before the audio tier starts.
  summarize_tail_speech(std::move(hits), r.clips, r.lines);
  if (ceiling)
    r.lines.push_back(fmt::format("{}{}the audio tier stopped after {} probe regions (its ceiling) — the clips after "
                                  "that point were not listened to.",
                                  k_note_prefix, k_finding, k_audit_probe_ceiling));
}

// Has to come last, since the summary line prints counters that every other step adds to.
void closing_lines(ParityAuditResult& r) {
  if (r.audio_unheard > 0)
    r.lines.push_back(fmt::format("{}{}the audio tier could not listen to {} clip boundar{} — the media is offline, "
                                  "unreadable, or no single file covers the cut. Nothing is wrong with the export; it "
                                  "simply was not heard.",
                                  k_note_prefix, k_finding, r.audio_unheard, r.audio_unheard == 1 ? "y" : "ies"));
  const uint64_t audio = r.audio_tail_speech + r.audio_interior_silence;
  // The larger count is used because the panel and the walk can name the same promise: 3 and 2 are
  // given as 3, not 5.
  const uint64_t unverifiable = std::max(r.containment_unverifiable, r.window_unverifiable);
  std::string line = fmt::format(
      "{}{}audit complete — {} shipped clip{} checked: {} text containment, {} tail flow, {} interviewer overlap, {} "
      "audio ({} clean, {} inconclusive, {} not listened to). {} unverifiable promise{} ({} named by the panel, {} by "
      "this walk). {} probe region{}.",
      k_note_prefix, k_finding, r.clips, text::plural(r.clips), r.containment_missing, r.tail_flow, r.interviewer_overlap, audio,
      r.audio_clean, r.audio_inconclusive, r.audio_unheard, unverifiable, text::plural(unverifiable), r.window_unverifiable,
      r.containment_unverifiable, r.audio_probe_regions, text::plural(r.audio_probe_regions));
  // Kept out of the failure counts above, because in these cases the cut follows the measured
  // sound.
  if (r.stamp_contradictions > 0)
    line += fmt::format(" {} stamp-vs-media annotation{} on repaired edges (annotated, never counted as failures).",
                        r.stamp_contradictions, text::plural(r.stamp_contradictions));
  r.lines.push_back(std::move(line));
}

}  // namespace

// Gives the raw counters, so the two unverifiable counts stay apart here although the summary line
// merges them.
nlohmann::json parity_audit_manifest(const ParityAuditResult& r) {
  return nlohmann::json{{"clips", r.clips},
                        {"containment_checked", r.containment_checked},
                        {"containment_missing", r.containment_missing},
                        {"containment_unverifiable", r.containment_unverifiable},
                        {"window_unverifiable", r.window_unverifiable},
                        {"tail_flow", r.tail_flow},
                        {"tail_ends_on_next_word", r.tail_ends_on_next_word},
                        {"interviewer_overlap", r.interviewer_overlap},
                        {"audio_tail_speech", r.audio_tail_speech},
                        {"audio_interior_silence", r.audio_interior_silence},
                        {"audio_clean", r.audio_clean},
                        {"audio_unheard", r.audio_unheard},
                        {"audio_probe_regions", r.audio_probe_regions},
                        {"suppressed_windows", r.suppressed_windows},
                        {"stamp_contradictions", r.stamp_contradictions}};
}

// Finds the edge-check record behind a clip by its resulting window, since the requested times are
// not known here. Group and caller kind must match too, as a select and a bite can share the same
// times. The record is copied out under the lock, and the first match wins.
std::optional<align::EdgeLogRecord> find_edge_evidence(std::string_view group_id, bool select, double start,
                                                       double end) {
  const int tag = select ? align::k_edge_caller_select : align::k_edge_caller_bite;
  std::lock_guard lock(align::edge_check_mutex());
  for (const auto& record : align::edge_check_state().log)
    if (record.group_id == group_id && record.caller_tag == tag &&
        std::fabs(record.result_start - start) <= k_edge_match_secs &&
        std::fabs(record.result_end - end) <= k_edge_match_secs)
      return record;
  return std::nullopt;
}

// A word must fit into a single piece, with a quarter second of slack on each side. For a piece
// ending at 5.10, a word ending at 5.30 is carried and one ending at 5.40 is missing. A word
// divided between two pieces can therefore count as missing.
bool promised_word_missing(const AuditClip& clip, const PromisedWord& word) {
  return std::none_of(clip.pieces.begin(), clip.pieces.end(), [&](const TimeSpan& p) {
    return word.start >= p.first - k_word_slack_secs && word.end <= p.second + k_word_slack_secs;
  });
}

std::string word_texts(std::span<const PromisedWord> words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w.text;
  }
  return out;
}

void summarize_tail_speech(std::vector<TailSpeechHit> hits, uint64_t audited_clips, std::vector<std::string>& lines) {
  // The grouping below relies on equal subjects being neighbours, and the smallest margin first
  // puts the most audible cut at the front.
  std::stable_sort(hits.begin(), hits.end(), [](const TailSpeechHit& a, const TailSpeechHit& b) {
    if (a.subject != b.subject) return a.subject < b.subject;
    return a.margin_db < b.margin_db;
  });
  for (size_t i = 0; i < hits.size();) {
    size_t end = i;
    while (end < hits.size() && hits[end].subject == hits[i].subject) ++end;
    std::string tightest;
    // Names at most three clips per subject, while the count in the line covers all of that
    // subject's hits.
    for (size_t k = i; k < std::min(end, i + k_hits_named); ++k) {
      if (!tightest.empty()) tightest += ", ";
      tightest += fmt::format("{} ({:+.1f} dB)", hits[k].label, hits[k].margin_db);
    }
    // The total is every audited clip, not the subject's own, so 4 hits among 20 clips read as 4
    // of 20 even if the subject has only 5.
    lines.push_back(fmt::format("{}{}: SPEECH CONTINUES PAST THE CUT on {} of {} shipped clip tail{} — the {:.2f}s after "
                                "the out-point measures within {:.0f} dB of the speech around it. Tightest: {}. The "
                                "sentences are complete; the deliveries are not.",
                                k_finding, hits[i].subject, end - i, audited_clips, text::plural(audited_clips),
                                k_probe_after_secs, k_speech_margin_db, tightest));
    i = end;
  }
}

// Without a hero card the list is empty; the audit then still runs and closes with a line for 0
// clips.
std::vector<AuditClip> collect_audit_clips(const std::vector<ExportGroup>& groups, const ReportCards& cards,
                                           const ExportTimelineState& state) {
  std::vector<AuditClip> clips;
  if (const ExportCard* hero = hero_card(cards)) {
    collect_select_clips(*hero, groups, cards, state, clips);
    collect_soundbite_clips(*hero, groups, cards, state, clips);
  }
  return clips;
}

// Needs the same groups, in the same order, that the clips were collected from, because each clip
// stores only an index. The text checks finish for all clips before any listening starts, so
// reaching the probe ceiling never costs a text finding.
void audit_clips(const std::vector<AuditClip>& clips, const std::vector<ExportGroup>& groups,
                 const ExportTimelineState& state, const ProgressSink& progress, const AuditListening& listening,
                 ParityAuditResult& r) {
  r.clips = clips.size();
  for (size_t i = 0; i < clips.size(); ++i) {
    const AuditClip& clip = clips[i];
    const ExportGroup& group = groups[clip.group];
    emit_export_progress(progress, "audit_text", "Checking export parity", clip.subject, i + 1, clips.size());
    check_containment(clip, group, state, r);
    check_tail_flow(clip, group, state, r);
    check_interviewer_overlap(clip, group, r);
  }
  audio_tier(clips, groups, state, progress, listening, r);
  closing_lines(r);
}

ParityAuditResult audit_export_parity(const std::vector<ExportGroup>& groups, const ReportCards& cards,
                                      const ExportTimelineState& state, const ProgressSink& progress,
                                      const AuditListening& listening) {
  ParityAuditResult r;
  const auto clips = collect_audit_clips(groups, cards, state);
  // Placed before the checks, so the panel's lines stand ahead of the clip findings and its
  // counter is ready for the summary.
  if (const ExportCard* hero = hero_card(cards)) panel_lines(*hero, groups, r);
  audit_clips(clips, groups, state, progress, listening, r);
  return r;
}

}  // namespace tobrel::export_
