// The device identifier and one upload to the vendor's diagnostics endpoint over libcurl.
#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/curl_init.hpp"
#include "diagnostics/diagnostics.hpp"
#include "diagnostics/server_errors.hpp"
#include "common/build_settings.hpp"
#include "common/files.hpp"
#include "common/text_parse.hpp"
#include "common/url_origin.hpp"
#include "common/uuid.hpp"
#include "paths/paths.hpp"

namespace tobrel::commands {
namespace {

// Applies to each request of an upload, while k_overall_timeout is one budget shared by all its
// redirects.
constexpr long k_connect_timeout_ms = 5000;
constexpr auto k_overall_timeout = std::chrono::seconds(30);
// Caps the requests of one upload at five: a redirect sent in answer to the fifth is refused.
constexpr int k_max_redirects = 5;
// A receipt or an error code is a few dozen bytes: more is a broken or hostile server, and is
// not held in memory.
constexpr size_t k_answer_cap = 64 << 10;

tl::expected<std::string, UploadError> fail_upload(UploadError::Kind kind, std::string text = {}) {
  return tl::unexpected(UploadError{kind, std::move(text)});
}

}  // namespace

// Checks form only: 36 characters with dashes at offsets 8, 13, 18 and 23, hex digits of either
// case elsewhere. Version and variant bits are not looked at.
bool is_well_formed_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

// A failed read counts as a missing file, so it too leads to a new identifier, which is returned
// only once it has been written.
Result<std::string> device_id() {
  if (!std::getenv("HOME")) return fail("device_id: HOME not set");
  fs::path path = paths::app_data_dir() / "device_id.txt";
  if (auto text = files::read_file(path)) {
    // The identifier travels in a header: only a well-formed UUID is used as it stands.
    auto id = trim_blank(*text);
    if (is_well_formed_uuid(id)) return std::string(id);
  }
  std::string id = new_uuid_text();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("device_id: create_dir_all failed: " + files::os_error_text(ec.value()));
  if (auto w = files::write_file_atomically(path, id); !w) return fail("device_id: write failed: " + w.error());
  return id;
}

// The lock is not held during the file work. When two threads both miss, the first to store wins
// and the other returns that stored value, so callers agree on one identifier. A failure is not
// kept, and the next call tries again.
Result<std::string> current_device_id() {
  static std::mutex m;
  static std::optional<std::string> cached;
  {
    std::lock_guard lock(m);
    if (cached) return *cached;
  }
  auto id = device_id();
  if (!id) return id;
  std::lock_guard lock(m);
  if (!cached) cached = *id;
  return *cached;
}

UploadTarget diagnostics_target() {
  return {std::string(build::service_host()) + "/api/diagnostics", std::string(build::client_token()), {}};
}

// Setup happens once on one curl handle, which then repeats the same POST for each redirect hop.
// The loop leaves with a status to judge, and the code after it turns that into a receipt or an
// error kind.
tl::expected<std::string, UploadError> post_diagnostics(const UploadTarget& target, std::string_view device,
                                                        const nlohmann::json& record) {
  using Kind = UploadError::Kind;
  if (target.client_token.empty()) return fail_upload(Kind::missing_token);
  init_curl_once();
  CurlEasy easy;
  if (!easy.h) return fail_upload(Kind::unreachable);
  auto origin = url_origin(target.endpoint_url);
  // Refused before a request is made, so no header leaves over plain http.
  if (!origin || origin->scheme != "https") return fail_upload(Kind::unreachable);

  // Invalid UTF-8 is replaced rather than thrown on. curl does not copy POSTFIELDS, so body must
  // stay alive and unchanged until the last hop.
  std::string body = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (const std::string& h :
       {"X-Tobrel-Auth: " + target.client_token, "X-Tobrel-Device: " + std::string(device),
        std::string("content-type: application/json"), "X-Tobrel-Version: " + std::string(build::version())})
    easy.headers = curl_slist_append(easy.headers, h.c_str());
  // No "Expect: 100-continue" round trip before a large record: the service answers at once.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  std::string answer;
  CappedBody sink{&answer, k_answer_cap};
  curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(easy.h, CURLOPT_POST, 1L);
  curl_easy_setopt(easy.h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, &curl_append_capped);
  curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &sink);
  // A declared length past the cap is refused before any of the body is read.
  curl_easy_setopt(easy.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(k_answer_cap));
  // Keeps curl's timeouts from using signals, which a program with several threads needs.
  curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT_MS, k_connect_timeout_ms);
  curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are checked here, not by curl: our headers must not travel to another origin.
  curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 0L);
  if (!target.ca_file.empty()) curl_easy_setopt(easy.h, CURLOPT_CAINFO, target.ca_file.c_str());

  auto deadline = std::chrono::steady_clock::now() + k_overall_timeout;
  std::string url = target.endpoint_url;
  long status = 0;
  for (int hop = 0;; ++hop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // curl reads a timeout of 0 as no limit, so a spent budget must stop here. After 29 s on
    // earlier hops, 1000 ms are left for the next.
    if (left.count() <= 0) return fail_upload(Kind::unreachable);
    answer.clear();
    sink.over_cap = false;
    curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    CURLcode rc = curl_easy_perform(easy.h);
    // Stays 0 when no answer arrived, so an earlier hop's status cannot be mistaken for this
    // one's.
    status = 0;
    curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
      // An error answer whose body broke off still counts by its status, with an empty body.
      if (status >= 400) {
        answer.clear();
        break;
      }
      if (status != 0 && (sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED))
        return fail_upload(Kind::rejected, "answer_too_large");
      return fail_upload(Kind::unreachable);
    }
    if (status < 300 || status >= 400) break;
    char* location = nullptr;
    // curl resolves a relative Location to a full URL here. The string belongs to the handle, so
    // it is copied into url before the next request.
    curl_easy_getinfo(easy.h, CURLINFO_REDIRECT_URL, &location);
    if (!location) break;
    auto next = url_origin(location);
    // Compared with the first endpoint, not the previous hop; a change of scheme, host or port is
    // refused.
    if (!next || !(*next == *origin) || hop + 1 >= k_max_redirects) return fail_upload(Kind::rejected, "redirect_refused");
    url = location;
  }

  if (status < 400) {
    auto doc = nlohmann::json::parse(answer, nullptr, false);
    if (doc.is_object()) {
      auto it = doc.find("receipt");
      if (it != doc.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    }
    return fail_upload(Kind::rejected, "no_receipt");
  }
  auto code16 = static_cast<uint16_t>(status);
  if (is_update_required(code16, answer)) return fail_upload(Kind::update_required);
  std::optional<std::string> code;
  auto doc = nlohmann::json::parse(answer, nullptr, false);
  if (doc.is_object()) {
    auto it = doc.find("code");
    if (it != doc.end() && it->is_string()) code = it->get<std::string>();
  }
  // These statuses win over a code in the body: a 401 gives "unauthorized" whatever it carries,
  // while a 403 without a code gives "403".
  if (status == 401) return fail_upload(Kind::rejected, "unauthorized");
  if (status == 429) return fail_upload(Kind::rate_limited);
  if (status >= 500) return fail_upload(Kind::server_unavailable);
  return fail_upload(Kind::rejected, server_error_text(code, code16));
}

}  // namespace tobrel::commands
