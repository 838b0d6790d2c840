#pragma once
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace tobrel::shell {

WebKitWebView* create_web_view();
// Runs `script` in the top frame before any of the page's own, on every load of the view.
void add_document_start_script(WebKitWebView* view, const std::string& script);
std::string page_url(std::string_view page);

}  // namespace tobrel::shell
