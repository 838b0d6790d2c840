/*
 * Pairs interview concepts with the clips that fit them better than the clips fit the other
 * concepts. pair_broll cleans the request, reads clip vectors from the cache and has the distinct
 * concept texts embedded; pick_broll_for_concepts then works on those vectors alone, without the
 * cache or the sorter. A clip's margin is measured against its own mean over the whole concept
 * list, so adding or removing one concept can change the picks of the others.
 */
#include "broll/pair.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "broll/embedding_client.hpp"
#include "broll/sorter.hpp"
#include "common/build_settings.hpp"
#include "common/score_ties.hpp"
#include "common/text.hpp"

namespace tobrel::broll {
namespace {

// The path points into the caller's clips, which must stay in place until the picks are copied
// out.
struct Candidate {
  const std::string* path;
  float score;
  float margin;
};

// Lower bounds are inclusive. Candidates under k_pair_margin_floor are dropped before this runs,
// so for picks "Weak" means a margin from 0.03 up to just under 0.05.
const char* tier_of(float margin) {
  if (margin >= k_strong_margin) return "Strong";
  if (margin >= k_likely_margin) return "Likely";
  return "Weak";
}

}  // namespace

float broll_concept_score(const ClipVectors& clip, const BrollVector& concept_vector) {
  // A clip without frames keeps minus infinity, which the isfinite test in pick_broll_for_concepts
  // rejects.
  float best = -std::numeric_limits<float>::infinity();
  for (const auto& frame : clip.frames) best = std::max(best, static_cast<float>(dot64(frame, concept_vector)));
  return best;
}

std::vector<ConceptPicks> pick_broll_for_concepts(const std::vector<ClipVectors>& clips,
                                                  const std::vector<std::string>& titles,
                                                  const std::vector<BrollVector>& concept_vectors) {
  const size_t concepts = std::min(titles.size(), concept_vectors.size());
  if (concepts == 0) return {};
  // scores[c * clips + k]: concept c, clip k.
  std::vector<float> scores(concepts * clips.size());
  std::vector<double> mean(clips.size(), 0.0);
  for (size_t c = 0; c < concepts; ++c)
    for (size_t k = 0; k < clips.size(); ++k) {
      scores[c * clips.size() + k] = broll_concept_score(clips[k], concept_vectors[c]);
      mean[k] += static_cast<double>(scores[c * clips.size() + k]);
    }
  for (double& m : mean) m /= static_cast<double>(concepts);

  std::vector<ConceptPicks> out;
  for (size_t c = 0; c < concepts; ++c) {
    std::vector<Candidate> candidates;
    for (size_t k = 0; k < clips.size(); ++k) {
      const float s = scores[c * clips.size() + k];
      // Scores of 0.70, 0.62 and 0.60 have the mean 0.64, so the first concept gets a margin of
      // 0.06 and the tier "Likely". With a single concept the mean equals the score and the margin
      // is 0, so nothing is picked.
      const float margin = static_cast<float>(static_cast<double>(s) - mean[k]);
      if (std::isfinite(s) && s >= k_pair_score_floor && margin >= k_pair_margin_floor)
        candidates.push_back({&clips[k].path, s, margin});
    }
    if (candidates.size() < 2) continue;
    // By margin, then score, then path; margins (and then scores) within the tolerance of the
    // highest of their band are one value, so the picks do not hang on the model's last bits.
    auto margin = [](const Candidate& x) { return static_cast<double>(x.margin); };
    auto score = [](const Candidate& x) { return static_cast<double>(x.score); };
    auto by_path = [](const Candidate& a, const Candidate& b) { return *a.path < *b.path; };
    using It = std::vector<Candidate>::iterator;
    // Bands are runs of neighbours, so the list must be in falling margin order before it is cut
    // into them.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const Candidate& a, const Candidate& b) { return margin(a) > margin(b); });
    scores::for_each_score_band(candidates.begin(), candidates.end(), margin, scores::k_similarity_tolerance,
                                [&](It a, It b) { scores::sort_by_score_bands(a, b, score, scores::k_similarity_tolerance, by_path); });
    candidates.resize(std::min(candidates.size(), k_picks_per_concept));
    ConceptPicks picks{titles[c], {}};
    for (const auto& p : candidates) picks.picks.push_back({*p.path, p.score, p.margin, tier_of(p.margin)});
    out.push_back(std::move(picks));
  }
  return out;
}

Result<PairPlan> pair_broll(const PairRequest& request) {
  PairPlan plan;
  plan.model_sha = std::string(build::picture_model_sha256());

  std::vector<ClipVectors> clips;
  std::unordered_set<std::string> seen_paths;
  for (const auto& path : request.clips) {
    // The first mention of a path fixes its place; empty and repeated paths are reported nowhere.
    if (path.empty() || !seen_paths.insert(path).second) continue;
    if (auto vectors = cached_clip_vectors(path)) clips.push_back({path, std::move(*vectors)});
    else plan.missing.push_back(path);
  }

  std::vector<std::string> titles, texts, distinct;
  std::unordered_set<std::string> seen_titles;
  std::unordered_map<std::string, size_t> text_index;
  std::vector<size_t> concept_text;
  for (const auto& concept_in : request.concepts) {
    std::string title = text::trim_unicode(concept_in.title);
    if (title.empty() || !seen_titles.insert(title).second) continue;
    std::string embedded = text::trim_unicode(concept_in.text);
    if (embedded.empty()) embedded = title;
    // Concepts with the same text share one embedding: texts A, B, A give distinct {A, B} and
    // concept_text {0, 1, 0}.
    auto [it, added] = text_index.try_emplace(embedded, distinct.size());
    if (added) distinct.push_back(embedded);
    concept_text.push_back(it->second);
    titles.push_back(std::move(title));
  }
  // This early plan still carries the missing paths and the model hash.
  if (clips.empty() || titles.empty()) return plan;

  if (auto started = start_sorter(); !started) return fail(started.error());
  auto vectors = TOBREL_TRY(embed_query_texts(distinct, VectorCount::as_answered));
  // The indices in concept_text are valid for vectors only if one vector came back per distinct
  // text.
  if (vectors.size() != distinct.size()) return fail("Tobrel couldn't read the concepts' text for pairing.");
  std::vector<BrollVector> concept_vectors;
  for (size_t t : concept_text) concept_vectors.push_back(vectors[t]);
  plan.concepts = pick_broll_for_concepts(clips, titles, concept_vectors);
  return plan;
}

}  // namespace tobrel::broll
