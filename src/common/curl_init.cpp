#include "common/curl_init.hpp"

#include <curl/curl.h>

#include <mutex>
#include <string>

namespace tobrel {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t curl_append_to_string(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

}  // namespace tobrel
