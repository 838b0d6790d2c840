/*
 * Checks how text is placed in time on CTC emissions, how voice probabilities are grouped into
 * regions, and the model runs that produce both. An emission is a flat array of log scores, frame
 * after frame, with class 0 as the blank, and a placement comes back as a start frame and an end
 * frame that is one past the last. Expected values are worked out by hand, found by exhaustive
 * search, or taken from numpy, onnxruntime-node and the sox tools. The CTC model tests share one
 * directory of small models that a Python script generates before the first of them runs, while
 * the Silero test uses the real model on synthesised speech.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "align/align.hpp"
#include "common/last_bits.hpp"
#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::align {
namespace {

using test::ScopedEnv;

// --- forced alignment ----------------------------------------------------------------------

std::vector<double> emission_of(const std::vector<std::vector<double>>& rows) {
  std::vector<double> v;
  // Rows are laid end to end, so class k of frame t is found at t * V + k, the layout forced_align
  // takes.
  for (auto& r : rows) v.insert(v.end(), r.begin(), r.end());
  return v;
}

TEST(ForcedAlign, RefusesWhatCannotBeAligned) {
  std::vector<double> e(10 * 3, -1.0);
  std::vector<uint32_t> ten(10, 1), one = {1}, far = {5};
  struct Case { size_t frames; std::vector<uint32_t> targets; std::string error; };
  // Ten frames for ten targets is already refused: there must be more frames than targets. Target
  // 5 is out of range because the emission has 3 classes.
  for (const auto& c : std::vector<Case>{
           {10, ten, "forced_align: 10 frames cannot emit 10 targets"},
           {0, one, "forced_align: empty emission or empty target"},
           {10, {}, "forced_align: empty emission or empty target"},
           {10, far, "forced_align: target 5 out of range"}}) {
    auto r = forced_align(e, c.frames, 3, c.targets);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ForcedAlign, DoubledLetterKeepsItsBlankAndTiesEndOnTheBlank) {
  // Every frame prefers class 1: L, L must still pass through a blank between its two states.
  auto e = emission_of({{-5, -0.1}, {-5, -0.1}, {-5, -0.1}});
  std::vector<uint32_t> ll = {1, 1};
  // The states are blank, L, blank, L, blank. With three frames the one legal path is L, blank, L,
  // scoring -0.1 - 5 - 0.1 = -5.2, although staying on class 1 throughout would score better frame
  // by frame.
  auto r = forced_align(e, 3, 2, ll);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0].start_frame, 0u);
  EXPECT_EQ((*r)[0].end_frame, 1u);
  EXPECT_EQ((*r)[1].start_frame, 2u);
  // Two different letters go straight from one to the next.
  auto e2 = emission_of({{-5, -0.1, -5}, {-5, -5, -0.1}});
  std::vector<uint32_t> la = {1, 2};
  // A direct step from 1 to 2 would fit two frames, but the rule that frames must outnumber
  // targets comes first.
  ASSERT_FALSE(forced_align(e2, 2, 3, la));  // 2 frames, 2 targets
  auto e3 = emission_of({{-5, -0.1, -5}, {-5, -5, -0.1}, {-5, -5, -0.1}});
  auto r3 = forced_align(e3, 3, 3, la);
  ASSERT_TRUE(r3);
  EXPECT_EQ((*r3)[1].start_frame, 1u);
  EXPECT_EQ((*r3)[1].end_frame, 3u);
  // The last frame scores blank and target alike: the path ends on the blank.
  auto e4 = emission_of({{-5, -0.1}, {-1, -1}});
  std::vector<uint32_t> l = {1};
  auto r4 = forced_align(e4, 2, 2, l);
  ASSERT_TRUE(r4);
  // Holding the letter and moving to the blank both score -0.1 - 1 = -1.1. Ending on the blank
  // leaves the letter frame 0 alone, so its end is 1 and not 2.
  EXPECT_EQ((*r4)[0].end_frame, 1u);
}

// Placements that score alike up to a kernel's rounding: the letter that fits nowhere may take
// any frame, and the two words of a doubled reading either reading. Nudged by a relative 1e-5
// each way, the placement is the preferred one still: a letter enters as early as it can.
TEST(ForcedAlign, TiedPlacementsHoldWhenTheLastBitsMove) {
  struct Case {
    std::vector<std::vector<double>> rows;
    std::vector<uint32_t> targets;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
  };
  // In the first case each placement costs seven frames at log 0.9 and one at log 0.05, about
  // -3.73. In the second the tied paths cost five and one, about -3.52. The scores are equal on
  // paper, so rounding alone could otherwise decide between them.
  const double good = std::log(0.9), bad = std::log(0.05);
  const std::vector<Case> cases = {
      // Every frame is blank; letter 2 costs the same on each.
      {std::vector<std::vector<double>>(8, {good, bad, bad}), {2}, {{0, 1}}},
      // Letter 1 heard twice (frames 1 and 4) for one target, then letter 2: frame 4 may go to
      // either letter or the blank at the same cost.
      {{{good, bad, bad}, {bad, good, bad}, {good, bad, bad}, {good, bad, bad}, {bad, good, bad}, {bad, bad, good}},
       {1, 2},
       {{1, 2}, {4, 6}}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    const auto& k = cases[c];
    const auto e = emission_of(k.rows);
    // Seed 0 runs the exact values; seeds 1 to 20 move them and must give the same spans.
    for (uint64_t seed = 0; seed <= 20; ++seed) {
      auto nudged = e;
      if (seed > 0) test::nudge_values(std::span<double>(nudged), test::Nudge{0, seed});
      auto r = forced_align(nudged, k.rows.size(), 3, k.targets);
      ASSERT_TRUE(r) << r.error();
      for (size_t i = 0; i < k.spans.size(); ++i) {
        EXPECT_EQ((*r)[i].start_frame, k.spans[i].first) << "case " << c << " seed " << seed << " target " << i;
        EXPECT_EQ((*r)[i].end_frame, k.spans[i].second) << "case " << c << " seed " << seed << " target " << i;
      }
    }
  }
}

// Every monotone CTC path over the extended states, scored exhaustively.
void brute(const std::vector<double>& e, size_t T, size_t V, const std::vector<uint32_t>& tg, size_t t, size_t s,
           double score, std::vector<uint32_t>& path, double& best, std::vector<uint32_t>& best_path) {
  // Two targets give five states, 0 to 4. Even states are blanks and odd state st stands for
  // target st / 2, so state 3 is the second target.
  const size_t S = 2 * tg.size() + 1;
  auto cls = [&](size_t st) { return st % 2 ? tg[st / 2] : 0u; };
  // path is shared by the whole recursion: this call adds its state here and must take it off
  // again at the end, or sibling branches would see it.
  path.push_back(static_cast<uint32_t>(s));
  score += e[t * V + cls(s)];
  if (t + 1 == T) {
    // A complete path ends on the last target or on the blank behind it. Paths that run out of
    // frames earlier are dropped, so best_path stays empty when no path fits.
    if ((s == S - 1 || s == S - 2) && score > best) best = score, best_path = path;
  } else {
    // A step stays in the state, moves to the next, or jumps over one blank.
    for (size_t d = 0; d <= 2; ++d) {
      size_t n = s + d;
      if (n >= S) break;
      // The jump must land on a target that has one before it, and the two must differ. From state
      // 1 to state 3 it compares tg[1] with tg[0]; equal letters have to pass through the blank,
      // or they would merge into one.
      if (d == 2 && !(n % 2 == 1 && n >= 3 && tg[n / 2] != tg[n / 2 - 1])) continue;
      brute(e, T, V, tg, t + 1, n, score, path, best, best_path);
    }
  }
  path.pop_back();
}

TEST(ForcedAlign, EqualsExhaustiveSearchOnRandomEmissions) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-6, 0);
  for (int round = 0; round < 60; ++round) {
    // Small on purpose, since the search grows quickly with the frames: 1 to 3 targets and 1 to 5
    // frames more than that.
    size_t V = 4, L = 1 + round % 3, T = L + 1 + round % 5;
    std::vector<uint32_t> tg(L);
    for (auto& k : tg) k = 1 + rng() % 3;
    std::vector<double> e(T * V);
    for (auto& v : e) v = u(rng);
    double best = -1e300;
    std::vector<uint32_t> path, best_path;
    // A path may open on the leading blank or directly on the first target, so the search is
    // started from both states and keeps the better result.
    brute(e, T, V, tg, 0, 0, 0, path, best, best_path);
    brute(e, T, V, tg, 0, 1, 0, path, best, best_path);
    auto r = forced_align(e, T, V, tg);
    // Three equal targets need five frames, letter, blank, letter, blank, letter, but round 5 has
    // only four. forced_align must refuse such a round as well.
    if (best_path.empty()) {  // repeated letters need a blank between them: too few frames
      EXPECT_FALSE(r) << "round " << round;
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    for (size_t k = 0; k < L; ++k) {
      uint32_t first = 0, last = 0;
      bool seen = false;
      // States never go back, so the frames of target k, state 2k + 1, form one run; its first and
      // last frame give the expected span.
      for (size_t t = 0; t < T; ++t)
        if (best_path[t] == 2 * k + 1) last = static_cast<uint32_t>(t), first = seen ? first : static_cast<uint32_t>(t), seen = true;
      EXPECT_EQ((*r)[k].start_frame, first) << "round " << round << " target " << k;
      EXPECT_EQ((*r)[k].end_frame, last + 1) << "round " << round << " target " << k;
    }
  }
}

// A long alignment against the numpy Viterbi (tests/fixtures/align/viterbi_numpy.py).
TEST(ForcedAlign, EqualsNumpyViterbiOnALongEmission) {
  const size_t T = 1500, V = 29, L = 400;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-8, 0);
  std::vector<double> e(T * V);
  for (size_t t = 0; t < T; ++t) {
    double m = 0;
    // The random score is stored and its exponential summed in one step. Subtracting log(m)
    // afterwards makes each frame's probabilities add up to 1.
    for (size_t k = 0; k < V; ++k) m += std::exp(e[t * V + k] = u(rng));
    for (size_t k = 0; k < V; ++k) e[t * V + k] -= std::log(m);
  }
  std::vector<uint32_t> tg(L);
  std::string list;
  for (auto& k : tg) {
    // Classes 1 to 28, as a target must not be the blank.
    k = 1 + rng() % (V - 1);
    list += (list.empty() ? "" : ",") + std::to_string(k);
  }
  test::TempDir dir;
  // The script gets the raw doubles as a file, so both sides work from identical bits, with no
  // rounding through decimal text.
  std::string bytes(reinterpret_cast<const char*>(e.data()), e.size() * sizeof(double));
  test::write_text(dir / "em.f64", bytes);
  auto out = process::run({"/usr/bin/python3",
                           {(test::source_dir() / "tests/fixtures/align/viterbi_numpy.py").string(),
                            (dir / "em.f64").string(), std::to_string(T), std::to_string(V), list}});
  ASSERT_TRUE(out.ok()) << out.err_tail();
  auto r = forced_align(e, T, V, tg);
  ASSERT_TRUE(r) << r.error();
  std::istringstream lines(out.out_text());
  for (size_t k = 0; k < L; ++k) {
    uint32_t a = 0, b = 0;
    // The script prints one start and end per target, in target order and with the same exclusive
    // end as ours.
    ASSERT_TRUE(lines >> a >> b) << "target " << k;
    EXPECT_EQ((*r)[k].start_frame, a) << "target " << k;
    EXPECT_EQ((*r)[k].end_frame, b) << "target " << k;
  }
}

TEST(AlignWords, MapsWordsAndNamesFaults) {
  // Frames: H H | I -> "HI" needs H(8) I(7) separated... one word "HI" and one word "A".
  std::vector<double> e(8 * english_vocabulary_size, -8.0);
  // Lifts one class close to probability 1 in a frame, over a floor of -8. The calls below spell H
  // H I, separator, blank, A A, blank over the eight frames.
  auto set = [&](size_t t, uint32_t k) { e[t * english_vocabulary_size + k] = -0.01; };
  set(0, 8), set(1, 8), set(2, 7), set(3, 1), set(4, 0), set(5, 4), set(6, 4), set(7, 0);
  std::vector<std::string> words = {"HI", "A"};
  auto r = align_words(e, 8, english_vocabulary_size, words, english_char_index, english_separator);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  // A word runs from the start of its first letter to the end of its last, so HI covers frames 0
  // to 2. The separator and the blanks belong to no word, which is why A starts at 5.
  EXPECT_EQ((*r)[0].start_frame, 0u);
  EXPECT_EQ((*r)[0].end_frame, 3u);
  EXPECT_EQ((*r)[1].start_frame, 5u);
  EXPECT_EQ((*r)[1].end_frame, 7u);
  std::vector<std::string> empty = {"HI", ""}, bad = {"H!"}, none = {};
  // The message ends with the offending word, here empty, hence the trailing space.
  EXPECT_EQ(align_words(e, 8, 29, empty, english_char_index, 1).error(), "align_words: empty word ");
  EXPECT_EQ(align_words(e, 8, 29, bad, english_char_index, 1).error(), "align_words: char ! not in alphabet");
  EXPECT_EQ(align_words(e, 8, 29, none, english_char_index, 1).error(), "align_words: no targets");
}

TEST(NormalizeForAlphabet, EnglishTargets) {
  struct Case { const char* in; std::optional<std::string> out; };
  // The first input opens with a typographic apostrophe in UTF-8. Apostrophes are kept inside a
  // word and dropped at its edges, and a letter outside the alphabet is removed, not replaced by
  // its plain form. When nothing is left the result is nullopt, not an empty string.
  for (const auto& c : std::vector<Case>{{"\xE2\x80\x99Tis", "TIS"}, {"rock'n'roll", "ROCK'N'ROLL"},
                                         {"caf\xC3\xA9", "CAF"}, {"1999", std::nullopt}, {"''", std::nullopt},
                                         {"'quoted'", "QUOTED"}})
    EXPECT_EQ(normalize_for_alphabet(c.in), c.out) << c.in;
}

TEST(AlignThreadCount, ReadsTheEnvironment) {
  struct Case { std::optional<std::string> value; unsigned threads; };
  // Zero is passed through as given. A negative number, text, an empty or unset variable and a
  // number too large for 32 bits fall back to 8.
  for (const auto& c : std::vector<Case>{{"4", 4}, {"+3", 3}, {"0", 0}, {"four", 8}, {"-1", 8}, {"", 8},
                                         {std::nullopt, 8}, {"99999999999", 8}}) {
    ScopedEnv env("TOBREL_ALIGN_THREADS", c.value);
    EXPECT_EQ(align_thread_count(), c.threads) << c.value.value_or("(unset)");
  }
}

TEST(NearestBoundaryShift, CarriesTimeThroughTheNearestLinePair) {
  std::vector<double> first = {0, 10, 20}, second = {2, 13, 24, 40};
  // The time lies on the second list's scale. Its nearest boundary to 14 is 13, which pairs by
  // index with 10 in the first list, so the result is 14 + (10 - 13) = 11. With a list absent or
  // empty the time comes back unchanged.
  EXPECT_DOUBLE_EQ(nearest_boundary_shift(14, &first, &second), 11);
  EXPECT_DOUBLE_EQ(nearest_boundary_shift(14, nullptr, &second), 14);
  std::vector<double> none;
  EXPECT_DOUBLE_EQ(nearest_boundary_shift(14, &first, &none), 14);
}

// --- voice activity --------------------------------------------------------------------------

std::vector<float> probs(std::initializer_list<std::pair<int, float>> runs) {
  std::vector<float> p;
  // Each pair is a run: n windows with probability v.
  for (auto [n, v] : runs) p.insert(p.end(), n, v);
  return p;
}

// A window is 512 samples at 16 kHz, 0.032 s, and a region is widened by 0.03 s at both ends. Ten
// windows give 0 - 0.03 and 0.32 + 0.03 = 0.35; the start is not clamped to zero. In the
// two-region row the second begins at window 12, 0.384 - 0.03 = 0.354. Quiet windows at 0.1 do not
// count towards the end, but windows at 0.4 do while a region is open.
TEST(VadSpeechRegions, Hysteresis) {
  struct Case { const char* name; std::vector<float> p; std::vector<std::pair<double, double>> regions; };
  for (const auto& c : std::vector<Case>{
           {"four quiet windows close", probs({{10, 0.6f}, {4, 0.1f}}), {{-0.03, 0.35}}},
           {"three quiet windows, closed at the end", probs({{10, 0.6f}, {3, 0.1f}}), {{-0.03, 0.35}}},
           {"seven windows are too short", probs({{7, 0.6f}, {5, 0.1f}}), {}},
           {"eight windows make a region", probs({{8, 0.6f}, {5, 0.1f}}), {{-0.03, 0.286}}},
           {"a dip to 0.4 extends the region", probs({{8, 0.6f}, {2, 0.4f}, {5, 0.1f}}), {{-0.03, 0.35}}},
           {"two regions", probs({{8, 0.6f}, {4, 0.1f}, {8, 0.6f}}), {{-0.03, 0.286}, {0.354, 0.67}}},
           {"nothing", {}, {}}}) {
    auto r = vad_speech_regions(c.p, 0);
    ASSERT_EQ(r.size(), c.regions.size()) << c.name;
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_DOUBLE_EQ(r[i].start, c.regions[i].first) << c.name;
      EXPECT_DOUBLE_EQ(r[i].end, c.regions[i].second) << c.name;
    }
  }
  // The second argument is the time of the first window, added to both edges: 12.5 - 0.03 = 12.47.
  auto shifted = vad_speech_regions(probs({{10, 0.6f}}), 12.5);
  ASSERT_EQ(shifted.size(), 1u);
  EXPECT_DOUBLE_EQ(shifted[0].start, 12.47);
}

TEST(ChannelWindow, ArgumentsAndRefusedWindows) {
  auto stream = channel_window_args("a.mov", ChannelMode::stream, 2, 12.5, 3);
  auto has = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  // Stream mode selects a whole audio stream by its index, while channel mode, checked below,
  // picks one channel with a pan filter.
  EXPECT_TRUE(has(stream, "0:a:2"));
  // A name that reads as a protocol or an option stays a file.
  EXPECT_TRUE(has(channel_window_args("concat:x.wav", ChannelMode::stream, 0, 0, 1), "file:concat:x.wav"));
  EXPECT_TRUE(has(channel_window_args("-x.wav", ChannelMode::stream, 0, 0, 1), "file:-x.wav"));
  EXPECT_TRUE(has(stream, "12.500000"));
  EXPECT_TRUE(has(stream, "3.000000"));
  EXPECT_TRUE(has(channel_window_args("a.mov", ChannelMode::channel, 2, 0, 1), "pan=mono|c0=c2"));
  // The time spent in child processes must not move, which shows that a negative start and a zero
  // length are refused before a program is started.
  auto before = process::child_wall_time();
  EXPECT_FALSE(extract_channel_window("a.mov", ChannelMode::stream, 0, -1, 3));
  EXPECT_FALSE(extract_channel_window("a.mov", ChannelMode::stream, 0, 0, 0));
  EXPECT_EQ(process::child_wall_time(), before);
  // The length is given because the data holds a zero byte. The two little-endian samples are
  // -32768 and 32767, both divided by 32768, and the odd fifth byte is dropped.
  auto f = s16le_to_floats(std::string("\x00\x80\xff\x7f\x01", 5));
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], -1.0f);
  EXPECT_FLOAT_EQ(f[1], 32767.0f / 32768.0f);
}

// --- the runtime and real models ---------------------------------------------------------------

size_t task_count() {
  size_t n = 0;
  // Linux lists one directory here per thread of the process; names starting with a dot are the
  // directory's own entries and are not counted.
  if (DIR* d = opendir("/proc/self/task")) {
    while (auto* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST(OnnxRuntime, LoadsAndReadsStatusBack) {
  auto v = onnx::runtime_version();
  ASSERT_TRUE(v) << v.error();
  // The exact version is expected, so changing the library means changing this line too.
  EXPECT_EQ(*v, "1.30.0");
  auto s = onnx::status_round_trip(3, "no such file here");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->first, 3);
  EXPECT_EQ(s->second, "no such file here");
}

TEST(OnnxRuntime, IntraOpThreadsAreTheOnesAskedFor) {
  auto one = load_silero_session(silero_model_path());
  ASSERT_TRUE(one) << one.error();
  // Counted after a first session is open, so threads the runtime starts once for itself are not
  // charged to the second one.
  size_t before = task_count();
  auto four = onnx::Session::open(silero_model_path(), 4);
  ASSERT_TRUE(four);
  // The calling thread does a share of the work, so four threads add three new ones. The session
  // must still be alive when they are counted.
  EXPECT_EQ(task_count() - before, 3u);
  auto missing = load_silero_session("/nonexistent/silero.onnx");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Silero: couldn't load /nonexistent/silero.onnx: ")) << missing.error();
}

// Builds the models once for the whole suite. The directory is a static pointer because gtest runs
// the suite's setup and teardown as static functions, outside any test object.
class CtcModels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    // Each entry gives the script's mode, the file name and the number of output classes. The
    // 31-class model is one column short so that a wrong shape can be tested.
    for (auto [mode, name, classes] : {std::tuple{"english", "en.onnx", "32"}, {"spanish", "es.onnx", "41"},
                                       {"english", "en31.onnx", "31"}, {"english-tone", "tone.onnx", "32"}}) {
      process::Invocation job{"/usr/bin/python3",
                              {(test::source_dir() / "tests/fixtures/align/make_ctc_model.py").string(), mode,
                               (dir_->path() / name).string(), classes}};
      auto out = process::run(job);
      ASSERT_TRUE(out.ok()) << out.describe() << out.err_tail();
    }
  }
  static void TearDownTestSuite() { delete dir_; }
  static inline test::TempDir* dir_ = nullptr;
};

// Frames of 320 samples with one marker each: frame t asks for raw class classes[t].
std::vector<float> markers(const std::vector<int>& classes, size_t extra = 0) {
  // The samples start silent and a negative class leaves its frame so; extra adds silence behind
  // the last frame. Class 6 in frame 1 sets sample 320 + 6 = 326.
  std::vector<float> s(classes.size() * 320 + extra, 0.0f);
  for (size_t t = 0; t < classes.size(); ++t)
    if (classes[t] >= 0) s[t * 320 + classes[t]] = 1.0f;
  return s;
}

TEST_F(CtcModels, EnglishEmissionIsLogSoftmaxOverKeptColumns) {
  auto session = load_wav2vec2_session(dir_->path() / "en.onnx");
  ASSERT_TRUE(session) << session.error();
  auto samples = markers({0, 6, -1, 31}, 100);
  auto e = run_wav2vec2(*session, samples);
  ASSERT_TRUE(e) << e.error();
  ASSERT_EQ(e->frames, 4u);
  ASSERT_EQ(e->vocabulary, 29u);
  // The whole duration is shared out among the frames, leftover samples included: 1380 samples are
  // 0.08625 s, so a frame is 0.0215625 s and not 320 / 16000 = 0.02.
  EXPECT_DOUBLE_EQ(e->frame_secs, (samples.size() / 16000.0) / 4);
  for (size_t t = 0; t < 4; ++t) {
    std::vector<double> raw(32, 0.0);
    int k = std::vector<int>{0, 6, -1, 31}[t];
    if (k >= 0) raw[k] = 10.0;
    // The sum runs over all 32 raw columns, before any is dropped, so the kept columns of a row
    // need not add up to 1.
    long double s = 0;
    for (double x : raw) s += std::exp(static_cast<long double>(x));
    double lse = static_cast<double>(std::log(s));
    EXPECT_NEAR(e->values[t * 29 + 0], raw[0] - lse, 1e-6);
    // Raw columns 1 to 3 are left out and the rest close up: column 4 becomes 1 and column 31
    // becomes 28, which with the blank makes 29.
    for (size_t c = 4; c < 32; ++c) EXPECT_NEAR(e->values[t * 29 + c - 3], raw[c] - lse, 1e-6);
  }
  // The wrong width does not stop the model from loading; it is refused when the logits come back.
  auto bad = load_wav2vec2_session(dir_->path() / "en31.onnx");
  ASSERT_TRUE(bad);
  auto r = run_wav2vec2(*bad, samples);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "wav2vec2: unexpected logits shape [1, 4, 31] (expected [1, T, 32])");
}

// The same test model through our binding and through onnxruntime-node; our emission against a
// numpy log-softmax of the peer's logits.
TEST_F(CtcModels, OursAndOnnxruntimeNodeAgree) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  // Forty frames and 77 samples more, so the input does not end on a frame border.
  std::vector<float> samples(320 * 40 + 77);
  for (auto& x : samples) x = u(rng);
  auto input = dir_->path() / "samples.f32";
  test::write_text(input, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 4));
  for (auto [model, output] : {std::pair{"en.onnx", "logits"}, {"es.onnx", "logp"}}) {
    SCOPED_TRACE(model);
    auto peer = process::run({"node", {(test::source_dir() / "tests/fixtures/align/ort_node_run.js").string(),
                                       (dir_->path() / model).string(), input.string(), output}});
    ASSERT_TRUE(peer.ok()) << peer.err_tail();
    auto doc = nlohmann::json::parse(peer.out_text());
    auto session = onnx::Session::open(dir_->path() / model, 1);
    ASSERT_TRUE(session);
    std::vector<onnx::Input> in(1);
    in[0].name = "input_values";
    in[0].shape = {1, static_cast<int64_t>(samples.size())};
    in[0].floats = samples;
    std::string names[] = {output};
    auto ours = session->run(in, names);
    ASSERT_TRUE(ours);
    EXPECT_EQ((*ours)[0].shape, doc["dims"].get<std::vector<int64_t>>());
    auto theirs = doc["data"].get<std::vector<float>>();
    ASSERT_EQ((*ours)[0].values.size(), theirs.size());
    // Compared bit for bit, without a tolerance.
    for (size_t i = 0; i < theirs.size(); ++i) ASSERT_EQ((*ours)[0].values[i], theirs[i]) << i;
    // The rest checks the log-softmax step, which applies to the English logits; the Spanish
    // model's output is already logp.
    if (std::string(model) != "en.onnx") continue;
    auto logits = dir_->path() / "logits.f32";
    test::write_text(logits, std::string(reinterpret_cast<const char*>(theirs.data()), theirs.size() * 4));
    // The script subtracts each row's maximum before taking exponentials so they cannot overflow,
    // then drops raw columns 1 to 3. repr prints enough digits to read the same double back.
    auto np = process::run({"/usr/bin/python3", {"-c",
        "import sys, numpy as np\n"
        "x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64).reshape(-1, 32)\n"
        "m = x.max(axis=1, keepdims=True)\n"
        "y = x - (m + np.log(np.exp(x - m).sum(axis=1, keepdims=True)))\n"
        "y = y[:, [0] + list(range(4, 32))]\n"
        "print(' '.join(repr(float(v)) for v in y.ravel()))\n", logits.string()}});
    ASSERT_TRUE(np.ok()) << np.err_tail();
    auto english = load_wav2vec2_session(dir_->path() / model);
    ASSERT_TRUE(english);
    auto e = run_wav2vec2(*english, samples);
    ASSERT_TRUE(e);
    std::istringstream values(np.out_text());
    for (size_t i = 0; i < e->values.size(); ++i) {
      double v = 0;
      ASSERT_TRUE(values >> v) << i;
      // Both sides compute in double but may round differently, so a small tolerance is allowed.
      EXPECT_NEAR(e->values[i], v, 1e-9) << i;
    }
  }
}

// Tone mode: a frame of 200 Hz + 100 Hz x k says emission symbol k.
TEST_F(CtcModels, ToneModelHearsEachSymbolsTone) {
  auto session = load_wav2vec2_session(dir_->path() / "tone.onnx");
  ASSERT_TRUE(session) << session.error();
  std::vector<float> samples(29 * 320);
  // i / 320 is an integer division, so the pitch holds for a whole frame and then rises by 100 Hz,
  // from 200 Hz in frame 0 to 3000 Hz in frame 28. A frame lasts 20 ms, so each tone fits a whole
  // number of cycles into it.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5f * static_cast<float>(std::cos(2 * M_PI * (200.0 + 100.0 * static_cast<double>(i / 320)) *
                                                    static_cast<double>(i) / 16000.0));
  auto e = run_wav2vec2(*session, samples);
  ASSERT_TRUE(e) << e.error();
  ASSERT_EQ(e->frames, 29u);
  for (size_t t = 0; t < 29; ++t) {
    const double* row = e->values.data() + t * 29;
    EXPECT_EQ(std::max_element(row, row + 29) - row, static_cast<long>(t));
    // A log probability above -0.01 means the symbol holds more than 99 percent of its frame.
    EXPECT_GT(row[t], -0.01);
  }
}

TEST_F(CtcModels, SpanishRunCountsAndReportsProgress) {
  auto session = load_wav2vec2_session(dir_->path() / "es.onnx");
  ASSERT_TRUE(session) << session.error();
  std::vector<std::pair<size_t, size_t>> seen;
  // The two numbers place this run as index 0 of 2, so finishing it reports 1 of 2, and it does so
  // once.
  SpanishRun run{&*session, 0, 2, [&](size_t d, size_t t) { seen.emplace_back(d, t); }};
  auto e = run_xlsr53_es(run, markers({7, 0, 8}));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->frames, 3u);
  // The exponentials of frame 0 over the 41 classes must add up to 1, which shows that the values
  // are log probabilities.
  double sum = 0;
  for (size_t c = 0; c < 41; ++c) sum += std::exp(e->values[c]);
  EXPECT_NEAR(sum, 1.0, 1e-5);
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, size_t>>{{1, 2}}));
  // 100 samples are less than one frame of 320, so there is nothing to emit and the run must fail,
  // not return an empty result.
  auto empty = run_xlsr53_es(run, markers({}, 100));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "xlsr53-es: empty emission");
}

TEST(SileroVad, FindsEachSpokenStretchOfRealSpeech) {
  test::TempDir dir;
  // The first element is the program and the rest its arguments. A failing tool is reported, and
  // its output is still returned.
  auto run = [](std::vector<std::string> args) {
    std::string program = args[0];
    args.erase(args.begin());
    auto out = process::run({program, args});
    EXPECT_TRUE(out.ok()) << program << ": " << out.err_tail();
    return out.out_text();
  };
  std::vector<double> lengths;
  for (auto [name, text] : {std::pair{"a", "The camera was rolling before anyone noticed."},
                            {"b", "We kept the second take because the light changed."}}) {
    auto raw = (dir / (std::string(name) + "_raw.wav")).string();
    auto trimmed = (dir / (std::string(name) + ".wav")).string();
    run({"espeak-ng", "-w", raw, text});
    // Trimmed of espeak's own lead-in and tail, so the speech edges are the file's.
    run({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", trimmed, "silence", "1", "0.01", "1%", "reverse",
         "silence", "1", "0.01", "1%", "reverse"});
    // soxi -D prints the length in seconds. The lengths after trimming are what the expected edges
    // below are computed from.
    lengths.push_back(std::stod(run({"soxi", "-D", trimmed})));
  }
  auto whole = (dir / "whole.wav").string();
  // sox joins the two sentences and puts half a second of silence before and after them.
  run({"sox", (dir / "a.wav").string(), (dir / "b.wav").string(), whole, "pad", "0.5", "0.5"});
  // Three seconds of silence between the two: sox's "pad at position" puts it after a.
  auto spaced = (dir / "spaced.wav").string();
  // The position counts from the start of whole.wav, so the leading 0.5 s is added: with a first
  // sentence of 2.7 s the silence goes in at 3.2 s.
  run({"sox", whole, spaced, "pad", fmt::format("3@{:.6f}", 0.5 + lengths[0])});
  const double total = std::stod(run({"soxi", "-D", spaced}));
  const auto sox_samples = std::stoull(run({"soxi", "-s", spaced}));

  // The window asks for one second more than the file holds. What comes back must be exactly the
  // file's samples, without padding.
  auto samples = extract_channel_window(spaced, ChannelMode::stream, 0, 0, total + 1);
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->size(), sox_samples);
  auto session = load_silero_session(silero_model_path());
  ASSERT_TRUE(session) << session.error();
  auto p = run_silero_vad(*session, *samples);
  ASSERT_TRUE(p) << p.error();
  // One probability per full window of 512 samples; a shorter rest at the end gets none.
  EXPECT_EQ(p->size(), samples->size() / 512);
  auto regions = vad_speech_regions(*p, 0);
  // Expected edges of the two sentences. With lengths of 2.7 s and 3 s they would be 0.5 to 3.2
  // and 6.2 to 9.2.
  const double a0 = 0.5, a1 = a0 + lengths[0], b0 = a1 + 3, b1 = b0 + lengths[1];
  // A sentence may hold short pauses of its own: each stretch is the regions on its side of
  // the three-second gap, and nothing is found inside the gap.
  std::vector<SpeechRegion> first, second;
  // A region is wrong if it lies wholly inside the gap, less a quarter second at each side. The
  // others are sorted by whether they end before the middle of the gap, a1 + 1.5.
  for (const auto& r : regions) {
    EXPECT_FALSE(r.start > a1 + 0.25 && r.end < b0 - 0.25) << r.start << " " << r.end;
    (r.end < a1 + 1.5 ? first : second).push_back(r);
  }
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // Just the outermost edges are checked, each to a quarter second, so pauses inside a sentence
  // may split it freely.
  EXPECT_NEAR(first.front().start, a0, 0.25);
  EXPECT_NEAR(first.back().end, a1, 0.25);
  EXPECT_NEAR(second.front().start, b0, 0.25);
  EXPECT_NEAR(second.back().end, b1, 0.25);

  // 511 samples are one short of a window and give an empty result, not an error; 1024 make
  // exactly two windows.
  std::vector<float> short_input(511, 0.0f), two(1024, 0.0f);
  EXPECT_TRUE(run_silero_vad(*session, short_input)->empty());
  EXPECT_EQ(run_silero_vad(*session, two)->size(), 2u);
}

}  // namespace
}  // namespace tobrel::align
