/*
 * Gets label vectors from the cache file or, on a miss, from the sorter, under a key of version,
 * model pair and ordered labels, so changing one of these means embedding afresh.
 */
#include <fmt/format.h>

#include "broll/embedding_client.hpp"
#include "broll/sorter.hpp"
#include "broll/vocabulary.hpp"
#include "common/build_settings.hpp"

namespace tobrel::broll {

std::string vocabulary_cache_key(const std::vector<std::string>& labels) {
  std::string key = fmt::format("vocab\tv{}\t{}\t{}", k_vocabulary_cache_version, build::picture_model_sha256(),
                                build::picture_projector_sha256());
  for (const auto& label : labels) {
    key += '\t';
    key += label;
  }
  return key;
}

Result<std::vector<BrollVector>> vocabulary_vectors(const std::vector<std::string>& labels) {
  const std::string key = vocabulary_cache_key(labels);
  // Tried first because a hit needs no running sorter; a file made for another label count is a
  // miss.
  if (auto cached = read_broll_vocabulary_file(key, labels.size())) return std::move(*cached);
  if (auto started = start_sorter(); !started) return fail(started.error());
  auto vectors = TOBREL_TRY(embed_query_texts(labels, VectorCount::as_answered));
  // Another count or size is used as far as it goes but never kept.
  if (vectors.size() == labels.size()) write_broll_vocabulary_file(key, vectors);
  return vectors;
}

}  // namespace tobrel::broll
