#include <gtest/gtest.h>

#include <string>

#include "lib/page_policy.hpp"

namespace tobrel::ipc {
namespace {

std::string script_src(const std::string& policy) {
  size_t at = policy.find("script-src ");
  return policy.substr(at, policy.find(';', at) - at);
}

// The hashes are the browser's: the digests of the text between the tags, as node's crypto gives them.
TEST(PagePolicy, AllowsTheServedInlineScriptsByHashAndNothingElseInline) {
  struct Case { std::string html, script_src; };
  const Case cases[] = {
      {"<p>no script</p>", "script-src 'self'"},
      {"<script>alert(1)</script>", "script-src 'self' 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='"},
      {"<script type=\"module\">\n  var a = 1;\n</script>", "script-src 'self' 'sha256-wYD6gJuOAPxlJHFvhr2Zk0r9F+gmt8nwaf1uW8o5LTY='"},
      // A script from a file needs no hash; a tag that only starts like one is not a script.
      {"<script src=\"scripts/first-screen.js\" type=\"module\"></script><scripts>alert(1)</scripts>", "script-src 'self'"},
      {"<script data-src=\"x\">alert(1)</script><script src=x></script>", "script-src 'self' 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='"},
      // An unclosed script is left unhashed rather than read past the end.
      {"<script>alert(1)", "script-src 'self'"},
  };
  for (const auto& c : cases) {
    auto policy = page_security_policy(c.html);
    EXPECT_EQ(script_src(policy), c.script_src) << c.html;
  }
}

TEST(PagePolicy, AddsATransportsSourcesBesideThePagesOwn) {
  auto policy = page_security_policy("", {"ipc: http://ipc.localhost", "http://127.0.0.1:4711"});
  EXPECT_NE(policy.find("connect-src 'self' ipc: http://ipc.localhost;"), std::string::npos) << policy;
  EXPECT_NE(policy.find("media-src 'self' data: http://127.0.0.1:4711;"), std::string::npos) << policy;
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos) << policy;
}

}  // namespace
}  // namespace tobrel::ipc
