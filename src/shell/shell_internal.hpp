#pragma once
// Pieces of the shell that only the shell's own files share (main thread only).
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkRGBA GdkRGBA;

namespace tobrel::shell {

void open_help_window();
void open_notices_window_now();

// The page's ground colour (--ground in main.css): its web views show it from their first frame,
// so no light toolkit background flashes before the page draws.
const GdkRGBA& page_ground();

// The menu bar of the main window, built from the recent list; null on failure.
GtkWidget* build_app_menu(std::string& error);
void rebuild_app_menu();  // any thread
void handle_menu_event(const std::string& id);
// Save, Save As and Close Project: enabled only while a project is open.
void set_project_items_enabled(bool open);
// The window's title names the open project ("Name — Tobrel"), the product alone without one;
// the project items of the menu follow.
void show_open_project_now(const std::optional<std::string>& name);

void install_gtk_platform();

// Outside drops of files and folders onto the web view become the page's drop events.
void install_file_drop(GtkWidget* view);

// "window.__modelExists = …;": whether the first-launch models are in place, and, when there is
// one, "window.__reopeningProject = …;": the project the page reopens at start, for the page to
// read at document start.
std::string first_frame_script();

// The setup hook's install step: the sweep, the location check and the deferred move prompt.
void check_install_location();

// The main window's vertical box: the menu bar above the web view.
GtkWidget* main_box();
// Records where the menu lives (the slot rebuilds use) and installs it; the cause on failure.
std::string install_menu_bar(GtkWidget* box);

}  // namespace tobrel::shell
