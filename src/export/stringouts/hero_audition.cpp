/*
 * Works out where a single card entry would play from, as a bite or a select, using its own copy
 * of the groups. The timecode passes run first on a throwaway card list holding just that entry,
 * and the group lookup, asset registration and planning then use the corrected copy. A bite gives
 * at most one refined window, while a select can split into several pieces. Each window is finally
 * mapped back to an offset in the group's concatenated audio by undoing the timecode shift, so the
 * quote has to be measured both before and after the passes.
 */
#include "export/stringouts/hero_audition.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "align/evidence.hpp"
#include "align/model.hpp"
#include "common/guarded.hpp"
#include "common/test_seam.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/passes/clip_edges.hpp"
#include "export/stringouts/composition_rules.hpp"
#include "export/passes/export_state.hpp"
#include "export/passes/pause_listening.hpp"
#include "export/stringouts/row_resolution.hpp"
#include "export/stringouts/segment_window.hpp"
#include "export/stringouts/ship_plan.hpp"
#include "export/passes/tail_listening.hpp"
#include "export/passes/timecode_passes.hpp"

namespace tobrel::export_ {
namespace {

constexpr int k_edge_mode_select = 1;
// Slack at both ends within which a lone padded span counts as the whole window. For a window of
// 10.0–20.0, a span of 10.08–19.95 is replaced by 10.0–20.0.
constexpr double k_same_window_secs = 0.1;
// These two limits bound the play length, not the window: a 0.02 s piece plays for 0.05 s and a
// 120 s piece for 95 s, while its end_secs stays as planned.
constexpr double k_min_play_secs = 0.05;
constexpr double k_max_play_secs = 95.0;

TestSeam g_before_audition;

using Window = std::pair<double, double>;

std::optional<Window> quote_window(const CardEntry& entry, bool bite, const std::vector<ExportGroup>& groups) {
  if (bite) return deliverable_window(entry);
  return classify_row_unit(entry, groups).window;
}

std::vector<Window> bite_pieces(const ExportGroup& group, const ExportTimelineState& state, const CardEntry& entry,
                                double rate, std::vector<std::string>& notes) {
  const auto w = deliverable_window(entry);
  if (!w) return {};
  const auto [a, b] = refine_bite_window(group, state, notes, w->first, w->second, rate, transcription_roll_finder(state));
  // The negated comparison also turns away a NaN edge, which `b <= a` would let through.
  if (!(b > a)) return {};
  return {{a, b}};
}

std::vector<Window> select_pieces(const ExportGroup& group, const std::vector<ExportGroup>& groups,
                                  const ExportTimelineState& state, const CardEntry& entry,
                                  std::vector<std::string>& notes) {
  const auto unit = classify_row_unit(entry, groups).window;
  if (!unit) return {};
  // The tail is extended before the edges are refined, so the refinement starts from the reached
  // end rather than the unit's own end.
  const double reach = extend_tail_by_listening(group, state, unit->second, std::numeric_limits<double>::infinity());
  auto [a, b] = refine_clip_edges(group, notes, unit->first, reach);
  const auto select = select_text_for(entry, groups);
  if (select) std::tie(a, b) = align::measure_edge_evidence(group, transcription_roll_finder(state), k_edge_mode_select, a, b);
  // Both line numbers are read just below, so an entry with fewer than two yields nothing.
  if (!(b > a) || entry.lines.size() < 2) return {};

  const uint64_t first = entry.lines[0];
  const uint64_t last = entry.lines[1];
  const std::optional<std::string_view> promised = select ? std::optional<std::string_view>(*select) : std::nullopt;
  const auto removals = collect_removal_spans(group);
  const auto plan = plan_shipped_window(group, first, last, state, promised, removals, a, b);
  std::vector<Window> pieces;
  switch (plan.pieces.kind) {
    case PlannedKind::absent:
      pieces = {{a, b}};
      break;
    case PlannedKind::no_subject_speech:
      return {};
    case PlannedKind::spans: {
      const auto& spans = plan.pieces.spans;
      // An empty list is passed through untouched because size() - 1 would wrap round to a huge
      // index.
      const auto padded = spans.empty() ? spans : pad_spans_within_bounds(spans, spans.size() - 1, a, b, group);
      const bool the_window = padded.size() == 1 && std::abs(padded[0].first - a) <= k_same_window_secs &&
                              std::abs(padded[0].second - b) <= k_same_window_secs;
      if (padded.empty() || the_window) pieces = {{a, b}};
      else pieces.assign(padded.begin(), padded.end());
      break;
    }
  }
  const auto shipped = plan_shipped_pieces(group, state, first, last, promised, removals, a, b);
  // Planned pieces with real files behind them replace the spans chosen above; without them those
  // spans stand.
  if (shipped.planned && !shipped.pieces.empty()) {
    pieces.clear();
    for (const auto& p : shipped.pieces) pieces.emplace_back(p.start, p.end);
  }
  return pieces;
}

// The result points into `groups`, so the vector must not grow or be moved while it is in use.
const ExportGroup* group_of(const std::vector<ExportGroup>& groups, const std::string& id) {
  for (const auto& g : groups)
    if (g.id == id) return &g;
  return nullptr;
}

std::vector<AuditionPiece> audition(std::vector<ExportGroup> groups, const CardEntry& received, bool bite) {
  // An audition registers tails of its own and sees none of an export running beside it.
  const TailRun tail_run;
  // A failed model load is tried again; verdicts reached without the models go once they load.
  ++align::edge_model_generation();
  align::note_edge_readiness_for_audition(align::edge_models_ready());

  // This must be read before the passes below, since the shift is the difference they make to it.
  const auto before = quote_window(received, bite, groups);
  const double rate = group_video_rate(groups);
  std::vector<ExportCard> cards{ExportCard{std::string(k_hero_card_id), "Selects", "hero", {received}}};
  correct_group_timecodes(groups, cards);
  map_timecodeless_clips(groups, cards);
  const CardEntry& entry = cards.front().entries.front();
  const auto after = quote_window(entry, bite, groups);
  // If the quote moves from 100 to 160 the shift is 60. With a concat start of 40, a piece at 165
  // then plays from 165 - 60 - 40 = 65. When either window is missing the shift is taken as 0.
  const double shift = before && after ? after->first - before->first : 0.0;

  const ExportGroup* group = group_of(groups, entry.group_id);
  if (!group) return {};
  const double concat_start = group->concat_start_secs;

  // Auditions measure edges as the export would, but leave its log and counts alone.
  const align::AuditionDepth preview;
  g_before_audition.run();
  const ExportTimelineState state = register_group_assets(groups, rate);
  std::vector<std::string> notes;
  const auto windows =
      bite ? bite_pieces(*group, state, entry, rate, notes) : select_pieces(*group, groups, state, entry, notes);

  std::vector<AuditionPiece> out;
  for (const auto& [s, e] : windows) {
    // The offset stops at 0 when an edge reaches back before the concatenated audio begins.
    out.push_back({s, e, std::max(s - shift - concat_start, 0.0),
                   std::min(std::max(e - s, k_min_play_secs), k_max_play_secs)});
  }
  return out;
}

}  // namespace

Result<std::vector<AuditionPiece>> hero_audition_pieces(std::vector<ExportGroup> groups,
                                                        const std::optional<CardEntry>& entry,
                                                        const std::optional<std::string>& kind) {
  if (!entry) return fail(std::string("hero_audition_pieces: no entry"));
  const std::string k = kind.value_or("select");
  if (k != "bite" && k != "select") return fail(fmt::format("hero_audition_pieces: unknown kind '{}'", k));
  return media::guarded("Couldn't prepare this clip ({}). Please try again.",
                        [&]() -> Result<std::vector<AuditionPiece>> {
                          return audition(std::move(groups), *entry, k == "bite");
                        });
}

void set_before_hero_audition(std::function<void()> hook) { g_before_audition.set(std::move(hook)); }

}  // namespace tobrel::export_
