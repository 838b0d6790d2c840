/*
 * Finds the speech model's path and judges by file size alone whether it is there.
 */
#include "transcription/whisper_model.hpp"

#include "paths/paths.hpp"

#include <system_error>

namespace tobrel::transcription {

std::filesystem::path whisper_model_path() { return paths::default_models_dir() / "ggml-medium.bin"; }

WhisperModelState whisper_model_state(const std::filesystem::path& model) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(model, ec);
  if (ec) return {};
  // Megabytes are decimal and cut down: 999,999,999 bytes give false and 999.
  return {size > 1'000'000'000ULL, size / 1'000'000ULL};
}

}  // namespace tobrel::transcription
