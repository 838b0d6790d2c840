/*
 * Checks that a model file is judged by its size, by stretching an empty file to three lengths and
 * asking for its state, then asking about a path with no file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/test_support.hpp"
#include "transcription/whisper_model.hpp"

namespace tobrel::transcription {
namespace {

namespace fs = std::filesystem;

TEST(WhisperModel, SizeDecidesWhetherTheModelIsWhole) {
  // The process id in the name keeps runs at the same time apart.
  const fs::path dir = fs::path(::testing::TempDir()) / ("whisper_model_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    uint64_t bytes;
    bool exists;
    uint64_t mb;
  };
  // Sizes are reported in whole millions of bytes, rounded down: 1,533,763,059 gives 1533.
  const Case cases[] = {{900'000'000, false, 900}, {1'000'000'000, false, 1000}, {1'533'763'059, true, 1533}};
  for (const auto& c : cases) {
    const fs::path model = dir / "ggml-medium.bin";
    { std::ofstream(model, std::ios::trunc); }
    fs::resize_file(model, c.bytes);  // sparse, like `truncate -s`
    const auto state = whisper_model_state(model);
    EXPECT_EQ(state.model_exists, c.exists) << c.bytes;
    EXPECT_EQ(state.model_size_mb, c.mb) << c.bytes;
  }
  EXPECT_FALSE(whisper_model_state(dir / "absent.bin").model_exists);
  EXPECT_EQ(whisper_model_state(dir / "absent.bin").model_size_mb, 0u);
  EXPECT_EQ(whisper_model_path().filename(), "ggml-medium.bin");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tobrel::transcription
