// post_analysis_request over libcurl. Redirects are followed by hand, to the same HTTPS origin
// only: the client token, the device id and the sign-in token never reach another host.
#include "analysis/service_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "diagnostics/server_errors.hpp"
#include "common/build_settings.hpp"
#include "common/curl_init.hpp"
#include "common/text.hpp"
#include "common/url_origin.hpp"
#include "json/record.hpp"

namespace tobrel::analysis {

// Posts a prepared JSON body to the analysis service and turns what comes back into the first
// content block's text or one failure sentence. post_analysis_request sets up one curl handle and
// reuses it for each redirect hop, while append_within_limit fills the answer through a BodySink.
// When the loop ends, the last status decides how that answer is read: as a ClaudeResponse below
// 400, as a ClaudeErrorResponse or plain text from 400 up. The test override is shared between
// calls, so it is read and written under its mutex.
struct ClaudeContentBlock {
  std::optional<std::string> text;
};
struct ClaudeResponse {
  std::vector<ClaudeContentBlock> content;
};
struct ClaudeErrorDetail {
  std::optional<std::string> message;
};
struct ClaudeErrorResponse {
  std::optional<ClaudeErrorDetail> error;
};

}  // namespace tobrel::analysis

template <> struct tobrel::json::Describe<tobrel::analysis::ClaudeContentBlock> {
  using T = tobrel::analysis::ClaudeContentBlock;
  static constexpr std::string_view name = "ClaudeContentBlock";
  static constexpr auto fields = std::make_tuple(optional("text", &T::text));
};
template <> struct tobrel::json::Describe<tobrel::analysis::ClaudeResponse> {
  using T = tobrel::analysis::ClaudeResponse;
  static constexpr std::string_view name = "ClaudeResponse";
  // content is marked required but a block's text is optional, so post_analysis_request still has
  // to test for an empty list and a missing text before it takes one.
  static constexpr auto fields = std::make_tuple(required("content", &T::content));
};
template <> struct tobrel::json::Describe<tobrel::analysis::ClaudeErrorDetail> {
  using T = tobrel::analysis::ClaudeErrorDetail;
  static constexpr std::string_view name = "ClaudeErrorDetail";
  static constexpr auto fields = std::make_tuple(optional("message", &T::message));
};
template <> struct tobrel::json::Describe<tobrel::analysis::ClaudeErrorResponse> {
  using T = tobrel::analysis::ClaudeErrorResponse;
  static constexpr std::string_view name = "ClaudeErrorResponse";
  static constexpr auto fields = std::make_tuple(optional("error", &T::error));
};

namespace tobrel::analysis {
namespace {

constexpr long k_connect_timeout_ms = 10'000;
// Spent once across all hops, not per request: if the first hop takes 300 s, the next has 30 s
// left.
constexpr auto k_overall_timeout = std::chrono::seconds(330);
constexpr int k_max_redirects = 5;

std::mutex g_override_m;
std::optional<AnalysisService> g_override;

// The service may echo what it was sent; neither token may reach a log through an error text.
std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
  for (auto secret : secrets) {
    // An empty secret would match at every position, and each inserted mark would make room for
    // another match, so the loop would never end.
    if (secret.empty()) continue;
    constexpr std::string_view mark = "[redacted]";
    // The search resumes behind the mark, so a secret that occurs inside the mark cannot match it
    // again. With the secret "red", "xredy" becomes "x[redacted]y" and the search goes on at index
    // 11.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mark.size()))
      text.replace(at, secret.size(), mark);
  }
  return text;
}

// The body, up to the limit of its kind: past it the transfer stops, so an endless or huge
// answer costs no more memory than the limit.
struct BodySink {
  // Lets the write callback ask for the status, which is known by then because the headers arrive
  // before the body.
  CURL* handle;
  std::string* out;
  // Tells a body stopped at its limit from a broken connection, since curl_easy_perform reports a
  // failure for both.
  bool cut = false;
};
size_t append_within_limit(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  long status = 0;
  curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
  const size_t limit = status >= 400 ? k_error_body_limit : k_answer_body_limit;
  const size_t bytes = size * n;
  // Compares with the room left instead of adding to the size, so nothing can wrap. With a limit
  // of 65536 and 60000 bytes held, a chunk of 8000 exceeds the 5536 left: 5536 are kept and the
  // transfer stops. A body that fills the limit exactly is accepted.
  if (bytes > limit - std::min(limit, sink->out->size())) {
    sink->out->append(data, limit - std::min(limit, sink->out->size()));
    sink->cut = true;
    // A count other than the bytes offered makes libcurl abort the transfer with a write error.
    return 0;
  }
  sink->out->append(data, bytes);
  return bytes;
}

}  // namespace

AnalysisService analysis_service() {
  {
    // The override is copied out, so the lock is not held while a request runs.
    std::lock_guard lock(g_override_m);
    if (g_override) return *g_override;
  }
  return {std::string(build::service_host()), std::string(build::client_token()), {}};
}

// The limit counts bytes after redaction: a 40-byte token uses up only the 10 bytes of its mark.
std::string quoted_service_text(std::string_view text, const AnalysisService& service,
                                std::string_view session_token, size_t limit) {
  // Redacted before it is cut, so a token across the cut is never left half there.
  const std::string clean = without_secrets(std::string(text), {service.client_token, session_token});
  return std::string(text::utf8_prefix(clean, limit));
}

// nullopt brings back the build's settings. A request already running keeps the copy it took.
void override_analysis_service_for_tests(std::optional<AnalysisService> service) {
  std::lock_guard lock(g_override_m);
  g_override = std::move(service);
}

