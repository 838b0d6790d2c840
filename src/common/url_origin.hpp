#pragma once
// The origin (scheme, host, port) of a URL, for keeping credentials on one origin across redirects.
#include <optional>
#include <string>

namespace tobrel {

struct UrlOrigin {
  std::string scheme, host, port;  // scheme and host lower case, port with the scheme's default
  bool operator==(const UrlOrigin&) const = default;
};

// None when the URL does not parse.
std::optional<UrlOrigin> url_origin(const std::string& url);

}  // namespace tobrel
