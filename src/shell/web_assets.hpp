#pragma once
// The page, styles, scripts and resources embedded in the executable (tools/embed).
#include <span>
#include <string_view>

namespace tobrel::shell {

struct WebAsset {
  std::string_view name;  // relative path, "index.html", "scripts/main.js"
  std::string_view bytes;
};

std::span<const WebAsset> web_assets();

}  // namespace tobrel::shell
