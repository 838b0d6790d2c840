#pragma once
// Sealed diagnostics and their uploads: sealing to the built-in age recipient, base64 text, the
// device identifier and one POST to the vendor's diagnostics endpoint. Callers decide whether to
// upload; nothing here asks for consent. Every function may run on any thread.
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tobrel::commands {

namespace fs = std::filesystem;

// A complete binary age v1 file holding the plaintext, sealed to the build's recipient.
Result<std::string> seal_diagnostics(std::string_view plaintext);
// A test program's own recipient in place of the build's for the rest of the process, so its
// tests can open what was sealed; empty restores the build's. The program never calls it.
void set_diagnostics_recipient_for_tests(std::string recipient_text);
// The same to a given recipient text (the build's setting, or a test's).
Result<std::string> seal_diagnostics_to(std::string_view recipient_text, std::string_view plaintext);

// Standard padded base64 (RFC 4648), no line breaks.
std::string encode_base64(std::string_view bytes);

// The application data folder's "diagnostics" folder (markers, sealed export records, receipts).
fs::path diagnostics_dir();

// The device identifier in the product folder's device_id.txt, made (UUID v4) when missing or
// not a well-formed UUID. current_device_id keeps the first success for the rest of the process.
Result<std::string> device_id();
Result<std::string> current_device_id();
bool is_well_formed_uuid(std::string_view text);

// One failure of an upload.
struct UploadError {
  enum class Kind { missing_token, unreachable, rate_limited, rejected, server_unavailable, update_required };
  Kind kind;
  std::string text;  // for rejected: "unauthorized", "no_receipt", the service's code or the status
};

// Where and how an upload goes.
struct UploadTarget {
  std::string endpoint_url;  // https://…/api/diagnostics
  std::string client_token;
  std::string ca_file;  // an extra trusted CA bundle (tests' own servers); empty: the system's
};

// The build's endpoint (service host + "/api/diagnostics") and client token.
UploadTarget diagnostics_target();

// One POST of the record as compact JSON (keys in ascending byte order); the receipt, or why not.
// Redirects are followed only to the same https origin, so the headers never reach a third party.
tl::expected<std::string, UploadError> post_diagnostics(const UploadTarget& target, std::string_view device,
                                                        const nlohmann::json& record);

}  // namespace tobrel::commands
