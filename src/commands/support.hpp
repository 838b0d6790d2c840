#pragma once
// Sending one sealed export record to the vendor's support, at the user's request: the file
// must be a sealed record this application wrote into its own diagnostics folder. Every refusal
// and failure is one sentence for the user; an accepted upload adds a line to receipts.txt.
#include <filesystem>
#include <string>

#include "diagnostics/diagnostics.hpp"

namespace tobrel::commands {

inline constexpr uint64_t k_max_support_record_bytes = 2'097'152;

struct SupportRequest {
  std::string path;
  std::string project_stem;
  std::string export_date;
  std::string kind;  // "diagnostics" or "failure"
};

// The body of send_diagnostics_to_support: the receipt, or the user's sentence.
Result<std::string> send_to_support(const SupportRequest& request, const Result<std::string>& device,
                                    const UploadTarget& target, const fs::path& diagnostics);

// The sentence for each kind of upload failure.
std::string support_failure_text(const UploadError& error);

}  // namespace tobrel::commands
