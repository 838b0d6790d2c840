/*
 * Checks how texts and pictures become request bodies and how the sorter's JSON answer becomes
 * unit vectors. The parsing tests call read_embeddings_answer directly on literal answers, while
 * the fixture tests go through embed_query_texts or embed_inputs against a running sorter. Those
 * tests steer the sorter through environment variables, which a process receives when it starts,
 * so a variable has to be set before start_sorter. Failures are compared as the sentences the
 * client returns.
 */
#include "broll/embedding_client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "broll/sorter_fixture.hpp"

namespace tobrel::broll {
namespace {

using nlohmann::json;
using test_fixture::SorterFixture;

// In the second row the elements take the keys 0, 0, 2 and 3, so the two sharing 0 stay in answer
// order and give 1 and -1. Normalising divides by the Euclidean length: [3,4] has length 5 and
// becomes 0.6 and 0.8. A zero vector stays zero, an empty one stays empty, and a value that isn't
// a number counts as 0 but keeps its slot.
TEST(EmbeddingsAnswer, ReadsVectorsInIndexOrderNormalised) {
  struct Case {
    const char* answer;
    size_t inputs;
    std::vector<BrollVector> expected;
  } cases[] = {
      {R"({"data":[{"index":2,"embedding":[0,1]},{"index":0,"embedding":[1,0]},{"index":1,"embedding":[0,0,2]}]})", 3,
       {{1, 0}, {0, 0, 1}, {0, 1}}},
      // Without an index (or a negative or fractional one) an element takes its position.
      {R"({"data":[{"embedding":[5]},{"index":0,"embedding":[-2]},{"index":-1,"embedding":[0,3]},{"index":1.5,"embedding":[7,0]}]})",
       4, {{1}, {-1}, {0, 1}, {1, 0}}},
      {R"({"data":[{"index":0,"embedding":[3,4]},{"index":1,"embedding":[0,0]},{"index":2,"embedding":[]}]})", 3,
       {{0.6f, 0.8f}, {0, 0}, {}}},
      {R"({"data":[{"index":0,"embedding":[3,"4",null,4]}]})", 1, {{0.6f, 0, 0, 0.8f}}},
  };
  for (const auto& c : cases) {
    auto vectors = read_embeddings_answer(json::parse(c.answer), c.inputs);
    ASSERT_TRUE(vectors) << c.answer << ": " << vectors.error();
    ASSERT_EQ(vectors->size(), c.expected.size()) << c.answer;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      ASSERT_EQ((*vectors)[i].size(), c.expected[i].size()) << c.answer;
      for (size_t k = 0; k < c.expected[i].size(); ++k) EXPECT_NEAR((*vectors)[i][k], c.expected[i][k], 1e-7) << c.answer;
    }
  }
}

// The rows with 0 inputs show that the shape is judged apart from the count: no vectors for no
// inputs would match, yet a missing "data" is still an error. One embedding that isn't an array
// fails the whole answer, even when the count is right.
TEST(EmbeddingsAnswer, Failures) {
  struct Case {
    const char* answer;
    size_t inputs;
    const char* message;
  } cases[] = {
      {R"({"data":[{"index":0,"embedding":[1]},{"index":1,"embedding":[1]}]})", 1,
       "The sorter answered 2 vectors for 1 inputs."},
      {R"({"data":[]})", 1, "The sorter answered 0 vectors for 1 inputs."},
      {R"({"data":{"embedding":[1]}})", 1, "The sorter's answer had no vectors."},
      {R"({"vectors":[]})", 0, "The sorter's answer had no vectors."},
      {R"([1,2])", 0, "The sorter's answer had no vectors."},
      {R"({"data":[{"index":0,"embedding":[1]},{"index":1,"embedding":"1"}]})", 2, "The sorter's answer had no vectors."},
  };
  for (const auto& c : cases) {
    auto vectors = read_embeddings_answer(json::parse(c.answer), c.inputs);
    ASSERT_FALSE(vectors) << c.answer;
    EXPECT_EQ(vectors.error(), c.message);
  }
  // Equal indices keep their order in "data".
  auto tied = read_embeddings_answer(json::parse(R"({"data":[{"index":0,"embedding":[1,0]},{"index":0,"embedding":[0,1]}]})"), 2);
  ASSERT_TRUE(tied);
  EXPECT_EQ((*tied)[0], (BrollVector{1, 0}));
}

TEST(EmbeddingsRequest, BodiesOfTextsAndPictures) {
  EXPECT_EQ(query_text_input("beach at dusk"), "task: search result | query: beach at dusk");
  // nlohmann::json keeps object keys sorted, which puts "image_url" before "type". Three bytes
  // fill one base64 group without padding; the two bytes of "ab" need one "=".
  EXPECT_EQ(picture_input("\xff\xd8\xff").dump(),
            R"({"content":[{"image_url":{"url":"data:image/jpeg;base64,/9j/"},"type":"image_url"}]})");
  EXPECT_EQ(picture_input("ab")["content"][0]["image_url"]["url"], "data:image/jpeg;base64,YWI=");
}

// A request without a sorter fails with a sentence, but an empty list of texts succeeds, so it
// must return before it needs one.
TEST(EmbeddingsRequest, WithoutASorter) {
  auto answer = embed_inputs({{"input", json::array({"x"})}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The sorter isn't running.");
  auto none = embed_query_texts({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Sums in 64 bits so that the 1e-6 tolerance measures the client's normalising and not rounding
// piled up over 768 additions.
double length_of(const BrollVector& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  return std::sqrt(sum);
}

TEST_F(SorterFixture, QueryTextsGoInSlicesOf64AsUnitVectors) {
  ASSERT_TRUE(start_sorter());
  std::vector<std::string> texts;
  for (int i = 0; i < 130; ++i) texts.push_back("label " + std::to_string(i));
  // The copy of label 0 lands in the third slice (130 = 64 + 64 + 2) and the original in the
  // first, so equal vectors show that the slice has no influence.
  texts[129] = texts[0];
  auto vectors = embed_query_texts(texts);
  ASSERT_TRUE(vectors) << vectors.error();
  ASSERT_EQ(vectors->size(), 130u);
  for (const auto& v : *vectors) {
    EXPECT_EQ(v.size(), 768u);
    EXPECT_NEAR(length_of(v), 1.0, 1e-6);
  }
  EXPECT_EQ((*vectors)[129], (*vectors)[0]);
  EXPECT_NE((*vectors)[1], (*vectors)[0]);
  const auto log = log_text();
  const std::string prefix = "POST /v1/embeddings inputs=";
  EXPECT_NE(log.find(prefix + "64 first=task: search result | query: label 0\n"), std::string::npos) << log;
  EXPECT_NE(log.find(prefix + "64 first=task: search result | query: label 64\n"), std::string::npos) << log;
  EXPECT_NE(log.find(prefix + "2 first=task: search result | query: label 128\n"), std::string::npos) << log;
}

TEST_F(SorterFixture, PictureAndAnchoredTextShareAVector) {
  const auto jpeg = dir / "frame.jpg";
  ASSERT_EQ(test::sh("ffmpeg -v error -f lavfi -i testsrc=size=96x64 -frames:v 1 -y '" + jpeg.string() + "'"), 0);
  // Each line pairs a text with a picture path, split by a tab. The unlisted "a red bus" must
  // differ, or one constant vector would pass.
  test::write_text(dir / "anchors.tsv", "the test card\t" + jpeg.string() + "\n");
  test::ScopedEnv anchor("STANDIN_ANCHORS", (dir / "anchors.tsv").string());
  ASSERT_TRUE(start_sorter());
  auto answer = embed_inputs({{"input", json::array({picture_input(test::read_text(jpeg))})}});
  ASSERT_TRUE(answer) << answer.error();
  auto pictures = read_embeddings_answer(*answer, 1);
  ASSERT_TRUE(pictures) << pictures.error();
  auto texts = embed_query_texts({"the test card", "a red bus"});
  ASSERT_TRUE(texts);
  EXPECT_EQ((*texts)[0], (*pictures)[0]);
  EXPECT_NE((*texts)[1], (*pictures)[0]);
}

TEST_F(SorterFixture, SorterFailuresBecomeSentences) {
  struct Case {
    const char* mode;
    std::string message;
  } cases[] = {
      {"error_5xx", "The sorter refused a frame (HTTP 503): " + std::string(200, 'x')},
      {"wrong_count", "The sorter answered 2 vectors for 1 inputs."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    test::ScopedEnv mode("STANDIN_MODE", c.mode);
    // A sorter from the previous row still has that row's mode, so it must go before the next one
    // starts.
    stop_sorter();
    ASSERT_TRUE(start_sorter());
    auto vectors = embed_query_texts({"one"});
    ASSERT_FALSE(vectors);
    EXPECT_EQ(vectors.error(), c.message);
  }
  // The client does not check lengths: 767 values come back as they are, normalised.
  test::ScopedEnv mode("STANDIN_MODE", "short_vector");
  // The loop's last sorter still runs as "wrong_count"; setting the variable alone wouldn't change
  // it.
  stop_sorter();
  ASSERT_TRUE(start_sorter());
  auto vectors = embed_query_texts({"one"});
  ASSERT_TRUE(vectors);
  EXPECT_EQ((*vectors)[0].size(), 767u);
  EXPECT_NEAR(length_of((*vectors)[0]), 1.0, 1e-6);
}

// The request blocks this thread until the sorter goes away, so a second thread has to do the
// stopping.
TEST_F(SorterFixture, StopDuringARequestMeansNoAnswer) {
  test::ScopedEnv mode("STANDIN_MODE", "stall");
  ASSERT_TRUE(start_sorter());
  // Stopped once the request is in the sorter's hands.
  std::thread stopper([this] {
    test::wait_until([this] { return log_text().find("POST /v1/embeddings") != std::string::npos; });
    stop_sorter();
  });
  auto vectors = embed_query_texts({"one"});
  // Joined before the assertions: a failing ASSERT returns at once, and destroying a joinable
  // std::thread ends the program.
  stopper.join();
  ASSERT_FALSE(vectors);
  EXPECT_EQ(vectors.error().rfind("The sorter didn't answer (", 0), 0u) << vectors.error();
  EXPECT_EQ(vectors.error().back(), '.');
}

}  // namespace
}  // namespace tobrel::broll
