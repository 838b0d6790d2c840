#pragma once
// libcurl's process-wide set-up, done once before the first transfer from any thread, and the
// small pieces every transfer of ours shares.

#include <curl/curl.h>

#include <cstddef>

namespace tobrel {

void init_curl_once();

// One easy handle with its request header list, freed together.
struct CurlEasy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  CurlEasy() = default;
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;
  ~CurlEasy() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
};

// Write callback: appends the body to the std::string passed as CURLOPT_WRITEDATA.
size_t curl_append_to_string(char* data, size_t size, size_t n, void* user);

}  // namespace tobrel
