#pragma once
// Where the speech model lives and whether a file there is a whole one.
#include <cstdint>
#include <filesystem>

namespace tobrel::transcription {

// ggml-medium.bin in the models folder.
std::filesystem::path whisper_model_path();

struct WhisperModelState {
  bool model_exists = false;
  uint64_t model_size_mb = 0;
};

// A download cut short leaves a smaller file, so only one above 1,000,000,000 bytes counts.
// An unreadable file is absent.
WhisperModelState whisper_model_state(const std::filesystem::path& model);

}  // namespace tobrel::transcription
