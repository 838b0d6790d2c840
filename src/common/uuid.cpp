/*
 * Formats a random UUID from libuuid in a buffer of 36 characters plus NUL.
 */
#include "common/uuid.hpp"

#include <uuid/uuid.h>

namespace tobrel {

std::string new_uuid_text() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace tobrel
