/*
 * Guards libcurl's global set-up and supplies a write callback that stops a transfer whose body
 * outgrows its cap.
 */
#include "common/curl_init.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace tobrel {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t curl_append_capped(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<CappedBody*>(user);
  const size_t bytes = size * n;
  // The inner min keeps the unsigned subtraction from wrapping when the string already exceeds the
  // cap.
  const size_t room = body->cap - std::min(body->cap, body->out->size());
  if (bytes > room) {
    body->out->append(data, room);
    body->over_cap = true;
    return 0;  // ends the transfer
  }
  body->out->append(data, bytes);
  return bytes;
}

}  // namespace tobrel
