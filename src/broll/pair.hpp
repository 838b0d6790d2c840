#pragma once
// B-roll suggested for the interview's concepts: every embedded clip scored against each
// concept's text, and up to 12 clips picked per concept whose score stands out from what the same
// clip scores on the other concepts, each with a tier.
#include <cstdint>
#include <string>
#include <vector>

#include "broll/sort.hpp"
#include "common/result.hpp"

namespace tobrel::broll {

// 32-bit thresholds, compared as 32-bit values.
inline constexpr float k_pair_score_floor = 0.6f;
inline constexpr float k_pair_margin_floor = 0.03f;
inline constexpr float k_strong_margin = 0.08f;
inline constexpr float k_likely_margin = 0.05f;
inline constexpr size_t k_picks_per_concept = 12;

struct ConceptIn {
  std::string title;
  std::string text;
};

struct PairRequest {
  std::vector<std::string> clips;
  std::vector<ConceptIn> concepts;
};

struct BrollPick {
  std::string path;
  float score = 0;        // wire key "s"
  float specificity = 0;  // wire key "spec": the margin over the clip's mean score
  std::string tier;       // "Strong", "Likely" or "Weak"
  bool operator==(const BrollPick&) const = default;
};

struct ConceptPicks {
  std::string title;
  std::vector<BrollPick> picks;
};

struct PairPlan {
  std::vector<ConceptPicks> concepts;
  std::vector<std::string> missing;
  std::string model_sha;
  uint32_t recipe = k_sort_recipe;
};

// The largest over the frames of the 64-bit dot product, narrowed to 32 bits.
float broll_concept_score(const ClipVectors& clip, const BrollVector& concept_vector);

// Picks for each concept (titles and vectors side by side), in concept order; a concept with fewer
// than two candidates is left out.
std::vector<ConceptPicks> pick_broll_for_concepts(const std::vector<ClipVectors>& clips,
                                                  const std::vector<std::string>& titles,
                                                  const std::vector<BrollVector>& concept_vectors);

// The command's work: vectors from the cache, concept texts embedded by the sorter (started only
// when there is something to score).
Result<PairPlan> pair_broll(const PairRequest& request);

}  // namespace tobrel::broll
