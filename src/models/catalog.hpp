#pragma once
// The downloadable model files and their download state.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tobrel::models {

struct ModelCatalogEntry {
  std::string primary_url;  // empty when this build has no vendor host
  std::filesystem::path final_path;
  std::filesystem::path temp_path;  // final name + ".tmp", same folder
  std::optional<std::string> fallback_url;
  std::string label;
  uint64_t download_size = 0;
  uint64_t final_size = 0;
  std::optional<std::string> sha256;  // published digest, 64 lowercase hex; none: never installed
  std::string file_name;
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
// The four, in catalogue order.
std::vector<ModelCatalogEntry> model_catalog();

enum class ModelFileState : int { complete = 0, partial = 1, missing = 2 };

struct ModelFileStatus {
  ModelFileState state;
  std::optional<uint64_t> temp_length;  // meaningful with partial
};

ModelFileStatus model_file_state(const ModelCatalogEntry& entry);

// True when the final file's length equals the entry's size (the temporary file is not looked at).
bool model_complete(const ModelCatalogEntry& entry);

// Whether this build can fetch and verify the entry: a source and a published digest.
bool downloadable(const ModelCatalogEntry& entry);
// What the first-launch screen needs to know: the speech model is installed, and so is every
// other file this build can fetch (a file without a source cannot be asked for at that screen).
bool first_launch_models_present();

// Bytes still to fetch for an entry: 0 complete, the missing rest of a partial file, else all.
uint64_t remaining_bytes(const ModelCatalogEntry& entry);

// --- test seam -----------------------------------------------------------------------------------

// Sources, digests and sizes replaced per file name (a test's loopback server and small files),
// with the CA bundle that server's certificate is trusted by. Verification stays on.
struct CatalogSource {
  std::string primary_url;
  std::optional<std::string> fallback_url;
  std::optional<std::string> sha256;
  std::optional<uint64_t> size;
};
struct CatalogOverride {
  std::map<std::string, CatalogSource> by_file;
  std::string ca_file;
};
void override_catalog_for_tests(std::optional<CatalogOverride> catalog);
// The extra CA bundle of the override; empty: the system's roots only.
std::string download_ca_file();

}  // namespace tobrel::models
