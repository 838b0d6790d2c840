/*
 * Judges error answers by status and a plain substring search, so a body that is not JSON still
 * counts.
 */
#include "diagnostics/server_errors.hpp"

namespace tobrel::commands {

bool is_update_required(uint16_t status, std::string_view body) {
  return status == 426 && body.find("update_required") != std::string_view::npos;
}

std::string server_error_text(const std::optional<std::string>& code, uint16_t status) {
  return code ? *code : std::to_string(status);
}

}  // namespace tobrel::commands
