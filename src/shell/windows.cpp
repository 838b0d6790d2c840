// Secondary windows: the third-party notices and the Help page, each a plain web view on a local
// file without the IPC bridge (a second request brings it forward). They open inside the work
// area of the main window's monitor and close as any GTK window does: Escape, Ctrl+W or the
// window manager's close button.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "common/build_settings.hpp"
#include "common/log.hpp"
#include "paths/paths.hpp"
#include "shell/shell.hpp"
#include "shell/shell_internal.hpp"
#include "shell/web_assets.hpp"
#include "shell/web_view_internal.hpp"

namespace tobrel::shell {
namespace {

std::map<std::string, GtkWindow*> g_windows;  // by label; main thread only

std::string_view embedded(std::string_view name) {
  for (const auto& asset : web_assets())
    if (asset.name == name) return asset.bytes;
  return {};
}

// The page's own design tokens and fonts, for a page that is to look like it: the ":root" block
// and the @font-face rules of the page's stylesheet, each font inlined as a data URL (a local
// file may not load fonts from the page's own scheme).
std::string page_look_style_sheet() {
  const std::string_view css = embedded("styles/main.css");
  std::string out;
  for (size_t at = css.find("@font-face"); at != std::string_view::npos; at = css.find("@font-face", at)) {
    const size_t end = css.find('}', at);
    if (end == std::string_view::npos) break;
    std::string rule(css.substr(at, end + 1 - at));
    at = end + 1;
    const size_t open = rule.find("url(\"");
    const size_t close = open == std::string::npos ? std::string::npos : rule.find("\")", open);
    if (close == std::string::npos) continue;
    std::string file = rule.substr(open + 5, close - open - 5);
    while (file.rfind("../", 0) == 0) file.erase(0, 3);
    const std::string_view bytes = embedded(file);
    if (bytes.empty()) continue;
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    rule.replace(open, close + 2 - open, std::string("url(\"data:font/woff2;base64,") + base64 + "\")");
    g_free(base64);
    out += rule + "\n";
  }
  if (const size_t root = css.find("\n:root {"); root != std::string_view::npos)
    if (const size_t end = css.find('}', root); end != std::string_view::npos) out += css.substr(root + 1, end - root);
  return out;
}

// The window's size as asked, shrunk to fit the work area of the monitor the main window is on
// (else the primary one), and its place in the middle of that area: a window manager that puts
// a new window under the pointer would otherwise leave its bottom off a short screen.
void fit_in_work_area(GtkWindow* window, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (GtkWindow* main = main_window())
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(main))) monitor = gdk_display_get_monitor_at_window(display, g);
  if (!monitor && display) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) {
    gtk_window_set_default_size(window, width, height);
    return;
  }
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  constexpr int margin = 24;  // clear of the area's edges
  constexpr int frame = 40;   // room for the title bar and borders a window manager adds
  const int w = std::max(320, std::min(width, area.width - 2 * margin));
  const int h = std::max(240, std::min(height, area.height - 2 * margin - frame));
  gtk_window_set_default_size(window, w, h);
  gtk_window_move(window, area.x + std::max(0, (area.width - w) / 2),
                  area.y + std::max(0, (area.height - h - frame) / 2));
}

gboolean close_on_key(GtkWidget* window, GdkEventKey* event, gpointer) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  const bool escape = event->keyval == GDK_KEY_Escape && mods == 0;
  const bool ctrl_w = (event->keyval == GDK_KEY_w || event->keyval == GDK_KEY_W) && mods == GDK_CONTROL_MASK;
  if (!escape && !ctrl_w) return FALSE;
  gtk_window_close(GTK_WINDOW(window));
  return TRUE;
}

// page_look: the page shows on the program's dark ground, in its fonts and colours.
void open_file_window(const char* tag, const std::string& label, const std::string& title, const std::string& file,
                      int width, int height, bool page_look) {
  if (auto it = g_windows.find(label); it != g_windows.end()) {
    gtk_widget_show(GTK_WIDGET(it->second));
    gtk_window_deiconify(it->second);
    gtk_window_present(it->second);
    return;
  }
  auto path = paths::resource_path(file);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    logf(tag, "file missing: {}", path.string());
    return;
  }
  GError* err = nullptr;
  char* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &err);
  if (!uri) {
    logf(tag, "failed to build file URL for {}", path.string());
    if (err) g_error_free(err);
    return;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) {
    logf(tag, "window build failed: {}", "GTK could not create the window");
    g_free(uri);
    return;
  }
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  fit_in_work_area(GTK_WINDOW(window), width, height);
  if (GtkApplication* app = application()) gtk_window_set_application(GTK_WINDOW(window), app);
  // Ahead of the web view: the page has no use for these keys.
  g_signal_connect(window, "key-press-event", G_CALLBACK(close_on_key), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(app_web_context());
  if (page_look) {
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &page_ground());
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(page_look_style_sheet().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)), sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  g_windows[label] = GTK_WINDOW(window);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     for (auto it = g_windows.begin(); it != g_windows.end(); ++it)
                       if (GTK_WIDGET(it->second) == w) {
                         g_windows.erase(it);
                         break;
                       }
                   }),
                   nullptr);
  gtk_widget_show_all(window);
}

}  // namespace

// In a window of its own rather than the desktop's browser: the page reads the same wherever the
// program runs, and its view has no bridge to the core.
void open_help_window() { open_file_window("[help]", "help", "Tobrel Help", "tobrel-help-v1.html", 900, 700, true); }

void open_notices_window_now() {
  open_file_window("[notices]", "third-party-notices", "Third-party software", "THIRD-PARTY-NOTICES.txt", 720, 640,
                   false);
}

}  // namespace tobrel::shell
