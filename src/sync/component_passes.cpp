// Components of audio evidence that Pass 2 could not tie to the reference: split-roll chains and
// timecode chains (Pass 3, with Rule 5 for the other members), the timecode lane-relative
// rescue (TC-LR), the sequential fallback (Pass 5) and the last-resort placement.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/log.hpp"
#include "project/stp_project.hpp"
#include "sync/engine_state.hpp"

namespace tobrel::sync {

namespace {

double offset_of(const SyncEngineState& s, const std::string& path) {
  auto it = s.placements.find(path);
  return it == s.placements.end() ? 0.0 : it->second.offset_secs;
}

double timeline_of(const SyncEngineState& s, const std::string& path) {
  return lane_relative_offset(path, s.placements, s.lane_offsets, s.files, s.lane_verdicts, s.reference_lane_id);
}

// What lane_relative_offset adds to the working offset of a file placed by timecode on its lane.
double lane_shift(const SyncEngineState& s, const FileMetadata& f) {
  if (!f.lane_id) return 0.0;
  return lane_timecode_shift(*f.lane_id, s.lane_offsets, s.lane_verdicts, s.reference_lane_id).value_or(0.0);
}

// Places the members of c other than the placed member m by their positions in c.
void place_by_positions(SyncEngineState& s, const MstComponent& c, const std::string& m, double o_m,
                        const std::string& stage) {
  for (const auto& x : c.members) {
    if (x == m || s.is_placed(x) || s.is_refused(x)) continue;
    const double offset = o_m + (c.positions.at(x) - c.positions.at(m));
    if (c.min_ncc < k_floor_sync) {
      if (const auto* rec = s.file(x)) {
        if (auto refusal = refuse_below_floor(s, *rec, stage, c.min_ncc, offset)) {
          record_refusal(s, std::move(*refusal));
          continue;
        }
      }
    }
    s.placements[x] = {.anchor = m, .offset_secs = offset, .ncc = c.min_ncc, .fallback = false,
                       .origin = OffsetOrigin::phat_placed};
  }
}

// Pass 3 for one component: true when a member was tied to a placed file by timecode.
bool attach_by_chain(SyncEngineState& s, const MstComponent& c) {
  for (const auto& m_path : c.members) {
    const auto* m = s.file(m_path);
    if (s.is_refused(m_path) || !m || !project::has_usable_timecode(*m) || !m->lane_id) continue;
    // Outside the sound's span a lane's timecode does not place a clip; a roll butted on to the
    // one before it still continues that roll.
    const bool outside = s.outside_sound_span(*m);
    auto tc_m = timecode_start_secs(*m, s.label_rate);
    if (!tc_m) continue;
    std::optional<std::pair<std::string, double>> split;
    std::vector<std::string> placed;
    for (const auto& [p, _] : s.placements) placed.push_back(p);
    for (const auto& p_path : placed) {
      const auto* p = s.file(p_path);
      if (!p) continue;
      if (p_path == m_path) {
        // Already placed on its own: the component hangs on it where it is.
        place_by_positions(s, c, m_path, offset_of(s, m_path), "rule5");
        return true;
      }
      if (p->lane_id && *p->lane_id == *m->lane_id && !outside) {
        auto tc_p = start_tc_secs_if_usable(*p, s.label_rate);
        if (!tc_p) continue;
        // As for a split roll: the timecode step from p is taken on the timeline, where p sits
        // however it was placed, and brought into m's lane, whose correction the result adds once.
        const double o_m = timeline_of(s, p_path) + (*tc_m - *tc_p) - lane_shift(s, *m);
        s.placements[m_path] = {.anchor = p_path, .offset_secs = o_m, .ncc = placement_confidence(p_path, s.placements),
                                .fallback = false, .origin = OffsetOrigin::tc_derived};
        place_by_positions(s, c, m_path, o_m, "rule5");
        return true;
      }
      if (split || !project::has_usable_timecode(*p)) continue;
      if (!look_like_one_recorder(*p, *m)) continue;
      auto tc_p = timecode_start_secs(*p, s.label_rate);
      if (!tc_p || std::fabs(*tc_m - (*tc_p + p->duration_secs)) >= 5.0) continue;
      // P's working offset carries its own lane's offset; the butt is taken on the timeline and
      // brought into m's lane, or a roll that changed lanes lands off by the difference.
      const double end = timeline_of(s, p_path) + p->duration_secs - lane_shift(s, *m);
      const double gap = *tc_m - (*tc_p + p->duration_secs);
      split = {p_path, gap > 0 ? end + gap : end};
    }
    if (split) {
      const auto& [p_path, butt] = *split;
      logf("[V2 SYNC]", "  Pass 3 split-roll chain: {} → butt @ {:.3f}s (same-recorder continuation of {}, TcDerived)",
           m_path, butt, p_path);
      s.placements[m_path] = {.anchor = p_path, .offset_secs = butt, .ncc = placement_confidence(p_path, s.placements),
                              .fallback = false, .origin = OffsetOrigin::tc_derived};
      place_by_positions(s, c, m_path, butt, "rule5");
      return true;
    }
  }
  return false;
}

// TC-LR for one component: true when a member's own timecode placed it.
bool attach_by_own_timecode(SyncEngineState& s, const MstComponent& c) {
  for (const auto& t_path : c.members) {
    const auto* t = s.file(t_path);
    if (s.is_placed(t_path) || s.is_refused(t_path) || !t || s.outside_sound_span(*t)) continue;
    auto tc_t = start_tc_secs_if_usable(*t, s.label_rate);
    if (!tc_t) continue;
    double l = 0.0;
    if (t->lane_id)
      if (auto it = s.lane_offsets.find(*t->lane_id); it != s.lane_offsets.end()) l = it->second;
    const double offset = *tc_t - *s.group_tc_anchor + l;
    logf("[TC-LR]", "{} (TC source: {}) — every audio pass declined (lane pair had no verdict, Rule 2 / MST / Rule 5 "
         "found nothing); its trusted timecode places it at {:.3f}s lane-relative instead of the sequential fallback",
         t_path, t->timecode_source.value_or("container"), offset);
    s.placements[t_path] = {.anchor = std::nullopt, .offset_secs = offset, .ncc = 100.0, .fallback = false,
                            .origin = OffsetOrigin::tc_derived};
    place_by_positions(s, c, t_path, offset, "tc_lr");
    return true;
  }
  return false;
}

// The sort key of a component for the sequential fallback.
LanePairItem sequential_key(const SyncEngineState& s, const MstComponent& c, size_t index) {
  LanePairItem item;
  std::optional<double> start;
  if (const auto* root = s.file(c.root)) start = start_tc_secs_if_usable(*root, s.label_rate);
  if (!start) {
    for (const auto& m : c.members) {
      const auto* f = s.file(m);
      if (!f) continue;
      if (auto t = start_tc_secs_if_usable(*f, s.label_rate); t && (!start || *t < *start)) start = t;
    }
  }
  if (start) {
    item.positioned = std::pair{index, *start};
    return item;
  }
  for (const auto& m : c.members) {
    const auto* f = s.file(m);
    if (f && f->lane_id && *f->lane_id == s.reference_lane_id) {
      item.first = f->filename;
      break;
    }
  }
  if (item.first.empty()) {
    const auto* root = s.file(c.root);
    item.first = root ? root->filename : c.root;
  }
  item.second = c.root;
  return item;
}

}  // namespace

void run_component_passes(SyncEngineState& s, std::vector<MstComponent>& components) {
  std::vector<size_t> open;
  for (size_t i = 0; i < components.size(); ++i)
    if (!s.is_placed(components[i].root) && !attach_by_chain(s, components[i])) open.push_back(i);

  std::vector<size_t> sequential;
  for (size_t i : open) {
    const auto& c = components[i];
    if (s.is_placed(c.root)) continue;
    if (s.group_tc_anchor && attach_by_own_timecode(s, c)) continue;
    // A lone file whose sound could not be read has no evidence at all: laying it behind the
    // timeline would be a guess the result does not own up to; the last resort marks it.
    if (c.members.size() == 1 && s.samples(c.root).empty()) continue;
    // Nor is a lone clip outside the sound's span, which no sound placed, laid behind it.
    if (const auto* root = s.file(c.root); c.members.size() == 1 && root && s.outside_sound_span(*root)) continue;
    sequential.push_back(i);
  }

  double cursor = 0.0;
  for (const auto& [path, p] : s.placements) cursor = std::max(cursor, timeline_of(s, path) + duration_of_path(path, s.files));
  std::vector<std::string> roots;
  std::vector<std::pair<LanePairItem, size_t>> keyed;
  for (size_t i : sequential) {
    roots.push_back(components[i].root);
    keyed.emplace_back(sequential_key(s, components[i], roots.size() - 1), i);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [&](const auto& a, const auto& b) { return lane_pair_item_order(a.first, b.first, roots); });
  for (const auto& [key, i] : keyed) {
    auto& c = components[i];
    double end = cursor;
    bool any = false;
    for (const auto& x : c.members) {
      if (s.is_refused(x) || s.is_placed(x)) continue;
      const double offset = cursor + c.positions.at(x);
      s.placements[x] = {.anchor = c.root, .offset_secs = offset, .ncc = c.min_ncc, .fallback = false,
                         .origin = OffsetOrigin::phat_placed};
      end = std::max(end, offset + duration_of_path(x, s.files));
      any = true;
    }
    if (any) {
      c.sequential = true;
      cursor = end;
    }
  }

  for (const auto& f : s.files) {
    if (s.is_placed(f.path) || s.is_refused(f.path)) continue;
    // Unplaced, not failed: the interview's sound never ran under it, so it is the B-roll
    // check's to judge, and the group's sync does not wait on it.
    if (s.outside_sound_span(f)) {
      const auto line = fmt::format("[V2 SYNC]   {} → outside the sound's span and not matched by its sound; left unplaced",
                                    f.path);
      log_line("", line);
      s.note(line);
      continue;
    }
    double offset = 0.0;
    if (f.lane_id)
      if (auto it = s.lane_offsets.find(*f.lane_id); it != s.lane_offsets.end()) offset = it->second;
    auto line = fmt::format("[V2 SYNC]   {} → no pass could place it; left at its lane's offset {:.3f}s, needs a manual sync",
                            f.path, offset);
    log_line("", line);
    s.note(line);
    s.placements[f.path] = {.anchor = std::nullopt, .offset_secs = offset, .ncc = 0.0, .fallback = true,
                            .origin = OffsetOrigin::phat_placed};
  }

  for (const auto& c : components)
    if (c.sequential) extend_path_set(s.sequential_files, c.members);
}

}  // namespace tobrel::sync
