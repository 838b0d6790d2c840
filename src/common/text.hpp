#pragma once
// Text helpers shared across subsystems.
#include <string>
#include <string_view>

namespace tobrel::text {

// Removes Unicode white space (not only ASCII) at both ends of UTF-8 text.
std::string trim_unicode(std::string_view s);

}  // namespace tobrel::text
