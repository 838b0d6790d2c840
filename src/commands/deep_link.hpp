#pragma once
// Links of the application's own URL scheme, "tobrel://auth-callback?code=…". The desktop entry
// (resources/tobrel.desktop) registers the scheme; the shell hands every opened link to
// handle_deep_link, which logs its flow and passes it to the page as "deep-link-received". The
// links of the launch itself are also kept for get_initial_deep_link.
//
// A link's query carries a one-time sign-in code: it is never logged.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::deep_link {

// "pkce(?code=)", "implicit(#access_token=)" or "none".
std::string_view auth_callback_flow(std::string_view url);

// The payload is a JSON array of URL texts (one batch of opened links). A payload that is not
// such an array, or holds a text that is not an absolute URL, is dropped whole and silently.
// Each URL logs one "[deep-link]" line and emits one event, in order.
void handle_deep_link(std::string_view payload_json);
void handle_deep_link_urls(std::span<const std::string> urls);

// The shell records the links the launch was opened with, once, before the page starts.
void set_launch_links(std::vector<std::string> urls);
std::optional<std::string> get_initial_deep_link();

// The URL's normalised text, or none when it is not an absolute URL.
std::optional<std::string> normalise_url(std::string_view text);

}  // namespace tobrel::deep_link
