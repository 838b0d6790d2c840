#pragma once
// Settings fixed when the program is built (cmake/settings.cmake).
#include <cstdint>
#include <string_view>

namespace tobrel::build {

std::string_view version();
std::string_view service_host();
std::string_view client_token();
// The client version text the analysis service is sent ("1.0.2").
std::string_view analysis_client_version();
std::string_view signin_url();
std::string_view signin_key();
std::string_view update_manifest_url();
std::string_view diagnostics_recipient();
std::string_view website_url();
// Published SHA-256 digests of the picture model and its projector (64 lowercase hex).
std::string_view picture_model_sha256();
std::string_view picture_projector_sha256();
// The other published digests (all zeros when this build has none: the file is never used).
std::string_view speech_model_sha256();
std::string_view english_aligner_sha256();
std::string_view spanish_aligner_sha256();
uint64_t english_aligner_size();
uint64_t spanish_aligner_size();
// Model download sources: the vendor's origin (empty: none) and each file's pinned fallback.
std::string_view model_host();
std::string_view speech_model_fallback_url();
std::string_view alignment_model_fallback_url();
std::string_view picture_model_fallback_url();
std::string_view picture_projector_fallback_url();
// The source tree's resources/, for builds run outside an installed tree.
std::string_view source_resources_dir();
// The voice-activity model the build laid out, for builds run outside an installed tree.
std::string_view silero_model_fallback();
// The Python project's download page, named when python3 cannot be started.
std::string_view python_url();

inline constexpr std::string_view product_name = "Tobrel";
inline constexpr std::string_view bundle_identifier = "com.velmora.tobrel";
inline constexpr std::string_view target_triple = "x86_64-unknown-linux-gnu";

}  // namespace tobrel::build
