// The first-launch model commands: what is installed, and the downloads on the blocking pool.
#include "common/guarded.hpp"
#include "lib/command_table.hpp"
#include "models/download.hpp"

namespace tobrel::models {
namespace {

constexpr const char* kCouldNotStart = "Setup couldn't start ({}). Please quit and reopen Tobrel.";

Result<ipc::Json> check_first_launch_models(const ipc::CommandCall&) { return first_launch_model_state(); }

// Offline, the editor can still set up by hand: a failed download says what goes where.
std::string with_place_by_hand(const std::string& error, const DownloadRequest& request) {
  const auto by_hand = place_by_hand_text(request);
  return by_hand.empty() ? error : error + " " + by_hand;
}

// Null when every file is in place, else the note naming what this build could not fetch.
Result<std::optional<std::string>> download_first_launch_models() {
  return media::guarded(kCouldNotStart, []() -> Result<std::optional<std::string>> {
    const auto request = first_launch_request();
    auto passed_over = ensure_models(request);
    if (!passed_over) return fail(with_place_by_hand(passed_over.error(), request));
    if (passed_over->empty()) return std::optional<std::string>();
    return passed_over_text(*passed_over);
  });
}

Result<std::string> download_whisper_model() {
  return media::guarded(kCouldNotStart, []() -> Result<std::string> {
    auto request = speech_model_request();
    auto passed_over = ensure_models(request);
    if (!passed_over) return fail(with_place_by_hand(passed_over.error(), request));
    if (!passed_over->empty()) return fail(passed_over_text(*passed_over));
    return request.entries[0].entry.final_path.string();
  });
}

const ipc::CommandRow k_model_rows[] = {
    {"check_first_launch_models", ipc::CommandKind::sync, &check_first_launch_models},
    {"download_first_launch_models", ipc::CommandKind::async_blocking, &ipc::no_args<download_first_launch_models>},
    {"download_whisper_model", ipc::CommandKind::async_blocking, &ipc::no_args<download_whisper_model>},
};

}  // namespace

std::span<const ipc::CommandRow> model_commands() { return k_model_rows; }

}  // namespace tobrel::models
