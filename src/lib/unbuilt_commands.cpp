// Commands the page calls whose handlers are not built yet. Each answers
// "{name} is not available in this build". A subsystem that builds a command moves its line into
// its own table; the test of the command table keeps the joined set whole.
#include "lib/command_table.hpp"

namespace tobrel::ipc {

const UnbuiltCommand k_unbuilt_commands[] = {
    {"take_export_failure_record", CommandKind::sync},
    {"generate_and_export", CommandKind::async},
    {"script_report_command", CommandKind::async},
    {"assign_document_scripts", CommandKind::async},
};

std::span<const UnbuiltCommand> unbuilt_commands() { return k_unbuilt_commands; }

}  // namespace tobrel::ipc
