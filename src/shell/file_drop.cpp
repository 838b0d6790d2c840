// Files and folders dropped onto the main window from outside reach the page as absolute paths:
// "file-drag-enter", "file-drag-leave" and "file-drop" {paths}. Drags that start inside the page
// stay the web view's own.
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "common/file_uri.hpp"
#include "lib/events.hpp"
#include "shell/shell_internal.hpp"

namespace tobrel::shell {
namespace {

bool g_hovering = false;
bool g_awaiting_data = false;

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool is_outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

void set_hovering(bool on) {
  if (g_hovering == on) return;
  g_hovering = on;
  events::emit(on ? "file-drag-enter" : "file-drag-leave", nlohmann::json::object());
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_outside_file_drag(context)) return FALSE;
  set_hovering(true);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (!is_outside_file_drag(context)) return;
  // GTK also sends a leave just before the drop; the page takes the highlight down either way.
  set_hovering(false);
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_outside_file_drag(context)) return FALSE;
  g_awaiting_data = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer) {
  if (!g_awaiting_data) return;
  g_awaiting_data = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  set_hovering(false);
  std::vector<std::string> paths;
  if (data && gtk_selection_data_get_length(data) > 0) {
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
    paths = text::paths_from_uri_list(std::string_view(bytes, static_cast<size_t>(gtk_selection_data_get_length(data))));
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (!paths.empty()) events::emit("file-drop", {{"paths", paths}});
}

}  // namespace

void install_file_drop(GtkWidget* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace tobrel::shell
