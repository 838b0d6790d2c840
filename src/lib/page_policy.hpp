#pragma once
// The page's Content-Security-Policy, sent with each document the shell and the test host serve.
// Scripts come only from the page's own origin, and the inline scripts of the document as served
// run by their hashes: markup the page writes later runs nothing, and no inline handler runs.
#include <string>
#include <string_view>

namespace tobrel::ipc {

// Sources a transport allows beside the page's own origin, space-separated.
struct PagePolicySources {
  std::string connect;
  std::string media;
};

std::string page_security_policy(std::string_view html, const PagePolicySources& extra = {});

}  // namespace tobrel::ipc
