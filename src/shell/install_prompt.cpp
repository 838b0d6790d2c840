// The install check of the setup hook: the sweep and the location check (src/install), then the
// deferred prompt. The prompt runs from a one-shot main-loop source once the event loop turns,
// after the setup hook has returned; the alerts are modal GTK message dialogs.
#include <gtk/gtk.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "common/log.hpp"
#include "install/install.hpp"
#include "lib/main_thread.hpp"
#include "shell/shell.hpp"
#include "shell/shell_internal.hpp"

namespace tobrel::shell {
namespace {

namespace fs = std::filesystem;

// What the deferred prompt needs once the setup hook has returned; it is moved along from the hook
// to the slot and then to the alert.
struct MovePrompt {
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;  // may be absent
  install::MovePlan plan;
};

// The source's slot: the task runs at most once, and a task that never ran dies with the source.
struct PromptSlot {
  std::mutex mutex;
  // Emptied by the first timer call, which is how a second call knows that there is nothing left
  // to do.
  std::optional<MovePrompt> task;
};

// Button i answers 1000 + i, so the second button answers 1001 and becomes index 1. GTK's own
// responses are negative and cannot be mistaken for a button.
constexpr int first_button_response = 1000;

// Returning TRUE ends the handling of the key press, so the dialog's own Escape binding does not
// close it.
gboolean swallow_escape(GtkWidget*, GdkEventKey* event, gpointer) { return event->keyval == GDK_KEY_Escape; }

// The index of the chosen button, or none (closed, or not on the main thread).
std::optional<size_t> show_alert(const std::string& message, const std::string& informative,
                                 const std::vector<std::string>& buttons, bool escape_is_second) {
  if (!main_thread::is_main_thread()) return std::nullopt;
  // The text goes through "%s" so that a percent sign in it is shown and not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                             message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(install::bundle_name).c_str());
  for (size_t i = 0; i < buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), first_button_response + static_cast<int>(i));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), first_button_response);
  if (!escape_is_second) g_signal_connect(dialog, "key-press-event", G_CALLBACK(swallow_escape), nullptr);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_present(GTK_WINDOW(dialog));
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // GTK reports both Escape and the window's close button as a delete event. Where the second
  // button is the escape answer, this counts as pressing it.
  if (response == GTK_RESPONSE_DELETE_EVENT && escape_is_second && buttons.size() > 1) return 1;
  int index = response - first_button_response;
  // Other responses fall outside the range: a delete event is -4, which gives index -1004 and so
  // no choice.
  if (index < 0 || static_cast<size_t>(index) >= buttons.size()) return std::nullopt;
  return static_cast<size_t>(index);
}

void show_and_focus(GtkWindow* window) {
  if (!window) return;
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

// Quitting the application lets its main loop return in the normal way. Without one the process
// ends at once, and since _Exit does not flush C streams, stdout is flushed first.
void request_app_exit(GtkApplication* app) {
  if (app) {
    g_application_quit(G_APPLICATION(app));
    return;
  }
  std::fflush(stdout);
  std::_Exit(0);
}

void start_relauncher(const fs::path& target, const std::optional<fs::path>& volume) {
  std::string pid = std::to_string(::getpid());
  std::string volume_arg = volume ? volume->string() : "";
  // The "sh" after the script becomes $0; the pid, the target and the volume follow as $1, $2 and
  // $3. Passed as arguments, paths with spaces need no quoting. An absent volume still takes its
  // place as an empty argument.
  const char* argv[] = {"/bin/sh", "-c", install::relaunch_script, "sh", pid.c_str(), target.c_str(), volume_arg.c_str(),
                        nullptr};
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  GError* error = nullptr;
  // Not waited for: it outlives this process, and GLib reaps it through an intermediate child.
  if (g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, nullptr, &error)) return;
  logf("[install]", "relauncher failed to start ({}); opening directly", error ? error->message : "unknown error");
  if (error) g_error_free(error);
  // Second choice when the shell cannot be started: the moved program is launched directly. A
  // failure here is not reported, and the caller exits all the same.
  auto binary = (target / "bin" / "tobrel").string();
  const char* direct[] = {binary.c_str(), nullptr};
  g_spawn_async(nullptr, const_cast<char**>(direct), nullptr, flags, nullptr, nullptr, nullptr, nullptr);
}

