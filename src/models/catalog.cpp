/*
 * Describes each downloadable model file and judges from file lengths on disk whether it is
 * installed, partly fetched or missing. Entries are built afresh on each call from a path, a fixed
 * size and the build's settings, then patched by the test override if it names that file. An
 * override set later therefore doesn't reach entries already handed out. No content is hashed
 * here: the digest only travels with the entry for the download code to check.
 */
#include "models/catalog.hpp"

#include <cstdlib>
#include <mutex>

#include "align/align.hpp"
#include "common/build_settings.hpp"
#include "paths/paths.hpp"
#include "transcription/whisper_model.hpp"

namespace tobrel::models {
namespace {

// Not recursive, and entry() takes it, so no catalogue entry may be built while holding it.
std::mutex g_override_mutex;
std::optional<CatalogOverride> g_override;

// An all-zero digest is the build's way of saying it has none.
std::optional<std::string> published(std::string_view digest) {
  if (digest.empty() || digest.find_first_not_of('0') == std::string_view::npos) return std::nullopt;
  return std::string(digest);
}

std::optional<std::string> address(std::string_view url) {
  if (url.empty()) return std::nullopt;
  return std::string(url);
}

ModelCatalogEntry entry(const std::filesystem::path& final_path, std::string label, uint64_t size,
                        std::string_view digest, std::string_view fallback) {
  ModelCatalogEntry e;
  e.file_name = final_path.filename().string();
  if (!build::model_host().empty()) e.primary_url = std::string(build::model_host()) + "/models/" + e.file_name;
  e.final_path = final_path;
  // Beside the final file, so the rename that installs it stays within one folder.
  e.temp_path = final_path.string() + ".tmp";
  e.fallback_url = address(fallback);
  e.label = std::move(label);
  e.final_size = size;
  e.download_size = size;
  e.sha256 = published(digest);
  std::lock_guard lock(g_override_mutex);
  if (g_override) {
    if (auto it = g_override->by_file.find(e.file_name); it != g_override->by_file.end()) {
      // Sources and digest are replaced outright: one left unset in the override clears the
      // build's value. Only an unset size keeps the built-in one.
      e.primary_url = it->second.primary_url;
      e.fallback_url = it->second.fallback_url;
      e.sha256 = it->second.sha256;
      if (it->second.size) e.final_size = e.download_size = *it->second.size;
    }
  }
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
  return entry(transcription::whisper_model_path(), "speech model", 1533763059, build::speech_model_sha256(),
               build::speech_model_fallback_url());
}
ModelCatalogEntry alignment_model_entry() {
  return entry(align::english_aligner_model_path(), "alignment model", 377887594, build::english_aligner_sha256(),
               build::alignment_model_fallback_url());
}
ModelCatalogEntry picture_model_entry() {
  return entry(embedding_model_path(), "picture model", 309855456, build::picture_model_sha256(),
               build::picture_model_fallback_url());
}
// Shares its label with the picture model, so messages that list labels once name the pair as a
// single model.
ModelCatalogEntry picture_projector_entry() {
  return entry(mmproj_model_path(), "picture model", 554821024, build::picture_projector_sha256(),
               build::picture_projector_fallback_url());
}

std::vector<ModelCatalogEntry> model_catalog() {
  return {speech_model_entry(), alignment_model_entry(), picture_model_entry(), picture_projector_entry()};
}

ModelFileStatus model_file_state(const ModelCatalogEntry& e) {
  auto final_len = paths::file_length(e.final_path);
  auto temp_len = paths::file_length(e.temp_path);
  if (final_len && *final_len == e.final_size) return {ModelFileState::complete, temp_len};
  // For a 1000-byte entry, 400 temporary bytes are partial; 0 or 1000 count as missing, since the
  // downloader deletes a full-length leftover and starts over.
  if (temp_len && *temp_len != 0 && *temp_len < e.download_size) return {ModelFileState::partial, temp_len};
  return {ModelFileState::missing, temp_len};
}

bool model_complete(const ModelCatalogEntry& e) {
  auto len = paths::file_length(e.final_path);
  return len && *len == e.final_size;
}

// The digest is required because the download code refuses to install a file it can't verify.
bool downloadable(const ModelCatalogEntry& e) { return e.sha256 && (!e.primary_url.empty() || e.fallback_url); }

bool first_launch_models_present() {
  // The speech model is needed whatever this build can fetch: without it the screen says where to
  // place it. The others count once this build can fetch them.
  if (!model_complete(speech_model_entry())) return false;
  // The speech model comes round again here, harmlessly, as it has already passed.
  for (const auto& e : model_catalog())
    if (downloadable(e) && !model_complete(e)) return false;
  return true;
}

uint64_t remaining_bytes(const ModelCatalogEntry& e) {
  auto s = model_file_state(e);
  switch (s.state) {
    case ModelFileState::complete: return 0;
    // With 400 of 1000 bytes present, 600 remain. The cap keeps the unsigned subtraction from
    // wrapping.
    case ModelFileState::partial: return e.download_size - std::min(e.download_size, s.temp_length.value_or(0));
    case ModelFileState::missing: break;
  }
  return e.download_size;
}

// Passing nullopt brings back the build's own sources, digests and sizes.
void override_catalog_for_tests(std::optional<CatalogOverride> catalog) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(catalog);
}

std::string download_ca_file() {
  std::lock_guard lock(g_override_mutex);
  return g_override ? g_override->ca_file : std::string();
}

}  // namespace tobrel::models
