/*
 * Performs one blocking HTTP exchange with the sorter through libcurl and returns the status with
 * the body, cut at the request's cap. A failure means that the exchange broke; an HTTP error
 * status is an ordinary answer that the caller must check.
 */
#include "broll/sorter_http.hpp"

#include <curl/curl.h>

#include <memory>

#include "common/curl_init.hpp"

namespace tobrel::broll {
namespace {

constexpr long k_connect_timeout_ms = 5000;
constexpr long k_read_timeout_secs = 300;

}  // namespace

Result<SorterHttpAnswer> sorter_http_agent(const SorterHttpRequest& request) {
  init_curl_once();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("the HTTP client could not be made");
  CURL* c = curl.get();
  SorterHttpAnswer answer;
  // Points into answer.body, so answer must stay in place until the transfer ends.
  CappedBody collected{&answer.body, request.body_cap};
  char error[CURL_ERROR_SIZE] = {};
  const std::string auth = "Authorization: Bearer " + request.key;
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(curl_slist_append(nullptr, auth.c_str()), curl_slist_free_all);
  if (request.json_body) headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");  // the sorter is on this machine, never behind a proxy
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, k_connect_timeout_ms);
  // A read that stalls for the read limit ends the request; a slow steady answer does not.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together with the limit of 1 byte per second, this ends a transfer that has stayed below that
  // speed for 300 s.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, k_read_timeout_secs);
  if (request.total_limit) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit->count()));
  if (request.json_body) {
    // libcurl does not copy this body, so the request must outlive the transfer. The size is given
    // separately, so zero bytes do not end it.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.json_body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &curl_append_capped);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);

  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.over_cap = collected.over_cap;
  // Stopping at the cap makes libcurl report an error although an answer came. With a status of
  // 200 and an oversized body, the cut body is returned with over_cap set.
  if (rc != CURLE_OK && !(collected.over_cap && answer.status != 0))
    return fail(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  return answer;
}

}  // namespace tobrel::broll
