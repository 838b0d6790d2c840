/*
 * Cuts one resolved clip into the pieces that ship, puts them on whole frames, and finds the crew
 * talk left inside them. Times are worked out on the group's clock and turned into file time by
 * taking off the asset's shift. split_unsnapped first tries a split across files and then a
 * removal of pauses inside the clip's own file; split_by_coverage snaps whatever comes out. Crew
 * talk notes are made per piece and then merged, so they need the pieces in their final form and
 * the string-out position each one will get.
 */
#include "export/stringouts/coverage_split.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/log.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/records/frame_rate.hpp"
#include "export/stringouts/composition_rules.hpp"
#include "transcription/sentence_rules.hpp"
#include "export/stringouts/ship_plan.hpp"
#include "export/text/time_spans.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

constexpr double k_breath_secs = 0.5;
constexpr double k_unchanged_secs = 0.1;
// Rounding slack, in frames, of a time that already sits on a frame.
constexpr double k_frame_slack = 1e-6;

const ExportGroup* group_by_id(const std::vector<ExportGroup>& groups, const std::string& id) {
  for (const auto& g : groups)
    if (g.id == id) return &g;
  return nullptr;
}

const ExportAssetEntry* asset_by_id(const ExportTimelineState& state, const std::string& id) {
  for (const auto& a : state.assets)
    if (a.id == id) return &a;
  return nullptr;
}

// The asset's clock shift, its start and its end on the group's clock.
struct AssetSpan {
  double shift, start, end;
};
AssetSpan asset_span(const ExportGroup& group, const ExportTimelineState& state, const ExportAssetEntry& asset) {
  const double v = file_start_delta_secs(group, state, asset);
  const double a = v + asset.start_secs;
  return {v, a, a + asset.duration_secs};
}

