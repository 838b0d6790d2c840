/*
 * Turns opened links into page events and remembers the launch links until the page asks for them.
 * Both paths go through one parser built on GLib's GUri, which yields the normalised text and the
 * raw query and fragment. Only the flow's label reaches the log. The launch links are shared state
 * behind a mutex, and reading them does not clear them, so asking twice gives the same answer.
 */
#include "commands/deep_link.hpp"

#include <glib.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "lib/command_table.hpp"
#include "lib/events.hpp"
#include "lib/ipc.hpp"

namespace tobrel::deep_link {
namespace {

std::mutex g_launch_mutex;
std::vector<std::string> g_launch_links;

struct Parsed {
  std::string text;
  std::string query;
  std::string fragment;
};

std::optional<Parsed> parse_url(std::string_view text) {
  std::string owned(text);
  // Encoded: the query and fragment are kept as written, so the page reads the same code.
  GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  Parsed p;
  gchar* s = g_uri_to_string(uri);
  p.text = s ? s : "";
  g_free(s);
  // GLib returns null for an absent query or fragment, and a std::string must not be built from
  // null. The strings are copied because they belong to the GUri, released just below.
  if (const char* q = g_uri_get_query(uri)) p.query = q;
  if (const char* f = g_uri_get_fragment(uri)) p.fragment = f;
  g_uri_unref(uri);
  return p;
}

std::string_view flow_of(const Parsed& p) {
  // The query is tested first, so a link carrying both forms is reported as pkce.
  if (p.query.find("code=") != std::string::npos) return "pkce(?code=)";
  if (p.fragment.find("access_token=") != std::string::npos) return "implicit(#access_token=)";
  return "none";
}

}  // namespace

std::optional<std::string> normalise_url(std::string_view text) {
  auto p = parse_url(text);
  if (!p) return std::nullopt;
  return std::move(p->text);
}

std::string_view auth_callback_flow(std::string_view url) {
  auto p = parse_url(url);
  return p ? flow_of(*p) : "none";
}

void handle_deep_link_urls(std::span<const std::string> urls) {
  std::vector<Parsed> parsed;
  parsed.reserve(urls.size());
  for (const auto& u : urls) {
    auto p = parse_url(u);
    // All links are parsed before the first event goes out, so one bad link stops the batch with
    // nothing emitted.
    if (!p) return;
    parsed.push_back(std::move(*p));
  }
  for (const auto& p : parsed) {
    logf("[deep-link]", "auth-callback flow = {}", flow_of(p));
    // The catch sits inside the loop, so the links after a failed one are still sent.
    try {
      events::emit("deep-link-received", nlohmann::json(p.text));
    } catch (...) {
      // a failure to reach the page loses this one event, nothing else
    }
  }
}

void handle_deep_link(std::string_view payload_json) {
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an array and
  // leaves by the same return.
  auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& v : payload) {
    if (!v.is_string()) return;
    urls.push_back(v.get<std::string>());
  }
  handle_deep_link_urls(urls);
}

void set_launch_links(std::vector<std::string> urls) {
  std::lock_guard lock(g_launch_mutex);
  g_launch_links = std::move(urls);
}

std::optional<std::string> get_initial_deep_link() {
  std::lock_guard lock(g_launch_mutex);
  // Links that do not parse are skipped here, unlike in a batch: the first good one wins.
  for (const auto& u : g_launch_links)
    if (auto text = normalise_url(u)) return text;
  return std::nullopt;
}

namespace {
Result<std::optional<std::string>> initial_link_body() { return get_initial_deep_link(); }
}  // namespace

}  // namespace tobrel::deep_link

namespace tobrel::ipc {
namespace {
const CommandRow k_deep_link_rows[] = {
    {"get_initial_deep_link", CommandKind::sync, &no_args<deep_link::initial_link_body>},
};
}  // namespace

std::span<const CommandRow> deep_link_commands() { return k_deep_link_rows; }

}  // namespace tobrel::ipc
