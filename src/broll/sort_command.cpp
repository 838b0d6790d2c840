/*
 * Gathers the cached clip vectors and, where needed, the label vectors, then leaves the deciding
 * to sort_broll_clips.
 */
#include "broll/sort.hpp"
#include "broll/vocabulary.hpp"
#include "common/text.hpp"

namespace tobrel::broll {

Result<SortPlan> sort_broll(const SortRequest& request) {
  std::vector<ClipVectors> clips;
  std::vector<std::string> missing;
  for (const auto& c : request.clips) {
    if (auto vectors = cached_clip_vectors(c.path)) clips.push_back({c.path, std::move(*vectors)});
    else missing.push_back(c.path);
  }
  // Blank text counts as never sorted. An incremental sort, or a full one with no cached vectors,
  // skips the vocabulary and so cannot fail.
  const bool full = text::trim_unicode_view(request.sorted_at).empty();

  std::vector<VocabularyLabel> vocabulary;
  if (full && !clips.empty()) {
    const auto labels = read_production_vocabulary();
    vocabulary = pair_labels_with_vectors(labels, TOBREL_TRY(vocabulary_vectors(labels)));
  }
  SortPlan plan = sort_broll_clips(clips, request.clips, request.bins, request.mean, vocabulary, full);
  plan.missing = std::move(missing);
  return plan;
}

}  // namespace tobrel::broll
