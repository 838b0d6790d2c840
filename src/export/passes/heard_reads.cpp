// Reads of the script heard on a roll: line places anchored on the transcript words, merged
// and grouped into chains in script order.
#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "export/passes/perf_findall.hpp"

namespace tobrel::export_ {
namespace {

// A match stops growing outwards at a pause longer than this, even if the next word would agree
// with the line.
constexpr double kExtendGapSecs = 1.5;
constexpr double kMergeGapSecs = 1.5;
// The pause is counted from the latest end in a read so far, and a pause of exactly this length
// already starts a new read.
constexpr double kReadGapSecs = 25.0;
// The number of planned states can climb steeply with each candidate, so longer lists go to the
// greedy grouping instead.
constexpr size_t kMostPlannedCandidates = 48;

// Compared whole with the last token of a transcript word, so entries have to be spelled as tokens
// are, here lower case and without accents.
constexpr std::array<std::string_view, 14> kCallWords = {"action", "accion",  "rolling", "speed",    "background",
                                                         "settle", "settling", "set",    "marker",   "mark",
                                                         "slate",  "cut",      "silencio", "rodando"};

// One place where a line is heard. Its times stay on the roll's own clock until
// search_reads_by_listening adds the roll's start.
struct Candidate {
  double start = 0;
  double end = 0;
  double coverage = 0;
  double score = 0;
  uint32_t line = 0;
  std::optional<double> call_end;
  std::optional<double> last_word_end;  // the word matched to the line's last token
};

// The text points into the transcript records, so a Token must not outlive them.
struct Token {
  size_t record;
  const std::string* text;
};

// Negative when the two words overlap, so overlapping words pass every test for a longest gap.
double gap_forward(const RollWordRecord& from, const RollWordRecord& to) { return to.anchor_start - from.anchor_end; }

bool is_call(const RollWordRecord& w) {
  if (!w.text.empty() && (w.text.front() == '(' || w.text.front() == '[')) return true;
  return !w.tokens.empty() && std::find(kCallWords.begin(), kCallWords.end(), w.tokens.back()) != kCallWords.end();
}

// Matched (roll token, line token) pairs of a longest common subsequence, in order.
std::vector<std::pair<size_t, size_t>> common_pairs(std::span<const Token> a, std::span<const std::string> b) {
  // at(i, j) holds the length of the longest common subsequence of what remains from i and from j.
  // The extra row and column stay zero and end the recursion.
  const size_t n = a.size(), m = b.size();
  std::vector<uint32_t> t((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> uint32_t& { return t[i * (m + 1) + j]; };
  // Filled from the back so that the cells for i + 1 and j + 1 are ready, which lets the walk
  // below run forwards and give its pairs in order.
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      at(i, j) = *a[i].text == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::vector<std::pair<size_t, size_t>> out;
  // Equal tokens can be taken at once without shortening the result. Otherwise the walk skips on
  // the side that loses nothing, and a tie skips the roll's token: roll "x y" against line "y x"
  // pairs the y.
  for (size_t i = 0, j = 0; i < n && j < m;) {
    if (*a[i].text == b[j]) out.emplace_back(i++, j++);
    else if (at(i + 1, j) >= at(i, j + 1)) ++i;
    else ++j;
  }
  return out;
}

// Replaces the rough times of an occurrence with those of the transcript words that match its
// line. The occurrence's own times stand when the line has no tokens, no word falls inside, or no
// two matches are neighbours.
Candidate anchor(const LineOccurrence& occ, std::span<const RollWordRecord> records, std::span<const Token> all,
                 const std::vector<size_t>& first_token_of, std::span<const std::string> line) {
  Candidate c{occ.start_secs, occ.end_secs, occ.coverage, occ.median_score, occ.line_number, {}, {}};
  if (line.empty()) return c;
  std::vector<Token> inside;
  std::vector<size_t> global;  // index in `all` of each inside token
  for (size_t r = 0; r < records.size(); ++r) {
    if (!word_centre_within(records[r], occ.start_secs, occ.end_secs)) continue;
    for (size_t k = 0; k < records[r].tokens.size(); ++k) {
      inside.push_back({r, &records[r].tokens[k]});
      global.push_back(first_token_of[r] + k);
    }
  }
  if (inside.empty()) return c;
  auto pairs = common_pairs(inside, line);
  // One pair of matches must be adjacent both on the roll and in the line. Pairs (3,0) and (4,1)
  // anchor the place, while (3,0) and (5,1) do not, so scattered common words cannot move its
  // times.
  bool anchored = false;
  for (size_t p = 1; p < pairs.size() && !anchored; ++p)
    anchored = pairs[p].first == pairs[p - 1].first + 1 && pairs[p].second == pairs[p - 1].second + 1;
  if (!anchored) return c;

  std::vector<std::pair<size_t, size_t>> matched;  // (index in all, line token)
  for (auto [i, j] : pairs) matched.emplace_back(global[i], j);
  // The gap is measured from the earlier word to the later one, so the backward direction swaps
  // the two.
  auto gap_ok = [&](size_t from, size_t to, bool forward) {
    const auto& f = records[all[from].record];
    const auto& t = records[all[to].record];
    return (forward ? gap_forward(f, t) : gap_forward(t, f)) <= kExtendGapSecs;
  };
  // Grows the match by one step at a time over the whole roll, past the window of the occurrence,
  // until the text, the line or the roll gives out or a pause is too long.
  auto extend = [&](bool forward) {
    // These are copies, so moving g and j leaves the stored pairs as they are.
    auto [g, j] = forward ? matched.back() : matched.front();
    const long step = forward ? 1 : -1;
    auto in_all = [&](long x) { return x >= 0 && x < static_cast<long>(all.size()); };
    auto in_line = [&](long x) { return x >= 0 && x < static_cast<long>(line.size()); };
    for (;;) {
      const long g1 = static_cast<long>(g) + step, g2 = g1 + step;
      const long j1 = static_cast<long>(j) + step, j2 = j1 + step;
      if (!in_all(g1) || !in_line(j1) || !gap_ok(g, g1, forward)) return;
      const bool far_word = in_all(g2) && gap_ok(g, g2, forward);
      auto same = [&](long gi, long li) { return *all[gi].text == line[li]; };
      // Tried in order of least loss: the next pair, one line token left unsaid, one extra roll
      // token, then one of each. With line "we go home now" and roll "we go now", the step after
      // "go" skips "home" and lands on "now".
      std::optional<std::pair<long, long>> next;
      if (same(g1, j1)) next = {g1, j1};
      else if (in_line(j2) && same(g1, j2)) next = {g1, j2};
      else if (far_word && same(g2, j1)) next = {g2, j1};
      else if (far_word && in_line(j2) && same(g2, j2)) next = {g2, j2};
      if (!next) return;
      g = static_cast<size_t>(next->first);
      j = static_cast<size_t>(next->second);
      if (forward) matched.emplace_back(g, j);
      else matched.insert(matched.begin(), {g, j});
    }
  };
  extend(false);
  extend(true);

  const auto& first_word = records[all[matched.front().first].record];
  const auto& last_word = records[all[matched.back().first].record];
  // A matched first token sets the start outright, even later than the occurrence began. Without
  // it the start can only move earlier, since the unheard opening may lie before the matched word.
  // The end follows the same rule with the last token.
  const bool has_first = matched.front().second == 0;
  const bool has_last = matched.back().second + 1 == line.size();
  c.start = has_first ? first_word.anchor_start : std::min(occ.start_secs, first_word.anchor_start);
  c.end = has_last ? last_word.anchor_end : std::max(occ.end_secs, last_word.anchor_end);
  if (c.end <= c.start) c.end = c.start + 0.001;
  if (has_last) c.last_word_end = last_word.anchor_end;
  // Only the record just before the line's first word can be its call, and it must end between 1.0
  // s before and 0.2 s after that word starts. For a word at 12.0 s that is 11.0 to 12.2 s.
  if (has_first) {
    const size_t r = all[matched.front().first].record;
    if (r > 0) {
      const auto& prev = records[r - 1];
      if (prev.anchor_end >= first_word.anchor_start - 1.0 && prev.anchor_end <= first_word.anchor_start + 0.2 &&
          is_call(prev))
        c.call_end = prev.anchor_end;
    }
  }
  return c;
}

double overlap(const Candidate& a, const Candidate& b) {
  return std::max(0.0, std::min(a.end, b.end) - std::max(a.start, b.start));
}

// Measured against the length of the later candidate alone: a 2 s candidate may share 1 s with the
// last one, but no more.
bool overlaps_too_much(const Candidate& last, const Candidate& c) { return overlap(last, c) > 0.5 * (c.end - c.start); }

using Reads = std::vector<std::vector<Candidate>>;

// Needs candidates in order of start. A read goes on only while line numbers strictly rise, so a
// repeated or earlier line opens the next read. The latest end is kept apart because the last
// candidate need not be the one that ends last.
Reads group_greedily(const std::vector<Candidate>& cands) {
  Reads reads;
  double latest_end = 0;
  for (const auto& c : cands) {
    if (!reads.empty()) {
      const auto& last = reads.back().back();
      if (c.line > last.line && c.start - latest_end < kReadGapSecs && !overlaps_too_much(last, c)) {
        reads.back().push_back(c);
        latest_end = std::max(latest_end, c.end);
        continue;
      }
    }
    reads.push_back({c});
    latest_end = c.end;
  }
  return reads;
}

// Best total coverage over groupings, the read count nearest the takes among the best.
Reads group_by_plan(const std::vector<Candidate>& cands, size_t takes) {
  // Steps form chains that run backwards through parent indices, and -1 marks the beginning.
  // Indices stay valid as the vector grows, and states can share the steps they have in common.
  struct Step {
    int cand;
    bool new_read;
    int parent;
  };
  struct State {
    double score;
    int path;  // last step, -1 for none
  };
  using Key = std::tuple<int, int, size_t>;  // (last candidate, latest-ending candidate, reads)
  std::vector<Step> steps;
  std::vector<std::pair<Key, State>> states = {{Key{-1, -1, 0}, State{0, -1}}};
  for (int k = 0; k < static_cast<int>(cands.size()); ++k) {
    const auto& c = cands[k];
    std::vector<std::pair<Key, State>> next;
    std::map<Key, size_t> where;
    // Keeps the best score for each key, and the earlier offer on a tie. A cand of -1 means the
    // candidate was left out, so no step is added and the parent's path is carried on.
    auto offer = [&](const Key& key, double score, int cand, bool new_read, int parent) {
      auto it = where.find(key);
      if (it != where.end() && next[it->second].second.score >= score) return;
      int path = parent;
      if (cand >= 0) {
        steps.push_back({cand, new_read, parent});
        path = static_cast<int>(steps.size()) - 1;
      }
      if (it == where.end()) {
        where[key] = next.size();
        next.push_back({key, State{score, path}});
      } else {
        next[it->second].second = State{score, path};
      }
    };
    for (const auto& [key, st] : states) {
      const auto [last, latest, count] = key;
      offer(key, st.score, -1, false, st.path);
      // A candidate that overlaps the last one taken too much can only be left out; it may not
      // open a new read either.
      if (last >= 0 && overlaps_too_much(cands[last], c)) continue;
      if (last >= 0 && c.line > cands[last].line && c.start - cands[latest].end < kReadGapSecs)
        offer(Key{k, c.end > cands[latest].end ? k : latest, count}, st.score + c.coverage, k, false, st.path);
      offer(Key{k, k, count + 1}, st.score + c.coverage, k, true, st.path);
    }
    states = std::move(next);
  }
  // Holds pointers into states, which must not change from here on.
  std::map<size_t, const State*> best_of_count;
  double best = -1;
  for (const auto& [key, st] : states) {
    auto& slot = best_of_count[std::get<2>(key)];
    if (!slot || st.score > slot->score) slot = &st;
    best = std::max(best, st.score);
  }
  const State* chosen = nullptr;
  size_t chosen_count = 0;
  for (const auto& [count, st] : best_of_count) {  // ascending: the smaller count wins a tie
    // The tolerance lets totals that differ only by rounding count as equally good.
    if (st->score < best - 1e-9) continue;
    const auto distance = [&](size_t n) { return n > takes ? n - takes : takes - n; };
    if (!chosen || distance(count) < distance(chosen_count)) {
      chosen = st;
      chosen_count = count;
    }
  }
  std::vector<const Step*> chain;
  for (int p = chosen ? chosen->path : -1; p >= 0; p = steps[p].parent) chain.push_back(&steps[p]);
  Reads reads;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->new_read || reads.empty()) reads.emplace_back();
    reads.back().push_back(cands[(*it)->cand]);
  }
  return reads;
}

}  // namespace

HeardReads search_reads_by_listening(std::span<const LineOccurrence> occurrences,
                                     std::span<const RollWordRecord> records, std::span<const LineEntry> lines,
                                     size_t logged_takes, double roll_start_secs) {
  // The spans handed out by tokens_of point into this map, so it must stay unchanged while they
  // are used. If a line number comes twice, the later entry replaces the earlier.
  std::map<uint32_t, std::vector<std::string>> line_tokens;
  for (const auto& l : lines) line_tokens[l.line_number] = spoken_tokens_of_all(l.words);
  // An unknown line gives an empty span: anchor then keeps the occurrence's times, and the weight
  // of the place is zero.
  auto tokens_of = [&](uint32_t line) -> std::span<const std::string> {
    auto it = line_tokens.find(line);
    return it == line_tokens.end() ? std::span<const std::string>{} : it->second;
  };

  std::vector<Token> all;
  std::vector<size_t> first_token_of;
  for (size_t r = 0; r < records.size(); ++r) {
    first_token_of.push_back(all.size());
    for (const auto& t : records[r].tokens) all.push_back({r, &t});
  }
  std::vector<Candidate> cands;
  for (const auto& occ : occurrences)
    cands.push_back(anchor(occ, records, all, first_token_of, tokens_of(occ.line_number)));

  // A better-covered place of another line that holds this one wins it.
  auto weight = [&](const Candidate& c) { return c.coverage * static_cast<double>(tokens_of(c.line).size()); };
  std::vector<Candidate> kept;
  for (const auto& c : cands) {
    // Weight is roughly the number of tokens heard: 0.5 of 12 tokens weighs 6 and beats 0.9 of 5
    // tokens at 4.5. The test runs over all candidates, so one that is itself dropped can still
    // rule out another.
    const bool dominated = std::any_of(cands.begin(), cands.end(), [&](const Candidate& d) {
      return d.line != c.line && weight(d) > weight(c) && d.start - 0.5 <= c.start && d.end + 0.5 >= c.end;
    });
    if (!dominated) kept.push_back(c);
  }

  // Places of one line have to be neighbours in time order here, because the merge looks only at
  // the last one it kept.
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.line, a.start, a.end) < std::tie(b.line, b.start, b.end);
  });
  std::vector<Candidate> merged;
  for (const auto& c : kept) {
    if (!merged.empty() && merged.back().line == c.line && c.start <= merged.back().end + kMergeGapSecs) {
      auto& m = merged.back();
      // The last word's end belongs to whichever place ends later, even if that place has none.
      // The call's end stays that of the earliest place.
      if (c.end > m.end + 1e-9) {
        m.end = c.end;
        m.last_word_end = c.last_word_end;
      }
      m.coverage = std::max(m.coverage, c.coverage);
      m.score = std::max(m.score, c.score);
      continue;
    }
    merged.push_back(c);
  }
  // Both groupings expect candidates in time order across all lines.
  std::stable_sort(merged.begin(), merged.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.start, a.line, a.end) < std::tie(b.start, b.line, b.end);
  });

  // Without logged takes there is no count to aim for, so the greedy grouping is used.
  const Reads grouped = logged_takes > 0 && merged.size() <= kMostPlannedCandidates
                            ? group_by_plan(merged, logged_takes)
                            : group_greedily(merged);
  HeardReads out;
  for (const auto& read : grouped) {
    std::vector<Candidate> strong;
    for (const auto& c : read) {
      // Both values must be low: a coverage of 0.2 with a score of -0.5 stays. Weak places go only
      // after grouping, so one may already have bridged a pause between two strong ones.
      if (c.coverage <= 0.2 && c.score <= -0.6) ++out.weak_removed;
      else strong.push_back(c);
    }
    if (strong.empty()) continue;
    ScriptPerformance p;
    p.start_secs = strong.front().start + roll_start_secs;
    p.end_secs = p.start_secs;
    for (const auto& c : strong) {
      p.line_numbers.push_back(c.line);
      p.read_spans.emplace_back(c.start + roll_start_secs, c.end + roll_start_secs);
      // The last line of a read need not end last, so the end is the latest of them all.
      p.end_secs = std::max(p.end_secs, c.end + roll_start_secs);
    }
    if (strong.front().call_end) p.call_end_secs = *strong.front().call_end + roll_start_secs;
    if (strong.back().last_word_end) p.last_word_end_secs = *strong.back().last_word_end + roll_start_secs;
    out.reads.push_back(std::move(p));
  }
  std::stable_sort(out.reads.begin(), out.reads.end(),
                   [](const ScriptPerformance& a, const ScriptPerformance& b) { return a.start_secs < b.start_secs; });
  return out;
}

}  // namespace tobrel::export_
