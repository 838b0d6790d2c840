/*
 * Checks the steps between recognised line reads and the final performances of each script, with
 * hand-made times and no audio. Reads are first grouped into performances; a heard take is then
 * completed with neighbouring lines found in the transcript; at last, performances that several
 * scripts claim over the same stretch are given to one of them. That last step edits the document
 * in place and compares claims with each other, so all of them must be entered before it runs.
 * Line lengths and times are round so that the limits of 25 s and 80 % can be met exactly.
 */
#include <gtest/gtest.h>

#include "export/passes/performance_document.hpp"
#include "transcription/words.hpp"

namespace tobrel::export_ {
namespace {

// The parameters are not in the order of the struct: score comes before false_start here, so that
// most calls can leave both out.
TakeLineRead read(double start, double end, uint32_t line, double score = 1.0, bool false_start = false) {
  return {start, end, line, false_start, score};
}

std::vector<std::vector<uint32_t>> lines_of(const std::vector<ScriptPerformance>& performances) {
  std::vector<std::vector<uint32_t>> out;
  for (const auto& p : performances) out.push_back(p.line_numbers);
  return out;
}

TEST(GroupReadsIntoPerformances, Table) {
  struct Case {
    std::string name;
    std::vector<TakeLineRead> reads;
    std::vector<std::vector<uint32_t>> lines;
  };
  for (const auto& c : std::vector<Case>{
           {"3, 4, 6 within 25 s, then 4 again", {read(0, 2, 3), read(5, 7, 4), read(10, 12, 6), read(14, 15, 4)},
            {{3, 4, 6}, {4}}},
           {"25.0 s after the end opens another", {read(0, 2, 3), read(27, 28, 4)}, {{3}, {4}}},
           {"just under 25 s joins", {read(0, 2, 3), read(26.99, 28, 4)}, {{3, 4}}},
           {"in start order, overlaps join", {read(3, 6, 8), read(0, 5, 7)}, {{7, 8}}},
           {"the same line twice", {read(0, 1, 2), read(2, 3, 2)}, {{2}, {2}}},
       }) {
    EXPECT_EQ(lines_of(group_reads_into_performances(c.reads)), c.lines) << c.name;
  }
  const auto p = group_reads_into_performances(std::vector<TakeLineRead>{read(0, 10, 1), read(2, 4, 2)});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].read_spans, (std::vector<std::pair<double, double>>{{0, 10}, {2, 4}}));
  EXPECT_EQ(p[0].start_secs, 0);
  EXPECT_EQ(p[0].end_secs, 10);  // the largest end, not the last read's
}

// Six lines of three words; the transcript reads line k from 10k s, one word a second.
const std::vector<std::string> k_texts = {"alpha beta gamma", "delta epsilon zeta", "eta theta iota",
                                          "kappa lambda mu",  "nu xi omicron",      "pi rho sigma"};

// `first_number` lets a script number its lines from elsewhere, so that equal texts can carry
// different numbers in two scripts.
ScriptRecord script(const std::string& id, const std::vector<std::string>& texts, uint32_t first_number = 1) {
  ScriptRecord s;
  s.id = id;
  s.title = "Title " + id;
  s.source = "document";
  for (size_t i = 0; i < texts.size(); ++i) s.lines.push_back({first_number + static_cast<uint32_t>(i), texts[i]});
  return s;
}

// The group's transcript with the given lines read at the given times.
ExportGroup group_reading(const std::vector<std::pair<uint32_t, double>>& reads, const std::string& status = "complete") {
  ExportGroup g;
  g.id = "g1";
  g.transcript = ExportTranscript{status, {}};
  for (const auto& [line, at] : reads) {
    TranscriptLine t;
    double w = at;
    // Split with the project's own tokenizer, so the words have the form the matching code
    // expects. Line numbers start at 1, hence line - 1. Three words from `at` end at at + 2.5.
    for (const auto& word : transcription::tokenize_words(k_texts[line - 1])) {
      t.words.push_back({word, w, w + 0.5});
      w += 1;
    }
    g.transcript->lines.push_back(t);
  }
  return g;
}

const std::vector<std::pair<uint32_t, double>> k_every_line = {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 60}};

