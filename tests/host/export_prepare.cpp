// `export prepare REQUEST.json`: the preparation every export runs on its copies of the groups
// and cards before any clip is placed, printed as {"groups": [...], "cards": [...]}, each group
// with the `tc_corrections` the correction wrote.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "export/records/export_request_records_json.hpp"
#include "export/passes/export_state.hpp"
#include "export/passes/timecode_passes.hpp"
#include "export_mode.hpp"
#include "export_request.hpp"
#include "json/writer.hpp"

namespace tobrel::testhost {

namespace {

// The members of the export request this subcommand reads; the rest are skipped.
struct PrepareRequest {
  std::vector<export_::ExportGroup> groups;
  std::vector<export_::ExportCard> cards;
};

}  // namespace

}  // namespace tobrel::testhost

namespace tobrel::json {

template <> struct Describe<testhost::PrepareRequest> {
  using T = testhost::PrepareRequest;
  static constexpr std::string_view name = "PrepareRequest";
  static constexpr auto fields = std::make_tuple(defaulted("groups", &T::groups), defaulted("cards", &T::cards));
};

}  // namespace tobrel::json

namespace tobrel::testhost {

int export_prepare(const std::vector<std::string>& args) {
  auto request = read_export_request<PrepareRequest>(args.at(0));
  if (!request) return 1;
  // A fresh copy, prepared once: a second run would add the correction again.
  auto& [groups, cards] = *request;
  export_::correct_group_timecodes(groups, cards);
  export_::map_timecodeless_clips(groups, cards);

  nlohmann::json out = nlohmann::json::object();
  out["groups"] = nlohmann::json::array();
  for (const auto& g : groups) {
    nlohmann::json v = json::encode(g);
    v["tc_corrections"] = nlohmann::json::array();
    for (const auto& [path, secs] : g.tc_corrections) v["tc_corrections"].push_back({path, secs});
    out["groups"].push_back(std::move(v));
  }
  out["cards"] = json::encode(cards);
  json::Writer w;
  w.value(out);
  std::fflush(stderr);
  std::printf("%s\n", w.text().c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace tobrel::testhost
