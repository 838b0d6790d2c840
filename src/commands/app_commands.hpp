#pragma once
// Command tables of the application shell's own commands.
#include <span>

#include "lib/ipc.hpp"

namespace tobrel::commands {

std::span<const ipc::CommandRow> dialog_commands();
std::span<const ipc::CommandRow> page_service_commands();
std::span<const ipc::CommandRow> project_file_commands();
std::span<const ipc::CommandRow> diagnostics_launch_commands();
std::span<const ipc::CommandRow> support_commands();

// Starts the desktop's URL opener (xdg-open, no shell) on the URL and does not wait for it.
Result<void> open_with_system(const std::string& url);

// A page report made one clean log line: at most 2000 characters, control characters as spaces.
std::string clean_frontend_line(std::string_view line);

}  // namespace tobrel::commands
