// The main window's web view: the embedded asset scheme with the page's security policy, the
// vpmedia scheme, the script bridge and events.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <memory>

#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/build_settings.hpp"
#include "common/log.hpp"
#include "lib/bridge_script.hpp"
#include "lib/events.hpp"
#include "lib/ipc.hpp"
#include "lib/main_thread.hpp"
#include "lib/page_policy.hpp"
#include "paths/paths.hpp"
#include "playback/media_access.hpp"
#include "shell/shell.hpp"
#include "shell/web_assets.hpp"
#include "shell/web_view_internal.hpp"

namespace tobrel::shell {
namespace {

// Connects the page to the core on WebKit's terms. create_web_view starts the loopback media
// server, registers both URI schemes, installs the script bridge and makes the event sink point
// here; the media address it stores in g_media is later read by the content policy. Page calls
// arrive in on_ipc_message and are answered through deliver_reply, media requests go from
// serve_vpmedia to finish_media, and events go through emit_to_page to deliver_event. Each of
// these paths hands a heap-allocated Pending struct to the main context, whose callback does the
// WebKit work and deletes the struct.
constexpr std::string_view k_tag = "[SHELL]";

// The loopback media server, started before the web view is made; empty when it could not start.
playback::MediaServerInfo g_media;

// Builds the policy from the very bytes about to be served, so a page read from disk gets one
// computed from its current contents. The sign-in address and the media origin are appended with a
// leading space because the source lists are space-separated; when either is empty its list stays
// as it was.
std::string content_security_policy(std::string_view html) {
  ipc::PagePolicySources extra{"ipc: http://ipc.localhost vpmedia:", "vpmedia:"};
  if (!build::signin_url().empty()) extra.connect += " " + std::string(build::signin_url());
  if (!g_media.origin.empty()) extra.media += " " + g_media.origin;
  return ipc::page_security_policy(html, extra);
}

// Goes by suffix, with case mattering: "scripts/main.js" gives text/javascript, while "LOGO.PNG"
// falls through to the octet-stream default.
const char* mime_for(std::string_view name) {
  auto ends = [&](std::string_view s) { return name.size() >= s.size() && name.substr(name.size() - s.size()) == s; };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".json")) return "application/json";
  if (ends(".txt")) return "text/plain";
  if (ends(".onnx")) return "application/octet-stream";
  return "application/octet-stream";
}

// Answers a scheme request in one step from bytes already in memory. An empty csp leaves the
// policy header out, which is how assets other than HTML are sent.
void finish(WebKitURISchemeRequest* request, int status, const char* mime, std::string_view body,
            const std::string& csp = {}) {
  // The stream gets its own copy, freed by g_free, because WebKit may read it after this function
  // returns, and serve_asset frees a file's contents right after the call.
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()),
                                                             static_cast<gssize>(body.size()), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(page_origin).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes ownership of the headers, so they are not released here, unlike the
  // response and the stream below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Request paths start with a slash while asset names do not, so leading slashes are stripped
// before the lookup: "/scripts/main.js" becomes "scripts/main.js", and "/" becomes empty and then
// "index.html".
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  bool html = path.size() > 5 && path.ends_with(".html");
  // TOBREL_UI_DIR serves the page from a folder instead of the embedded copy: for working on the
  // page without rebuilding, and for tests that add a probe script to it.
  if (const char* dir = g_getenv("TOBREL_UI_DIR"); dir && *dir) {
    // A path containing ".." anywhere, even inside a file name such as "a..b.js", gets the 404
    // below.
    if (path.find("..") == std::string::npos) {
      gchar* contents = nullptr;
      gsize length = 0;
      std::string file = std::string(dir) + "/" + path;
      if (g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
        std::string_view body(contents, length);
        finish(request, 200, mime_for(path), body, html ? content_security_policy(body) : std::string());
        g_free(contents);
        return;
      }
    }
    // With the folder set, a file it lacks is a 404 and the embedded copy is not consulted, so the
    // folder has to hold every asset the page needs.
    finish(request, 404, "text/plain", "not found");
    return;
  }
  for (const auto& asset : web_assets()) {
    if (asset.name == path) {
      finish(request, 200, mime_for(path), asset.bytes, html ? content_security_policy(asset.bytes) : std::string());
      return;
    }
  }
  finish(request, 404, "text/plain", "not found");
}

// Carries one media request from the worker thread back to the main loop. It owns a reference on
// the request, which finish_media gives up before deleting the struct.
struct PendingMedia {
  WebKitURISchemeRequest* request;
  playback::MediaAnswer answer;
};

