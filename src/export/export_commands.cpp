// The export subsystem's commands. The background listening runs take minutes on a large
// project: they run on the blocking pool, and their cancels only move a generation on.
#include "commands/metadata/guarded.hpp"
#include "common/test_seam.hpp"
#include "export/export_records_json.hpp"
#include "export/hero_audition.hpp"
#include "export/pause_listening.hpp"
#include "export/perf_warm.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"

namespace tobrel::export_ {
namespace {

// The input of both listening runs, the warm and the audition. Its list is a required key, so a
// call without it fails while the arguments are decoded and neither run begins.
struct ListeningRunArgs {
  std::vector<GroupAuditionRequest> groups;
};

struct PauseRegionArgs {
  std::optional<std::vector<ExportGroup>> groups;  // absent or null: none
  std::optional<uint64_t> handles_frames;  // accepted; the pause pass has no handles
  std::optional<std::string> project_mode;
};

}  // namespace
}  // namespace tobrel::export_

// The arguments lie in an unnamed namespace, which is closed above and opened again below so that
// this specialisation can stand at global scope. It has to come before the command rows, whose
// with_args instantiates the decoding.
template <> struct tobrel::json::Describe<tobrel::export_::PauseRegionArgs> {
  using T = tobrel::export_::PauseRegionArgs;
  // The page sends these keys in camel case, while the answer's keys below are in snake case; the
  // two spellings are separate contracts.
  static constexpr auto fields = std::make_tuple(optional("groups", &T::groups),
                                                 optional("handlesFrames", &T::handles_frames),
                                                 optional("projectMode", &T::project_mode));
};

template <> struct tobrel::json::Describe<tobrel::export_::PauseRegionResult> {
  using T = tobrel::export_::PauseRegionResult;
  static constexpr auto fields = std::make_tuple(
      required("group_id", &T::group_id), required("subject_name", &T::subject_name),
      required("regions", &T::regions), required("unheard", &T::unheard),
      required("blocks_listened", &T::blocks_listened));
};

template <> struct tobrel::json::Describe<tobrel::export_::ListeningRunArgs> {
  using T = tobrel::export_::ListeningRunArgs;
  static constexpr auto fields = std::make_tuple(required("groups", &T::groups));
};

namespace tobrel::export_ {
namespace {

Result<WarmResult> warm(const ListeningRunArgs& a) {
  return media::guarded("Couldn't verify these takes ({}). Please try again.",
                        [&]() -> Result<WarmResult> { return run_performance_warm(a.groups); });
}

Result<AuditionResult> audition(const ListeningRunArgs& a) {
  return media::guarded("Couldn't listen to these rolls ({}). Please try again.",
                        [&]() -> Result<AuditionResult> { return run_roll_audition(a.groups); });
}

// Runs inside the guarded body just before the pass, so a hook that ends abnormally is answered
// with the same sentence as a pass that does.
TestSeam g_before_pause_pass;

Result<std::vector<PauseRegionResult>> silence_regions(const PauseRegionArgs& a) {
  return media::guarded("the pause pass failed to run: {}", [&]() -> Result<std::vector<PauseRegionResult>> {
    g_before_pause_pass.run();
    // Missing groups become an empty list, so the pass is still called. The decoded handles stop
    // here and are not handed on.
    return clear_pauses_by_listening(a.groups.value_or(std::vector<ExportGroup>{}), a.project_mode, ProgressSink{true, nullptr});
  });
}

// Only adds one to the warm's own counter and returns without waiting for a run to end. The
// audition has a separate counter, so cancelling one leaves the other alone.
Result<void> cancel_warm() {
  warm_cancel_generation().fetch_add(1, std::memory_order_seq_cst);
  return {};
}

Result<void> cancel_audition() {
  audition_cancel_generation().fetch_add(1, std::memory_order_seq_cst);
  return {};
}

// Decoded key by key: a missing entry is the command's own error, not a decoding one.
Result<ipc::Json> hero_audition(const ipc::CommandCall& call) {
  // The keys are decoded in the order groups, entry, kind, and the first that fails to decode is
  // the one answered.
  auto groups = ipc::arg<std::optional<std::vector<ExportGroup>>>(call, "groups");
  if (!groups) return fail(std::move(groups).error());
  auto entry = ipc::arg<std::optional<CardEntry>>(call, "entry");
  if (!entry) return fail(std::move(entry).error());
  auto kind = ipc::arg<std::optional<std::string>>(call, "kind");
  if (!kind) return fail(std::move(kind).error());
  // Missing groups become an empty list, but entry and kind go on as optionals, so that
  // hero_audition_pieces can judge their absence itself.
  auto pieces = hero_audition_pieces(std::move(*groups).value_or(std::vector<ExportGroup>{}), *entry, *kind);
  if (!pieces) return fail(std::move(pieces).error());
  return ipc::answer(*pieces);
}

// The cancels are sync rows, so they need no place on the blocking pool that the runs they cancel
// are using.
const ipc::CommandRow k_rows[] = {
    {"warm_performance_emissions", ipc::CommandKind::async_blocking, &ipc::with_args<ListeningRunArgs, warm>},
    {"cancel_performance_warm", ipc::CommandKind::sync, &ipc::no_args<cancel_warm>},
    {"audition_roll_tracks", ipc::CommandKind::async_blocking, &ipc::with_args<ListeningRunArgs, audition>},
    {"cancel_roll_audition", ipc::CommandKind::sync, &ipc::no_args<cancel_audition>},
    {"compute_silence_regions", ipc::CommandKind::async_blocking, &ipc::with_args<PauseRegionArgs, silence_regions>},
    {"hero_audition_pieces", ipc::CommandKind::async_blocking, &hero_audition},
};

}  // namespace

// The rows have static storage, so the span stays valid after the return.
std::span<const ipc::CommandRow> export_commands() { return k_rows; }

void set_before_pause_pass(std::function<void()> hook) { g_before_pause_pass.set(std::move(hook)); }

}  // namespace tobrel::export_
