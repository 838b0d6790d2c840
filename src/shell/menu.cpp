// The menu bar as GNOME lays one out: File (with Quit), Edit, Help (with the one About). Own items
// forward their ids to the page's window.handleMenuAction; a few are handled here. Every title
// has a mnemonic (Alt+F opens File), and the items that act on a project are enabled only while
// the page has one open.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "commands/recents.hpp"
#include "lib/platform.hpp"
#include "shell/shell.hpp"
#include "shell/shell_internal.hpp"

namespace tobrel::shell {
namespace {

GtkAccelGroup* g_accel = nullptr;
GtkWidget* g_menubar_box = nullptr;  // the box above the web view that holds the menu bar
GtkWidget* g_recent = nullptr;       // the Recent Projects submenu, refilled in place
bool g_recent_stale = false;         // the list changed while the submenu was open
std::vector<GtkWidget*> g_project_items;  // Save, Save As, Close Project
bool g_project_open = false;

void on_item(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tobrel-id"));
  if (id) handle_menu_event(id);
}

// Labels carry their mnemonic after "_"; labels made from data (recent paths) are plain.
GtkWidget* own_item(GtkWidget* menu, const std::string& id, const std::string& label, const char* accel = nullptr,
                    bool enabled = true, bool mnemonic = true) {
  GtkWidget* item = mnemonic ? gtk_menu_item_new_with_mnemonic(label.c_str()) : gtk_menu_item_new_with_label(label.c_str());
  g_object_set_data_full(G_OBJECT(item), "tobrel-id", g_strdup(id.c_str()), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(on_item), nullptr);
  gtk_widget_set_sensitive(item, enabled);
  if (accel) {
    guint key;
    GdkModifierType mods;
    gtk_accelerator_parse(accel, &key, &mods);
    if (key) gtk_widget_add_accelerator(item, "activate", g_accel, key, mods, GTK_ACCEL_VISIBLE);
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

// Standard items act on the window or the page directly and send nothing to the page.
void standard_item(GtkWidget* menu, const char* label, const char* accel, void (*action)()) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer fn) { reinterpret_cast<void (*)()>(fn)(); }),
                   reinterpret_cast<gpointer>(action));
  if (accel) {
    guint key;
    GdkModifierType mods;
    gtk_accelerator_parse(accel, &key, &mods);
    if (key) gtk_widget_add_accelerator(item, "activate", g_accel, key, mods, GTK_ACCEL_VISIBLE);
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

void editing(const char* command) {
  if (WebKitWebView* view = main_web_view()) webkit_web_view_execute_editing_command(view, command);
}

GtkWidget* submenu(GtkWidget* bar, const char* title) {
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(title);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), g_accel);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

void forward(const std::string& script) { platform::current().eval_in_main_page(script); }

void fill_recent_menu(GtkWidget* recent) {
  auto list = commands::load_recent_projects();
  if (list.empty()) {
    own_item(recent, "recent-none", "No Recent Projects", nullptr, false);
  } else {
    auto labels = commands::recent_menu_labels(list);
    for (size_t i = 0; i < list.size(); ++i) own_item(recent, "recent:" + list[i], labels[i], nullptr, true, false);
    separator(recent);
    own_item(recent, "recent-clear", "C_lear Menu");
  }
}

// Only the recent items change when the list does. The rest of the bar stays as it is: a save or
// an open that lands while the user has the File menu open must not pull the menu from under the
// pointer (the click on Close Project would go nowhere). An open Recent submenu is refilled once
// it closes.
void refill_recent_menu() {
  if (!g_recent) return;
  if (gtk_widget_get_mapped(g_recent)) {
    g_recent_stale = true;
    return;
  }
  g_recent_stale = false;
  GList* items = gtk_container_get_children(GTK_CONTAINER(g_recent));
  for (GList* i = items; i; i = i->next) gtk_widget_destroy(GTK_WIDGET(i->data));
  g_list_free(items);
  fill_recent_menu(g_recent);
  gtk_widget_show_all(g_recent);
}

}  // namespace

