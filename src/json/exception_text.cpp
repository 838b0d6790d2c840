/*
 * Cuts the bracketed library lead from what(); a text without it, or without its closing "] ",
 * comes back whole.
 */
#include "json/exception_text.hpp"

#include <string_view>

namespace tobrel::json {

std::string exception_text(const std::exception& e) {
  std::string_view w = e.what();
  if (w.starts_with("[json.exception.")) {
    auto close = w.find("] ");
    if (close != std::string_view::npos) w.remove_prefix(close + 2);
  }
  return std::string(w);
}

}  // namespace tobrel::json
