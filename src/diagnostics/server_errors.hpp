#pragma once
// How the vendor's services say "this version is too old", and the text of their other errors.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::commands {

// True exactly when the status is 426 and the body holds "update_required" anywhere.
bool is_update_required(uint16_t status, std::string_view body);

// The service's error code when it sent one, else the status number ("403").
std::string server_error_text(const std::optional<std::string>& code, uint16_t status);

}  // namespace tobrel::commands