// A window of 10 to 18.2 s planned as 10–12 and 15–18 in one file becomes two clips: the first
// ends at 12, the second starts at 15, and the handles go only before the first and after the
// last. window_start_secs and window_end_secs keep the bounds without handles, while in_secs and
// out_secs hold what plays.
std::vector<StringoutClip> split_unsnapped(const StringoutClip& clip, const std::vector<ExportGroup>& groups,
                                           const ExportTimelineState& state, int64_t handle_frames, bool hero) {
  const ExportGroup* group = group_by_id(groups, clip.group_id);
  if (!group) return {clip};
  const double h = static_cast<double>(handle_frames) / state.default_rate;
  const double frame = 1.0 / state.default_rate;
  const double w0 = clip.window_start_secs;
  const double w1 = clip.window_end_secs;
  // Hero clips ignore the editor's region cuts; the planners below get an empty list for them.
  const auto cuts = hero ? std::vector<RemovalSpan>{} : collect_removal_spans(*group);
  const std::optional<std::string_view> select =
      clip.select_text ? std::optional<std::string_view>(*clip.select_text) : std::nullopt;

  const auto plan = plan_shipped_pieces(*group, state, clip.first_line, clip.last_line, select, cuts, w0, w1);
  if (plan.split && !plan.pieces.empty()) {
    std::vector<StringoutClip> out;
    for (size_t i = 0; i < plan.pieces.size(); ++i) {
      const auto& p = plan.pieces[i];
      const ExportAssetEntry* asset = find_media_file(state, p.file);
      // A piece whose file has no asset entry is dropped, and the rest still ship.
      if (!asset) continue;
      const auto span = asset_span(*group, state, *asset);
      double s = p.start;
      double e = p.end;
      // Inner joins get no handle, since it would bring back or repeat what lies beside the cut.
      // The end is settled before the start because the start's handle_reach call takes it.
      if (i + 1 == plan.pieces.size()) e = handle_reach(*group, s, e, h, frame).second;
      e = std::min(e, span.end);
      if (i == 0) {
        s = handle_reach(*group, s, e, h, frame).first;
        // The lead handle may not reach back before the first planned run, or it would bring in
        // what the plan left out.
        if (plan.planned) s = std::max(s, plan.first_run_start);
      }
      s = std::max(s, span.start);
      if (!(e > s)) continue;
      StringoutClip piece = clip;
      piece.asset_id = asset->id;
      piece.asset_format_id = asset->format_id;
      piece.in_secs = s - span.shift;
      piece.out_secs = e - span.shift;
      piece.frame_rate = asset->frame_rate;
      piece.window_start_secs = p.start;
      piece.window_end_secs = p.end;
      piece.lead_secs = 0.0;
      out.push_back(std::move(piece));
    }
    if (!out.empty()) {
      std::set<std::string> files;
      for (const auto& p : plan.pieces) files.insert(p.file);
      logf("[EXPORT]", "Coverage split: {} — {:.1f}s window → {} piece(s) across {} file(s), {} hole(s)",
           group->subject_name, w1 - w0, out.size(), files.size(), plan.holes.size());
      return out;
    }
  }

  const auto window = plan_shipped_window(*group, clip.first_line, clip.last_line, state, select, cuts, w0, w1);
  // No plan ships the clip as it came; a plan that finds no subject speech ships nothing.
  if (window.pieces.kind == PlannedKind::absent) return {clip};
  if (window.pieces.kind == PlannedKind::no_subject_speech) return {};
  const ExportAssetEntry* asset = asset_by_id(state, clip.asset_id);
  if (!asset) return {clip};
  const auto span = asset_span(*group, state, *asset);
  const auto& spans = window.pieces.spans;
  std::vector<StringoutClip> out;
  double planned_secs = 0.0;
  for (size_t j = 0; j < spans.size(); ++j) {
    const auto [s, e] = spans[j];
    planned_secs += e - s;
    // The end may breathe for up to 0.5 s, but not past the window nor into the next spoken word;
    // the max below keeps the span itself whole when that word follows at once.
    double tail = std::min(e + k_breath_secs, w1);
    if (const auto t = has_spoken_word_after(*group, e)) tail = std::min(tail, *t - k_word_guard_secs);
    const double e2 = std::max(tail, e);
    const double s2 = std::max(s - k_breath_secs, w0);
    const bool first = j == 0;
    const bool last = j + 1 == spans.size();
    const auto reach = handle_reach(*group, s2, e2, h, frame);
    const double out_secs = std::min(last ? reach.second : e, span.end);
    // Only the outer ends take the handle reach; an inner end stays on the planned cut, or the
    // removed pause would come back.
    const double in_secs = std::max(first ? std::max(reach.first, window.first_run_start) : s, span.start);
    if (!(out_secs > in_secs)) continue;
    StringoutClip sub = clip;
    sub.in_secs = in_secs - span.shift;
    sub.out_secs = out_secs - span.shift;
    sub.window_start_secs = first ? s2 : s;
    sub.window_end_secs = last ? e2 : e;
    out.push_back(std::move(sub));
  }
  // One sub-clip with the same window means nothing was taken out, so the original clip is
  // returned with its own in and out points. The same happens when no sub-clip has any media.
  if (out.empty() || (out.size() == 1 && std::abs(out[0].window_start_secs - w0) <= k_unchanged_secs &&
                      std::abs(out[0].window_end_secs - w1) <= k_unchanged_secs)) {
    return {clip};
  }
  logf("[EXPORT]", "Hybrid removal: {} — {:.1f}s → {:.1f}s ({} sub-clips, {} SUBJ runs, speech_map={})",
       group->subject_name, w1 - w0, planned_secs, out.size(), window.run_count,
       group->speech_map_entries.empty() ? "no" : "yes");
  return out;
}

}  // namespace

// At 25 fps, 1.01 to 2.03 s is frames 25.25 to 50.75, held by 25 to 51, so the clip becomes 1.0 to
// 2.04 s. The slack keeps a product such as 7.000000000000001 from being rounded up to frame 8.
void snap_clip_to_frames(StringoutClip& clip, const ExportTimelineState& state) {
  const ExportAssetEntry* asset = asset_by_id(state, clip.asset_id);
  const double r = state.default_rate;
  if (asset == nullptr || !(r > 0)) return;
  // Out to the frames that hold the clip, then back to the frames the file has.
  const timebase::FrameRange held{static_cast<int64_t>(std::floor(clip.in_secs * r + k_frame_slack)),
                                  static_cast<int64_t>(std::ceil(clip.out_secs * r - k_frame_slack))};
  const timebase::FrameRange kept =
      timebase::clip_to_media(held, asset->start_secs, asset->start_secs + asset->duration_secs, document_rate(r));
  // No frame of media is left, so the clip keeps its unsnapped times.
  if (kept.empty()) return;
  clip.in_secs = static_cast<double>(kept.start) / r;
  clip.out_secs = static_cast<double>(kept.end) / r;
}

std::vector<StringoutClip> split_by_coverage(const StringoutClip& clip, const std::vector<ExportGroup>& groups,
                                             const ExportTimelineState& state, int64_t handle_frames, bool hero) {
  auto pieces = split_unsnapped(clip, groups, state, handle_frames, hero);
  for (auto& piece : pieces) snap_clip_to_frames(piece, state);
  return pieces;
}

