// Pass 1 (timecode, trusted lane verdicts and the Rule 2 search around timecode) and Pass 2 (the
// maximum spanning forest of whole-file audio evidence).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <variant>

#include "commands/metadata/ffprobe_reader.hpp"
#include "common/log.hpp"
#include "common/score_ties.hpp"
#include "sync/engine_state.hpp"

namespace tobrel::sync {

namespace {

// A Pass 1 decision has three outcomes. Placed goes into the placements at once, MstCandidate
// carries no position and leaves the file for a later step, and Held carries a measured position
// too weak to act on until both sweeps are over.
struct Placed {
  SyncPlacement p;
};
struct MstCandidate {};
struct Held {
  SyncPlacement p;
};
using Pass1Decision = std::variant<Placed, MstCandidate, Held>;

// Walks the lanes in order and returns the first that lists the path, or null when none does. The
// pointer refers into s.lanes, so it holds only while that list is left alone.
const SyncLane* lane_holding(const SyncEngineState& s, const std::string& path) {
  for (const auto& l : s.lanes)
    for (const auto& f : l.files)
      if (f.path == path) return &l;
  return nullptr;
}

// Tries the strongest ground first: being the reference file, then timecode on a trusted lane,
// then an audio search around the timecode. It writes no placement itself, but Rule 2 reads those
// already made, so the same file can get a better answer when asked again later.
Pass1Decision decide_pass1_placement(SyncEngineState& s, const FileMetadata& f) {
  const auto* lane = s.lane(lane_key_of(f));
  if (!lane) return MstCandidate{};
  const auto* ref = s.reference_file();
  if (lane->id == s.reference_lane_id && ref && ref->path == f.path)
    return Placed{{.anchor = std::nullopt, .offset_secs = 0.0, .ncc = 0.0, .origin = OffsetOrigin::reference}};
  // Without a timecode position there is neither an offset to trust nor a centre for the search
  // window, so only Pass 2 can help.
  const auto tc_offset = s.tc_derived_offset(f);
  if (!tc_offset) return MstCandidate{};
  const double expected = *tc_offset;
  // Outside the sound's span a trusted lane says nothing of this clip: only its sound may place it.
  if ((lane->id == s.reference_lane_id || lane_pair_trusted(s.reference_lane_id, lane->id, s.lane_verdicts)) &&
      !s.outside_sound_span(f))
    return Placed{{.anchor = std::nullopt, .offset_secs = expected, .ncc = 100.0, .origin = OffsetOrigin::tc_derived}};

  // Rule 2: the lane pair settled nothing; search the file's audio against placed files of
  // other lanes, centred where its timecode puts it.
  if (!s.audio(f)) return MstCandidate{};
  // Holds the path of the strongest counterpart and its peak. That counterpart's own offset is
  // kept beside it, because the final position is worked out from both after the loop.
  std::optional<std::pair<std::string, PhatPeak>> best;
  double best_offset = 0.0;
  for (const auto& [p_path, p] : s.placements) {
    const auto* p_lane = lane_holding(s, p_path);
    if (!p_lane || p_lane->id == lane->id) continue;
    const auto* rec = s.file(p_path);
    if (!rec || !s.audio(*rec) || s.samples(p_path).empty() || s.samples(f.path).empty()) continue;
    // The expected lag is the counterpart's offset minus this file's. With the counterpart at 100
    // s and timecode putting this file at 97 s, the window is centred on a lag of 3 s.
    const double centre = p.offset_secs - expected;
    auto peak = s.measure_whole(p_path, f.path, LagWindow{centre - s.rule_2_half_window, centre + s.rule_2_half_window});
    // A later counterpart must win by more than the correlation tolerance, so near-equal scores
    // keep the one met first and tiny numeric differences do not change the anchor.
    if (!best || scores::clearly_above(peak.ncc, best->second.ncc, scores::k_correlation_tolerance)) {
      best = {p_path, peak};
      best_offset = p.offset_secs;
    }
  }
  // Two floors split the result: below k_floor_weak the peak is ignored, from there up to
  // k_floor_sync it is held, and from k_floor_sync on it places the file.
  if (!best || best->second.ncc < k_floor_weak) return MstCandidate{};
  // Inverts the lag relation used for the window centre. A counterpart at 100 s with a peak lag of
  // 3.2 s puts this file at 96.8 s, whatever the timecode said within the window.
  SyncPlacement placement{.anchor = best->first,
                          .offset_secs = best_offset - best->second.lag_samples / k_mst_rate,
                          .ncc = best->second.ncc,
                          .fallback = false,
                          .origin = OffsetOrigin::phat_placed};
  if (best->second.ncc < k_floor_sync) return Held{placement};
  return Placed{placement};
}

std::string placed_text(const SyncPlacement& p) {
  return fmt::format("origin={} offset={:.3f}s ncc={:.4f} anchor={}", origin_name(p.origin), p.offset_secs, p.ncc,
                     media::debug_text(p.anchor));
}

std::string held_text(const SyncPlacement& p) {
  return fmt::format("Rule-2 fire HELD (ncc {:.4f} < {:.2f}) offset={:.3f}s anchor={}", p.ncc, k_floor_sync, p.offset_secs,
                     media::debug_text(p.anchor));
}

}  // namespace

// Places the reference file, then runs two sweeps over the rest and settles the held fires last.
// Files left with neither a placement nor a held fire become the candidates of Pass 2.
void run_pass1(SyncEngineState& s) {
  const auto* ref = s.reference_file();
  if (ref) s.placements[ref->path] = {.anchor = std::nullopt, .offset_secs = 0.0, .ncc = 0.0, .origin = OffsetOrigin::reference};

  std::vector<const SyncLane*> others;
  for (const auto& l : s.lanes)
    if (l.id != s.reference_lane_id) others.push_back(&l);
  // Each placement can serve as a counterpart for files decided after it, so the order affects the
  // result. Sorting by id makes it independent of how s.lanes happens to be arranged.
  std::sort(others.begin(), others.end(), [](auto* a, auto* b) { return a->id < b->id; });
  std::vector<const FileMetadata*> order;
  for (const auto* l : others)
    for (const auto& f : l->files) order.push_back(&f);
  const auto& ref_files = s.reference_lane()->files;
  // The rest of the reference lane comes last, from index 1. Rule 2 skips files of the same lane,
  // so these rolls gain from the placements other lanes have received by then.
  for (size_t i = 1; i < ref_files.size(); ++i) order.push_back(&ref_files[i]);

  std::vector<std::pair<const FileMetadata*, SyncPlacement>> held;
  auto held_of = [&](const FileMetadata* f) {
    return std::find_if(held.begin(), held.end(), [&](auto& h) { return h.first == f; });
  };
  std::vector<const FileMetadata*> deferred;
  for (const auto* f : order) {
    auto d = decide_pass1_placement(s, *f);
    if (auto* placed = std::get_if<Placed>(&d)) {
      logf("[V2 SYNC]", "  Pass 1 {} → Placed {}", f->path, placed_text(placed->p));
      // Stored inside the loop, so that the next files of this sweep can already be measured
      // against it.
      s.placements[f->path] = placed->p;
    } else if (std::holds_alternative<MstCandidate>(d)) {
      logf("[V2 SYNC]", "  Pass 1 {} → MstCandidate", f->path);
      deferred.push_back(f);
    } else {
      auto& h = std::get<Held>(d).p;
      logf("[V2 SYNC]", "  Pass 1 {} → {}", f->path, held_text(h));
      // A held fire stays out of s.placements, so no other file is anchored on a weak position.
      // The file is deferred as well, which gives it a second chance at a stronger match.
      held.emplace_back(f, h);
      deferred.push_back(f);
    }
  }

  std::vector<const FileMetadata*> mst_candidates;
  // Files decided early in sweep 1 could not see counterparts placed after them. Here each
  // deferred file is decided again against everything placed so far, including files placed
  // earlier in this sweep.
  for (const auto* f : deferred) {
    auto h = held_of(f);
    auto d = decide_pass1_placement(s, *f);
    if (auto* placed = std::get_if<Placed>(&d)) {
      std::string suffix;
      if (h != held.end()) {
        suffix = fmt::format(" (supersedes sweep 1's held fire, ncc {:.4f})", h->second.ncc);
        // The old fire must go, or the last loop would overwrite this stronger placement with the
        // weak one.
        held.erase(h);
      }
      auto line = fmt::format("[V2 SYNC]   Pass 1 (sweep 2) {} → Placed {}{}", f->path, placed_text(placed->p), suffix);
      log_line("", line);
      s.note(line);
      s.placements[f->path] = placed->p;
    } else if (auto* fire = std::get_if<Held>(&d)) {
      auto line = fmt::format("[V2 SYNC]   Pass 1 (sweep 2) {} → {}", f->path, held_text(fire->p));
      if (h == held.end()) {
        log_line("", line);
        s.note(line);
        // The first fire for this file arrived only in this sweep. Appending may move the vector's
        // storage, so the iterator h must not be read after this.
        held.emplace_back(f, fire->p);
      } else if (scores::clearly_above(fire->p.ncc, h->second.ncc, scores::k_correlation_tolerance)) {
        line += fmt::format(" (replaces sweep 1's held fire, ncc {:.4f})", h->second.ncc);
        log_line("", line);
        s.note(line);
        h->second = fire->p;
      } else {
        log_line("", fmt::format("{} (not stronger than sweep 1's held fire, ncc {:.4f}, which stands)", line, h->second.ncc));
      }
    } else if (h != held.end()) {
      // A second search without a usable peak does not cancel the earlier fire. The file stays in
      // held and is therefore not offered to Pass 2 as a candidate.
      logf("[V2 SYNC]", "  Pass 1 (sweep 2) {} → MstCandidate (sweep 1's held fire, ncc {:.4f}, stands)", f->path,
           h->second.ncc);
    } else {
      logf("[V2 SYNC]", "  Pass 1 (sweep 2) {} → MstCandidate", f->path);
      mst_candidates.push_back(f);
    }
  }
  s.mst_candidates.clear();
  for (const auto* f : mst_candidates) s.mst_candidates.push_back(f->path);

  // Held fires are settled only now, when no Rule 2 search can pick them as counterparts any more.
  // Each is either recorded as refused and left without a placement, or placed with its low score.
  for (auto& [f, p] : held) {
    if (auto refusal = refuse_below_floor(s, *f, "rule2", p.ncc, p.offset_secs)) {
      record_refusal(s, std::move(*refusal));
      continue;
    }
    logf("[V2 SYNC]", "  Pass 1 (held) {} → Placed origin={} offset={:.3f}s ncc={:.4f}", f->path, origin_name(p.origin),
         p.offset_secs, p.ncc);
    s.placements[f->path] = p;
  }
}

namespace {

// The lag is measured from a to b, so b lies at a's position minus lag_secs. Code that walks the
// edge from b to a must add it instead.
struct Edge {
  MstEdge key;  // a, b, score = ncc
  double lag_secs = 0.0;
};

// Two files without a lane count as not differing, so such a pair is not measured. A file with a
// lane always differs from one without.
bool lanes_differ(const FileMetadata& x, const FileMetadata& y) {
  if (x.lane_id && y.lane_id) return *x.lane_id != *y.lane_id;
  return x.lane_id.has_value() != y.lane_id.has_value();
}

}  // namespace

// Measures whole-file pairs, keeps a spanning forest of the strongest links and gives each tree
// its own relative timeline. Trees tied to the reference lane also get real placements here, while
// the others are only returned for the caller to use.
std::vector<MstComponent> run_pass2(SyncEngineState& s) {
  std::set<std::string> candidates(s.mst_candidates.begin(), s.mst_candidates.end());
  auto pair_wanted = [&](const FileMetadata& x, const FileMetadata& y) {
    // At least one side must be a Pass 1 candidate: measuring two files that are both settled
    // would cost time without helping a candidate directly.
    return lanes_differ(x, y) && (candidates.count(x.path) || candidates.count(y.path));
  };
  std::vector<const FileMetadata*> wanted;
  for (size_t i = 0; i < s.files.size(); ++i)
    for (size_t j = i + 1; j < s.files.size(); ++j)
      if (pair_wanted(s.files[i], s.files[j])) wanted.insert(wanted.end(), {&s.files[i], &s.files[j]});
  // The list may name a file many times, once for each pair it belongs to.
  s.prefetch_audio(wanted);

  std::vector<Edge> edges;
  for (size_t i = 0; i < s.files.size(); ++i) {
    for (size_t j = i + 1; j < s.files.size(); ++j) {
      const auto* x = &s.files[i];
      const auto* y = &s.files[j];
      if (!pair_wanted(*x, *y)) continue;
      // The path that sorts first becomes a, so the sign of the lag and the edge key do not depend
      // on the order of s.files.
      if (y->path < x->path) std::swap(x, y);
      if (!s.audio(*x) || !s.audio(*y)) continue;
      auto peak = s.measure_whole(x->path, y->path, std::nullopt);
      if (peak.ncc >= k_floor_weak) edges.push_back({{x->path, y->path, peak.ncc}, peak.lag_samples / k_mst_rate});
    }
  }
  s.note(fmt::format("[V2 SYNC] Pass 2 candidate edges (NCC ≥ {:.2f}): {}", k_floor_weak, edges.size()));

  // The loop below keeps the first edge that joins two groups, so the forest is a maximum one only
  // if the strongest edges come first.
  order_mst_edges(edges.begin(), edges.end(), [](const Edge& e) -> const MstEdge& { return e.key; });
  std::map<std::string, std::string> parent;
  // Returns the root of a node's group. A path not seen before is entered as its own root, so no
  // separate set-up of the nodes is needed.
  auto find = [&](const std::string& x) {
    auto it = parent.find(x);
    if (it == parent.end()) {
      parent[x] = x;
      return x;
    }
    std::string at = x;
    while (parent[at] != at) at = parent[at];
    return at;
  };
  std::vector<Edge> accepted;
  for (const auto& e : edges) {
    auto ra = find(e.key.a), rb = find(e.key.b);
    // Both ends are already linked through earlier edges. With A–B at 0.9, B–C at 0.8 and A–C at
    // 0.5, the third is dropped, which keeps every group a tree with one path between two members.
    if (ra == rb) continue;
    parent[ra] = rb;
    accepted.push_back(e);
  }
  s.note(fmt::format("[V2 SYNC] Pass 2 MST edges accepted: {}", accepted.size()));

  // Candidates and placed files join even without an accepted edge, and then form components of a
  // single member.
  std::set<std::string> nodes(candidates.begin(), candidates.end());
  for (const auto& [path, p] : s.placements) nodes.insert(path);
  std::map<std::string, std::vector<size_t>> adjacency;
  for (size_t i = 0; i < accepted.size(); ++i) {
    nodes.insert(accepted[i].key.a);
    nodes.insert(accepted[i].key.b);
    adjacency[accepted[i].key.a].push_back(i);
    adjacency[accepted[i].key.b].push_back(i);
  }
  std::vector<MstComponent> components;
  std::set<std::string> visited;
  // Walks each tree breadth first from its first path, setting positions relative to that start
  // and noting the weakest link.
  for (const auto& start : nodes) {
    if (visited.count(start)) continue;
    MstComponent c;
    c.positions[start] = 0.0;
    visited.insert(start);
    double min_ncc = std::numeric_limits<double>::infinity();
    std::deque<std::string> queue{start};
    while (!queue.empty()) {
      auto x = queue.front();
      queue.pop_front();
      for (size_t i : adjacency[x]) {
        const auto& e = accepted[i];
        const auto& y = x == e.key.a ? e.key.b : e.key.a;
        if (visited.count(y)) continue;
        // With a at 0 and a lag of 2.5 s, b lands at -2.5 s. Walking the other way from b at 0
        // puts a at 2.5 s, the same spacing.
        c.positions[y] = x == e.key.a ? c.positions[x] - e.lag_secs : c.positions[x] + e.lag_secs;
        visited.insert(y);
        queue.push_back(y);
        min_ncc = std::min(min_ncc, e.key.score);
      }
    }
    // No edge was walked in a single-member component, so the minimum is still infinite and is
    // reported as 0.
    c.min_ncc = std::isinf(min_ncc) ? 0.0 : min_ncc;
    double lowest = std::numeric_limits<double>::infinity();
    for (auto& [p, pos] : c.positions) lowest = std::min(lowest, pos);
    // Shifts the tree so that its earliest member sits at 0: positions 0 and -2.5 become 2.5 and
    // 0.
    if (std::isfinite(lowest))
      for (auto& [p, pos] : c.positions) pos -= lowest;
    c.root = start;
    for (auto& [p, pos] : c.positions) c.members.push_back(p);
    // The byte-wise smallest member at 0 (positions is ordered by path).
    for (auto& [p, pos] : c.positions)
      if (std::fabs(pos) <= 1e-9) {
        c.root = p;
        break;
      }
    components.push_back(std::move(c));
  }
  s.note(fmt::format("[V2 SYNC] Pass 2 components assembled: {}", components.size()));

  // Components that hold a placed file of the reference lane are laid out from that file's
  // own position (the reference file's, 0, when it is a member), by the widest path of evidence.
  const auto* ref = s.reference_file();
  const auto* ref_lane = s.reference_lane();
  auto on_ref_lane = [&](const std::string& p) {
    return std::any_of(ref_lane->files.begin(), ref_lane->files.end(), [&](auto& f) { return f.path == p; });
  };
  for (auto& c : components) {
    std::optional<std::string> anchor;
    if (ref && c.positions.count(ref->path)) anchor = ref->path;
    // Members are in path order, so without the reference file the anchor is the first placed file
    // of the reference lane. A component with no anchor gets no placements here.
    for (const auto& m : c.members)
      if (!anchor && on_ref_lane(m) && s.is_placed(m)) anchor = m;
    if (!anchor) continue;
    const double pos_a = c.positions[*anchor];
    const double base = lane_relative_offset(*anchor, s.placements, s.lane_offsets, s.files, s.lane_verdicts,
                                             s.reference_lane_id);
    std::set<std::string> members(c.members.begin(), c.members.end());
    // Strength is the weakest link on the way from the anchor. It starts at infinity so that the
    // first link sets it: over links of 0.8 and then 0.4, the far file gets 0.4.
    std::map<std::string, double> strength{{*anchor, std::numeric_limits<double>::infinity()}};
    std::set<std::string> seen{*anchor};
    std::deque<std::string> queue{*anchor};
    while (!queue.empty()) {
      auto x = queue.front();
      queue.pop_front();
      for (size_t i : adjacency[x]) {
        const auto& e = accepted[i];
        const auto& y = x == e.key.a ? e.key.b : e.key.a;
        // A refused file is not crossed, and since a tree has no second route, everything behind
        // it stays out of reach.
        if (!members.count(y) || seen.count(y) || s.is_refused(y)) continue;
        const double st = std::min(strength[x], e.key.score);
        // A file that already has a placement keeps it, but still passes the strength on to its
        // neighbours.
        if (s.is_placed(y)) {
          seen.insert(y);
          strength[y] = st;
          queue.push_back(y);
          continue;
        }
        // Moves the tree's own timeline onto the anchor's. With base 10 s, the anchor at 2.5 and y
        // at 0, y is placed at 7.5 s.
        const double offset = base + c.positions[y] - pos_a;
        if (st < k_floor_sync) {
          if (const auto* rec = s.file(y)) {
            if (auto refusal = refuse_below_floor(s, *rec, "mst", st, offset)) {
              record_refusal(s, std::move(*refusal));
              // The refused file is not queued, so the walk ends on this branch. When no refusal
              // comes back, the file is placed below despite its low strength.
              continue;
            }
          }
        }
        seen.insert(y);
        strength[y] = st;
        queue.push_back(y);
        s.placements[y] = {.anchor = *anchor, .offset_secs = offset, .ncc = st, .fallback = false,
                           .origin = OffsetOrigin::phat_placed};
      }
    }
    for (const auto& m : c.members)
      if (!seen.count(m) && !s.is_refused(m) && !s.is_placed(m))
        logf("[V2 SYNC]", "  {} SEVERED from the reference component by a refused link — no path of accepted evidence "
             "reaches it; it falls to Pass 5", m);
  }
  return components;
}

}  // namespace tobrel::sync
