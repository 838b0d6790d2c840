#pragma once
// The sorter's HTTP client: loopback only, the bearer key on every request, 5 s to connect and
// 300 s for each read. A new client per request.
#include <chrono>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace tobrel::broll {

struct SorterHttpAnswer {
  long status = 0;
  std::string body;          // at most the cap given
  bool over_cap = false;     // the body was longer than the cap and was cut there
};

struct SorterHttpRequest {
  std::string url;
  std::string key;
  std::optional<std::string> json_body;  // POST with this body, else GET
  size_t body_cap = 64u << 20;
  std::optional<std::chrono::milliseconds> total_limit;  // none: only the connect and read limits
};

// Fails, with the client's description, only when no HTTP answer came.
Result<SorterHttpAnswer> sorter_http_agent(const SorterHttpRequest& request);

}  // namespace tobrel::broll
