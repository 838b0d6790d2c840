/*
 * Builds the policy text for one document, adding a hash source for each inline script found in
 * its HTML. The hashes cover the exact bytes between the tags, so the HTML passed in must be what
 * is served.
 */
#include "lib/page_policy.hpp"

#include <cctype>

#include "age/age.hpp"
#include "common/sha256.hpp"

namespace tobrel::ipc {
namespace {

std::string hex_to_bytes(std::string_view hex) {
  std::string out;
  // Takes two digits per byte: "4a6f" gives the bytes 0x4a and 0x6f.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

bool names_src(std::string_view open_tag) {
  for (size_t at = open_tag.find("src"); at != std::string_view::npos; at = open_tag.find("src", at + 3)) {
    // Whitespace before and "=" after are both required, so neither data-src nor srcset counts as
    // src.
    bool starts = at > 0 && std::isspace(static_cast<unsigned char>(open_tag[at - 1]));
    size_t after = at + 3;
    while (after < open_tag.size() && std::isspace(static_cast<unsigned char>(open_tag[after]))) ++after;
    if (starts && after < open_tag.size() && open_tag[after] == '=') return true;
  }
  return false;
}

// 'sha256-…' of the text of every <script> without a src, as the browser hashes it.
std::string inline_script_hashes(std::string_view html) {
  std::string out;
  for (size_t at = html.find("<script"); at != std::string_view::npos; at = html.find("<script", at + 7)) {
    size_t open_end = html.find('>', at);
    if (open_end == std::string_view::npos) break;
    // In range, because the ">" found above lies at this index or later. The test skips longer tag
    // names that merely begin with "script".
    char next = html[at + 7];
    if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) continue;
    size_t close = html.find("</script>", open_end);
    if (close == std::string_view::npos) break;
    if (!names_src(html.substr(at, open_end - at))) {
      // The policy wants base64 of the raw digest, not of its hex text.
      std::string digest = hex_to_bytes(sha256_hex(html.substr(open_end + 1, close - open_end - 1)));
      out += " 'sha256-" + age::base64_encode(digest, true) + "'";
    }
    at = close;
  }
  return out;
}

}  // namespace

std::string page_security_policy(std::string_view html, const PagePolicySources& extra) {
  auto with = [](std::string base, const std::string& more) { return more.empty() ? base : base + " " + more; };
  return "default-src 'self'; base-uri 'self'; connect-src " + with("'self'", extra.connect) +
         "; font-src 'self'; frame-src 'none'; img-src 'self' data:; media-src " + with("'self' data:", extra.media) +
         "; object-src 'none'; script-src 'self'" + inline_script_hashes(html) + "; style-src 'self' 'unsafe-inline'";
}

}  // namespace tobrel::ipc
