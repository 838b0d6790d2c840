/*
 * Checks the greedy decoding of per-frame symbol scores into timed words, and the per-recording
 * cache of those words. Small emissions are built from one chosen symbol per frame, so each
 * expected time can be counted by hand in frames. A larger random run is compared with a numpy
 * script that collapses the same scores independently. The cache tests depend on call order,
 * because a list stored by one call must be returned by a later one.
 */
#include "export/passes/perf_document.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "common/test_support.hpp"
#include "export/support/listening_kit.hpp"
#include "export/passes/perf_findall.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

// Best symbols of each frame, by the symbols' texts ("" is the blank).
std::vector<uint32_t> frames_of(const std::vector<std::string>& symbols, bool spanish) {
  // A text that is not in the table leaves k at 0, which is how "" becomes the blank. "-" means
  // different things by language: index 0 in English, but a real character at index 6 in Spanish.
  auto table = spanish ? spanish_model_symbols() : english_model_symbols();
  std::vector<uint32_t> frames;
  for (const auto& s : symbols) {
    uint32_t k = 0;
    for (size_t i = 0; i < table.size(); ++i)
      if (table[i] == s) k = static_cast<uint32_t>(i);
    frames.push_back(k);
  }
  return frames;
}

TEST(DecodeHeardWords, Table) {
  struct Case {
    std::string name;
    bool spanish;
    std::vector<std::string> frames;
    std::vector<HeardWord> words;
  };
  // A word runs from the start of its first letter's frame to the end of its last one. In the
  // HELLO row O is frame 6, so the end is 7 * d; the held B covers frames 5 and 6 and also ends at
  // 7 * d.
  const double d = 0.02;
  // A repeat counts as a new letter once any other symbol comes between. In "a", "<unk>", "a" the
  // middle symbol adds no text but still breaks the repeat, so the word is "aa" and not "a".
  for (const auto& c : std::vector<Case>{
           {"held L once, L after a blank again", false, {"H", "E", "L", "L", "-", "L", "O", "|"},
            {{"HELLO", 0, 7 * d}}},
           {"held H", false, {"H", "H", "E", "|"}, {{"HE", 0, 3 * d}}},
           {"held delimiter closes once", false, {"-", "A", "|", "|", "|", "B", "B"},
            {{"A", d, 2 * d}, {"B", 5 * d, 7 * d}}},
           {"no word before a delimiter", false, {"|", "|", "-", "O", "K"}, {{"OK", 3 * d, 5 * d}}},
           {"last word without a delimiter", false, {"I", "|", "G", "O"}, {{"I", 0, d}, {"GO", 2 * d, 4 * d}}},
           {"<unk> ends a run of repeats", true, {"a", "<unk>", "a", "|", "é", "<s>", "l"},
            {{"aa", 0, 3 * d}, {"él", 4 * d, 7 * d}}},
           {"symbols without a character start nothing", true, {"<unk>", "<s>", "</s>", "|"}, {}},
           {"all blank", false, {"-", "-"}, {}},
       }) {
    auto e = test::emission_from_frames(frames_of(c.frames, c.spanish), c.spanish ? 41 : 29, d);
    auto got = decode_heard_words(e, c.spanish);
    ASSERT_EQ(got.size(), c.words.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.words[i].text) << c.name;
      EXPECT_NEAR(got[i].start_secs, c.words[i].start_secs, 1e-12) << c.name;
      EXPECT_NEAR(got[i].end_secs, c.words[i].end_secs, 1e-12) << c.name;
    }
  }
  // Ties go to the lowest index; one symbol is the blank.
  CtcEmission tie{{-1.0, -1.0, -1.0}, 1, 3, d};
  tie.values = {-2.0, -1.0, -1.0};
  EXPECT_EQ(decode_heard_words(tie, false), (std::vector<HeardWord>{}));  // "|" beats "E" on a tie
  tie.values = {-2.0, -3.0, -1.0};
  EXPECT_EQ(decode_heard_words(tie, false), (std::vector<HeardWord>{{"E", 0, d}}));
  // With a single symbol every frame's best index is 0, so no letter can appear.
  CtcEmission one{{5.0, 5.0}, 2, 1, d};
  EXPECT_TRUE(decode_heard_words(one, false).empty());
}

TEST(CtcTokenChar, OneCharacterEntriesOnly) {
  EXPECT_EQ(ctc_token_char(false, 2), U'E');
  EXPECT_EQ(ctc_token_char(false, 24), U'\'');
  EXPECT_EQ(ctc_token_char(false, 28), U'Z');
  EXPECT_EQ(ctc_token_char(false, 29), std::nullopt);
  // The first four Spanish entries are names of several characters, such as "<pad>", so they have
  // no character to give. Index 4 is the delimiter and does have one, and indexes past either
  // table give nothing.
  for (uint32_t k : {0u, 1u, 2u, 3u}) EXPECT_EQ(ctc_token_char(true, k), std::nullopt) << k;
  EXPECT_EQ(ctc_token_char(true, 4), U'|');
  EXPECT_EQ(ctc_token_char(true, 7), U'a');
  EXPECT_EQ(ctc_token_char(true, 36), U'ñ');
  EXPECT_EQ(ctc_token_char(true, 40), U'ü');
  EXPECT_EQ(ctc_token_char(true, 41), std::nullopt);
}

