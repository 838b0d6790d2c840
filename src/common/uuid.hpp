#pragma once
// Random (version 4) UUIDs from the system's entropy source, as 36 lowercase characters.
#include <string>

namespace tobrel {

std::string new_uuid_text();

}  // namespace tobrel
