// Command rows of B-roll sorting and pairing. Both bodies read the cache and may wait on the
// sorter, so they run on the blocking pool; a body that ends abnormally answers the command's own
// task sentence.
#include "broll/pair.hpp"
#include "broll/sort.hpp"
#include "broll/sort_records_json.hpp"
#include "commands/metadata/guarded.hpp"
#include "lib/command_table.hpp"

namespace tobrel::broll {
namespace {

struct SortArgs {
  SortRequest request;
};
struct PairArgs {
  PairRequest request;
};

}  // namespace
}  // namespace tobrel::broll

namespace tobrel::json {
template <> struct Describe<broll::SortArgs> {
  static constexpr auto fields = std::make_tuple(required("request", &broll::SortArgs::request));
};
template <> struct Describe<broll::PairArgs> {
  static constexpr auto fields = std::make_tuple(required("request", &broll::PairArgs::request));
};
}  // namespace tobrel::json

namespace tobrel::broll {
namespace {

Result<SortPlan> sort_body(const SortArgs& a) {
  return media::guarded("Tobrel couldn't sort the B-roll ({}).", [&] { return sort_broll(a.request); });
}
Result<PairPlan> pair_body(const PairArgs& a) {
  return media::guarded("Tobrel couldn't suggest B-roll for the concepts ({}).", [&] { return pair_broll(a.request); });
}

using ipc::CommandKind;
using ipc::with_args;
const ipc::CommandRow k_rows[] = {
    {"broll_sort", CommandKind::async_blocking, &with_args<SortArgs, sort_body>},
    {"broll_pair", CommandKind::async_blocking, &with_args<PairArgs, pair_body>},
};

}  // namespace

std::span<const ipc::CommandRow> broll_commands() { return k_rows; }

}  // namespace tobrel::broll
