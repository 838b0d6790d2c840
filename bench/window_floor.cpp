// The floor of the window start-up bench: a bare GTK window holding a WebKitGTK view of one static
// page, as large as Tobrel's main window. Nothing else: no menu, no schemes, no scripts.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* k_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
  body { margin: 0; background: #16171a; color: #e8e8ea; font: 15px sans-serif; }
  header { height: 44px; background: #202226; border-bottom: 1px solid #2c2f34; }
  main { padding: 40px; }
  h1 { font-size: 22px; margin: 0 0 12px; }
  .card { width: 560px; padding: 24px; background: #23252a; border-radius: 8px; }
</style></head><body>
<header></header>
<main><div class="card"><h1>Floor</h1><p>A static page in a bare GTK window.</p>
<p>Nothing here is loaded, scripted or asked of a core.</p></div></main>
</body></html>)";

void activate(GtkApplication* app, gpointer) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), k_page, "about:blank");
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
