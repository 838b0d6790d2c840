#pragma once
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace tobrel::shell {

// The one web context of every window: its storage in the data folder, its caches in the cache
// folder.
WebKitWebContext* app_web_context();
WebKitWebView* create_web_view();
// Runs `script` in the top frame before any of the page's own, on every load of the view.
void add_document_start_script(WebKitWebView* view, const std::string& script);
std::string page_url(std::string_view page);

}  // namespace tobrel::shell