// A heard take is extended from the transcript with a line missing inside a performance, the next
// line after it and the line before it. Each case gives the heard reads and expects the completed
// line numbers, plus the recovered reads keyed by line and start.
TEST(BuildTakeResult, RecoveredLinesTable) {
  struct Case {
    std::string name;
    std::vector<TakeLineRead> reads;
    // By default the transcript reads all six lines, so a line that is not recovered was refused
    // by a rule and not merely absent.
    std::vector<std::pair<uint32_t, double>> transcript = k_every_line;
    bool heard = true;
    std::string status = "complete";
    std::vector<std::pair<double, double>> other_spans;  // performances of other scripts in the take
    std::vector<std::vector<uint32_t>> lines;
    std::set<ReadKey> recovered;
  };
  const std::vector<Case> cases = {
      {.name = "3 and 5: line 4 inside, 6 after, 2 before",
       .reads = {read(30, 32.5, 3), read(50, 52.5, 5)},
       .lines = {{2, 3, 4, 5, 6}},
       .recovered = {{4, 40}, {6, 60}, {2, 20}}},
      {.name = "3 and 6: nothing inside, nothing after the last line",
       .reads = {read(30, 32.5, 3), read(50, 52.5, 6)},
       .transcript = {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {6, 50}},
       .lines = {{2, 3, 6}},
       .recovered = {{2, 20}}},
      {.name = "line 1: only after", .reads = {read(10, 12.5, 1)}, .lines = {{1, 2}}, .recovered = {{2, 20}}},
      {.name = "the last line: only before", .reads = {read(60, 62.5, 6)}, .lines = {{5, 6}}, .recovered = {{5, 50}}},
      {.name = "the tail stops at the take's next performance",
       .reads = {read(30, 32.5, 3)},
       .other_spans = {{38, 45}},
       .lines = {{2, 3}},
       .recovered = {{2, 20}}},
      {.name = "the tail runs 25 s (and half a second)",
       .reads = {read(30, 32.5, 3)},
       .transcript = {{3, 30}, {4, 55}},
       .lines = {{3, 4}},
       .recovered = {{4, 55}}},
      {.name = "past the tail window",
       .reads = {read(30, 32.5, 3)},
       .transcript = {{3, 30}, {4, 56}},
       .lines = {{3}},
       .recovered = {}},
      {.name = "the head window stops at the end of the previous performance",
       .reads = {read(30, 32.5, 3)},
       .other_spans = {{22.5, 24}},
       .lines = {{3, 4}},
       .recovered = {{4, 40}}},
      {.name = "read from the transcript", .reads = {read(30, 32.5, 3), read(50, 52.5, 5)}, .heard = false,
       .lines = {{3, 5}}},
      {.name = "a transcript that is not complete", .reads = {read(30, 32.5, 3), read(50, 52.5, 5)},
       .status = "Complete", .lines = {{3, 5}}},
  };
  const ScriptRecord a = script("A", k_texts);
  const std::vector<PreparedScript> scripts = {prepare_document_script(a)};
  for (const auto& c : cases) {
    const std::vector<ExportGroup> groups = {group_reading(c.transcript, c.status)};
    // The take runs from 0 to 200 s, wide enough that its own edges never limit a search in these
    // cases.
    const DocumentTakeRecord record{"A", "g1", "/take.mov", c.reads, 0, 200, c.heard};
    const std::vector<const DocumentTakeRecord*> take = {&record};
    auto spans = take_performance_spans(take);
    spans.insert(spans.end(), c.other_spans.begin(), c.other_spans.end());
    const auto result = build_take_result(record, take, scripts, groups, spans);
    EXPECT_EQ(lines_of(result.performances), c.lines) << c.name;
    EXPECT_EQ(result.recovered_reads, c.recovered) << c.name;
    EXPECT_EQ(result.heard, c.heard) << c.name;
    EXPECT_TRUE(result.has_performances) << c.name;
  }
}

