/*
 * Explains one clip's removal plans in messages appended to `notes`. cut_interior_pauses builds
 * the window plan and the shipped-pieces plan from one list of removal spans, then
 * note_interior_plan walks both. Decisions, lost sub-clips and clashes with promised words come
 * first, then silences still in the clip, then the files, holes and dropped coverage pieces. The
 * group and the plans are read but not changed, and the returned flag depends on the shipped
 * pieces alone, not on which messages were written.
 */
#include "export/stringouts/interior_removal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/text.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/stringouts/composition_rules.hpp"
#include "export/stringouts/ship_plan.hpp"
#include "export/text/transcript_health.hpp"

namespace tobrel::export_ {

namespace {

constexpr const char* k_info = "INFO — ";
// Absorbs floating-point rounding where a cut edge is compared with the edge of its context or of
// a gap.
constexpr double k_eps = 1e-9;
// A gap between words must be longer than this to be listed, so one of exactly 3.0 s is left out.
constexpr double k_silence_report_secs = 3.0;
// Times this close count as the same stamp, so 12.3451 and 12.3458 match although they are not
// equal.
constexpr double k_match_secs = 0.001;

// The order of the names follows the numeric span class, so a new class needs its name at the
// matching index. A class past the end reads as "pause" instead of indexing outside the array.
const char* kind_name(uint8_t kind) {
  static const char* names[] = {"interviewer", "pause", "non-speech", "suggested pause", "suggested production talk"};
  return kind < 5 ? names[kind] : "pause";
}

bool near(double a, double b) { return std::abs(a - b) <= k_match_secs; }

// Picks the wording from the verdict first and, for verdicts without a case of their own, from the
// reason. An empty string means another message covers the decision, and the caller skips it.
std::string decision_message(const RemovalDecision& d, const std::string& who) {
  const auto [a, b] = d.cut;
  const auto [rs, re] = d.span;
  const auto [bs, be] = d.context;
  const double len = re - rs;
  const double at = rs;
  const char* kind = kind_name(d.span_class);
  switch (d.verdict) {
    case k_verdict_cut: {
      // A cut that was not widened is worded by its class: pauses and production talk have their
      // own sentences, and other classes share the sentence-boundary one.
      if (!d.widened) {
        if (d.span_class == k_silence_region_class)
          return fmt::format("{}{}: cut a {:.3f}s pause at {:.3f}s–{:.3f}s — the aligner placed the words either side clear of it",
                             k_info, who, b - a, a, b);
        if (d.span_class == k_production_talk_region_class)
          return fmt::format("{}{}: cut a {:.1f}s stretch of production talk at {:.3f}s–{:.3f}s — the analysis marked it; SUGGESTED CUTS below says whether the words or you cut it",
                             k_info, who, b - a, a, b);
        return fmt::format("{}{}: cut a {:.3f}s {} region at {:.3f}s–{:.3f}s — both cut points are sentence boundaries",
                           k_info, who, b - a, kind, a, b);
      }
      // These two flags tell whether any of the surrounding run survives on each side of the cut.
      // With a context of 100–130 and a cut of 110–130, the first is true and the second false, so
      // the message says that what remains ends at 110.
      const bool after_start = a > bs + k_eps;
      const bool before_end = b < be - k_eps;
      if (after_start && before_end)
        return fmt::format("{}{}: cut a {:.3f}s {} interjection at {:.3f}s — cut points snapped OUT to {:.3f}s–{:.3f}s so the interrupted sentence goes whole rather than in halves",
                           k_info, who, len, kind, at, a, b);
      // The speech lost to the snap is measured from the region's end, not the cut's start. A
      // region of 115–118 with a cut ending at 130 reports 12 s of speech.
      if (after_start)
        return fmt::format("{}{}: cut a {:.3f}s {} interjection at {:.3f}s — NO SENTENCE BEGAN AFTER IT, so the snap took the whole run forward to its own end at {:.3f}s ({:.3f}s of speech) and what remains ENDS at {:.3f}s",
                           k_info, who, len, kind, at, b, b - re, a);
      // The mirror case counts from the cut's start to the region's start: a cut from 100 around a
      // region at 115 reports 15 s of speech.
      if (before_end)
        return fmt::format("{}{}: cut a {:.3f}s {} interjection at {:.3f}s — NO SENTENCE COMPLETED BEFORE IT, so the snap took the whole run back to its own start at {:.3f}s ({:.3f}s of speech) and what remains OPENS at {:.3f}s",
                           k_info, who, len, kind, at, a, at - a, b);
      return fmt::format("{}{}: cut a {:.3f}s {} interjection at {:.3f}s — the snap took the whole stretch {:.3f}s–{:.3f}s with it; nothing of this run remains either side",
                         k_info, who, len, kind, at, a, b);
    }
    // The 10.0 and 1.5 are written into this call, not read from the decision, so a change to
    // those limits has to be repeated here. A 12 s pause that leaves the 1.5 s beat reports 10.5 s
    // removed.
    case k_verdict_silent_cut:
      return fmt::format("{}{}: a {:.3f}s pause at {:.3f}s is longer than the {:.1f}s ceiling and carries no transcript word — the audio measures {} against {} either side, so {:.3f}s came out and {:.1f}s of it stays as a beat ({:.3f}s–{:.3f}s removed)",
                         k_info, who, len, at, 10.0, format_db(d.measured.first), format_db(d.measured.second), b - a,
                         1.5, a, b);
    case k_verdict_measured_cut:
      return fmt::format("{}{}: cut a {:.3f}s interviewer region at {:.3f}s–{:.3f}s — its audio measures {} against {} either side, so it is NOT silence, it is the interviewer talking. A region the transcript diarizes as the interviewer is not KEPT for being audible: the probe answers \"is this silent\", and the diarization has already answered \"who is speaking\"",
                         k_info, who, b - a, a, b, format_db(d.measured.first), format_db(d.measured.second));
    default:
      break;
  }
  // What the pair holds depends on the reason: seconds before and after for a snap that went too
  // wide, but levels in dB, inside and beside, for a pause that was not silent.
  const auto [v1, v2] = d.values;
  switch (d.reason) {
    case k_kept_inside_sentence:
      return fmt::format("{}{}: KEPT a {:.3f}s {} region at {:.3f}s — cutting it would have joined two halves of one sentence",
                         k_info, who, len, kind, at);
    case k_kept_consumes_context:
      return fmt::format("{}{}: KEPT a {:.3f}s {} interjection at {:.3f}s — removing the sentence around it would have consumed the whole clip",
                         k_info, who, len, kind, at);
    // The two widenings are added to give the amount of answer that was saved, so 9 s before and 8
    // s after reads as 17 s.
    case k_kept_snap_too_wide:
      return fmt::format("{}{}: KEPT a {:.3f}s {} interjection at {:.3f}s — the sentence snap wanted to widen it by {:.3f}s before and {:.3f}s after, past the {:.1f}s bound. The transcript cannot say where the surrounding sentence ends, so the interjection ships rather than {:.3f}s of the answer going with it",
                         k_info, who, len, kind, at, v1, v2, 15.0, v1 + v2);
    case k_kept_under_floor:
      return fmt::format("{}{}: KEPT a {:.3f}s {} region at {:.3f}s — under the {:.1f}s floor for a diarized interjection; a jump cut this short costs more than it buys",
                         k_info, who, len, kind, at, 1.0);
    case k_kept_not_silent:
      return fmt::format("{}: the {:.3f}s pause at {:.3f}s is past the {:.1f}s ceiling and NOTHING WAS CUT — its audio is not measurably silent ({} inside against {} either side, and the ceiling for silence is {:.0f} dB). Either the subject is still talking and the transcript missed it (re-transcribe this subject), or the pause is real and this is room tone the exporter refused to cut unheard. Listen at {:.3f}s.",
                         who, len, at, 10.0, format_db(v1), format_db(v2), -45.0, at);
    // The promise checks in note_interior_plan describe this outcome with the words involved, so a
    // text here would report it twice.
    case k_kept_promise:
      return {};
    // The first figure is the part of the region that lies inside the context. For a region of
    // 98–101 and a context of 100–130 that is 1 s out of 3 s, and the outer max keeps it at 0 when
    // the two do not meet.
    default:
      return fmt::format("{}{}: only {:.3f}s of a {:.3f}s {} at {:.3f}s sits at this clip's own edge — nothing to remove here; the clip's guard handle already covers it",
                         k_info, who, std::max(0.0, std::min(re, be) - std::max(at, bs)), len,
                         d.span_class == k_production_talk_region_class ? "stretch of production talk" : "pause", at);
  }
}

// Prefers the registered asset's name. An unregistered path is shown by the part after its last
// slash, or whole if it has none.
std::string file_name(const ExportTimelineState& state, const std::string& path) {
  if (const auto* asset = find_media_file(state, path)) return asset->filename;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string format_db(double db) {
  // The logarithm of zero amplitude is minus infinity, which would otherwise be printed as a
  // number with a dB unit.
  if (std::isinf(db)) return "digital silence";
  return fmt::format("{:.1f} dB", db);
}

// The comparisons are strict, so a region that merely touches the span does not count: 5–10
// against 10–20 is no overlap. Regions of other kinds are turned away whatever their times.
bool silence_region_overlaps(const AnnotatedRegion& region, const TimeSpan& span) {
  return region.kind == "silence" && region.end_secs > span.first && region.start_secs < span.second;
}

std::vector<TimeSpan> plan_group_interior_cuts(const ExportGroup& group) {
  std::vector<TimeSpan> spans;
  // Just the times are kept, for callers that need to know what is taken out but not which class
  // of region it was.
  for (const auto& r : collect_removal_spans(group)) spans.push_back({r.start, r.end});
  return spans;
}

bool cut_interior_pauses(const ExportGroup& group, const ExportTimelineState& state, uint64_t first, uint64_t last,
                         std::optional<std::string_view> select_text, std::vector<std::string>& notes, double start,
                         double end) {
  // The same list goes to both plans and on to the notes. Building it again with different
  // contents would make the notes describe removals that the plans were not given.
  const auto cuts = collect_removal_spans(group);
  const auto plan = plan_shipped_window(group, first, last, state, select_text, cuts, start, end);
  const auto pieces = plan_shipped_pieces(group, state, first, last, select_text, cuts, start, end);
  return note_interior_plan(group, state, cuts, plan, pieces, first, last, notes, start, end);
}

// `start` and `end` must be the edges the two plans were built with, because the silence search
// below uses them to decide which words and regions belong to the clip.
bool note_interior_plan(const ExportGroup& group, const ExportTimelineState& state, const std::vector<RemovalSpan>& cuts,
                        const WindowPlan& plan, const ClipShipPlan& pieces, uint64_t first, uint64_t last,
                        std::vector<std::string>& notes, double start, double end) {
  const std::string& who = group.subject_name;
  // This does not end the function: the remaining notes are still gathered, and the result still
  // follows from the shipped pieces.
  if (plan.no_subject_speech) {
    notes.push_back(fmt::format("{}: lines {}-{} are entirely interviewer speech — NO CLIP IS EXPORTED for this segment",
                                who, first, last));
  }
  for (const auto& d : plan.decisions) {
    auto text = decision_message(d, who);
    if (!text.empty()) notes.push_back(std::move(text));
  }
  for (const auto& p : plan.dropped) {
    notes.push_back(fmt::format("{}{}: dropped a {:.3f}s sub-clip at {:.3f}s — shorter than the {:.1f}s minimum — lost: \"{}\"",
                                k_info, who, p.end - p.start, p.start, 2.0, p.lost_text));
  }
  // These pauses are kept because nothing could be heard, which differs from a pause that was
  // heard and found too loud.
  for (const auto& [a, b] : plan.unmeasured) {
    notes.push_back(fmt::format("{}{}: the {:.3f}s pause at {:.3f}s is past the {:.1f}s ceiling, but its audio could not be read (media offline, or no single file covers it) — it ships rather than being cut unheard",
                                k_info, who, b - a, a, 10.0));
  }
  // The pair holds the position first and the length second, while the message prints them the
  // other way round.
  for (const auto& [at, secs] : plan.extensions) {
    notes.push_back(fmt::format("{}{}{}{:.3f}s past the last word at {:.3f}s — the next transcript word bounds it (EI-12)",
                                k_info, who, " — tail left as a breath ", secs, at));
  }
  for (const auto& c : plan.promise_checks) {
    const auto [rs, re] = c.cut;
    const char* kind = kind_name(c.span_class);
    // Tested before the outcome, so a promise made of interviewer words is reported as overruled
    // even when the outcome is 1.
    if (c.interviewer_only) {
      notes.push_back(fmt::format("{}: a {:.3f}s {} removal at {:.3f}s takes words OUT of this clip's own promise — \"{}\" at {:.3f}s–{:.3f}s — AND THE TRANSCRIPT SAYS THE INTERVIEWER SAID THEM. A promise does not outrank who is speaking, so the removal stands and the clip ships without those words. If the diarization is wrong, THAT is the fix: listen at {:.3f}s.",
                                  who, re - rs, kind, rs, c.promised_text, c.promised_span.first, c.promised_span.second,
                                  c.promised_span.first));
    } else if (c.outcome == 1) {
      notes.push_back(fmt::format("{}{}: NARROWED a {:.3f}s {} removal at {:.3f}s to {:.3f}s–{:.3f}s — the rest of it holds words this clip PROMISED: \"{}\"",
                                  k_info, who, re - rs, kind, rs, c.narrowed_to.first, c.narrowed_to.second,
                                  c.promised_text));
    } else {
      notes.push_back(fmt::format("{}{}: REFUSED a {:.3f}s {} removal at {:.3f}s — it would have taken \"{}\" out of the promise this clip exists to deliver, and no smaller cut is legal here. The region ships instead.",
                                  k_info, who, re - rs, kind, rs, c.promised_text));
    }
  }

  // Uses the cut itself, not the region that led to it, so a cut widened to whole sentences also
  // hides the gaps it swallowed.
  std::vector<TimeSpan> removals;
  for (const auto& d : plan.decisions)
    if (d.is_cut()) removals.push_back(d.cut);
  std::vector<std::pair<double, double>> gaps;  // (length, start)
  if (end > start) {
    // Holds the furthest word end so far, limited to the clip. It stays unset until the first word
    // inside, so silence before that word is not a gap. In a clip of 10–40 with words at 9–12,
    // 11–15 and 20–22 it goes 12, 15, 22, and the step from 15 to 20 is recorded as a 5 s gap.
    std::optional<double> e;
    for (const auto& [s0, e0] : answer_word_spans(group)) {
      // Skips words wholly outside the clip, including one that merely touches an edge.
      if (!(e0 > start && s0 < end)) continue;
      if (!e) {
        e = std::min(e0, end);
        continue;
      }
      const double gap_end = std::max(s0, start);
      if (gap_end - *e > k_silence_report_secs) gaps.push_back({gap_end - *e, *e});
      // The max keeps a short word nested in a longer one from pulling the end back and inventing
      // a gap.
      e = std::max(*e, std::min(e0, end));
    }
    // The longest gap goes to the front, where the message reads it. The stable sort leaves equal
    // lengths in the order they were found.
    std::stable_sort(gaps.begin(), gaps.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    // A gap goes away when a single removal covers all of it. For a gap of 15–20, a cut of 15–20
    // drops it, but one of 15–18.5 leaves it listed at its full 5 s.
    std::erase_if(gaps, [&](const auto& g) {
      return std::any_of(removals.begin(), removals.end(), [&](const TimeSpan& r) {
        return r.first <= g.second + k_eps && r.second >= g.second + g.first - k_eps;
      });
    });
  }

  std::vector<const AnnotatedRegion*> measured;
  for (const auto& r : group.regions) {
    if (!silence_region_overlaps(r, {start, end})) continue;
    // A region can carry cut edges that differ from its own, and the removals are compared by
    // those edges first. A region without them is compared by its own start and end.
    const double rs = r.cut_start_secs.value_or(r.start_secs);
    const double re = r.cut_end_secs.value_or(r.end_secs);
    const bool applied =
        std::any_of(cuts.begin(), cuts.end(), [&](const RemovalSpan& c) { return near(c.start, rs) && near(c.end, re); });
    if (!applied) measured.push_back(&r);
  }
  std::string floor;
  const auto health = transcript_health(group);
  // At least ten counted words, half of them back to back, are needed before the stamps are
  // doubted. With 12 of 20 the test is 24 >= 20 and the message says 60%, while 9 words never
  // qualify. The minimum also keeps the division below from having a zero divisor.
  if (health.has_word_timings && health.following_words >= 10 && health.back_to_back_words * 2 >= health.following_words) {
    const double p = static_cast<double>(health.back_to_back_words) / static_cast<double>(health.following_words) * 100.0;
    // The wording depends on whether the audio showed silences of its own, since the second text
    // points the reader to the line about them.
    if (measured.empty()) {
      floor = fmt::format(" — and this is a FLOOR, not a measurement: {:.0f}% of this subject's word pairs are stamped back to back, so a silence the transcript never left room for cannot be counted here (EI-15d)", p);
    } else {
      double total = 0.0;
      for (const auto* r : measured) total += r->end_secs - r->start_secs;
      floor = fmt::format(" — and this is a FLOOR, not a measurement: {:.0f}% of this subject's word pairs are stamped back to back (EI-15d). The audio was LISTENED TO for this clip and measures {} silence{} totalling {:.3f}s; see the line below",
                          p, measured.size(), text::plural(measured.size()), total);
    }
  }
  if (!measured.empty()) {
    double total = 0.0;
    const AnnotatedRegion* largest = nullptr;
    uint64_t kept = 0;
    for (const auto* r : measured) {
      total += r->end_secs - r->start_secs;
      // With >=, the later of two equally long silences is named.
      if (!largest || r->end_secs - r->start_secs >= largest->end_secs - largest->start_secs) largest = r;
      // An editor's decision has no link to its region, so the two are paired by kind and by start
      // and end to within a millisecond.
      if (std::any_of(group.region_kept.begin(), group.region_kept.end(), [&](const RegionDecision& k) {
            return k.kind == r->kind && near(k.start_secs, r->start_secs) && near(k.end_secs, r->end_secs);
          })) {
        ++kept;
      }
    }
    notes.push_back(fmt::format("{}{}: {} MEASURED silence{} over {:.1f}s in this clip, {:.3f}s in total — largest {:.3f}s at {:.3f}s. Found by LISTENING to the audio, not by reading the word stamps, which is why the count above can differ. REPORTED, NOT CUT — nothing was removed for it{}",
                                k_info, who, measured.size(), text::plural(measured.size()), k_silence_report_secs, total,
                                largest->end_secs - largest->start_secs, largest->start_secs,
                                kept > 0 ? fmt::format(", and you have marked {} of them to keep", kept) : std::string()));
  }
  if (!gaps.empty()) {
    notes.push_back(fmt::format("{}{}: {} internal silence{} over {:.1f}s in this clip — largest {:.3f}s at {:.3f}s (reported, not cut){}",
                                k_info, who, gaps.size(), text::plural(gaps.size()), k_silence_report_secs, gaps.front().first,
                                gaps.front().second, floor));
  } else if (!floor.empty()) {
    // Without gaps a line is written only if the stamps are doubtful; otherwise the absence of
    // silences goes unmentioned.
    notes.push_back(fmt::format("{}{}: no internal silence over {:.1f}s is visible in the transcript{}", k_info, who,
                                k_silence_report_secs, floor));
  }

  // The notes below are about files, so a clip without pieces stops here, after its decisions and
  // silences have been reported.
  if (pieces.pieces.empty()) return false;
  for (const auto& s : pieces.switches) {
    notes.push_back(fmt::format("{}{}: clip continues on \"{}\" at {:.3f}s — \"{}\" stops recording there. The moment is emitted as consecutive pieces, one per file, instead of being cut back to a single file.",
                                k_info, who, file_name(state, s.to_file), s.at, file_name(state, s.from_file)));
  }
  std::vector<std::pair<size_t, size_t>> runs;  // [first, end) piece indices on one file
  for (size_t i = 0; i < pieces.pieces.size(); ++i) {
    // Compares with the latest run only, so returning to an earlier file opens a new run: files A,
    // A, B, A give [0,2), [2,3) and [3,4).
    if (!runs.empty() && pieces.pieces[runs.back().first].file == pieces.pieces[i].file) {
      runs.back().second = i + 1;
    } else {
      runs.push_back({i, i + 1});
    }
  }
  for (size_t r = 0; r < runs.size(); ++r) {
    const auto& head = pieces.pieces[runs[r].first];
    // The end index is exclusive and a run is created with one piece in it, so subtracting 1 lands
    // on its last piece.
    const auto& tail = pieces.pieces[runs[r].second - 1];
    const size_t count = runs[r].second - runs[r].first;
    notes.push_back(fmt::format("{}{}: run {}/{} {:.3f}s–{:.3f}s on \"{}\" — {} piece{}", k_info, who, r + 1, runs.size(),
                                head.start, tail.end, file_name(state, head.file), count, text::plural(count)));
  }
  for (const auto& [a, b] : pieces.holes) {
    notes.push_back(fmt::format("{}: {:.2f}s of this moment at {:.3f}s–{:.3f}s is MISSING FROM THE CLIP — NO FILE WAS ROLLING for it. The clip ships as {} piece{} around the hole and the hole is left honest rather than papered over. Resolution: check this subject's sync placement, or move the segment boundary so the moment sits inside the recording.",
                                who, b - a, a, b, pieces.pieces.size(), text::plural(pieces.pieces.size())));
  }
  for (const auto& p : pieces.dropped) {
    notes.push_back(fmt::format("{}{}: dropped a {:.3f}s coverage piece at {:.3f}s — shorter than the {:.1f}s minimum and not a complete sentence — lost: \"{}\"",
                                k_info, who, p.end - p.start, p.start, 2.0, p.lost_text));
  }
  return !pieces.pieces.empty();
}

}  // namespace tobrel::export_
