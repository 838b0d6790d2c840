// Start-up: the shell configuration on an 8 MiB thread, the launch log, the GTK application and
// its main window, then the event loop for the rest of the process's life.
#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "broll/sorter.hpp"
#include "commands/deep_link.hpp"
#include "common/build_settings.hpp"
#include "common/files.hpp"
#include "common/heap.hpp"
#include "commands/diagnostics_launch.hpp"
#include "common/log.hpp"
#include "launch_log/launch_log.hpp"
#include "lib/main_thread.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"
#include "shell/shell.hpp"
#include "shell/player_internal.hpp"
#include "shell/shell_internal.hpp"
#include "shell/web_view_internal.hpp"

namespace tobrel::shell {
namespace {

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  int width = 1400, height = 900, min_width = 1100, min_height = 700;
  std::string page = "index.html";
};

GtkApplication* g_app = nullptr;
GtkWindow* g_window = nullptr;
WebKitWebView* g_view = nullptr;
GtkWidget* g_box = nullptr;
GtkWidget* g_content = nullptr;  // the overlay holding the web view and the player
ShellConfig g_config;
std::function<void()> g_after_setup;

// The launch as the process saw it: the launch log says how long the window and the page took.
const std::chrono::steady_clock::time_point g_launched = std::chrono::steady_clock::now();
long long ms_since_launch() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_launched).count();
}

bool g_page_loaded = false;
std::vector<std::string> g_page_scripts;

std::mutex g_links_mutex;
std::function<void(const std::string&)> g_link_handler;
std::vector<std::string> g_pending_links;

void* build_config(void* out) {
  auto* c = static_cast<ShellConfig*>(out);
  c->product_name = std::string(build::product_name);
  c->version = std::string(build::version());
  c->identifier = std::string(build::bundle_identifier);
  return nullptr;
}

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

void deliver_link(const std::string& url) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(g_links_mutex);
    if (!g_link_handler) {
      g_pending_links.push_back(url);
      return;
    }
    handler = g_link_handler;
  }
  handler(url);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_page_loaded) return;
  g_page_loaded = true;
  static bool first = true;
  if (first) logf("[SHELL]", "page loaded {} ms after launch", ms_since_launch());
  else logf("[SHELL]", "page loaded again");
  first = false;
  for (const auto& script : g_page_scripts)
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_page_scripts.clear();
}

// The menu bar above the page follows its dark ground too: the toolkit's dark variant.
void paint_window_ground(GtkWidget* window) {
  if (GtkSettings* settings = gtk_widget_get_settings(window))
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

// The script that tells the page's first frame what is due (the first-use screen, the project it
// reopens). Made again for a reload, so that it names the project as it is then.
WebKitUserScript* g_first_frame_script = nullptr;

void install_first_frame_script() {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(g_view);
  if (g_first_frame_script) {
    webkit_user_content_manager_remove_script(manager, g_first_frame_script);
    webkit_user_script_unref(g_first_frame_script);
  }
  g_first_frame_script = webkit_user_script_new(first_frame_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, g_first_frame_script);
}

// The page's web process ended under the window (a crash, the memory limit): the window would
// keep its last frame and no click would reach anything. The page is loaded again; its start-up
// reopens the project from its last save, and once it has loaded it is told what happened. A
// page that keeps ending is not loaded round and round: after three ends in a minute the
// window says so and stays as it is.
std::vector<std::chrono::steady_clock::time_point> g_page_ends;

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory-limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "ended"
                                                                     : "crashed";
  auto now = std::chrono::steady_clock::now();
  std::erase_if(g_page_ends, [&](auto t) { return now - t > std::chrono::minutes(1); });
  g_page_ends.push_back(now);
  if (g_page_ends.size() > 3) {
    logf("[SHELL]", "the page's web process ended ({}) for the fourth time in a minute; not loading it again", why);
    GtkWidget* dialog = gtk_message_dialog_new(g_window, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "The window keeps stopping");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                             "Your project is saved as of its last change. Quit and start Tobrel again.");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return;
  }
  logf("[SHELL]", "the page's web process ended ({}); loading the page again", why);
  g_page_loaded = false;
  g_page_scripts.clear();  // meant for the page that ended
  install_first_frame_script();
  g_page_scripts.push_back(std::string("window.__tobrelPageRecovered = '") + why +
                           "'; if (window.tobrelPageRecovered) window.tobrelPageRecovered('" + why + "');");
  webkit_web_view_load_uri(view, page_url(g_config.page).c_str());
}

