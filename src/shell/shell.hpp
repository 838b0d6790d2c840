#pragma once
// The GTK 3 + WebKitGTK 4.1 shell: the main window, its web view on the embedded page, the IPC
// bridge into dispatch_ipc_command, events into the page, the asset and vpmedia schemes, deep
// links. Only the main thread touches GTK and the web view; other threads post through
// main_thread::call (installed here). The core never includes this header.
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tobrel::shell {

inline constexpr std::string_view asset_scheme = "tobrel-app";
inline constexpr std::string_view page_origin = "tobrel-app://app";

// Runs the program; never returns.
[[noreturn]] void run_app(int argc, char** argv);

// What the setup hook and later code reach of the running shell (main thread only).
GtkApplication* application();
GtkWindow* main_window();
WebKitWebView* main_web_view();

// Evaluates a script in the main window's page; errors are ignored.
void evaluate_in_page(const std::string& script);

// Delivers an event to the page as the core's event sink does (any thread).
void emit_to_page(std::string_view name, const std::string& payload_json);

// Runs a script in the page and answers its value as JSON text, or the exception's message.
// Waits for the page: call it from another thread than the main one.
Result<std::string> eval_in_page_for_json(const std::string& script);

// Every tobrel:// URL that opens or reaches the program is handed to the subscriber.
void subscribe_deep_links(std::function<void(const std::string&)> handler);

// The setup hook: runs once when the main window exists. An error stops start-up.
std::string setup_app();  // empty on success, else the cause

// Programs built on the shell (the test host's window mode, window tests) run this once after
// the setup hook, on the main thread. Set before run_app.
void set_after_setup(std::function<void()> hook);

}  // namespace tobrel::shell