// Runs on the main context once the worker has filled in the answer; the worker does not touch the
// struct after handing it over.
gboolean finish_media(gpointer data) {
  auto* p = static_cast<PendingMedia*>(data);
  std::string& body = p->answer.body;
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()),
                                                             static_cast<gssize>(body.size()), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(p->answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& h : p->answer.headers) {
    // The content type has its own setter on the response; the other headers are copied as they
    // are. The comparison is exact, so the name must arrive in lower case to be taken as the type.
    if (h.name == "content-type") webkit_uri_scheme_response_set_content_type(response, h.value.c_str());
    else soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(p->request, response);
  g_object_unref(response);
  g_object_unref(stream);
  // Pairs with the g_object_ref in serve_vpmedia.
  g_object_unref(p->request);
  delete p;
  return G_SOURCE_REMOVE;
}

// The path of a vpmedia URI as the page wrote it, percent-encoding kept: the serving code
// decodes it by its own rules.
std::string encoded_path(const char* uri) {
  std::string_view u = uri ? uri : "";
  size_t scheme = u.find("://");
  if (scheme == std::string_view::npos) return "/";
  std::string_view rest = u.substr(scheme + 3);
  size_t slash = rest.find_first_of("/?#");
  if (slash == std::string_view::npos || rest[slash] != '/') return "/";
  rest = rest.substr(slash);
  return std::string(rest.substr(0, rest.find_first_of("?#")));
}

// Each request is read on a thread of its own; the answer goes back on the main loop.
void serve_vpmedia(WebKitURISchemeRequest* request, gpointer) {
  playback::MediaRequest r;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  r.path = encoded_path(webkit_uri_scheme_request_get_uri(request));
  // Everything the worker needs is copied into r here on the calling thread, so that the thread
  // itself makes no calls on the request. Without a Range header r.range is left at its default.
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* range = soup_message_headers_get_one(headers, "Range")) r.range = std::string(range);
  // The extra reference keeps the request alive after this callback returns, until finish_media
  // has answered it.
  auto* pending = new PendingMedia{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), {}};
  std::thread([pending, r = std::move(r)] {
    pending->answer = playback::serve_vpmedia_request(r, page_origin);
    g_main_context_invoke(nullptr, finish_media, pending);
  }).detach();
}

// One answer on its way to the page. It takes over the references on the reply and the context
// that on_ipc_message acquired.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  Result<nlohmann::json> answer;
};

gboolean deliver_reply(gpointer data) {
  auto* p = static_cast<PendingReply*>(data);
  if (p->answer) {
    // The answer goes as the core's text and the bridge parses it in the page: a value handed
    // over as an object crosses to the web process with its keys in no fixed order.
    std::string text = ipc::answer_text(*p->answer);
    JSCValue* value = jsc_value_new_string(p->context, text.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
  } else {
    // An error message rejects the page's promise, so the bridge's JSON.parse step is skipped for
    // it.
    webkit_script_message_reply_return_error_message(p->reply, p->answer.error().c_str());
  }
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
  return G_SOURCE_REMOVE;
}

// Turns a posted { cmd, args } object into a CommandMessage and dispatches it. The answer may come
// during the dispatch or much later, from whichever thread calls msg.reply.
gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  ipc::CommandMessage msg;
  JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
  JSCValue* args = jsc_value_object_get_property(value, "args");
  // A missing or non-string cmd becomes an empty name, which still goes through the dispatch.
  char* name = jsc_value_is_string(cmd) ? jsc_value_to_string(cmd) : g_strdup("");
  msg.name = name;
  g_free(name);
  if (jsc_value_is_array_buffer(args) || jsc_value_is_typed_array(args)) {
    // Binary arguments are only flagged here; their bytes are not copied into the message.
    msg.bytes_payload = true;
  } else if (!jsc_value_is_undefined(args) && !jsc_value_is_null(args)) {
    char* text = jsc_value_to_json(args, 0);
    // Parsing runs with exceptions off, so bad text yields a discarded value, which is turned into
    // null below.
    if (text) msg.args = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    if (msg.args.is_discarded()) msg.args = nullptr;
  }
  g_object_unref(cmd);
  g_object_unref(args);

  // Both references are needed because the reply can outlive this callback. They are released in
  // deliver_reply, so msg.reply must be called exactly once: a second call would release them
  // again, and no call would leak them and leave the page waiting.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  std::string sent_name = msg.name;
  msg.reply = [reply, context](Result<nlohmann::json> answer) {
    auto* p = new PendingReply{reply, context, std::move(answer)};
    // Answers of asynchronous commands come from worker threads; the web view wants the main one.
    g_main_context_invoke(nullptr, deliver_reply, p);
  };
  // The message is moved into the dispatcher, so the reply function and the name are copied first
  // for the case where no command matches. This relies on a false result meaning that no reply was
  // given.
  ipc::Reply keep = msg.reply;
  if (!ipc::dispatch_ipc_command(std::move(msg))) keep(fail(ipc::not_found_text(sent_name)));
  // TRUE tells WebKit the message was taken and that the reply may follow later.
  return TRUE;
}