void create_main_window() {
  if (g_window) {
    gtk_window_present(g_window);
    return;
  }
  g_window = GTK_WINDOW(gtk_application_window_new(g_app));
  // The program ends with its main window: the application would otherwise run on for as long
  // as a Help or notices window stays open, with nothing left to bring the main window back.
  g_signal_connect(g_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     g_window = nullptr;
                     g_view = nullptr;
                     g_box = nullptr;
                     g_content = nullptr;
                     if (g_app) g_application_quit(G_APPLICATION(g_app));
                   }),
                   nullptr);
  g_signal_connect(g_window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     static bool logged = false;
                     if (!logged) logf("[SHELL]", "main window on screen {} ms after launch", ms_since_launch());
                     logged = true;
                     return FALSE;
                   }),
                   nullptr);
  gtk_window_set_title(g_window, g_config.product_name.c_str());
  paint_window_ground(GTK_WIDGET(g_window));
  gtk_window_set_default_size(g_window, g_config.width, g_config.height);
  GdkGeometry hints{};
  hints.min_width = g_config.min_width;
  hints.min_height = g_config.min_height;
  gtk_window_set_geometry_hints(g_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_view = create_web_view();
  webkit_web_view_set_background_color(g_view, &page_ground());
  g_signal_connect(g_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  // The page's first frame is the screen due at launch (the first-launch download or the welcome
  // screen): it knows at document start whether the models are in place, not once it has loaded.
  install_first_frame_script();
  install_file_drop(GTK_WIDGET(g_view));
  g_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_content = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(g_content), GTK_WIDGET(g_view));
  gtk_box_pack_end(GTK_BOX(g_box), g_content, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(g_window), g_box);
  g_signal_connect(g_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_uri(g_view, page_url(g_config.page).c_str());
  gtk_widget_show_all(GTK_WIDGET(g_window));

  std::string err = setup_app();
  if (!err.empty()) fatal("Failed to setup app: " + err);
  if (g_after_setup) g_after_setup();
}

void on_activate(GtkApplication*, gpointer) { create_main_window(); }

void on_open(GApplication*, GFile** files, gint n_files, gchar*, gpointer) {
  std::vector<std::string> links;
  for (gint i = 0; i < n_files; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri && g_str_has_prefix(uri, "tobrel:")) links.emplace_back(uri);
    g_free(uri);
  }
  // Before the window exists these are the links of the launch itself; later ones come from a
  // second start, which GApplication forwards here and then ends.
  if (!g_window) deep_link::set_launch_links(links);
  create_main_window();
  for (const auto& link : links) deliver_link(link);
}

bool post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

}  // namespace

const GdkRGBA& page_ground() {
  static constexpr GdkRGBA ground{0x11 / 255.0, 0x11 / 255.0, 0x13 / 255.0, 1.0};
  return ground;
}

GtkApplication* application() { return g_app; }
GtkWidget* main_box() { return g_box; }
GtkWidget* content_overlay() { return g_content; }
GtkWindow* main_window() { return g_window; }
WebKitWebView* main_web_view() { return g_view; }

void set_after_setup(std::function<void()> hook) { g_after_setup = std::move(hook); }

void show_open_project_now(const std::optional<std::string>& name) {
  set_project_items_enabled(name.has_value());
  if (!g_window) return;
  std::string title = name && !name->empty() ? *name + " \u2014 " + g_config.product_name : g_config.product_name;
  gtk_window_set_title(g_window, title.c_str());
}

void evaluate_in_page(const std::string& script) {
  if (!g_view) return;
  // Scripts sent before the page has loaded would run in the blank page and be lost.
  if (!g_page_loaded) {
    g_page_scripts.push_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(g_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void subscribe_deep_links(std::function<void(const std::string&)> handler) {
  std::vector<std::string> pending;
  {
    std::lock_guard lock(g_links_mutex);
    g_link_handler = handler;
    pending.swap(g_pending_links);
  }
  for (const auto& url : pending) handler(url);
}

[[noreturn]] void run_app(int argc, char** argv) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t config_thread;
  if (int rc = pthread_create(&config_thread, &attr, build_config, &g_config); rc != 0)
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_attr_destroy(&attr);
  if (pthread_join(config_thread, nullptr) != 0) fatal("the shell configuration failed while it was being created");

  // Before anything reads or writes the data folder: what earlier builds kept in folders of
  // their own comes into it.
  auto gathered = paths::gather_earlier_data_folders();
  launch_log::open_launch_log(g_config.version);
  for (const auto& line : gathered) log_line("[SHELL]", "data folder: " + line);
  commands::install_crash_reporter();
  process::ignore_sigpipe();
  heap::keep_thresholds_fixed();
  files::sweep_stale_temp_dirs();

  g_app = gtk_application_new(g_config.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  if (!g_app) fatal("the application could not be built: GTK refused the application identifier");
  main_thread::install(post_to_main);
  install_gtk_platform();
  install_player_platform();
  g_signal_connect(g_app, "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(g_app, "open", G_CALLBACK(on_open), nullptr);
  int status = g_application_run(G_APPLICATION(g_app), argc, argv);
  // The one shutdown step: no sorter outlives the program.
  broll::stop_sorter();
  std::fflush(stdout);
  files::remove_process_temp_dir();
  std::_Exit(status);
}

}  // namespace tobrel::shell