TEST(BuildTakeResult, FalseStartsAndLinesSharedWithAnotherScript) {
  const ScriptRecord a = script("A", k_texts);
  // Holds every line of A and one more, so next to it A has no line of its own.
  const ScriptRecord every = script("B", {k_texts[0], k_texts[1], k_texts[2], k_texts[3], k_texts[4], k_texts[5], "more"});
  const ScriptRecord some = script("C", {k_texts[2], k_texts[4], "other words here"}, 7);
  const std::vector<PreparedScript> scripts = {prepare_document_script(a), prepare_document_script(every),
                                               prepare_document_script(some)};
  const std::vector<ExportGroup> groups = {group_reading(k_every_line)};
  const DocumentTakeRecord record{"A", "g1", "/take.mov", {read(30, 32.5, 3, 0.3, true), read(50, 52.5, 5)}, 0, 200,
                                  true};
  const DocumentTakeRecord b{"B", "g1", "/take.mov", {}, 0, 200, true};
  const DocumentTakeRecord c{"C", "g1", "/take.mov", {}, 0, 200, true};
  const DocumentTakeRecord elsewhere{"B", "g2", "/take.mov", {}, 0, 200, true};

  std::vector<const DocumentTakeRecord*> take = {&record, &b, &elsewhere};
  // Without a distinctive line the transcript cannot tell which script was being read, so nothing
  // is recovered for A.
  EXPECT_TRUE(distinctive_lines(record, take, scripts).empty());
  auto result = build_take_result(record, take, scripts, groups, take_performance_spans(take));
  EXPECT_TRUE(result.recovered_reads.empty());
  // False starts are passed on from the reads by line and start time, whether or not anything is
  // recovered.
  EXPECT_EQ(result.false_starts, (std::set<ReadKey>{{3, 30}}));

  take = {&record, &c};
  EXPECT_EQ(distinctive_lines(record, take, scripts), (std::set<uint32_t>{1, 2, 4, 6}));
  // The performance of lines 3 and 5 holds no line of A's own: it is not searched.
  EXPECT_TRUE(build_take_result(record, take, scripts, groups, take_performance_spans(take)).recovered_reads.empty());
  const DocumentTakeRecord own{"A", "g1", "/take.mov", {read(30, 32.5, 3), read(40, 42.5, 4)}, 0, 200, true};
  take = {&own, &c};
  EXPECT_EQ(build_take_result(own, take, scripts, groups, take_performance_spans(take)).recovered_reads,
            (std::set<ReadKey>{{5, 50}, {2, 20}}));
}

TEST(RecoverLinePiece, FirstForwardLastBackward) {
  const auto lines = prepare_document_script(script("A", k_texts)).lines;
  const auto words = take_words(group_reading({{2, 20}, {2, 30}, {3, 40}}), 0, 100);
  // Searching forward returns the read nearest to the performance before it, searching backward
  // the one nearest to the performance after it.
  EXPECT_EQ(recover_line_piece(lines, words, 2, false, "tail", 10, 50),
            (RecoveredPiece{"tail", 20, 22.5, 1.0, 2}));
  EXPECT_EQ(recover_line_piece(lines, words, 2, true, "head", 10, 50), (RecoveredPiece{"head", 30, 32.5, 1.0, 2}));
  // Nothing is returned for an empty window, for a number the script does not have (9), or for a
  // line that exists but is not read in the words (4).
  EXPECT_FALSE(recover_line_piece(lines, words, 2, false, "tail", 50, 50));
  EXPECT_FALSE(recover_line_piece(lines, words, 9, false, "tail", 0, 100));
  EXPECT_FALSE(recover_line_piece(lines, words, 4, false, "tail", 0, 100));
  // A transcript whose status is not "complete" yields no words, which also switches off recovery.
  EXPECT_TRUE(take_words(group_reading({{2, 20}}, "done"), 0, 100).empty());
}

// --- takes claimed by several scripts ---

// A script whose line k has counts[k - 1] words.
ScriptRecord counted(const std::string& id, const std::vector<size_t>& counts) {
  std::vector<std::string> texts;
  for (size_t n : counts) {
    std::string t;
    // Scripts built this way share their words, so only the number of words per line can decide
    // between them.
    for (size_t i = 0; i < n; ++i) t += "w" + std::to_string(i) + " ";
    texts.push_back(t);
  }
  return script(id, texts);
}

ScriptPerformance perf(double start, double end, std::vector<uint32_t> lines) {
  ScriptPerformance p{std::move(lines), {}, start, end};
  // Gives each line the whole stretch as its span, which keeps spans and line numbers equal in
  // length.
  for (size_t i = 0; i < p.line_numbers.size(); ++i) p.read_spans.emplace_back(start, end);
  return p;
}

// Sets up claims for share_claimed_takes and reads back what is left. `docs` holds the scripts
// that take part, `all` the full list whose order settles ties, so a test can let the two
// disagree.
struct Sharing {
  std::vector<ScriptRecord> docs;
  std::vector<ScriptRecord> all;
  PerformanceDocument document;

