#pragma once
// Model files checked before use (exact size, then SHA-256), with verdicts cached per file
// identity, and the process-wide slot of the edge models (voice activity + English CTC).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "align/onnx.hpp"
#include "common/result.hpp"

namespace tobrel::align {

// A file's identity as the caches see it: replacing, growing or touching a file changes it.
struct FileStamp {
  std::string path;
  uint64_t size = 0;
  uint64_t modified = 0;  // whole seconds since the epoch; 0 when unreadable or earlier
  bool operator==(const FileStamp&) const = default;
};
bool file_stamp_eq(const FileStamp& a, const FileStamp& b);
// None when the file's metadata cannot be read.
std::optional<FileStamp> file_stamp_of(const std::filesystem::path& path);

// Lower-case hex SHA-256 of the file's bytes, or "{path}: {system message}".
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// What a model file must be: its exact length and its published digest.
struct ModelCheck {
  std::filesystem::path path;
  uint64_t size = 0;
  std::string sha256;
};
ModelCheck english_aligner_check();
ModelCheck spanish_aligner_check();

using FileHasher = std::function<Result<std::string>(const std::filesystem::path&)>;
// Size first, so a partial download is refused without reading it.
bool check_model_file(const ModelCheck& check, const FileHasher& hasher);
bool check_english_aligner_model();
bool check_spanish_aligner_model();

// The check's verdict, from the cache while the file's stamp is unchanged. A file whose
// metadata cannot be read is checked every time.
bool verify_model_cached(const std::filesystem::path& path, const std::function<bool()>& check);

// One export run's listening context: which aligners can be used.
struct ListeningContext {
  bool english_available = false;
  bool spanish_available = false;
};
std::optional<ListeningContext> init_aligner_state();

// --- edge models ---------------------------------------------------------------------------------

struct EdgeModels {
  onnx::Session vad;
  onnx::Session english;
};

struct EdgeModelSlot {
  bool tried = false;
  uint64_t generation = 0;
  std::optional<EdgeModels> models;
};

// Callers that want a failed load tried again advance this before asking edge_models_ready.
std::atomic<uint64_t>& edge_model_generation();

// The slot and its lock. Users of the sessions hold the lock while they run them.
std::mutex& edge_slot_mutex();
EdgeModelSlot& edge_slot();

// With the slot locked: loads both sessions unless loaded, or unless the last attempt failed
// at the current generation.
void load_edge_models(EdgeModelSlot& slot);
bool edge_models_ready();

// --- test seams ----------------------------------------------------------------------------------

// Replaces the aligners' required sizes, digests and hasher for the rest of the process (a test
// program's own models); nullopt restores the build's.
struct AlignerChecksOverride {
  ModelCheck english;
  ModelCheck spanish;
  FileHasher hasher;
};
void override_aligner_checks(std::optional<AlignerChecksOverride> checks);
// Empties the verdict cache and the edge slot, so one test's state does not leak into the next.
void reset_model_state_for_tests();

}  // namespace tobrel::align
