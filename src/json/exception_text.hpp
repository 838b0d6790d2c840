#pragma once
// The sentence of an exception thrown by the JSON library, without its "[json.exception.…] "
// lead, for messages the editor reads.
#include <exception>
#include <string>

namespace tobrel::json {

std::string exception_text(const std::exception& e);

}  // namespace tobrel::json