GtkWidget* build_app_menu(std::string& error) {
  if (!g_accel) {
    g_accel = gtk_accel_group_new();
    if (GtkWindow* w = main_window()) gtk_window_add_accel_group(w, g_accel);
  }
  GtkWidget* bar = gtk_menu_bar_new();
  if (!bar) {
    error = "GTK could not create the menu bar";
    return nullptr;
  }

  GtkWidget* file = submenu(bar, "_File");
  own_item(file, "new-project", "_New Project", "<Control>n");
  own_item(file, "open-project", "_Open Project\u2026", "<Control>o");
  GtkWidget* recent_top = gtk_menu_item_new_with_mnemonic("Recent _Projects");
  GtkWidget* recent = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(recent_top), recent);
  gtk_menu_shell_append(GTK_MENU_SHELL(file), recent_top);
  fill_recent_menu(recent);
  g_signal_connect(recent, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     if (g_recent_stale)
                       g_idle_add([](gpointer) -> gboolean { refill_recent_menu(); return G_SOURCE_REMOVE; }, nullptr);
                   }),
                   nullptr);
  g_signal_connect(recent, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     if (g_recent == w) g_recent = nullptr;
                   }),
                   nullptr);
  g_recent = recent;
  separator(file);
  g_project_items.clear();
  g_project_items.push_back(own_item(file, "save", "_Save", "<Control>s", g_project_open));
  g_project_items.push_back(own_item(file, "save-as", "Save _As\u2026", "<Control><Shift>s", g_project_open));
  separator(file);
  own_item(file, "account", "Acco_unt\u2026");
  separator(file);
  g_project_items.push_back(own_item(file, "close-project", "_Close Project", "<Control>w", g_project_open));
  standard_item(file, "_Quit", "<Control>q", [] {
    if (GtkApplication* a = application()) g_application_quit(G_APPLICATION(a));
  });

  GtkWidget* edit = submenu(bar, "_Edit");
  own_item(edit, "undo", "_Undo", "<Control>z");
  own_item(edit, "redo", "_Redo", "<Control><Shift>z");
  separator(edit);
  standard_item(edit, "Cu_t", nullptr, [] { editing(WEBKIT_EDITING_COMMAND_CUT); });
  standard_item(edit, "_Copy", nullptr, [] { editing(WEBKIT_EDITING_COMMAND_COPY); });
  standard_item(edit, "_Paste", nullptr, [] { editing(WEBKIT_EDITING_COMMAND_PASTE); });
  separator(edit);
  standard_item(edit, "Select _All", nullptr, [] { editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); });

  GtkWidget* help = submenu(bar, "_Help");
  GtkWidget* help_item = own_item(help, "tobrel-help", "Tobrel _Help", "<Control><Shift>slash");
  // Shift+/ arrives as "?" on most layouts.
  gtk_widget_add_accelerator(help_item, "activate", g_accel, GDK_KEY_question,
                             static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK), GTK_ACCEL_LOCKED);
  own_item(help, "third-party-notices", "_Third-party Software");
  separator(help);
  own_item(help, "show-welcome", "Show _Welcome Screen");
  separator(help);
  own_item(help, "about-tobrel", "_About Tobrel");
  return bar;
}

std::string install_menu_bar(GtkWidget* box) {
  g_menubar_box = box;
  std::string error;
  GtkWidget* bar = build_app_menu(error);
  if (!bar) return error;
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box), bar, 0);
  gtk_widget_show_all(bar);
  return {};
}

void rebuild_app_menu() {
  if (!g_menubar_box) return;
  g_main_context_invoke(
      nullptr,
      [](gpointer) -> gboolean {
        refill_recent_menu();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void set_project_items_enabled(bool open) {
  g_project_open = open;
  for (GtkWidget* item : g_project_items) gtk_widget_set_sensitive(item, open);
}

void handle_menu_event(const std::string& id) {
  static const char* forwarded[] = {"save",           "undo",         "redo",          "save-as",
                                    "account",        "new-project",  "open-project",  "show-welcome",
                                    "about-tobrel",   "close-project"};
  for (const char* f : forwarded)
    if (id == f) {
      forward("if(window.handleMenuAction) window.handleMenuAction('" + id + "')");
      return;
    }
  if (id == "recent-clear") {
    if (commands::clear_recent_projects()) rebuild_app_menu();
  } else if (id == "third-party-notices") {
    open_notices_window_now();
  } else if (id == "tobrel-help") {
    open_help_window();
  } else if (id.size() >= 8 && id.rfind("recent:", 0) == 0) {
    forward("if(window.handleMenuAction) window.handleMenuAction('open-recent', " + nlohmann::json(id.substr(7)).dump() +
            ")");
  }
}

}  // namespace tobrel::shell
