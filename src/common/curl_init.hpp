#pragma once
// libcurl's process-wide set-up, done once before the first transfer from any thread, and the
// small pieces every transfer of ours shares.

#include <curl/curl.h>

#include <cstddef>
#include <string>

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

// A body kept up to `cap` bytes: a peer that sends more (an endless stream, a huge length) ends
// the transfer with CURLE_WRITE_ERROR and `over_cap` set, so it costs bounded memory.
struct CappedBody {
  std::string* out;
  size_t cap;
  bool over_cap = false;
};
// Write callback for a CappedBody passed as CURLOPT_WRITEDATA; keeps the part within the cap.
size_t curl_append_capped(char* data, size_t size, size_t n, void* user);

}  // namespace tobrel
