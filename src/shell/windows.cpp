// Secondary windows: the third-party notices and the Help page, each a plain web view on a local
// file without the IPC bridge (a second request brings it forward).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>

#include "common/build_settings.hpp"
#include "common/log.hpp"
#include "paths/paths.hpp"
#include "shell/shell.hpp"
#include "shell/shell_internal.hpp"
#include "shell/web_view_internal.hpp"

namespace tobrel::shell {
namespace {

std::map<std::string, GtkWindow*> g_windows;  // by label; main thread only

void open_file_window(const char* tag, const std::string& label, const std::string& title, const std::string& file,
                      int width, int height) {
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
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (GtkApplication* app = application()) gtk_window_set_application(GTK_WINDOW(window), app);
  GtkWidget* view = webkit_web_view_new_with_context(app_web_context());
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
void open_help_window() { open_file_window("[help]", "help", "Tobrel Help", "tobrel-help-v1.html", 900, 700); }

void open_notices_window_now() {
  open_file_window("[notices]", "third-party-notices", "Third-party software", "THIRD-PARTY-NOTICES.txt", 720, 640);
}

}  // namespace tobrel::shell
