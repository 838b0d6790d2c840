/*
 * Splits a URL with libcurl's own parser and lowers the case of scheme and host, so two spellings
 * of one origin compare equal.
 */
#include "common/url_origin.hpp"

#include <curl/curl.h>

#include <cctype>

namespace tobrel {

std::optional<UrlOrigin> url_origin(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<UrlOrigin> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    // Without a port in the URL, https reads as 443, so both spellings match. One part that cannot
    // be read leaves the result empty.
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      UrlOrigin o{scheme, host, port};
      for (auto* s : {&o.scheme, &o.host})
        for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out = o;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace tobrel
