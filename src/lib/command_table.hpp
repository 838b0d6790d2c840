#pragma once
// The subsystems' command tables, joined by command_table.cpp.
#include <span>
#include <vector>

#include "lib/ipc.hpp"

namespace tobrel::ipc {

struct UnbuiltCommand {
  std::string_view name;
  CommandKind kind;
};
std::span<const UnbuiltCommand> unbuilt_commands();

// Every subsystem's rows; the unbuilt commands are added after them.
std::vector<std::span<const CommandRow>> subsystem_tables();

// Rows of the dispatcher itself (warm_edge_model and the two dialogs it answers in place).
std::span<const CommandRow> dispatcher_commands();

}  // namespace tobrel::ipc

namespace tobrel::camera_identity {
std::span<const ipc::CommandRow> camera_identity_commands();
}  // namespace tobrel::camera_identity
