// Joins the command tables of the subsystems. A subsystem adds one line here.
#include "lib/command_table.hpp"

namespace tobrel::ipc {

std::vector<std::span<const CommandRow>> subsystem_tables() {
  return {
      dispatcher_commands(),
      metadata_commands(),
  };
}

}  // namespace tobrel::ipc
