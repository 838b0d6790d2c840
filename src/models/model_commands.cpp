// The first-launch model commands: what is installed, and the downloads on the blocking pool.
#include "common/guarded.hpp"
#include "lib/command_table.hpp"
#include "models/download.hpp"

namespace tobrel::models {
namespace {

constexpr const char* kCouldNotStart = "Setup couldn't start ({}). Please quit and reopen Tobrel.";

Result<ipc::Json> check_first_launch_models(const ipc::CommandCall&) { return first_launch_model_state(); }

Result<void> download_first_launch_models() {
  return media::guarded(kCouldNotStart, [] { return ensure_models(first_launch_request()); });
}

Result<std::string> download_whisper_model() {
  return media::guarded(kCouldNotStart, []() -> Result<std::string> {
    auto request = speech_model_request();
    if (auto r = ensure_models(request); !r) return fail(r.error());
    return request.entries[0].entry.final_path.string();
  });
}

const ipc::CommandRow k_rows[] = {
    {"check_first_launch_models", ipc::CommandKind::sync, &check_first_launch_models},
    {"download_first_launch_models", ipc::CommandKind::async_blocking, &ipc::no_args<download_first_launch_models>},
    {"download_whisper_model", ipc::CommandKind::async_blocking, &ipc::no_args<download_whisper_model>},
};

}  // namespace

std::span<const ipc::CommandRow> model_commands() { return k_rows; }

}  // namespace tobrel::models
