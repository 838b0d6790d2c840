#pragma once
// `_routing.json`, which tells the Resolve setup script what the FCPXML cannot: the anchor and
// question titles, the audio switch, the bin of every scripted sequence and where the B-roll
// goes. Built from texts and numbers only, so nothing here fails.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/result.hpp"
#include "export/stringouts/broll_tree.hpp"
#include "export/records/export_request_records.hpp"
#include "export/stringouts/scripted_stringouts.hpp"

namespace tobrel::export_ {

// `anchors`, `include_non_primary_audio` and `questions`; a scripted export adds `scripted`
// and `sequence_bins` (sequence name -> [top bin, sub-bin]).
nlohmann::json build_routing_json(const std::vector<ExportGroup>& groups, const std::vector<ScriptRecord>& scripts,
                                  const std::vector<ScriptStringouts>& records, const SectionFlags& flags,
                                  const std::vector<std::string>& brief_questions,
                                  const std::vector<std::string>& thematic_anchors, bool include_non_primary_audio);

// The routing with `broll` added; as it was without B-roll or when it is not an object.
nlohmann::json build_broll_routing(nlohmann::json routing, const BrollTree* broll);

// A bin's line in the manifest: {clips, name, named_by, stringout}.
nlohmann::json write_broll_bin_summary(const BrollStringout& stringout);

// The file's text: two-space indentation, members in ascending byte order, no final newline.
std::string routing_file_text(const nlohmann::json& routing);

// "Failed to create markers directory: {}" and "Failed to write _routing.json: {}"; none when
// nothing failed.
std::optional<std::string> markers_dir_failure_message(const std::error_code& ec);
std::optional<std::string> routing_write_failure_message(const Result<void>& written);

}  // namespace tobrel::export_
