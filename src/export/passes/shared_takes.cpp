// Takes that several document scripts claim: where their performances cover the same speech,
// the one with more words keeps it; equal ones go to the script with a clear performance
// nearest, then to the one first in the export's script list.
#include <algorithm>
#include <limits>
#include <numeric>
#include <string_view>

#include "export/passes/performance_document.hpp"

namespace tobrel::export_ {

namespace {

constexpr double k_cover_share = 0.8;

// c lies at least 0.8 of its own length inside a; a point inside a.
bool lies_inside(const SharedTakeCandidate& a, const SharedTakeCandidate& c) {
  // The share is taken of c's length alone, so the test is one-sided. For c at 100-110, an a at
  // 102-150 shares 8 s and holds it, an a at 103-150 shares 7 s and does not; neither a lies
  // inside c.
  const double length = c.end_secs - c.start_secs;
  if (length > 0) {
    const double shared = std::max(std::min(a.end_secs, c.end_secs) - std::max(a.start_secs, c.start_secs), 0.0);
    return shared >= k_cover_share * length;
  }
  return c.start_secs >= a.start_secs && c.start_secs <= a.end_secs;
}

// The word count must be strictly higher, so two performances can never cover each other; equal
// counts are left to the tie step.
bool covers(const SharedTakeCandidate& a, const SharedTakeCandidate& c) {
  return a.script != c.script && a.words > c.words && lies_inside(a, c);
}

// shared_take_candidate_order: more words first, then the lower index.
bool more_words_first(const std::vector<SharedTakeCandidate>& all, size_t a, size_t b) {
  // The index settles equal counts, so no two candidates compare as equal and the sorted order is
  // the same on each run.
  if (all[a].words != all[b].words) return all[a].words > all[b].words;
  return a < b;
}

}  // namespace

size_t union_find_root(std::vector<size_t>& parent, size_t x) {
  while (parent[x] != x) {
    // Pointing each visited entry at its grandparent shortens the path for later lookups. A root
    // is an entry that is its own parent.
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

double gap_to_script_performances(std::pair<double, double> span, size_t script,
                                  std::span<const SharedTakeCandidate> clear) {
  // Infinity remains when the script has no clear performance, which ranks it behind every script
  // that has one. A span of 10-20 is 5 away from a performance at 25-30, and 0 from one it
  // overlaps.
  double best = std::numeric_limits<double>::infinity();
  for (const auto& c : clear) {
    if (c.script != script) continue;
    const double gap =
        span.second < c.start_secs ? c.start_secs - span.second : span.first > c.end_secs ? span.first - c.end_secs : 0;
    best = std::min(best, gap);
  }
  return best;
}

// The result runs parallel to take_scripts. The first entry with a matching id counts, and a
// script not in the list gets k_absent_from_list.
std::vector<size_t> script_list_positions(std::span<const ScriptRecord* const> take_scripts,
                                          std::span<const ScriptRecord> all_scripts) {
  std::vector<size_t> out;
  for (const auto* s : take_scripts) {
    size_t at = k_absent_from_list;
    for (size_t i = 0; i < all_scripts.size(); ++i)
      if (all_scripts[i].id == s->id) {
        at = i;
        break;
      }
    out.push_back(at);
  }
  return out;
}

// Works on one take at a time: gathers the performances of its claimants, lets longer ones cover
// shorter ones, settles ties, then notes and removes what each script gives away. It changes
// document.takes and document.shared_line_notes in place.
void share_claimed_takes(std::span<const PreparedScript> scripts, std::span<const ScriptRecord> all_scripts,
                         PerformanceDocument& document) {
  // Maps the last two parts of a take's key to the indexes in scripts of those claiming it.
  std::map<std::pair<std::string, std::string>, std::vector<size_t>> claims;
  for (size_t i = 0; i < scripts.size(); ++i)
    for (const auto& [key, result] : document.takes)
      if (std::get<0>(key) == scripts[i].script->id) claims[{std::get<1>(key), std::get<2>(key)}].push_back(i);

  for (auto& [take, claimants] : claims) {
    std::sort(claimants.begin(), claimants.end());
    claimants.erase(std::unique(claimants.begin(), claimants.end()), claimants.end());
    // Two list entries with one id are one script and one result: it cannot lose to itself.
    std::set<std::string_view> ids;
    std::erase_if(claimants, [&](size_t i) { return !ids.insert(scripts[i].script->id).second; });
    if (claimants.size() < 2) continue;
    // These pointers reach into document.takes, so no entry may be added or removed there while
    // they are in use.
    std::vector<DocumentTakeResult*> results;
    std::vector<const ScriptRecord*> take_scripts;
    for (size_t i : claimants) {
      take_scripts.push_back(scripts[i].script);
      results.push_back(&document.takes.at({scripts[i].script->id, take.first, take.second}));
    }

    // A candidate's script is a position in claimants, and so in results and take_scripts too, not
    // an index into scripts. Its performance is the index in that script's list before anything is
    // removed.
    std::vector<SharedTakeCandidate> all;
    for (size_t s = 0; s < claimants.size(); ++s) {
      const auto& counts = scripts[claimants[s]].token_counts;
      for (size_t p = 0; p < results[s]->performances.size(); ++p) {
        const auto& perf = results[s]->performances[p];
        std::set<uint32_t> lines(perf.line_numbers.begin(), perf.line_numbers.end());
        uint64_t words = 0;
        for (uint32_t n : lines)
          if (auto it = counts.find(n); it != counts.end()) words += it->second;
        all.push_back({s, perf.start_secs, perf.end_secs, words, p});
      }
    }
    const size_t n = all.size();

    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return more_words_first(all, a, b); });
    std::vector<std::optional<size_t>> owner(n), receiver(n);
    std::vector<size_t> accepted;
    // Going from most words to fewest, whatever could cover a candidate has been visited before
    // it. Only uncovered candidates are accepted and only accepted ones can own, so an owner never
    // has an owner itself.
    for (size_t c : order) {
      auto first = std::find_if(accepted.begin(), accepted.end(), [&](size_t a) { return covers(all[a], all[c]); });
      if (first == accepted.end()) {
        accepted.push_back(c);
        continue;
      }
      size_t best = *first;
      for (auto it = first + 1; it != accepted.end(); ++it)
        if (covers(all[*it], all[c]) && more_words_first(all, *it, best)) best = *it;
      owner[c] = best;
    }

    std::sort(accepted.begin(), accepted.end());
    std::vector<size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<bool> tied(n, false);
    for (size_t x = 0; x < accepted.size(); ++x)
      for (size_t y = x + 1; y < accepted.size(); ++y) {
        const auto &i = all[accepted[x]], &j = all[accepted[y]];
        // A tie needs two scripts, equal words and each lying inside the other: 100-110 and
        // 101-111 share 9 s of 10 and tie. Ties chain, so if A ties with B and B with C all three
        // form one group, even when A and C hardly overlap.
        if (i.script == j.script || i.words != j.words || !lies_inside(i, j) || !lies_inside(j, i)) continue;
        tied[accepted[x]] = tied[accepted[y]] = true;
        const size_t ri = union_find_root(parent, accepted[x]), rj = union_find_root(parent, accepted[y]);
        // The lower root becomes the parent, so a group's root is its lowest index and the groups
        // are later visited in that order.
        if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
      }
    // Only accepted, untied performances measure nearness, since the tied ones have no settled
    // script yet.
    std::vector<SharedTakeCandidate> clear;
    for (size_t c : accepted)
      if (!tied[c]) clear.push_back(all[c]);

    std::map<size_t, std::vector<size_t>> tie_groups;
    for (size_t c = 0; c < n; ++c)
      if (tied[c]) tie_groups[union_find_root(parent, c)].push_back(c);
    const auto list_positions = script_list_positions(take_scripts, all_scripts);
    for (const auto& [root, members] : tie_groups) {
      // The reversed infinities let the first member set both ends; the span then reaches over all
      // performances of the group.
      std::pair<double, double> span{std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity()};
      std::vector<size_t> group_scripts;
      for (size_t c : members) {
        span.first = std::min(span.first, all[c].start_secs);
        span.second = std::max(span.second, all[c].end_secs);
        group_scripts.push_back(all[c].script);
      }
      std::sort(group_scripts.begin(), group_scripts.end());
      group_scripts.erase(std::unique(group_scripts.begin(), group_scripts.end()), group_scripts.end());
      auto rank = [&](size_t s) {
        // The distance decides, then the place in the export's script list, then the claimant's
        // position, so exactly one script wins.
        return std::make_tuple(gap_to_script_performances(span, s, clear), list_positions[s], s);
      };
      size_t winner = group_scripts.front();
      for (size_t s : group_scripts)
        if (rank(s) < rank(winner)) winner = s;
      // A chain can hold several performances of the winning script, and it keeps them all.
      for (size_t c : members)
        if (all[c].script != winner) receiver[c] = winner;
    }

    for (size_t c = 0; c < n; ++c) {
      if (!owner[c]) continue;
      const size_t o = *owner[c];
      // This has to follow the tie step: a covered performance goes where its owner ended up. If
      // script 1's performance covers one of script 0 but lost its tie to script 0, the covered
      // one stays where it is.
      const size_t to = receiver[o].value_or(all[o].script);
      if (to != all[c].script) receiver[c] = to;
    }

    std::vector<std::set<size_t>> given(claimants.size());
    for (size_t c = 0; c < n; ++c) {
      if (!receiver[c]) continue;
      given[all[c].script].insert(all[c].performance);
      // Notes are filed under the giving script's id, and each count is one performance given
      // away. Receivers with the same title share an entry.
      auto& notes = document.shared_line_notes[take_scripts[all[c].script]->id];
      const std::string& title = take_scripts[*receiver[c]]->title;
      auto entry = std::find_if(notes.begin(), notes.end(), [&](const auto& e) { return e.first == title; });
      if (entry == notes.end())
        notes.emplace_back(title, 1);
      else
        ++entry->second;
    }
    for (size_t s = 0; s < claimants.size(); ++s) {
      auto& list = results[s]->performances;
      // Removal comes last because the candidates refer to performances by their old index. The
      // kept ones stay in order, and a result that loses them all remains with an empty list.
      std::vector<ScriptPerformance> kept;
      for (size_t p = 0; p < list.size(); ++p)
        if (!given[s].count(p)) kept.push_back(std::move(list[p]));
      list = std::move(kept);
    }
  }
}

}  // namespace tobrel::export_