  Sharing(std::vector<ScriptRecord> d, std::vector<ScriptRecord> a) : docs(std::move(d)), all(std::move(a)) {}
  void claim(const std::string& id, std::vector<ScriptPerformance> performances, const std::string& path = "/t.mov") {
    // Replaces any earlier claim of the same script on the same path, so several performances must
    // be passed in one call. Both flags are set, as for a heard take that had performances.
    document.takes[{id, "g1", path}] = {std::move(performances), {}, {}, true, true};
  }
  void run() {
    std::vector<PreparedScript> scripts;
    for (const auto& s : docs) scripts.push_back(prepare_document_script(s));
    share_claimed_takes(scripts, all, document);
  }
  std::vector<double> starts(const std::string& id, const std::string& path = "/t.mov") const {
    std::vector<double> out;
    for (const auto& p : document.takes.at({id, "g1", path}).performances) out.push_back(p.start_secs);
    return out;
  }
  using Notes = std::vector<std::pair<std::string, uint64_t>>;
  Notes notes(const std::string& id) const {
    auto it = document.shared_line_notes.find(id);
    // A script that gave nothing away has no entry at all, so a missing key reads as an empty
    // list.
    return it == document.shared_line_notes.end() ? Notes{} : it->second;
  }
};

TEST(ShareClaimedTakes, MoreWordsKeepTheSharedStretch) {
  const auto a = counted("A", {12, 3}), b = counted("B", {5, 3});
  Sharing s({a, b}, {a, b});
  s.claim("A", {perf(0, 4, {1})});
  s.claim("B", {perf(0, 4, {1}), perf(20, 24, {2})});
  // Same performance on another path, where no other script claims anything. Sharing works per
  // take, so it stays.
  s.claim("B", {perf(0, 4, {1})}, "/alone.mov");
  s.run();
  EXPECT_EQ(s.starts("A"), (std::vector<double>{0}));
  EXPECT_EQ(s.starts("B"), (std::vector<double>{20}));
  EXPECT_EQ(s.starts("B", "/alone.mov"), (std::vector<double>{0}));
  EXPECT_EQ(s.notes("B"), (Sharing::Notes{{"Title A", 1}}));
  EXPECT_TRUE(s.notes("A").empty());

  // 79 % of its length inside stays, 80 % is given away; the flag stays set with nothing left.
  for (const auto& [start, kept] : std::vector<std::pair<double, bool>>{{21, true}, {20, false}}) {
    Sharing t({a, b}, {a, b});
    t.claim("A", {perf(0, 100, {1})});
    t.claim("B", {perf(start, start + 100, {1})});
    t.run();
    EXPECT_EQ(t.starts("B").size(), kept ? 1u : 0u) << start;
    EXPECT_TRUE(t.document.takes.at({"B", "g1", "/t.mov"}).has_performances) << start;
  }
  // Lines count once however often a performance reads them: 2 x 3 words do not beat 5.
  Sharing twice({a, b}, {a, b});
  twice.claim("A", {perf(0, 4, {2, 2})});
  twice.claim("B", {perf(0, 4, {1})});
  twice.run();
  EXPECT_EQ(twice.starts("A"), (std::vector<double>{}));
  EXPECT_EQ(twice.notes("A"), (Sharing::Notes{{"Title B", 1}}));
}

TEST(ShareClaimedTakes, TiesTable) {
  const auto a = counted("A", {5, 3}), b = counted("B", {5, 3}), c = counted("C", {5, 3});
  struct Case {
    std::string name;
    std::vector<ScriptRecord> docs, all;
    std::map<std::string, std::vector<ScriptPerformance>> claims;
    std::map<std::string, std::vector<double>> left;
  };
  // The first two cases list the losing script first, so that distance must override order: around
  // 0-11 s, A's clear performance at 30 s is nearer than B's at 60 s, but not nearer than B's at
  // 15 s. In the last case A and B share 8.5 of 10 s, B and C too, but A and C only 7. B links
  // them into one tie of three, and C wins as first in the full list.
  const std::vector<Case> cases = {
      {"the nearest clear performance, A's", {a, b}, {b, a},
       {{"A", {perf(0, 10, {1}), perf(30, 35, {2})}}, {"B", {perf(1, 11, {1}), perf(60, 65, {2})}}},
       {{"A", {0, 30}}, {"B", {60}}}},
      {"the nearest clear performance, B's", {a, b}, {a, b},
       {{"A", {perf(0, 10, {1}), perf(30, 35, {2})}}, {"B", {perf(1, 11, {1}), perf(15, 20, {2})}}},
       {{"A", {30}}, {"B", {1, 15}}}},
      {"no clear performance: first in the full list", {a, b}, {b, a},
       {{"A", {perf(0, 10, {1})}}, {"B", {perf(1, 11, {1})}}}, {{"A", {}}, {"B", {1}}}},
      {"a script absent from the full list loses", {b, a}, {a},
       {{"A", {perf(0, 10, {1})}}, {"B", {perf(1, 11, {1})}}}, {{"A", {0}}, {"B", {}}}},
      {"three scripts, two pairs covering each other", {a, b, c}, {c, a, b},
       {{"A", {perf(0, 10, {1})}}, {"B", {perf(1.5, 11.5, {1})}}, {"C", {perf(3, 13, {1})}}},
       {{"A", {}}, {"B", {}}, {"C", {3}}}},
  };
  for (const auto& k : cases) {
    Sharing s(k.docs, k.all);
    for (const auto& [id, ps] : k.claims) s.claim(id, ps);
    s.run();
    for (const auto& [id, starts] : k.left) EXPECT_EQ(s.starts(id), starts) << k.name << ": " << id;
  }
}

