// Commands the page calls whose handlers are not built yet. Each answers
// "{name} is not available in this build". A subsystem that builds a command moves its line into
// its own table; the test of the command table keeps the joined set whole.
#include <vector>

#include "lib/command_table.hpp"

namespace tobrel::ipc {

// A vector rather than an array, which could not be empty: every command is built now.
const std::vector<UnbuiltCommand> k_unbuilt_commands = {};

std::span<const UnbuiltCommand> unbuilt_commands() { return k_unbuilt_commands; }

}  // namespace tobrel::ipc
