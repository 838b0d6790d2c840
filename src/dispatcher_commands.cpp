// Commands the dispatcher answers in place. Warming the edge models reaches into the aligner, so
// these rows live at the top beside the join of the command tables, not in the dispatcher.
#include <thread>

#include "lib/command_table.hpp"
#include "align/model.hpp"

namespace tobrel::ipc {
namespace {

// Warms the models later passes use; answers at once and never fails towards the page.
Result<Json> warm_edge_model(const CommandCall&) {
  std::thread([] { (void)align::edge_models_ready(); }).detach();
  return Json(nullptr);
}

const CommandRow k_dispatcher_rows[] = {
    {"warm_edge_model", CommandKind::sync, &warm_edge_model},
};

}  // namespace

std::span<const CommandRow> dispatcher_commands() { return k_dispatcher_rows; }

}  // namespace tobrel::ipc
