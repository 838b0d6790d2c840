#pragma once
// "Open in Resolve": writes the shipped setup script into an export's DaVinciResolve folder,
// runs it with python3 and forwards each line it prints as a "resolve-progress" event.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "lib/ipc.hpp"

namespace tobrel::resolve {

inline constexpr std::string_view k_script_name = "resolve_setup.py";
inline constexpr std::string_view k_progress_event = "resolve-progress";
inline constexpr std::string_view k_success_text = "Resolve project created successfully.";
inline constexpr std::string_view k_folder_missing_text = "DaVinciResolve export folder not found. Run export again.";
inline constexpr std::string_view k_connect_failed_text =
    "Could not connect to Resolve. Open DaVinci Resolve and try again.";

// The script as built into the program (generated from resolve_setup.py).
std::string_view embedded_setup_script();

// The text the command writes: the embedded script unless a test host put its own in place.
std::string setup_script();
void set_setup_script_for_tests(std::optional<std::string> text);
// The time limit on the script's run, shortened by the test host.
void set_setup_time_limit_for_tests(std::optional<std::chrono::milliseconds> limit);

// Runs the whole setup on the folder and answers the success text or the user's message.
Result<std::string> run_resolve_setup(const std::filesystem::path& export_folder);

// Splits a child's output into lines as it arrives: LF ends a line, a CR before it is dropped,
// a line that is not UTF-8 is skipped; finish() hands on a last line without LF.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> on_line) : on_line_(std::move(on_line)) {}
  void feed(std::string_view bytes);
  void finish();

 private:
  void hand_on(std::string_view line);
  std::function<void(std::string_view)> on_line_;
  std::string pending_;
};

std::span<const ipc::CommandRow> resolve_commands();

}  // namespace tobrel::resolve
