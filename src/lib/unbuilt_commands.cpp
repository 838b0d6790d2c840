// Commands the page calls whose handlers are not built yet. Each answers
// "{name} is not available in this build". A subsystem that builds a command moves its line into
// its own table; the test of the command table keeps the joined set whole.
#include <vector>

#include "lib/command_table.hpp"

namespace tobrel::ipc {

// A vector rather than an array: once every command is built it is empty.
const std::vector<UnbuiltCommand> k_unbuilt_commands = {
    {"script_report_command", CommandKind::async},
    {"assign_document_scripts", CommandKind::async},
    {"hero_audition_pieces", CommandKind::async},
};

std::span<const UnbuiltCommand> unbuilt_commands() { return k_unbuilt_commands; }

}  // namespace tobrel::ipc
