#pragma once
// Listening fixtures: synthetic emissions spelled from symbol strings with frame timings, and
// media spelled for the tone test models (one tone per emission symbol in each 320-sample
// frame), so that ffmpeg -> model -> emission runs for real.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "export/passes/perf_verify.hpp"

namespace tobrel::test {

// Frames from `at`: each character of `spoken` (a space is the word separator) held 3 frames,
// then one blank frame, as tests/fixtures/export/tone_media.py plants it.
void plant_spoken(std::vector<uint32_t>& frames, size_t at, std::string_view spoken, bool spanish);
// One row per frame: its symbol at log(0.9), the rest sharing 0.1.
export_::CtcEmission emission_from_frames(const std::vector<uint32_t>& frames, size_t vocabulary,
                                          double frame_secs = 0.02);

// The tone models built once into a folder, and installed as the verified aligners (their
// real sizes and digests) for the rest of the process or until restore.
struct ToneModels {
  fs::path english;
  fs::path spanish;
};
ToneModels build_tone_models(const fs::path& dir);
void install_tone_models(const ToneModels& models);
void restore_aligner_models();

// A suite with the tone models built once and installed for each test, and the emission cache
// in the test's own folder.
class ToneModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    models_dir_ = new TempDir;
    models_ = new ToneModels(build_tone_models(models_dir_->path()));
  }
  static void TearDownTestSuite() {
    delete models_;
    delete models_dir_;
  }
  void SetUp() override { install_tone_models(*models_); }
  void TearDown() override { restore_aligner_models(); }

  static inline TempDir* models_dir_ = nullptr;
  static inline ToneModels* models_ = nullptr;
  TempDir dir_;
  fs::path cache_ = dir_ / "emissions";
  ScopedEnv cache_env_{"TOBREL_EMISSION_CACHE_DIR", cache_.string()};
};

// A 16 kHz mono WAV for the tone models with (seconds, text) plants; the frames' symbols.
std::vector<uint32_t> write_tone_media(const fs::path& out, bool spanish, double seconds,
                                       const std::vector<std::pair<double, std::string>>& plants = {});
// sox -M of the inputs, in order, into one file.
void merge_channels(const fs::path& out, const std::vector<fs::path>& inputs);

}  // namespace tobrel::test
