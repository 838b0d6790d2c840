#pragma once
// How the clients of the vendor's online services read a failed answer: the one "update
// required" answer every service may give, and the short text that names any other failure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::server {

// True exactly when the status is 426 and the body holds "update_required" anywhere (the bare
// text or inside a JSON error body): this version is too old to be served.
bool is_update_required(uint16_t status, std::string_view body);

// The server's error code text when there is one, else the status number in decimal ("403").
std::string server_error_text(const std::optional<std::string>& code, uint16_t status);

}  // namespace tobrel::server