std::vector<AnnotatedRegion> kept_production_talk(const ExportGroup& group) {
  std::vector<AnnotatedRegion> kept;
  for (const auto& region : group.regions) {
    if (region.kind != "production_talk") continue;
    const RegionDecision* decision = nullptr;
    for (const auto& d : group.region_kept) {
      if (region_decision_matches(d, region)) {
        decision = &d;
        break;
      }
    }
    // A cut decision that yields an empty window also counts as kept, since none of the region
    // leaves the clip.
    if (!production_talk_cut_window(region, decision, group.pause_policy.cut_by_default, group.pause_policy.min_secs)) {
      kept.push_back(region);
    }
  }
  return kept;
}

// Whole milliseconds let keys be compared for equality: 12.3456 s becomes 12346.
TimedKey timed_key(const std::string& group_id, double secs) {
  return {group_id, static_cast<int64_t>(std::llround(secs * 1000.0))};
}

std::vector<CrewTalkNote> crew_talk_notes(const StringoutClip& piece, const std::vector<ExportGroup>& groups,
                                          const ExportTimelineState& state, int64_t position) {
  const ExportGroup* group = group_by_id(groups, piece.group_id);
  if (!group) return {};
  const auto regions = kept_production_talk(*group);
  if (regions.empty()) return {};
  const ExportAssetEntry* asset = asset_by_id(state, piece.asset_id);
  if (!asset) return {};
  const double rate = state.default_rate;
  const double v = asset_span(*group, state, *asset).shift;
  const double o = v + piece.in_secs;
  const double d = piece.out_secs - piece.in_secs;
  if (d <= 0) return {};
  // The piece's frames as the string-out lays it: from its in frame to its out frame.
  const int64_t n = timebase::frame_range(piece.in_secs, piece.out_secs, rate).length();
  const int64_t length = std::max<int64_t>(n, 1);
  const int64_t last = std::max<int64_t>(n - 1, 0);
  std::vector<CrewTalkNote> notes;
  for (const auto& region : regions) {
    const double a = std::max(region.start_secs, o);
    const double b = std::min(region.end_secs, o + d);
    if (b <= a) continue;
    // The clamps keep a note inside its piece and at least one frame long. At 25 fps a piece over
    // 100–110 s with a region at 98–103 s gives offset 0 and 75 frames.
    const int64_t k = std::min(last, std::max<int64_t>(timebase::frames_at(a - o, rate), 0));
    const int64_t q = std::min(length - k, std::max<int64_t>(timebase::frames_at(b - a, rate), 1));
    // Taken from the whole region, not the part inside the piece, so notes from neighbouring
    // pieces carry the same text and merging can keep either.
    const std::string words = transcript_excerpt(*group, region.start_secs, region.end_secs);
    std::string text = words;
    if (region.evidence && !region.evidence->empty()) {
      text = words.empty() ? *region.evidence : fmt::format("{} — {}", *region.evidence, words);
    }
    notes.push_back({timed_key(group->id, region.start_secs), std::move(text), position + k, q});
  }
  return notes;
}

void merge_crew_talk_notes(std::vector<CrewTalkNote>& notes, const StringoutClip& piece,
                           const std::vector<ExportGroup>& groups, const ExportTimelineState& state, int64_t position) {
  for (auto& note : crew_talk_notes(piece, groups, state, position)) {
    auto same = std::find_if(notes.begin(), notes.end(), [&](const CrewTalkNote& n) {
      // Touching ends count as one: 100 for 50 frames and 150 for 25 become 100 for 75. The same
      // region placed again further on stays a separate note.
      return n.key == note.key && n.start <= note.start + note.duration && note.start <= n.start + n.duration;
    });
    if (same == notes.end()) {
      notes.push_back(std::move(note));
      continue;
    }
    // Taken before start is lowered, because it is computed from the old start.
    const int64_t end = std::max(same->start + same->duration, note.start + note.duration);
    same->start = std::min(same->start, note.start);
    same->duration = end - same->start;
  }
}

StringoutMarker crew_talk_marker(const CrewTalkNote& note, double rate) {
  // 75 frames at 25 fps read as 3 s; anything shorter than a second reads as 1 s.
  const auto secs = std::max<int64_t>(std::llround(static_cast<double>(note.duration) / rate), 1);
  return {fmt::format("crew talk {} {} s", "·", secs), note.text, note.start, note.duration, k_kind_to_do};
}

}  // namespace tobrel::export_
