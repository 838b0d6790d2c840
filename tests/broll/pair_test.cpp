/*
 * Tests which clips are listed for each concept, in what order and in which tier. A clip's score
 * is its largest dot product over its frames, and both the score and its margin over the clip's
 * mean score must reach a floor. clip_with builds clips that hit a wanted margin to the last bit,
 * so a test can stand on a threshold and one float below it. The last test compares scores byte
 * for byte with numpy.
 */
#include "broll/pair.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "common/test_support.hpp"

namespace tobrel::broll {
namespace {

// Three concepts along the first three axes: a clip's frame (s, t, u) scores s, t and u, and its
// margin on the first concept is s minus the mean of the three.
const std::vector<BrollVector> k_concepts = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Matched to k_concepts by position, so "Harbour" is the first axis, the one clip_with aims at.
const std::vector<std::string> k_titles = {"Harbour", "Night", "Rain"};

// Adds in 64 bits and narrows once at the end. The picks must round the same way, or the exact
// margins built from this would miss their thresholds.
float margin_of(float s, float t, float u) {
  const double mean = (double(s) + double(t) + double(u)) / 3;
  return static_cast<float>(double(s) - mean);
}

// A clip whose first-concept score is `s` and whose margin on it is exactly `margin`: the second
// score sets the margin roughly, the small third one to the last bit.
ClipVectors clip_with(const std::string& path, float margin, float s = 0.75f) {
  // Solves margin = s - (s + t) / 3 for t. With s = 0.75 and a margin of 0.125, t is 1.125, the
  // mean 0.625 and the margin 0.125 again.
  const float t = static_cast<float>(2 * double(s) - 3 * double(margin));
  // What rounding t to 32 bits left over. Adding u lowers the margin by u / 3, hence the factor -3
  // below.
  const double rest = double(margin) - (double(s) - (double(s) + double(t)) / 3);
  float u = static_cast<float>(-3 * rest);
  // Walks u one float at a time towards the wanted margin: down when the margin is too small, up
  // when it is too large. The check after the loop catches a search that ran out of steps.
  for (int step = 0; step < 1000 && margin_of(s, t, u) != margin; ++step)
    u = std::nextafter(u, margin_of(s, t, u) < margin ? -1.0f : 1.0f);
  EXPECT_EQ(margin_of(s, t, u), margin) << path;
  return {path, {{s, t, u}}};
}

// The pointer leads into `all`, so the list must outlive it. A null result means the concept got
// no entry.
const ConceptPicks* picks_for(const std::vector<ConceptPicks>& all, const std::string& title) {
  for (const auto& c : all)
    if (c.title == title) return &c;
  return nullptr;
}

// The next float towards zero, which is the next smaller one only for positive x.
float below(float x) { return std::nextafter(x, 0.0f); }

// Writes the bytes in memory order, as numpy's tobytes().hex() does, so equal text means equal
// bits.
std::string hex_bytes(float x) {
  const auto* b = reinterpret_cast<const unsigned char*>(&x);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < sizeof x; ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

// Each threshold belongs to the tier it opens: a margin equal to k_strong_margin is Strong, and
// one float less is Likely. The two clips just below the margin floor and the score floor are
// missing from the result.
TEST(PickBrollForConcepts, ThresholdsAtExact32BitValues) {
  const std::vector<ClipVectors> clips = {
      clip_with("/strong.mov", k_strong_margin),          clip_with("/likely-top.mov", below(k_strong_margin)),
      clip_with("/likely.mov", k_likely_margin),          clip_with("/weak-top.mov", below(k_likely_margin)),
      clip_with("/weak.mov", k_pair_margin_floor),        clip_with("/no-margin.mov", below(k_pair_margin_floor)),
      clip_with("/floor.mov", 0.2f, k_pair_score_floor),  clip_with("/under-floor.mov", 0.2f, below(k_pair_score_floor)),
  };
  const auto all = pick_broll_for_concepts(clips, k_titles, k_concepts);
  const auto* harbour = picks_for(all, "Harbour");
  ASSERT_TRUE(harbour);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& p : harbour->picks) got.emplace_back(p.path, p.tier);
  // Margins a last bit apart are one margin for the order (the path decides), not for the tier.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"/floor.mov", "Strong"},
                                                                   {"/likely-top.mov", "Likely"},
                                                                   {"/strong.mov", "Strong"},
                                                                   {"/likely.mov", "Likely"},
                                                                   {"/weak-top.mov", "Weak"},
                                                                   {"/weak.mov", "Weak"}}));
  EXPECT_EQ(harbour->picks[0].score, k_pair_score_floor);
  EXPECT_EQ(harbour->picks[2].specificity, k_strong_margin);
}