std::vector<std::string> analysis_request_headers(const AnalysisService& service, std::string_view device,
                                                  std::string_view session_token, std::string_view run_id) {
  std::vector<std::string> lines = {
      "X-Tobrel-Auth: " + service.client_token,
      "X-Tobrel-Device: " + std::string(device),
      "content-type: application/json",
      "X-Tobrel-Session: " + std::string(session_token),
      "X-Tobrel-Version: " + std::string(build::analysis_client_version()),
  };
  if (!run_id.empty()) lines.push_back("X-Tobrel-Run-ID: " + std::string(run_id));
  return lines;
}

Result<std::string> post_analysis_request(std::string_view body, std::string_view session_token,
                                          std::string_view run_id) {
  return post_analysis_request(analysis_service(), body, session_token, run_id);
}

Result<std::string> post_analysis_request(const AnalysisService& service, std::string_view body,
                                          std::string_view session_token, std::string_view run_id) {
  auto device = commands::current_device_id();
  if (!device) return fail(device.error());
  auto scrub = [&](std::string_view text) { return quoted_service_text(text, service, session_token); };
  auto unreachable = [&](std::string_view why) {
    return fail(fmt::format("Could not reach Tobrel backend: {}", scrub(why)));
  };

  init_curl_once();
  CurlEasy easy;
  if (!easy.h) return unreachable("could not start the HTTP client");
  std::string url = service.origin + "/api/analyze";
  // Stays the first address's origin for the whole exchange; each redirect is compared with it,
  // not with the hop before.
  auto origin = url_origin(url);
  if (!origin || origin->scheme != "https") return unreachable("the service address is not an HTTPS origin");

  auto lines = analysis_request_headers(service, *device, session_token, run_id);
  lines.push_back("Expect:");  // no 100-continue round trip before a large request
  // libcurl copies each string but only points to the list, which therefore has to live until the
  // last transfer is done.
  for (const auto& l : lines) easy.headers = curl_slist_append(easy.headers, l.c_str());

  std::string answer;
  BodySink sink{easy.h, &answer};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(easy.h, CURLOPT_POST, 1L);
  // libcurl does not copy these bytes, so the caller's body must outlive the call. The size is
  // given explicitly because a string_view need not end in a zero byte.
  curl_easy_setopt(easy.h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, &append_within_limit);
  curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT_MS, k_connect_timeout_ms);
  curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 0L);
  if (!service.ca_file.empty()) curl_easy_setopt(easy.h, CURLOPT_CAINFO, service.ca_file.c_str());

  auto deadline = std::chrono::steady_clock::now() + k_overall_timeout;
  long status = 0;
  for (int hop = 0;; ++hop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Must end here, since libcurl takes a timeout of 0 to mean no timeout at all.
    if (left.count() <= 0) return unreachable("timed out");
    // The callback appends, so without this reset a redirect's own body would stand in front of
    // the final answer.
    answer.clear();
    sink.cut = false;
    errbuf[0] = 0;
    curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    CURLcode rc = curl_easy_perform(easy.h);
    status = 0;
    curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
      // Tested first, because an error status says more than the transfer failure that came with
      // it.
      if (status >= 400) {
        // An error answer past its limit is read by its first part; one whose body broke off
        // counts as one with an empty body.
        if (!sink.cut) answer.clear();
        break;
      }
      if (sink.cut)
        return fail(fmt::format("Failed to read response: the answer is larger than {} MiB", k_answer_body_limit >> 20));
      // A status below 400 means the service did answer and the body broke off; status 0 means no
      // answer came.
      if (status > 0 && status < 400) return fail(fmt::format("Failed to read response: {}", scrub(errbuf[0] ? errbuf : curl_easy_strerror(rc))));
      return unreachable(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    }
    if (status < 300 || status >= 400) break;
    char* location = nullptr;
    curl_easy_getinfo(easy.h, CURLINFO_REDIRECT_URL, &location);
    // A 3xx without a target, such as 304, leaves the loop and is parsed like a success.
    if (!location) break;
    auto next = url_origin(location);
    if (!next || !(*next == *origin)) return unreachable("redirect to another origin refused");
    // hop is 4 on the fifth request, so a redirect in its answer is refused: at most five requests
    // go out.
    if (hop + 1 >= k_max_redirects) return unreachable("too many redirects");
    // Copied before the next transfer, as the pointer belongs to the handle. The handle keeps its
    // options, so the same body is posted again whatever the 3xx code was.
    url = location;
  }

  if (status < 400) {
    auto parsed = json::read_text<ClaudeResponse>(answer);
    if (!parsed) return fail(fmt::format("Malformed API response: {}", scrub(parsed.error())));
    if (parsed->content.empty() || !parsed->content.front().text) return fail("Empty response from the Tobrel server");
    return std::move(*parsed->content.front().text);
  }
  auto code = static_cast<uint16_t>(status);
  if (commands::is_update_required(code, answer)) return fail(std::string(k_update_required));
  if (status == 429)
    return fail("Usage limit reached — too many requests right now. Wait a few minutes and run the analysis again.");
  const char* prefix = (status == 400 || status == 401 || status == 500 || status == 502)
                           ? "Tobrel backend rejected request"
                           : "Analysis failed on the Tobrel server";
  // Falls back to the raw body when it holds no error message, as with a proxy's HTML page. The
  // view points into answer or e, so both must live until the sentence is built.
  std::string_view detail = answer;
  auto e = json::read_text<ClaudeErrorResponse>(answer);
  if (e && e->error && e->error->message) detail = *e->error->message;
  // detect_interviewers looks for 529 in this sentence to decide on a retry, so the status number
  // has to stay in it.
  return fail(fmt::format("{} ({}): {}", prefix, status, scrub(detail)));
}

}  // namespace tobrel::analysis