// Runs on the main loop and ends in one of two ways: the window that schedule_prompt hid is shown
// again, or a relauncher is started and this process exits.
void offer_move_to_applications(MovePrompt task) {
  auto answer = show_alert("Move Tobrel to Applications?", task.plan.informative_text,
                           {"Move to Applications", "Not Now"}, true);
  // An empty answer also differs from 0, so an alert that was closed or could not be shown counts
  // as "Not Now".
  if (answer != 0u) {
    log_line("[install]", "not now");
    show_and_focus(task.window);
    return;
  }
  auto layout = install::user_layout(install::home_from_env());
  if (auto moved = install::move_into_applications(task.plan, layout, ::getpid()); !moved) {
    logf("[install]", "move failed: {}", moved.error());
    show_alert("Tobrel couldn't move itself.", "Drag Tobrel into your Applications folder, then open it from there.",
               {"OK"}, false);
    show_and_focus(task.window);
    return;
  }
  log_line("[install]", "moved to ~/Applications, relaunching");
  // Must come before the exit request: the relauncher is handed this process's pid, and without an
  // application request_app_exit does not return.
  start_relauncher(layout->target(), task.plan.volume);
  request_app_exit(task.app);
}

gboolean on_prompt_timer(gpointer data) {
  auto* slot = static_cast<PromptSlot*>(data);
  std::optional<MovePrompt> task;
  {
    std::lock_guard lock(slot->mutex);
    // The task is taken out under the lock, which is released before the alert opens: the alert
    // runs a nested main loop and may stay up for a long time.
    task.swap(slot->task);
  }
  if (!task) {
    log_line("[install]", "run-loop timer fired again (ignored)");
    return G_SOURCE_REMOVE;
  }
  offer_move_to_applications(std::move(*task));
  return G_SOURCE_REMOVE;
}

void release_prompt_timer(gpointer data) { delete static_cast<PromptSlot*>(data); }

// Hides the window until the user has answered, then queues the alert with a zero delay so that it
// opens from the main loop and not inside the setup hook.
void schedule_prompt(MovePrompt task) {
  if (task.window) gtk_widget_hide(GTK_WIDGET(task.window));
  auto* slot = new PromptSlot;
  // Kept separately because the task is moved into the slot, while the failure path below still
  // needs the window.
  GtkWindow* window = task.window;
  slot->task = std::move(task);
  // From here the source owns the slot: release_prompt_timer deletes it when the source goes,
  // whether or not the callback ever ran.
  guint id = g_timeout_add_full(G_PRIORITY_DEFAULT, 0, on_prompt_timer, slot, release_prompt_timer);
  if (id == 0) {
    log_line("[install]", "could not schedule the alert");
    // No source was made to take over the slot, so it is freed here.
    delete slot;
    show_and_focus(window);
  }
}

}  // namespace

// Leftover copies are swept first, wherever the program runs from. After that, an unreadable
// executable path or no plan for a move simply lets the start go on without a prompt.
void check_install_location() {
  auto home = install::home_from_env();
  if (auto layout = install::user_layout(home)) install::sweep_incoming_copies(*layout, ::getpid());

  std::error_code ec;
  // The kernel's link names the running binary itself, independent of the working directory and of
  // argv[0].
  auto executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  install::LocationInputs in{executable, home, install::read_mounts()};
  auto plan = install::check_location(in);
  if (!plan) return;
  schedule_prompt(MovePrompt{application(), main_window(), std::move(*plan)});
}

}  // namespace tobrel::shell
