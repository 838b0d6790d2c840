#pragma once
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace tobrel::shell {

WebKitWebView* create_web_view();
std::string page_url(std::string_view page);

}  // namespace tobrel::shell
