#include "models/catalog.hpp"

#include <cstdlib>

#include "paths/paths.hpp"

namespace tobrel::models {
namespace {

ModelCatalogEntry entry(const std::filesystem::path& dir, std::string file, std::string label, uint64_t size) {
  ModelCatalogEntry e;
  e.file_name = file;
  e.final_path = dir / file;
  e.temp_path = dir / (file + ".tmp");
  e.label = std::move(label);
  e.final_size = size;
  e.download_size = size;
  return e;
}

}  // namespace

std::filesystem::path models_dir() { return paths::product_dir() / "models"; }

std::filesystem::path sorter_models_dir() {
  if (const char* v = std::getenv("TOBREL_BROLL_MODELS"); v && *v) return v;
  return models_dir();
}

ModelCatalogEntry speech_model_entry() { return entry(models_dir(), "ggml-medium.bin", "speech model", 1533763059); }
ModelCatalogEntry alignment_model_entry() {
  return entry(models_dir(), "wav2vec2-base-960h.onnx", "alignment model", 377887594);
}
ModelCatalogEntry picture_model_entry() {
  return entry(sorter_models_dir(), "embeddinggemma-2-Q8_0.gguf", "picture model", 309855456);
}
ModelCatalogEntry picture_projector_entry() {
  return entry(sorter_models_dir(), "mmproj-embeddinggemma-2-Q8_0.gguf", "picture model", 554821024);
}

ModelFileStatus model_file_state(const ModelCatalogEntry& e) {
  auto final_len = paths::file_length(e.final_path);
  auto temp_len = paths::file_length(e.temp_path);
  if (final_len && *final_len == e.final_size) return {ModelFileState::complete, temp_len};
  if (temp_len && *temp_len != 0 && *temp_len < e.download_size) return {ModelFileState::partial, temp_len};
  return {ModelFileState::missing, temp_len};
}

bool model_complete(const ModelCatalogEntry& e) {
  auto len = paths::file_length(e.final_path);
  return len && *len == e.final_size;
}

}  // namespace tobrel::models
