#include "models/catalog.hpp"

#include <cstdlib>

#include "common/build_settings.hpp"
#include "paths/paths.hpp"

namespace tobrel::models {
namespace {

ModelCatalogEntry entry(const std::filesystem::path& final_path, std::string label, uint64_t size) {
  ModelCatalogEntry e;
  e.file_name = final_path.filename().string();
  e.final_path = final_path;
  e.temp_path = final_path.string() + ".tmp";
  e.label = std::move(label);
  e.final_size = size;
  e.download_size = size;
  return e;
}

}  // namespace

std::filesystem::path sorter_models_dir() {
  if (const char* v = std::getenv("TOBREL_BROLL_MODELS"); v && *v) return v;
  return paths::default_models_dir();
}

std::filesystem::path embedding_model_path() { return sorter_models_dir() / "embeddinggemma-2-Q8_0.gguf"; }
std::filesystem::path mmproj_model_path() { return sorter_models_dir() / "mmproj-embeddinggemma-2-Q8_0.gguf"; }

ModelCatalogEntry speech_model_entry() {
  return entry(paths::default_models_dir() / "ggml-medium.bin", "speech model", 1533763059);
}
ModelCatalogEntry alignment_model_entry() {
  return entry(paths::default_models_dir() / "wav2vec2-base-960h.onnx", "alignment model", 377887594);
}
ModelCatalogEntry picture_model_entry() {
  auto e = entry(embedding_model_path(), "picture model", 309855456);
  e.sha256 = std::string(build::picture_model_sha256());
  return e;
}
ModelCatalogEntry picture_projector_entry() {
  auto e = entry(mmproj_model_path(), "picture model", 554821024);
  e.sha256 = std::string(build::picture_projector_sha256());
  return e;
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
