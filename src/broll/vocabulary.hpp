#pragma once
// The production vocabulary: the labels B-roll bins are named from, kept in the program, and
// their text vectors, cached per vocabulary and picture model pair.
#include <string>
#include <string_view>
#include <vector>

#include "broll/sort.hpp"
#include "common/result.hpp"

namespace tobrel::broll {

inline constexpr uint32_t k_vocabulary_cache_version = 1;

// The shipped text (5,813 bytes of UTF-8, 230 labels in 15 commented sections).
std::string_view production_vocabulary_text();

// Lines split at LF (a CR before it dropped); the text before the first "#", trimmed of Unicode
// white space; empty lines and repeats of an earlier label (ignoring ASCII case) skipped.
std::vector<std::string> read_vocabulary(std::string_view text);
std::vector<std::string> read_production_vocabulary();

// "vocab\tv1\t{model sha}\t{projector sha}" and "\t{label}" for each label in order.
std::string vocabulary_cache_key(const std::vector<std::string>& labels);

// The label vectors from their cache file, else from the sorter (started here), which then fills
// the file when it answered one 768-value vector per label. Fails with the sorter's sentence.
Result<std::vector<BrollVector>> vocabulary_vectors(const std::vector<std::string>& labels);

// Label i with vector i, over the shorter of the two lists.
std::vector<VocabularyLabel> pair_labels_with_vectors(const std::vector<std::string>& labels,
                                                      std::vector<BrollVector> vectors);

}  // namespace tobrel::broll
