/*
 * Downloads a JSON manifest, decides whether the release it names is ahead of the running one, and
 * registers that check and the opening of a web address as commands. check_for_update drives the
 * first path: fetch gathers status and body through the collect callback, then status, encoding,
 * JSON and the "latest" text are tested in that order, and the first failure ends the check with
 * its own message. Version texts become lists of numbers before they are compared. The table at
 * the end ties small wrappers to command names.
 */
#include "commands/update_check.hpp"

#include <curl/curl.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "commands/app_commands.hpp"
#include "common/build_settings.hpp"
#include "common/curl_init.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "lib/ipc.hpp"
#include "process/process.hpp"

namespace tobrel::update {
namespace {

// A manifest is a few hundred bytes; a server that sends more is not sending a manifest.
constexpr size_t k_max_manifest_bytes = 1 << 20;
// One redirect more than this makes the transfer fail, which fetch reports as a network error.
constexpr long k_max_redirects = 5;

uint64_t piece_value(std::string_view piece) {
  // from_chars takes no plus sign, so one is dropped here; "++3" still has one left and reads as
  // 0.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  // from_chars stops quietly at the first non-digit, so the end must be checked too: "3-beta"
  // would otherwise read as 3.
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return v;
}

struct Body {
  std::string bytes;
  bool too_large = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  size_t n = size * count;
  // Tested before the append, so the stored bytes never pass the limit.
  if (body->bytes.size() + n > k_max_manifest_bytes) {
    body->too_large = true;
    return 0;  // ends the transfer
  }
  body->bytes.append(data, n);
  return n;
}

struct Fetched {
  long status = 0;
  Body body;
};

// An HTTP error status still comes back as a success here, with the status filled in for the
// caller to judge.
Result<Fetched> fetch(const ManifestRequest& request) {
  init_curl_once();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("update: network error: could not start the HTTP client");
  Fetched out;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // https only, also for every redirect: a manifest must never come over plain http.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, k_max_redirects);
  // curl_easy_setopt is variadic and reads a long for these options, hence the casts.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // Covers the whole transfer, connecting included.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  // Keeps libcurl from using signals for its timeouts, which matters because the check runs on a
  // pool thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out.body);
  if (request.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str());
  CURLcode rc = curl_easy_perform(c);
  // Must come before the rc test: the abort by collect also sets rc, and would be reported as a
  // network error.
  if (out.body.too_large)
    return fail("update: unreadable manifest body: larger than " + std::to_string(k_max_manifest_bytes) + " bytes");
  // The buffer starts zeroed, so an empty one means libcurl left no detail and the general text
  // for rc is used.
  if (rc != CURLE_OK) return fail(std::string("update: network error: ") + (error[0] ? error : curl_easy_strerror(rc)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

}  // namespace

std::vector<uint64_t> parse_version_parts(std::string_view version) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (true) {
    size_t dot = version.find('.', start);
    // With no dot left the length is npos, which takes the rest of the text.
    parts.push_back(piece_value(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
    if (dot == std::string_view::npos) break;
    // After a trailing dot, start equals the size and the next piece is empty: "1.3." gives 1, 3,
    // 0.
    start = dot + 1;
  }
  return parts;
}

// Pieces compare as numbers, not text: 1.10.0 against 1.9.5 is decided by 10 over 9 and is newer.
bool is_newer_version(std::string_view latest, std::string_view current) {
  auto a = parse_version_parts(latest);
  auto b = parse_version_parts(current);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    uint64_t x = i < a.size() ? a[i] : 0;
    uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

Result<nlohmann::json> check_for_update(const ManifestRequest& request) {
  auto fetched = fetch(request);
  if (!fetched) return fail(std::move(fetched).error());
  if (fetched->status >= 400) return fail("update: manifest returned HTTP " + std::to_string(fetched->status));
  const std::string& bytes = fetched->body.bytes;
  // Any difference from the lossy conversion counts as invalid UTF-8, so such a body is refused
  // before parsing.
  if (process::utf8_lossy(bytes) != bytes) return fail("update: unreadable manifest body: stream did not contain valid UTF-8");
  auto parsed = json::parse(bytes);
  if (!parsed) return fail("update: malformed JSON: " + parsed.error());
  nlohmann::json manifest = std::move(*parsed);
  if (!manifest.is_object()) return fail("update: manifest missing 'latest'");
  auto latest = manifest.find("latest");
  if (latest == manifest.end() || !latest->is_string()) return fail("update: manifest missing 'latest'");
  const std::string latest_text = latest->get<std::string>();
  // Equal and older versions both end here, as does an unreadable one: "v2.0" reads as 0, 0.
  if (!is_newer_version(latest_text, request.current_version))
    return fail("update: up to date (current " + request.current_version + ", latest " + latest_text + ")");
  // Replaces any "current" the server itself sent.
  manifest["current"] = request.current_version;
  return manifest;
}

Result<void> open_update_url(const std::string& url) {
  if (!url.starts_with("https://")) return fail("update: refused to open non-https URL");
  if (auto r = commands::open_with_system(url); !r) return fail("update: failed to open system browser: " + r.error());
  return {};
}

namespace {

struct OpenUrlArgs {
  std::string url;
};

Result<nlohmann::json> check_body() {
  // The timeouts and ca_file keep their defaults from ManifestRequest.
  return check_for_update({.url = std::string(build::update_manifest_url()), .current_version = std::string(build::version())});
}
Result<void> open_body(const OpenUrlArgs& a) { return open_update_url(a.url); }

}  // namespace
}  // namespace tobrel::update

// Stands outside tobrel::update because a template can only be specialised from a namespace that
// encloses it, and must come before anything instantiates Describe for this type.
template <>
struct tobrel::json::Describe<tobrel::update::OpenUrlArgs> {
  static constexpr auto fields = std::make_tuple(required("url", &tobrel::update::OpenUrlArgs::url));
};

namespace tobrel::ipc {
namespace {
// The manifest request may take its full 10 seconds: it runs on the blocking pool so the window
// stays live; the page awaits the same answer.
const CommandRow k_update_rows[] = {
    {"check_for_update", CommandKind::async_blocking, &no_args<update::check_body>},
    {"open_update_url", CommandKind::sync, &with_args<update::OpenUrlArgs, update::open_body>},
};
}  // namespace

std::span<const CommandRow> update_commands() { return k_update_rows; }

}  // namespace tobrel::ipc
