// The desktop facilities commands need, on GTK: native file panels, the menu, windows, scripts.
#include <gtk/gtk.h>

#include "lib/main_thread.hpp"
#include "lib/platform.hpp"
#include "shell/shell.hpp"
#include "shell/shell_internal.hpp"

namespace tobrel::shell {
namespace {

// GTK matches filter patterns case-sensitively, so each ASCII letter becomes a two-letter class:
// "mp4" gives "*.[mM][pP]4", which accepts clip.MP4 as well as clip.mp4.
std::string case_free_pattern(const std::string& ext) {
  std::string p = "*.";
  for (char c : ext) {
    char lo = static_cast<char>(g_ascii_tolower(c)), up = static_cast<char>(g_ascii_toupper(c));
    // Digits, punctuation and non-ASCII bytes have no ASCII case and go in as they stand.
    if (lo == up) p += c;
    else p += std::string("[") + lo + up + "]";
  }
  return p;
}

void add_filters(GtkFileChooser* chooser, const platform::PanelRequest& r) {
  // With no filters asked for, none is added and the panel shows files of all kinds.
  if (r.filters.empty()) return;
  // One filter accepts the union of every list: a file of any listed kind can be chosen.
  GtkFileFilter* filter = gtk_file_filter_new();
  std::string name;
  for (const auto& [fname, exts] : r.filters) {
    // The names are joined for display, so filters named Images and Movies read "Images, Movies".
    name += (name.empty() ? "" : ", ") + fname;
    for (const auto& e : exts) gtk_file_filter_add_pattern(filter, case_free_pattern(e).c_str());
  }
  gtk_file_filter_set_name(filter, name.c_str());
  // The chooser takes over the filter's floating reference, so it is not released here.
  gtk_file_chooser_add_filter(chooser, filter);
}

// Turns the selection into local paths. An item without a local path, such as some remote
// locations, is left out, so the result can be shorter than the selection, or empty.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* f = files; f; f = f->next) {
    char* path = g_file_get_path(G_FILE(f->data));
    if (path) paths.push_back(path);
    g_free(path);
  }
  // The list and the references in it belong to the caller, so both are released here.
  g_slist_free_full(files, g_object_unref);
  return paths;
}

// GTK's open panels (native or portal) turn Open on a selected folder into "enter the folder", so
// a card could never be chosen whole. This panel's Open answers with a response GTK does not
// treat as accept, which skips that step: the selection, files and folders alike, is the answer.
// Double-clicking a folder still enters it, and so does a folder typed in the location field.
constexpr int k_open_selection = 1;

// Keeps the dialog open when Open is pressed on a folder typed by hand: it moves the chooser into
// that folder and stops the response before gtk_dialog_run sees it.
void enter_typed_folder(GtkDialog* dialog, int response, gpointer) {
  if (response != k_open_selection) return;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  // Focus outside a text entry means that the folder was picked in the list, and then it is the
  // answer.
  if (!focus || !GTK_IS_ENTRY(focus)) return;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  GSList* files = gtk_file_chooser_get_files(chooser);
  // Borrowed from the list, so it must not be used once the list is freed below.
  GFile* only = files && !files->next ? G_FILE(files->data) : nullptr;
  if (only && g_file_query_file_type(only, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
    gtk_file_chooser_set_current_folder_file(chooser, only, nullptr);
    gtk_entry_set_text(GTK_ENTRY(focus), "");
    g_signal_stop_emission_by_name(dialog, "response");
  }
  g_slist_free_full(files, g_object_unref);
}

// Open gives a list, which may be empty; Cancel or closing the dialog gives no value at all.
std::optional<std::vector<std::string>> run_files_or_folders_panel(const platform::PanelRequest& r) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(r.message.c_str(), main_window(), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Open", k_open_selection, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), k_open_selection);
  gtk_file_chooser_set_select_multiple(chooser, TRUE);
  if (r.start_folder) gtk_file_chooser_set_current_folder(chooser, r.start_folder->c_str());
  add_filters(chooser, r);
  // Handlers run in the order they were connected, and gtk_dialog_run connects its own: this one
  // has to be in place first to be able to hold the response back.
  g_signal_connect(dialog, "response", G_CALLBACK(enter_typed_folder), nullptr);
  std::optional<std::vector<std::string>> answer;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == k_open_selection) answer = chosen_paths(chooser);
  gtk_widget_destroy(dialog);
  return answer;
}

std::optional<std::vector<std::string>> run_panel(const platform::PanelRequest& r) {
  if (r.kind == platform::PanelKind::open_many_or_folders) return run_files_or_folders_panel(r);
  using platform::PanelKind;
  GtkFileChooserAction action = r.kind == PanelKind::save            ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : r.kind == PanelKind::choose_folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                     : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* panel = gtk_file_chooser_native_new(r.message.c_str(), main_window(), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(panel), TRUE);
  // The other kinds that reach this point yield at most one path.
  gtk_file_chooser_set_select_multiple(chooser, r.kind == PanelKind::open_many);
  if (r.kind == PanelKind::save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (r.start_folder) gtk_file_chooser_set_current_folder(chooser, r.start_folder->c_str());
  if (r.default_name) gtk_file_chooser_set_current_name(chooser, r.default_name->c_str());
  add_filters(chooser, r);
  std::optional<std::vector<std::string>> answer;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(panel)) == GTK_RESPONSE_ACCEPT) answer = chosen_paths(chooser);
  // The native chooser is a plain object owned by its creator, not a widget: it is unreferenced
  // rather than destroyed, after its files have been read.
  g_object_unref(panel);
  return answer;
}

// Commands may call from other threads while GTK belongs to the main one, so these calls go
// through main_thread::run. The menu rebuild is passed straight on because rebuild_app_menu moves
// itself to the main loop.
class GtkPlatform final : public platform::Platform {
 public:
  std::optional<std::vector<std::string>> show_panel(const platform::PanelRequest& request) override {
    std::optional<std::vector<std::string>> answer;
    // The lambda writes to a local by reference, so this relies on run returning only after the
    // panel has closed. A failed run is reported like a cancelled panel.
    auto r = main_thread::run([&] { answer = run_panel(request); });
    if (!r) return std::nullopt;
    return answer;
  }
  void rebuild_menu() override { rebuild_app_menu(); }
  void open_notices_window() override { (void)main_thread::run([] { open_notices_window_now(); }); }
  void eval_in_main_page(const std::string& script) override {
    (void)main_thread::run([script] { evaluate_in_page(script); });
  }
  void show_open_project(const std::optional<std::string>& name) override {
    (void)main_thread::run([name] { show_open_project_now(name); });
  }
};

GtkPlatform g_platform;

}  // namespace

// The platform object has static storage, so the installed pointer stays valid while the program
// runs.
void install_gtk_platform() { platform::install(&g_platform); }

}  // namespace tobrel::shell