// The margins rise from 0.04 to 0.11 in steps of 0.005. The list stops at 12, so the three
// smallest, /c0 to /c2, are cut and /c3 comes last.
TEST(PickBrollForConcepts, HowManyAndInWhichOrder) {
  std::vector<ClipVectors> fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back(clip_with("/c" + std::to_string(i) + ".mov", 0.04f + 0.005f * i));
  const auto all = pick_broll_for_concepts(fifteen, k_titles, k_concepts);
  const auto* picks = picks_for(all, "Harbour");
  ASSERT_TRUE(picks);
  ASSERT_EQ(picks->picks.size(), 12u);
  EXPECT_EQ(picks->picks.front().path, "/c14.mov");
  EXPECT_EQ(picks->picks.back().path, "/c3.mov");

  // One candidate is not enough; a clip that scores high on every concept stands out on none.
  EXPECT_TRUE(pick_broll_for_concepts({clip_with("/only.mov", 0.1f, 0.7f), {"/even.mov", {{0.9f, 0.9f, 0.9f}}}},
                                      {"Harbour"}, {k_concepts[0]})
                  .empty());
  // Scores of 0.9 on three concepts have the mean 0.9 and so a margin of 0, which leaves Harbour a
  // single candidate.
  const auto one = pick_broll_for_concepts({clip_with("/only.mov", 0.1f), {"/even.mov", {{0.9f, 0.9f, 0.9f}}}}, k_titles,
                                           k_concepts);
  EXPECT_FALSE(picks_for(one, "Harbour"));

  // Equal margins: the higher score first, then the path.
  const auto tied = pick_broll_for_concepts(
      {clip_with("/b.mov", 0.125f, 0.8f), clip_with("/a.mov", 0.125f, 0.8f), clip_with("/c.mov", 0.125f, 0.9f)}, k_titles,
      k_concepts);
  const auto* ties = picks_for(tied, "Harbour");
  ASSERT_TRUE(ties);
  std::vector<std::string> order;
  for (const auto& p : ties->picks) order.push_back(p.path);
  EXPECT_EQ(order, (std::vector<std::string>{"/c.mov", "/a.mov", "/b.mov"}));

  // Margins and scores a 32-bit value's last bit apart (another processor's vectors) are one
  // value: the path decides.
  const float up = std::nextafter(0.125f, 1.0f), high = std::nextafter(0.8f, 1.0f);
  // Compared bit for bit, /b.mov would win on its margin; with the last bit ignored in margin and
  // score alike, /a.mov wins by path.
  const auto near = pick_broll_for_concepts({clip_with("/b.mov", up, 0.8f), clip_with("/a.mov", 0.125f, high)},
                                            k_titles, k_concepts);
  ASSERT_TRUE(picks_for(near, "Harbour"));
  order.clear();
  for (const auto& p : picks_for(near, "Harbour")->picks) order.push_back(p.path);
  EXPECT_EQ(order, (std::vector<std::string>{"/a.mov", "/b.mov"}));
}

// The seed is fixed, so a failure can be repeated. The values aren't scaled to unit length,
// because only the arithmetic is compared.
TEST(BrollConceptScore, EqualsNumpyMaxOfDotsNarrowedToFloat32) {
  std::mt19937 rng(11);
  std::normal_distribution<float> gauss;
  std::vector<ClipVectors> clips(20);
  std::vector<BrollVector> concepts(5, BrollVector(k_broll_vector_values));
  for (auto& c : concepts)
    for (auto& x : c) x = gauss(rng) * 0.05f;
  test::TempDir dir;
  std::ofstream frames(dir / "frames.f32", std::ios::binary), concept_file(dir / "concepts.f32", std::ios::binary);
  for (auto& c : concepts) concept_file.write(reinterpret_cast<const char*>(c.data()), std::streamsize(c.size() * 4));
  // The frames file has no marks between clips; this list tells the script how many rows belong to
  // each. Its trailing comma is stripped there.
  std::string counts;
  for (size_t k = 0; k < clips.size(); ++k) {
    // Gives the clips 1 to 20 frames, so the maximum is taken over one frame as well as many.
    clips[k].frames.assign(1 + k % 24, BrollVector(k_broll_vector_values));
    for (auto& f : clips[k].frames) {
      for (auto& x : f) x = gauss(rng) * 0.05f;
      frames.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size() * 4));
    }
    counts += std::to_string(clips[k].frames.size()) + ",";
  }
  // Both files must be closed before Python starts, or it could read them without the last
  // buffered values.
  frames.close();
  concept_file.close();
  const std::string script =
      "import numpy as np, sys\n"
      "f = np.fromfile(sys.argv[1], dtype='<f4').reshape(-1, 768).astype(np.float64)\n"
      "c = np.fromfile(sys.argv[2], dtype='<f4').reshape(-1, 768).astype(np.float64)\n"
      "at = 0\n"
      "for n in map(int, sys.argv[3].strip(',').split(',')):\n"
      "    s = (f[at:at + n] @ c.T).max(axis=0).astype(np.float32)\n"
      "    print(' '.join(x.tobytes().hex() for x in s))\n"
      "    at += n\n";
  test::write_text(dir / "score.py", script);
  ASSERT_EQ(test::sh("/usr/bin/python3 " + (dir / "score.py").string() + " " + (dir / "frames.f32").string() + " " +
                     (dir / "concepts.f32").string() + " " + counts + " > " + (dir / "out.txt").string()),
            0);
  std::string expected;
  for (const auto& clip : clips) {
    std::string line;
    for (const auto& c : concepts) {
      line += (line.empty() ? "" : " ") + hex_bytes(broll_concept_score(clip, c));
    }
    expected += line + "\n";
  }
  // Both sides sum in 64 bits and narrow only the maximum, so a different order of additions
  // rarely reaches the compared bits.
  EXPECT_EQ(test::read_text(dir / "out.txt"), expected);
}

}  // namespace
}  // namespace tobrel::broll
