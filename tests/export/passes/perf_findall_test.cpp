/*
 * Checks the path from written words to places in a recording where they are spoken. Words are
 * first turned into the letters a model can emit, with numbers spelled out and accents folded
 * where needed, and those spellings are then searched for in per-frame scores. The search tests
 * plant runs at known frames among blanks, so the expected times follow from frame counts. The
 * last tests nudge the scores slightly to show that ties between windows do not depend on
 * rounding.
 */
#include "export/passes/perf_findall.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "common/last_bits.hpp"
#include "export/support/listening_kit.hpp"

namespace tobrel::export_ {
namespace {

TEST(SpokenForm, Table) {
  struct Case {
    std::string word;
    bool spanish;
    std::string spoken;
  };
  // Each digit run is spelled on its own, so R2D2 becomes R, TWO, D, TWO, while 1984 is above 99
  // and leaves nothing. A letter is kept if the language's table has it, folded to its base letter
  // if that helps, and dropped otherwise: é stays in Spanish but becomes E in English, and Æ
  // vanishes in both.
  for (const auto& c : std::vector<Case>{
           {"R2D2", false, "RTWODTWO"},
           {"1984", false, ""},
           {"café", false, "CAFE"},
           {"café", true, "café"},
           {"Ægir", true, "gir"},
           {"Ægir", false, "GIR"},
           {"31", true, "treintayuno"},
           {"22", true, "veintidos"},
           {"30", true, "treinta"},
           {"21", false, "TWENTYONE"},
           {"007", false, "SEVEN"},
           {"don't,", false, "DON'T"},
           {"¿Qué?", true, "qué"},
           {"ÑANDÚ", true, "ñandú"},
           {"Zoë", true, "zoe"},
           {"a|b-c", true, "ab-c"},
           {"a|b-c", false, "ABC"},
           {"Straße", false, "STRAE"},
       })
    EXPECT_EQ(spoken_form(c.word, c.spanish), c.spoken) << c.word << (c.spanish ? " es" : " en");
}

TEST(SpellNumber, EdgesOfEachRange) {
  EXPECT_EQ(spell_number("0", false), "ZERO");
  EXPECT_EQ(spell_number("19", false), "NINETEEN");
  EXPECT_EQ(spell_number("40", false), "FORTY");
  EXPECT_EQ(spell_number("99", false), "NINETYNINE");
  // Numbers stop at 99. Leading zeros do not count towards that limit, and a value too large for
  // 64 bits gives the same empty result as 100.
  EXPECT_EQ(spell_number("100", false), "");
  EXPECT_EQ(spell_number("000000000000000000000000042", false), "FORTYTWO");
  EXPECT_EQ(spell_number("99999999999999999999999999", true), "");
  EXPECT_EQ(spell_number("29", true), "VEINTINUEVE");
  EXPECT_EQ(spell_number("99", true), "NOVENTAYNUEVE");
  // Only the digits change; the letters around them keep their case, as changing it is not part of
  // this step.
  EXPECT_EQ(spell_digit_runs("a12b3", false), "aTWELVEbTHREE");
}

TEST(FoldLatin1Accent, LettersWithABaseAndTheRest) {
  // Letters without a plain base letter, the signs × and ÷, and characters beyond Latin-1 come
  // back unchanged, so a caller cannot take a result as proof of a plain letter.
  for (auto [in, out] : std::vector<std::pair<char32_t, char32_t>>{
           {U'À', U'A'}, {U'Å', U'A'}, {U'ç', U'c'}, {U'Ë', U'E'}, {U'ï', U'i'}, {U'Ñ', U'N'}, {U'ö', U'o'},
           {U'Ü', U'U'}, {U'ú', U'u'}, {U'Æ', U'Æ'}, {U'Ø', U'Ø'}, {U'Ý', U'Ý'}, {U'ß', U'ß'}, {U'ÿ', U'ÿ'},
           {U'×', U'×'}, {U'÷', U'÷'}, {U'a', U'a'}, {U'Ą', U'Ą'}})
    EXPECT_EQ(fold_latin1_accent(in), out) << static_cast<uint32_t>(in);
}

TEST(ModelSymbolIndex, TablesAndTheSeparator) {
  EXPECT_EQ(model_symbol_index(false, U'E'), 2u);
  EXPECT_EQ(model_symbol_index(false, U'\''), 24u);
  EXPECT_EQ(model_symbol_index(false, U'Z'), 28u);
  EXPECT_EQ(model_symbol_index(false, U'e'), std::nullopt);
  // The separator has a place in both tables, yet looking it up gives nothing. That keeps a "|"
  // inside a written word from being spelled as a word boundary.
  EXPECT_EQ(model_symbol_index(false, U'|'), std::nullopt);
  EXPECT_EQ(model_symbol_index(true, U'|'), std::nullopt);
  EXPECT_EQ(model_symbol_index(true, U'-'), 6u);
  EXPECT_EQ(model_symbol_index(true, U'a'), 7u);
  EXPECT_EQ(model_symbol_index(true, U'z'), 32u);
  EXPECT_EQ(model_symbol_index(true, U'ü'), 40u);
  EXPECT_EQ(model_symbol_index(true, U'<'), std::nullopt);
  EXPECT_EQ(english_model_symbols().size(), 29u);
  EXPECT_EQ(spanish_model_symbols().size(), 41u);
}

TEST(SpokenWords, SkipsWordsWithoutASpokenForm) {
  std::vector<std::string> words = {"R2D2", "1984", "said", "—", "hello!"};
  // Words with no spoken form leave no gap, so positions in the result do not match positions in
  // the input: "said" moves from index 2 to index 1.
  EXPECT_EQ(spoken_words(words, false), (std::vector<std::string>{"RTWODTWO", "SAID", "HELLO"}));
  std::vector<std::string> es = {"Año", "2024", "¡sí!"};
  EXPECT_EQ(spoken_words(es, true), (std::vector<std::string>{"año", "sí"}));
}

TEST(MedianScore, OddEvenEmpty) {
  EXPECT_TRUE(std::isnan(median_score({})));
  std::vector<double> odd = {-3, -1, -2}, even = {-4, -1, -3, -2};
  EXPECT_EQ(median_score(odd), -2);
  // The input is unsorted; in order it is -4, -3, -2, -1, and the two middle values average to
  // -2.5.
  EXPECT_EQ(median_score(even), -2.5);
}

// 40 s of blanks at 50 frames a second with runs planted at known frames.
struct Planted {
  std::vector<uint32_t> frames = std::vector<uint32_t>(2000, 0);
  CtcEmission emission(bool spanish) const {
    return test::emission_from_frames(frames, spanish ? 41 : 29);
  }
};

TEST(SpotWords, FindsPlantedRunsWithinAFrame) {
  Planted p;
  test::plant_spoken(p.frames, 300, "HELLO WORLD", false);
  test::plant_spoken(p.frames, 1200, "GOOD MORNING", false);
  test::plant_spoken(p.frames, 1700, "HELLO WORLD", false);
  auto e = p.emission(false);
  std::vector<std::string> words = {"HELLO", "WORLD"};
  auto runs = spot_words_in_emission(e, false, words);
  ASSERT_EQ(runs.size(), 2u);
  const double letter = 4 * 0.02;  // 3 held frames and a blank
  for (auto [run, at] : {std::pair{runs[0], 300}, {runs[1], 1700}}) {
    EXPECT_NEAR(run.start_secs, at * 0.02, 0.02 + 1e-9);
    // The run has 11 symbols, counting the separator, at 4 frames each. The blank after the last
    // letter is not part of it, which leaves 43 frames or 0.86 s: planted at frame 300, it goes
    // from 6.00 s to 6.86 s.
    EXPECT_NEAR(run.end_secs, at * 0.02 + 11 * letter - 0.02, 0.02 + 1e-9);
    EXPECT_GT(run.median_score, -0.2);
  }
  std::vector<std::string> other = {"GOOD", "MORNING"};
  runs = spot_words_in_emission(e, false, other);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NEAR(runs[0].start_secs, 1200 * 0.02, 0.02 + 1e-9);
  std::vector<std::string> absent = {"QUIZ", "JAZZ"};
  EXPECT_TRUE(spot_words_in_emission(e, false, absent).empty());
}

TEST(SpotWords, SpanishRunWithAccents) {
  Planted p;
  test::plant_spoken(p.frames, 500, "buenos días", true);
  auto e = p.emission(true);
  // The words pass through spoken_words first, because the Spanish table has lowercase letters
  // only and "Buenos" could not be looked up as written.
  std::vector<std::string> words = spoken_words(std::vector<std::string>{"Buenos", "días"}, true);
  auto runs = spot_words_in_emission(e, true, words);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NEAR(runs[0].start_secs, 10.0, 0.02 + 1e-9);
}

TEST(SpotWords, ASingleWordIsNeverSpotted) {
  Planted p;
  test::plant_spoken(p.frames, 300, "HELLO", false);
  std::vector<std::string> words = {"HELLO"};
  EXPECT_TRUE(spot_words_in_emission(p.emission(false), false, words).empty());
}

TEST(SpotWords, HalfAWindowPastTheEndFindsNothing) {
  std::vector<std::string> words = {"ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT", "NINE", "TEN"};
  size_t letters = 0;
  for (const auto& w : words) letters += w.size();
  // The ten words have 39 letters, for which the formula at the end of this test would give about
  // 14.1 s, so 12 s is the upper limit. The 5 s emission is shorter than half of that window, and
  // nothing is found even though two of the words are planted.
  ASSERT_EQ(spotting_window_secs(words.size(), letters), 12.0);
  std::vector<uint32_t> frames(250, 0);  // 5 s
  test::plant_spoken(frames, 0, "ONE TWO", false);
  frames.resize(250);
  EXPECT_TRUE(spot_words_in_emission(test::emission_from_frames(frames, 29), false, words).empty());
  // Both short inputs reach the lower limit: 2 words and 4 letters work out to only 2.09 s by the
  // formula.
  EXPECT_DOUBLE_EQ(spotting_window_secs(2, 4), 3.3);
  EXPECT_DOUBLE_EQ(spotting_window_secs(1, 1), 3.3);
  EXPECT_DOUBLE_EQ(spotting_window_secs(4, 20), (0.3 * 4 + 0.35 * 0.25 * 20) * 2.2);
}

// Every window that holds a frame of each letter scores the run alike (a letter's score is a
// mean over its frames); the earliest is accepted. Windows start every 12.5 frames, so odd
// windows place the run half a frame later than even ones. Alike means alike up to the model's
// rounding: with every value nudged by a relative 1e-5 the same window is accepted.
TEST(SpotWords, EqualMediansAcceptTheEarlierWindow) {
  std::vector<std::string> words = {"HELLO", "WORLD"};
  // The two positions cover both window parities. For 400 the first fitting window is number 23,
  // which starts at 5.75 s or frame 287.5; truncation to 287 makes the run start at 8.01 s. For
  // 420 it is window 24 at exactly 6 s, and the start is 8.40 s with no shift.
  for (size_t at : {400u, 420u})
    for (uint64_t seed = 0; seed <= 6; ++seed) {
    Planted p;
    test::plant_spoken(p.frames, at, "HELLO WORLD", false);
    auto emission = p.emission(false);
    // Seed 0 leaves the scores untouched, so the exact tie is tested alongside the nudged ones.
    if (seed > 0) test::nudge_values(std::span<double>(emission.values), test::Nudge{0, seed});
    auto runs = spot_words_in_emission(emission, false, words);
    ASSERT_EQ(runs.size(), 1u) << at << " seed " << seed;
    // The first window [trunc(h / b), trunc((h + w) / b)) that reaches the last letter's first
    // frame, at + 40.
    const double b = 0.02, w = spotting_window_secs(2, 10);
    size_t k = 0;
    while (std::trunc((0.25 * static_cast<double>(k) + w) / b) < static_cast<double>(at + 41)) ++k;
    const double h = 0.25 * static_cast<double>(k);
    const double lo = std::trunc(h / b);
    EXPECT_NEAR(runs[0].start_secs, h + 0.02 * (static_cast<double>(at) - lo), 1e-9)
        << at << " window " << k << " seed " << seed;
    }
}

// "HELLO HELLO WORLD": windows read the run from either HELLO, every letter alike, and the two
// runs overlap. Which one is accepted does not hang on the model's last bits.
TEST(SpotWords, OverlappingEqualRunsDoNotHangOnTheLastBits) {
  std::vector<std::string> words = {"HELLO", "WORLD"};
  std::optional<double> first_start;
  for (uint64_t seed = 0; seed <= 12; ++seed) {
    Planted p;
    test::plant_spoken(p.frames, 400, "HELLO HELLO WORLD", false);
    auto emission = p.emission(false);
    if (seed > 0) test::nudge_values(std::span<double>(emission.values), test::Nudge{0, seed});
    auto runs = spot_words_in_emission(emission, false, words);
    // The second HELLO starts 24 frames after the first, so the two readings differ by 0.48 s but
    // share WORLD, and only one may be returned.
    ASSERT_EQ(runs.size(), 1u) << "seed " << seed;
    // Seed 0 comes first and sets the reference from unchanged scores. The test does not say which
    // HELLO must win, only that every nudged copy picks the same one.
    if (!first_start) first_start = runs[0].start_secs;
    EXPECT_DOUBLE_EQ(runs[0].start_secs, *first_start) << "seed " << seed;
  }
}

}  // namespace
}  // namespace tobrel::export_
