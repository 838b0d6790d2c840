#pragma once
// What commands need of the desktop around them: file panels, the menu, secondary windows, the
// page of the main window. The GTK shell installs its implementation at start-up; without one
// (the test host, unit tests) a headless stand-in answers: panels take their answer from
// TOBREL_PANEL_ANSWER (a JSON array of paths, or null for cancel; "@FILE" reads that answer from
// FILE at each panel, for a test that answers its panels one by one), windows and scripts do nothing.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tobrel::platform {

// open_many_or_folders: several files, folders or both in one choice (a card is a folder).
enum class PanelKind { open_one, open_many, open_many_or_folders, choose_folder, save };

struct PanelRequest {
  PanelKind kind = PanelKind::open_one;
  std::string message;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // (name, extensions)
  std::optional<std::string> default_name;
  // The folder the panel opens in; none leaves it to the toolkit.
  std::optional<std::string> start_folder;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // The chosen paths, or none when the user cancelled. Runs the panel on the main thread.
  virtual std::optional<std::vector<std::string>> show_panel(const PanelRequest& request) = 0;
  // Rebuilds the application menu from the recent list; may be called from any thread.
  virtual void rebuild_menu() = 0;
  virtual void open_notices_window() = 0;
  // Evaluates a script in the main window's page.
  virtual void eval_in_main_page(const std::string& script) = 0;
  // The project the page has open, by its display name, or none: the window's title names it and
  // the menu's items that act on a project are enabled only while there is one. Any thread.
  virtual void show_open_project(const std::optional<std::string>& /*name*/) {}
};

void install(Platform* platform);
Platform& current();

}  // namespace tobrel::platform
