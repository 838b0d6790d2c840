/*
 * Drives the edge checks of a bite, a start and end in seconds on a group's timeline, and compares
 * the returned edges with the recorded verdict. Most tests plant evidence in the shared edge check
 * state and let measure_edge_evidence judge it without audio. The last one goes the long way, with
 * a generated model and a synthetic WAV roll. That state, the model override and the model
 * generation outlive a test, so the fixture resets them on both sides. Assertions read a copy
 * taken under the mutex.
 */
#include "align/evidence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "align/model.hpp"
#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::align {
namespace {

namespace fs = std::filesystem;

// The fixed id "g1" is what ties a group to the evidence and verdicts that the tests address with
// edge_key("g1", ...). All the words go into a single transcript line.
export_::ExportGroup group_with_words(std::vector<transcription::TranscriptWord> words, std::string name = "Ana") {
  export_::ExportGroup g;
  g.id = "g1";
  g.subject_name = std::move(name);
  transcription::TranscriptLine line;
  line.words = std::move(words);
  g.transcript = export_::ExportTranscript{"complete", {line}};
  return g;
}

// The copy is made before the lock is released, so later calls cannot change what an assertion is
// reading.
EdgeCheckState snapshot() {
  std::lock_guard lock(edge_check_mutex());
  return edge_check_state();
}

class EdgeEvidenceTest : public ::testing::Test {
 protected:
  // The override comes before the two resets, so nothing remembered from an earlier test is
  // carried over to these paths. Neither file exists in the fresh directory, which is what makes
  // the models unusable.
  void SetUp() override {
    // No edge models unless a test installs its own.
    override_aligner_checks(AlignerChecksOverride{{dir_ / "none.onnx", 1, std::string(64, '0')},
                                                  {dir_ / "none_es.onnx", 1, std::string(64, '0')},
                                                  nullptr});
    reset_model_state_for_tests();
    clear_edge_checks_for_export(false);
  }
  // dir_ is destroyed after TearDown, so the override must be lifted here or it would go on naming
  // paths in a directory that is gone.
  void TearDown() override {
    override_aligner_checks(std::nullopt);
    reset_model_state_for_tests();
    clear_edge_checks_for_export(false);
  }
  test::TempDir dir_;
};

// The table is not simply "contains a letter": an em dash and ". ." count as speakable, while
// "...", "?!" and a lone bracketed remark do not, even with spaces around it.
TEST(HasSpeakableText, Table) {
  for (auto [text, speakable] : std::vector<std::pair<std::string, bool>>{
           {"word", true}, {"  ", false}, {"", false}, {"[laughs]", false}, {" (laughs) ", false},
           {"...", false}, {"a ...", true}, {"\xE2\x80\x94", true}, {"?!", false}, {"1999", true}, {". .", true}})
    EXPECT_EQ(has_speakable_text(text), speakable) << "«" << text << "»";
}

// 10.0004 s and 9.9996 s both become 10000 ms and so share a key. 1.0005 s is 1000.5 ms, which
// goes to 1001, and its negative goes away from zero to -1001.
TEST(EdgeKey, RoundsToWholeMillisecondsHalvesAway) {
  EXPECT_EQ(edge_key("g", 10.0004, 12.0), edge_key("g", 9.9996, 12.0));
  EXPECT_EQ(edge_key("g", 1.0005, 2).start_ms, 1001);
  EXPECT_EQ(edge_key("g", -1.0005, 2).start_ms, -1001);
  EXPECT_NE(edge_key("g", 1, 2), edge_key("h", 1, 2));
}

// An empty input gives NaN, which needs isnan because NaN is unequal even to itself. An even count
// averages the middle two: 1, 2, 3, 4 gives 2.5.
TEST(MedianOf, OddEvenEmpty) {
  EXPECT_TRUE(std::isnan(median_of({})));
  EXPECT_EQ(median_of({3, 1, 2}), 2);
  EXPECT_EQ(median_of({4, 1, 3, 2}), 2.5);
}

// Evidence stored for a bite decides its verdict without listening; the roll starts 100 s
// into the group timeline, so moved edges come back shifted by it.
TEST_F(EdgeEvidenceTest, VerdictRulesThroughTheEvidenceMap) {
  // s and e are the bite's edges in group time, a and b the same edges in roll time: 110 - 100 =
  // 10 and 120 - 100 = 20.
  const double R = 100, s = 110, e = 120, a = 10, b = 20;
  using K = EdgeKind;
  struct Case {
    std::string name;
    EdgeEvidence ev;
    K kind;
    double start, end;
  };
  // A first word at 109.5 moves the start there, but the same word scored -4.5 instead of -1 does
  // not. A late start needs speech and word to agree, and then the word's time wins: 110.6, not
  // 110.8. If speech alone is late, the verdict is a disagreement and both edges stay. Lags of
  // 0.25 s and overruns of 0.2 s are tolerated. The words_after_end case also carries the early
  // first word of the second case, yet its start stays at 110, so that verdict takes precedence.
  std::vector<Case> cases = {
      {"nothing against", {}, K::confirmed, s, e},
      {"first word 0.5 s early", {std::nullopt, TimedScore{a - 0.5, a, -1}}, K::start_earlier, s - 0.5, e},
      {"first word early but unheard", {std::nullopt, TimedScore{a - 0.5, a, -4.5}}, K::confirmed, s, e},
      {"speech and word late", {a + 0.8, TimedScore{a + 0.6, a + 1, -1}}, K::start_later, s + 0.6, e},
      {"speech late, word on time", {a + 0.8, TimedScore{a + 0.1, a + 1, -1}}, K::disagreement, s, e},
      {"speech late, no word", {a + 0.8}, K::disagreement, s, e},
      {"speech barely late", {a + 0.25}, K::confirmed, s, e},
      {"last word runs on", {std::nullopt, std::nullopt, TimedScore{b - 1, b + 0.5, -2}}, K::end_later, s, e + 0.5},
      {"last word runs on a little", {std::nullopt, std::nullopt, TimedScore{b - 1, b + 0.2, -2}}, K::confirmed, s, e},
      {"words after the end",
       {std::nullopt, TimedScore{a - 0.5, a, -1}, std::nullopt, -6.0, std::pair{-0.5, b + 1.5}},
       K::words_after_end, s, e},
      {"not heard after either", {std::nullopt, std::nullopt, std::nullopt, -6.0, std::pair{-2.0, b + 1.5}},
       K::confirmed, s, e},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // Keys round to milliseconds, so 1 ms is enough to separate the cases. With a shared key, a
    // later case could be answered by the verdict cached for an earlier one.
    const double be = e + 0.001 * static_cast<double>(i);  // every case its own bite
    {
      std::lock_guard lock(edge_check_mutex());
      edge_check_state().evidence[edge_key("g1", s, be)] = {c.ev, R};
    }
    // With no words and a null finder there is no roll to listen to, so the verdict can come only
    // from the planted evidence.
    auto [rs, re] = measure_edge_evidence(group_with_words({}), nullptr, 0, s, be);
    auto state = snapshot();
    auto v = state.verdicts.at(edge_key("g1", s, be));
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_NEAR(rs, c.start, 1e-9);
    // A moved end is computed from the evidence, 100 + 20.5 = 120.5, whatever be is. Otherwise the
    // end comes back as it was passed in, with the case's own offset.
    EXPECT_NEAR(re, c.kind == K::end_later ? c.end : be, 1e-9);
    if (c.kind == K::words_after_end) {
      // The time is where the later words end in group time, 100 + 21.5 = 121.5, and extra is the
      // length from the bite's start to there, 21.5 - 10 = 11.5 s.
      EXPECT_NEAR(v.time, R + b + 1.5, 1e-9);
      EXPECT_NEAR(v.extra, b + 1.5 - a, 1e-9);
    }
  }
  auto state = snapshot();
  EXPECT_EQ(state.measured, cases.size());
  ASSERT_EQ(state.log.size(), cases.size());
  // The log follows the order of the calls and includes confirmed bites, so entry 1 belongs to the
  // second case.
  EXPECT_EQ(state.log[1].kind, EdgeKind::start_earlier);
  EXPECT_NEAR(state.log[1].result_start, s - 0.5, 1e-9);
  EXPECT_EQ(state.log[1].subject_name, "Ana");

  // Exactly 0.3 s is not enough to move an edge (edges chosen so the difference is exact).
  {
    std::lock_guard lock(edge_check_mutex());
    // Subtracting 0.0 leaves the double 0.3 untouched, whereas a difference of larger numbers
    // could round to either side of the limit. The roll offset of 0 adds no rounding either.
    edge_check_state().evidence[edge_key("g1", 0.3, 5)] = {{std::nullopt, TimedScore{0.0, 0.2, -1}}, 0};
  }
  EXPECT_EQ(measure_edge_evidence(group_with_words({}), nullptr, 0, 0.3, 5), std::make_pair(0.3, 5.0));
}

TEST_F(EdgeEvidenceTest, WithoutModelsEachBiteIsNotMeasuredOnce) {
  auto g = group_with_words({{"hello", 10, 10.5}, {"there", 10.6, 11}});
  // Stays at zero to the end: without usable models, no roll is even looked up.
  int rolls_asked = 0;
  RollFinder finder = [&](const export_::ExportGroup&, double, double) {
    ++rolls_asked;
    return std::optional<TranscribedRoll>(TranscribedRoll{"/nonexistent.wav"});
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(measure_edge_evidence(g, finder, 1, 10, 11), std::make_pair(10.0, 11.0));
  // 10.0002 s rounds to the same key as 10 s, so no second bite is counted, but the caller gets
  // back its own 10.0002 and not the cached bite's start.
  EXPECT_EQ(measure_edge_evidence(g, finder, 1, 10.0002, 11), std::make_pair(10.0002, 11.0));  // the same bite
  EXPECT_EQ(measure_edge_evidence(g, finder, 1, 10.2, 11), std::make_pair(10.2, 11.0));
  auto state = snapshot();
  EXPECT_EQ(state.not_measured_no_models, 2u);
  EXPECT_EQ(state.measured, 0u);
  EXPECT_TRUE(state.log.empty());
  // Five calls made two distinct keys. An unmeasured bite leaves a verdict, which stops it being
  // counted again, but no log entry.
  EXPECT_EQ(state.verdicts.size(), 2u);
  EXPECT_EQ(rolls_asked, 0);
  // A bite the wrong way round touches nothing.
  EXPECT_EQ(measure_edge_evidence(g, finder, 1, 11, 10), std::make_pair(11.0, 10.0));
  EXPECT_EQ(snapshot().verdicts.size(), 2u);
  // An audition that sees the models' readiness change forgets the verdicts; one that does
  // not keeps them.
  note_edge_readiness_for_audition(false);
  EXPECT_EQ(snapshot().verdicts.size(), 2u);
  // These verdicts were reached without models; forgetting them lets the bites be judged afresh
  // once readiness has changed.
  note_edge_readiness_for_audition(true);
  EXPECT_TRUE(snapshot().verdicts.empty());
}

TEST_F(EdgeEvidenceTest, AnAuditionMovesEdgesButLogsAndCountsNothing) {
  {
    std::lock_guard lock(edge_check_mutex());
    edge_check_state().evidence[edge_key("g1", 10, 20)] = {{std::nullopt, TimedScore{9.0, 9.5, -1}}, 0};
  }
  auto g = group_with_words({}, "");
  {
    // Calls count as part of an audition while this object lives, so the closing brace is what
    // ends it.
    AuditionDepth depth;
    EXPECT_EQ(measure_edge_evidence(g, nullptr, 1, 10, 20), std::make_pair(9.0, 20.0));
    EXPECT_EQ(measure_edge_evidence(g, nullptr, 1, 10, 30), std::make_pair(10.0, 30.0));  // no models
  }
  auto state = snapshot();
  EXPECT_EQ(state.measured, 0u);
  EXPECT_EQ(state.not_measured_no_models, 0u);
  EXPECT_TRUE(state.log.empty());
  // Outside the audition the cached verdict is logged, once, under "Unnamed".
  for (int i = 0; i < 2; ++i) EXPECT_EQ(measure_edge_evidence(g, nullptr, 1, 10, 20), std::make_pair(9.0, 20.0));
  state = snapshot();
  // The audition already cached this verdict, yet the first call after it still logs. The second
  // call adds nothing.
  ASSERT_EQ(state.log.size(), 1u);
  EXPECT_EQ(state.log[0].subject_name, "Unnamed");
  EXPECT_EQ(state.log[0].caller_tag, 1);
}

// A 16 kHz roll for the marker model: every 20 ms frame says one raw class. Quiet frames say
// "blank" softly; a word's letters take two frames each, a separator one frame after it.
void write_marker_roll(const fs::path& path, double seconds, const std::vector<std::pair<double, std::string>>& words) {
  // Fifty frames a second are 20 ms each, or 320 samples at 16 kHz. Words must fit within the
  // roll, since their frames are written without a bounds check.
  const size_t frames = static_cast<size_t>(seconds * 50);
  std::vector<int> cls(frames, -1);
  // The character index is dereferenced unchecked, so words may use only characters that
  // english_char_index knows, hence the capitals.
  auto raw_of = [](char c) { return static_cast<int>(*english_char_index(static_cast<char32_t>(c))) + 3; };
  for (size_t w = 0; w < words.size(); ++w) {
    // Rounding guards against a product just below a whole number. A word at 9.6 s starts at frame
    // 480: "AT" fills 480 to 483 and its separator takes 484.
    size_t f = static_cast<size_t>(std::llround(words[w].first * 50));
    for (char c : words[w].second) cls[f++] = raw_of(c), cls[f++] = raw_of(c);
    if (w + 1 < words.size()) cls[f] = 4;
  }
  std::vector<int16_t> pcm(frames * 320, 0);
  for (size_t t = 0; t < frames; ++t) {
    // A frame's class is the position of its one non-zero sample: class c sits at sample t * 320 +
    // c, and blank at sample 0. Classes must therefore stay below 320.
    if (cls[t] < 0) pcm[t * 320] = 16384;  // blank, half strength
    else pcm[t * 320 + static_cast<size_t>(cls[t])] = 32767;
  }
  std::string bytes = "RIFF";
  // The bytes are copied as they lie in memory, and WAV fields are little-endian, so this needs a
  // little-endian host.
  auto u32 = [&](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
  u32(static_cast<uint32_t>(36 + pcm.size() * 2));
  bytes += "WAVEfmt ";
  // PCM, mono, 16000 Hz, 16 bits: two bytes a sample make 32000 bytes a second.
  u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
  bytes += "data";
  u32(static_cast<uint32_t>(pcm.size() * 2));
  bytes.append(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
  test::write_text(path, bytes);
}

TEST_F(EdgeEvidenceTest, MarkerModelHearsTheFirstWordEarly) {
  auto model = dir_ / "en.onnx";
  auto made = process::run({"/usr/bin/python3",
                            {(test::source_dir() / "tests/fixtures/align/make_ctc_model.py").string(), "english",
                             model.string()}});
  ASSERT_TRUE(made.ok()) << made.err_tail();
  // Size and digest are taken from the file just generated, so it passes the check. The Spanish
  // file stays absent, and the English model alone is enough for readiness.
  override_aligner_checks(AlignerChecksOverride{
      {model, fs::file_size(model), *sha256_file_hex(model)}, {dir_ / "es.onnx", 1, std::string(64, '0')}, nullptr});
  // A failed load is not retried within a generation, so a new one is started before asking for
  // readiness.
  ++edge_model_generation();
  ASSERT_TRUE(edge_models_ready());

  // The transcript puts "AT" at 10.1 s, the bite's start; the roll has it earlier.
  const double s = 10.1, e = 11.0;
  // 9.6 s is 0.5 s ahead of the bite's start and moves it; 9.8 s is about 0.3 s ahead, which is
  // not enough.
  for (auto [heard_at, moves] : {std::pair{9.6, true}, std::pair{9.8, false}}) {
    SCOPED_TRACE(heard_at);
    // Both passes use the same bite and thus the same key, so without this the second would be
    // answered from the first one's verdict.
    clear_edge_checks_for_export(true);
    auto roll = dir_ / "roll.wav";
    // "TO" and "IT" lie where the transcript has them, leaving "AT" as the only word out of place.
    write_marker_roll(roll, 30, {{7.0, "TO"}, {heard_at, "AT"}, {12.0, "IT"}});
    auto g = group_with_words({{"to", 7.0, 7.3}, {"at", s, 10.4}, {"it", 12.0, 12.3}});
    RollFinder finder = [&](const export_::ExportGroup&, double, double) {
      return std::optional<TranscribedRoll>(TranscribedRoll{roll.string(), ChannelMode::stream, 0, 0});
    };
    auto [rs, re] = measure_edge_evidence(g, finder, 0, s, e);
    auto v = snapshot().verdicts.at(edge_key("g1", s, e));
    if (moves) {
      EXPECT_EQ(v.kind, EdgeKind::start_earlier);
      // 9.6 s falls exactly on the 20 ms frame grid, so the start can be expected back almost
      // exactly.
      EXPECT_NEAR(rs, heard_at, 1e-6);
    } else {
      EXPECT_NE(v.kind, EdgeKind::start_earlier);
      EXPECT_EQ(rs, s);
    }
    EXPECT_EQ(re, e);
    EXPECT_EQ(snapshot().measured, 1u);
  }
}

}  // namespace
}  // namespace tobrel::align