// A and B tie with 8 words, and B wins by list order. C lies inside both with 3 words and loses.
// Its note names B, the script that ends up with the stretch, and not A, which also covered it but
// lost.
TEST(ShareClaimedTakes, CoveredByATieLoser) {
  const auto a = counted("A", {8, 3}), b = counted("B", {8, 3}), c = counted("C", {5, 3});
  Sharing s({a, b, c}, {b, a, c});
  s.claim("A", {perf(0, 10, {1})});
  s.claim("B", {perf(0.5, 10.5, {1})});
  s.claim("C", {perf(2, 8, {2})});
  s.run();
  EXPECT_EQ(s.starts("A"), (std::vector<double>{}));
  EXPECT_EQ(s.starts("B"), (std::vector<double>{0.5}));
  EXPECT_EQ(s.starts("C"), (std::vector<double>{}));
  EXPECT_EQ(s.notes("A"), (Sharing::Notes{{"Title B", 1}}));
  EXPECT_EQ(s.notes("C"), (Sharing::Notes{{"Title B", 1}}));
  // Covered, but the tie's winner is its own script: it stays.
  Sharing own({a, b}, {b, a});
  own.claim("A", {perf(0, 10, {1})});
  // B's second performance lies inside A's, which has more words, but A's stretch goes to B
  // itself. Giving it away would take lines from a script in favour of the same script.
  own.claim("B", {perf(0.5, 10.5, {1}), perf(2, 8, {2})});
  own.run();
  EXPECT_EQ(own.starts("A"), (std::vector<double>{}));
  EXPECT_EQ(own.starts("B"), (std::vector<double>{0.5, 2}));
}

TEST(ShareClaimedTakes, Helpers) {
  std::vector<size_t> parent = {0, 0, 1, 2, 3};
  // From 4 the parent becomes 2 and the walk goes on there; from 2 it becomes 0, the root. Entry 3
  // is passed over and keeps 2.
  EXPECT_EQ(union_find_root(parent, 4), 0u);
  EXPECT_EQ(parent, (std::vector<size_t>{0, 0, 0, 2, 2}));  // every other step skipped
  // The first field is the script's index, followed by start and end. Script 0 has 30-35 s and 2-3
  // s, script 1 has 0-4 s.
  const std::vector<SharedTakeCandidate> clear = {{0, 30, 35, 3, 1}, {1, 0, 4, 3, 0}, {0, 2, 3, 1, 2}};
  // From 10-20 s it is 10 s to the later performance and 7 s to the earlier one, and the smaller
  // gap counts.
  EXPECT_EQ(gap_to_script_performances({10, 20}, 0, clear), 7);
  EXPECT_EQ(gap_to_script_performances({10, 20}, 1, clear), 6);
  // The stretch 3-31 s overlaps 30-35 s, so the gap is 0 and never negative.
  EXPECT_EQ(gap_to_script_performances({3, 31}, 0, clear), 0);
  // A script with no clear performance is infinitely far away, so it loses to any script that has
  // one, and two such scripts fall through to list order.
  EXPECT_EQ(gap_to_script_performances({10, 20}, 2, clear), std::numeric_limits<double>::infinity());
  const auto a = counted("A", {1}), b = counted("B", {1});
  const std::vector<const ScriptRecord*> take = {&a, &b};
  // Positions are matched by script and returned in the order of `take`: A stands at 2, B at 0. A
  // script not in the list gets k_absent_from_list, which ranks it behind the listed ones.
  EXPECT_EQ(script_list_positions(take, std::vector<ScriptRecord>{b, counted("X", {1}), a}),
            (std::vector<size_t>{2, 0}));
  EXPECT_EQ(script_list_positions(take, std::vector<ScriptRecord>{b}), (std::vector<size_t>{k_absent_from_list, 0}));
}

}  // namespace
}  // namespace tobrel::export_
