#pragma once
// The downloadable model files and their download state.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tobrel::models {

struct ModelCatalogEntry {
  std::string file_name;
  std::filesystem::path final_path;
  std::filesystem::path temp_path;  // final name + ".tmp", same folder
  std::string label;
  uint64_t final_size = 0;
  uint64_t download_size = 0;
  std::optional<std::string> sha256;  // published digest, 64 lowercase hex, when the build has one
};

// $TOBREL_BROLL_MODELS when set and not empty, else the default models folder.
std::filesystem::path sorter_models_dir();
// The picture model pair in the sorter's folder, where both the sorter and the downloads look.
std::filesystem::path embedding_model_path();
std::filesystem::path mmproj_model_path();

ModelCatalogEntry speech_model_entry();
ModelCatalogEntry alignment_model_entry();
ModelCatalogEntry picture_model_entry();
ModelCatalogEntry picture_projector_entry();

enum class ModelFileState : int { complete = 0, partial = 1, missing = 2 };

struct ModelFileStatus {
  ModelFileState state;
  std::optional<uint64_t> temp_length;  // meaningful with partial
};

ModelFileStatus model_file_state(const ModelCatalogEntry& entry);

// True when the final file's length equals the entry's size (the temporary file is not looked at).
bool model_complete(const ModelCatalogEntry& entry);

}  // namespace tobrel::models