struct PendingEvent {
  std::string name;
  std::string payload;
};

// Drops the event when there is no main window or the page has not defined the dispatch function.
// The name is quoted as a JSON string, but the payload is spliced in as it stands, so it must be
// valid JSON text: an empty one would make the script a syntax error.
gboolean deliver_event(gpointer data) {
  auto* e = static_cast<PendingEvent*>(data);
  if (WebKitWebView* view = main_web_view()) {
    std::string script = "window.__tobrelDispatchEvent && window.__tobrelDispatchEvent(" +
                         nlohmann::json(e->name).dump() + ", " + e->payload + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  delete e;
  return G_SOURCE_REMOVE;
}

}  // namespace

// WebKit's default context keeps its storage in a folder named after the program
// ($XDG_DATA_HOME/tobrel), beside the data folder: every window shares one context whose storage
// lies inside the data folder and whose caches lie inside the cache folder.
WebKitWebContext* app_web_context() {
  // Built on the first call and kept for the life of the process; later callers get the same
  // pointer and do not own it.
  static WebKitWebContext* context = [] {
    std::string data = paths::web_data_dir().string();
    std::string cache = (paths::cache_dir() / "webkit").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* c = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return c;
  }();
  return context;
}

WebKitWebView* create_web_view() {
  // Comes first because the bridge script below embeds g_media.base and the policy of each served
  // page reads g_media.origin. A failure is logged and the window still opens, with both left
  // empty.
  if (auto media = playback::start_media_server(page_origin)) g_media = *media;
  else logf(k_tag, "media elements cannot play: {}", media.error());
  WebKitWebContext* context = app_web_context();
  webkit_web_context_register_uri_scheme(context, std::string(asset_scheme).c_str(), serve_asset, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "vpmedia", serve_vpmedia, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(asset_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(asset_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, "vpmedia");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vpmedia");

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  g_signal_connect(manager, "script-message-with-reply-received::tobrel", G_CALLBACK(on_ipc_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tobrel", nullptr);
  // The second step undoes the text form deliver_reply gives to answers: it posts the call, waits
  // for the string and parses it into a value.
  std::string bridge = ipc::bridge_script(
      "(command, args) => window.webkit.messageHandlers.tobrel.postMessage({ cmd: command, args: args })"
      ".then((text) => JSON.parse(text))",
      build::version(), g_media.base);

  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The context and the content manager can be set only at construction, hence g_object_new with
  // properties. The view holds its own references, so the local ones are dropped afterwards.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            manager, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(manager);
  add_document_start_script(view, bridge);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The variable's presence is enough: an empty value turns the tools on too.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("TOBREL_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  events::set_sink(emit_to_page);
  return view;
}

void add_document_start_script(WebKitWebView* view, const std::string& script) {
  WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), s);
  webkit_user_script_unref(s);
}

// Copies name and payload, so the caller's strings may go away at once. On the main thread the
// delivery can run before this returns; from another thread it is queued.
void emit_to_page(std::string_view name, const std::string& payload) {
  g_main_context_invoke(nullptr, deliver_event, new PendingEvent{std::string(name), payload});
}

Result<std::string> eval_in_page_for_json(const std::string& script) {
  // The result callback runs on the main loop, so blocking that thread in future.get() would keep
  // the answer from ever coming.
  if (main_thread::is_main_thread()) return fail("the page cannot be awaited on the main thread");
  // Shared because a promise cannot be copied, and both the posted closure and the WebKit callback
  // have to reach it.
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto future = answer->get_future();
  auto ran = main_thread::run([script, answer] {
    WebKitWebView* view = main_web_view();
    if (!view) return answer->set_value(fail("no main window"));
    // WebKit's callback carries a single raw pointer, so the shared pointer is boxed on the heap;
    // the unique_ptr in the callback takes the box back and frees it on each return path.
    auto* held = new std::shared_ptr<std::promise<Result<std::string>>>(answer);
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Result<std::string>>>> p(
              static_cast<std::shared_ptr<std::promise<Result<std::string>>>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (!value) {
            (*p)->set_value(fail(error ? error->message : "the script failed"));
            if (error) g_error_free(error);
            return;
          }
          // A value with no JSON form gives a null pointer, which is answered as the text "null".
          char* json = jsc_value_to_json(value, 0);
          (*p)->set_value(json ? std::string(json) : std::string("null"));
          g_free(json);
          g_object_unref(value);
        },
        held);
  });
  // If the closure could not be run nothing would fulfil the promise, so this returns before the
  // wait.
  if (!ran) return fail(ran.error());
  return future.get();
}

std::string page_url(std::string_view page) { return std::string(page_origin) + "/" + std::string(page); }

}  // namespace tobrel::shell