AlignerState live_state() {
  AlignerState s;
  s.live = s.english_verified = s.spanish_verified = true;
  return s;
}

TEST(HeardWords, AnEmptyListIsCachedAndNothingWithoutAState) {
  AlignerState s = live_state();
  // A frame length of 0 makes the decoded list empty, although the frames themselves spell HI.
  auto zero = std::make_shared<CtcEmission>(test::emission_from_frames(frames_of({"H", "I"}, false), 29, 0.0));
  s.emissions[{"/r.wav", 1, "en"}] = zero;
  auto first = heard_words(s, "/r.wav", "r.wav", 1, false);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());
  // These frames would now decode to a word. Getting the very same pointer back shows that the
  // empty list was stored as a result and not treated as a missing entry.
  s.emissions[{"/r.wav", 1, "en"}] =
      std::make_shared<CtcEmission>(test::emission_from_frames(frames_of({"H", "I"}, false), 29, 0.02));
  EXPECT_EQ(heard_words(s, "/r.wav", "r.wav", 1, false), first);
  // Another language is another key; an unverified one gives nothing and stores nothing.
  s.spanish_verified = false;
  EXPECT_EQ(heard_words(s, "/r.wav", "r.wav", 1, true), nullptr);
  EXPECT_EQ(s.heard_words.size(), 1u);
  AlignerState none;
  // The same emissions are present, so only the unset flags and the empty cache can explain the
  // null result.
  none.emissions = s.emissions;
  EXPECT_EQ(heard_words(none, "/r.wav", "r.wav", 1, false), nullptr);
}

// Greedy decoding against numpy's argmax and a plain collapse, on random emissions that favour
// the blank and the delimiter enough to make words.
TEST(DecodeHeardWords, MatchesNumpyArgmaxAndCollapse) {
  test::TempDir dir;
  std::mt19937 rng(42);
  std::normal_distribution<double> noise(0, 1);
  for (bool spanish : {false, true}) {
    SCOPED_TRACE(spanish ? "es" : "en");
    const size_t V = spanish ? 41 : 29, F = 3000, delim = spanish ? 4 : 1;
    CtcEmission e{std::vector<double>(F * V), F, V, 0.02};
    // Scores are stored frame by frame, V values each, which is the layout the script restores
    // with reshape(-1, V). The offsets make the blank and delimiter win often, so letters form
    // many separate words.
    for (size_t t = 0; t < F; ++t)
      for (size_t k = 0; k < V; ++k)
        e.values[t * V + k] = noise(rng) + (k == 0 ? 2.2 : k == delim ? 1.2 : 0.0);
    auto path = dir / "e.f64";
    // The doubles are written as raw bytes and read back as "<f8", so both programs see identical
    // values on a little-endian machine.
    test::write_text(path, std::string(reinterpret_cast<const char*>(e.values.data()), e.values.size() * 8));
    // The script picks its symbol table from V alone and forgets the previous symbol at each
    // blank. It prints times with repr, which keeps every bit of a double, so the comparison below
    // needs no tolerance for printing.
    auto np = process::run({"/usr/bin/python3", {"-c", R"(
import sys, numpy as np
V, delim, d = int(sys.argv[2]), int(sys.argv[3]), 0.02
es = V == 41
table = (["<pad>", "<s>", "</s>", "<unk>", "|", "'", "-"] + [chr(c) for c in range(97, 123)] + list("áéíñóöúü")) if es \
    else list("-|ETAONIHSRDLUMWCFGYPBVK'XJQZ")
best = np.fromfile(sys.argv[1], dtype="<f8").reshape(-1, V).argmax(axis=1)
words, text, start, last, prev = [], "", 0.0, 0, None
for t, b in enumerate(best):
    if b == 0:
        prev = None
        continue
    if b == prev:
        if b != delim:
            last = t
        continue
    if b == delim:
        if text:
            words.append((text, start, d * (last + 1)))
        text = ""
    elif len(table[b]) == 1:
        if not text:
            start = d * t
        text += table[b]
        last = t
    prev = b
if text:
    words.append((text, start, d * (last + 1)))
for w in words:
    print(w[0], repr(w[1]), repr(w[2]))
)", path.string(), std::to_string(V), std::to_string(delim)}});
    ASSERT_TRUE(np.ok()) << np.err_tail();
    auto ours = decode_heard_words(e, spanish);
    std::istringstream in(np.out_text());
    std::vector<HeardWord> theirs;
    for (HeardWord w; in >> w.text >> w.start_secs >> w.end_secs;) theirs.push_back(w);
    // Without this floor the comparison could pass on two nearly empty lists.
    ASSERT_GT(theirs.size(), 50u);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i].text, theirs[i].text) << i;
      EXPECT_DOUBLE_EQ(ours[i].start_secs, theirs[i].start_secs) << i;
      EXPECT_DOUBLE_EQ(ours[i].end_secs, theirs[i].end_secs) << i;
    }
  }
}

}  // namespace
}  // namespace tobrel::export_
