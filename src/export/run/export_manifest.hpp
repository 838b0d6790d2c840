#pragma once
// `_manifest.json`: what one export shipped, for support and for tools reading the folder.
// Held as a JSON value, so its members come out in ascending byte order.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "export/stringouts/broll_tree.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/records/export_records.hpp"
#include "export/run/export_run.hpp"
#include "export/stringouts/scripted_stringouts.hpp"

namespace tobrel::export_ {

// The items resolve_analysis_items gave for the hero card's Selects and Soundbites.
struct HeroManifestLists {
  std::vector<nlohmann::json> selects;
  std::vector<nlohmann::json> soundbites;
};

struct ManifestInputs {
  const std::string& date;
  std::string project_mode;
  int64_t hero_handles = 24;
  const std::vector<ExportGroup>& groups;
  const HeroExcludedRows& hero_excluded;
  const HeroManifestLists& hero_lists;
  const ParityCounts& parity;
  const std::vector<ScriptStringouts>* scripts = nullptr;  // a scripted export's records
  const BrollTree* broll = nullptr;
};

nlohmann::json build_export_manifest(const ManifestInputs& in);

}  // namespace tobrel::export_
