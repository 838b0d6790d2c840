#pragma once
// Model downloads: resumed transfers into the entry's temporary file, installed only by renaming
// a file that matches its published digest; a primary and a fallback source; the free-space check
// and the "model-download-progress" event.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "models/catalog.hpp"

namespace tobrel::models {

struct DownloadOutcome {
  enum class Kind { complete, interrupted, disk_full, failed } kind = Kind::failed;
  uint64_t done = 0;   // interrupted: bytes in the temporary file
  uint64_t total = 0;  // interrupted: bytes expected
  std::string message;
};

// (bytes done, bytes expected) of the current transfer.
using DownloadProgress = std::function<void(uint64_t done, uint64_t total)>;

DownloadOutcome download_model_file(const ModelCatalogEntry& entry, const std::string& url,
                                    const DownloadProgress& progress);

struct DownloadStep {
  int step = 0;
  ModelCatalogEntry entry;
};
struct DownloadRequest {
  std::vector<DownloadStep> entries;
  int steps = 0;
};

// The whole first-launch set (steps 1, 2, 3, 3 of 3) and the speech model alone (1 of 1).
DownloadRequest first_launch_request();
DownloadRequest speech_model_request();

// The payload of "model-download-progress" for entry `index` of the request.
nlohmann::json progress_payload(const DownloadRequest& request, size_t index, uint64_t done, uint64_t total);

// Downloads what is missing of the request. Success answers the entries it passed over, missing
// and without a source or digest in this build; a failure is the sentence for the editor.
Result<std::vector<ModelCatalogEntry>> ensure_models(const DownloadRequest& request);

// Names the entries passed over and where to place each by hand.
std::string passed_over_text(const std::vector<ModelCatalogEntry>& entries);

// Where to place by hand what the request could fetch but has not: the sentence a failed download
// adds for an editor without a network; empty when nothing is missing.
std::string place_by_hand_text(const DownloadRequest& request);

// The answer of check_first_launch_models.
nlohmann::json first_launch_model_state();

// --- test seam -----------------------------------------------------------------------------------

// Replaces the free-space question (statvfs of the models folder) for the rest of the process;
// nullptr restores it.
using FreeSpaceProbe = std::function<Result<uint64_t>(const std::filesystem::path& folder)>;
void override_free_space_probe(FreeSpaceProbe probe);

}  // namespace tobrel::models
