#pragma once
// The one client of the vendor's analysis service: a prepared request in, the hosted model's
// answer text out, or a sentence the page can show.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tobrel::analysis {

// Where requests go. The build's settings unless a test host points it at its own server.
struct AnalysisService {
  std::string origin;        // https://host[:port], no path
  std::string client_token;
  std::string ca_file;       // extra trust for a test's own certificate; empty: the system's
  std::chrono::milliseconds retry_wait{10000};  // the pause before each 529 retry
};

AnalysisService analysis_service();
void override_analysis_service_for_tests(std::optional<AnalysisService> service);

// Sent when the service demands a newer client; the page shows its update prompt for it.
inline constexpr std::string_view k_update_required = "TOBREL_UPDATE_REQUIRED";

// The most of an answer body that is read: a model's answer for a whole project is a few MB; an
// error answer's sentence is short, and only its first part is kept.
inline constexpr size_t k_answer_body_limit = size_t{32} << 20;
inline constexpr size_t k_error_body_limit = size_t{64} << 10;
// The most of any text from the service that an error quotes.
inline constexpr size_t k_quoted_text_limit = 500;

// A text from the service (or the model behind it) made fit for an error, a log or a saved
// file: the client token and the session token replaced, then cut to `limit` bytes at a
// character boundary. Every error that quotes the service goes through here.
std::string quoted_service_text(std::string_view text, const AnalysisService& service,
                                std::string_view session_token, size_t limit = k_quoted_text_limit);

// The request's header lines in the order they are sent; no run id line for an empty run id.
std::vector<std::string> analysis_request_headers(const AnalysisService& service, std::string_view device,
                                                  std::string_view session_token, std::string_view run_id);

// Blocks for the whole exchange (10 s to connect, 330 s in all). An empty run id sends none.
Result<std::string> post_analysis_request(std::string_view body, std::string_view session_token,
                                          std::string_view run_id);
Result<std::string> post_analysis_request(const AnalysisService& service, std::string_view body,
                                          std::string_view session_token, std::string_view run_id);

}  // namespace tobrel::analysis
