/*
 * Checks the way from the vocabulary text to vectors for its labels. The text is read into a list
 * without repeats, the list and the model digests form a cache key, and the vectors come from the
 * cache file or, failing that, from the sorter process. Labels and vectors are joined by position
 * only, so the order of the labels is part of the key.
 */
#include "broll/vocabulary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "broll/sorter_fixture.hpp"
#include "common/build_settings.hpp"

namespace tobrel::broll {
namespace {

// Pins the shipped text by byte size, label count and a few positions. An edit to the vocabulary
// has to be matched here.
TEST(ProductionVocabulary, ShippedTextAndLabels) {
  EXPECT_EQ(production_vocabulary_text().size(), 5813u);
  const auto labels = read_production_vocabulary();
  ASSERT_EQ(labels.size(), 230u);
  EXPECT_EQ(labels.front(), "swimming pool");
  EXPECT_EQ(labels[32], "living room interior");
  EXPECT_EQ(labels.back(), "forklift moving pallets");
  for (const char* l : {"aerial of a city", "hands typing on a keyboard", "3D printer", "close-up of a woman's face", "dog"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), l), labels.end()) << l;
}

// A '#' starts a comment anywhere in a line, what remains is trimmed, and empty results are
// dropped. Of labels that differ only in ASCII case the first spelling stays: "Dog", "dog" and
// "DOG" give "Dog".
TEST(ReadVocabulary, LinesCommentsBlanksAndRepeats) {
  struct Case {
    const char* text;
    std::vector<std::string> labels;
  } cases[] = {
      {"a\r\nb\nc", {"a", "b", "c"}},
      {"# only a comment\n\n   \nlabel # and its comment\n#x\n", {"label"}},
      // Unicode white space is trimmed (no-break space, ideographic space); a lone CR is white space too.
      {"\xC2\xA0 sea \xE3\x80\x80\n\tsky\r\r\n", {"sea", "sky"}},
      {"Dog\ndog\nDOG # again\ncat", {"Dog", "cat"}},
      // Only ASCII letters fold: "É" and "é" are two labels.
      {"\xC3\x89t\xC3\xA9\n\xC3\xA9t\xC3\xA9", {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}},
      {"", {}},
      {"#a\n#b", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_vocabulary(c.text), c.labels) << c.text;
}

TEST(VocabularyCacheKey, ModelDigestsAndLabelsInOrder) {
  const std::string head = "vocab\tv1\t" + std::string(build::picture_model_sha256()) + "\t" +
                           std::string(build::picture_projector_sha256());
  EXPECT_EQ(vocabulary_cache_key({"dog", "aerial of a city"}), head + "\tdog\taerial of a city");
  // Without labels the key ends at the second digest, with no tab after it.
  EXPECT_EQ(vocabulary_cache_key({}), head);
  EXPECT_NE(vocabulary_cache_key({"dog", "cat"}), vocabulary_cache_key({"cat", "dog"}));
}

// Three labels and two vectors give two pairs; the label "c" is dropped.
TEST(PairLabelsWithVectors, OverTheShorterList) {
  const auto pairs = pair_labels_with_vectors({"a", "b", "c"}, {{1.0f}, {2.0f}});
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].text, "b");
  EXPECT_EQ(pairs[1].vector, BrollVector{2.0f});
}

using VocabularyVectors = test_fixture::SorterFixture;

TEST_F(VocabularyVectors, EmbeddedOnceThenReadFromTheFile) {
  const std::vector<std::string> labels = {"dog", "aerial of a city", "fireworks"};
  auto first = vocabulary_vectors(labels);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 3u);
  const auto file = broll_vocabulary_file_path(vocabulary_cache_key(labels));
  ASSERT_TRUE(file && fs::exists(*file));
  const auto size = fs::file_size(*file);

  // Without the sorter, the same labels come from the file.
  stop_sorter();
  // With the program gone the sorter cannot be started again, so an answer can only come from the
  // file.
  fs::remove(dir / "bin" / "llama-server");
  auto again = vocabulary_vectors(labels);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  // No process is running, so the cached answer did not even need a start.
  EXPECT_FALSE(current_pid());

  // Another label, another order, or a file cut short: the sorter is needed again.
  for (const std::vector<std::string>& other : {std::vector<std::string>{"dog", "aerial of a town", "fireworks"},
                                                 std::vector<std::string>{"fireworks", "dog", "aerial of a city"}})
    EXPECT_FALSE(vocabulary_vectors(other)) << other[1];
  // One missing byte makes the whole file count as absent, and with no sorter to fall back on the
  // call fails.
  fs::resize_file(*file, size - 1);
  EXPECT_FALSE(vocabulary_vectors(labels));

  fs::create_symlink(tobrel::test::fixture_program("llama_server"), dir / "bin" / "llama-server");
  auto rewritten = vocabulary_vectors(labels);
  ASSERT_TRUE(rewritten) << rewritten.error();
  EXPECT_EQ(*rewritten, *first);
  // The cut file was replaced by a complete one once the sorter could run again.
  EXPECT_EQ(fs::file_size(*file), size);
}

// One answer has two vectors of 767 values, the other three vectors of 768. The caller receives
// them as they are, but no cache file is written, so the odd answer does not last beyond the call.
TEST_F(VocabularyVectors, AnswersOfAnotherSizeOrCountAreUsedButNotKept) {
  const std::vector<std::string> labels = {"dog", "cat"};
  struct Case {
    const char* mode;
    size_t vectors, values;
  } cases[] = {{"short_vector", 2, 767}, {"wrong_count", 3, 768}};
  for (const auto& c : cases) {
    tobrel::test::ScopedEnv mode_env("STANDIN_MODE", c.mode);
    // A running process keeps the environment it was started with, so it has to stop before the
    // new mode can take effect.
    stop_sorter();
    auto vectors = vocabulary_vectors(labels);
    ASSERT_TRUE(vectors) << c.mode << ": " << vectors.error();
    ASSERT_EQ(vectors->size(), c.vectors) << c.mode;
    EXPECT_EQ((*vectors)[0].size(), c.values) << c.mode;
    // With three vectors for two labels the pairing stops at the labels, so both modes give two
    // pairs.
    EXPECT_EQ(pair_labels_with_vectors(labels, *vectors).size(), 2u);
    EXPECT_FALSE(fs::exists(*broll_vocabulary_file_path(vocabulary_cache_key(labels)))) << c.mode;
  }
}

}  // namespace
}  // namespace tobrel::broll
