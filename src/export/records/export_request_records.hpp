#pragma once
// The export request's own records beside the interview data: the editor's cards, the
// per-card subject order, excluded entries, the section switches and the B-roll selection.
#include <cstdint>
#include <nlohmann/json.hpp>  // B-roll clips travel as the JSON values they came as
#include <optional>
#include <string>
#include <vector>

#include "records/broll_records.hpp"
#include "export/records/export_records.hpp"

namespace tobrel::export_ {

// A card of the concept and card editor. The hero-quotes card is "hero-quotes", the
// outside-the-brief card "outside-the-brief".
struct ExportCard {
  std::string id;
  std::string title;
  std::string type;  // "hero", "question", "anchor", "discovery", "outside"
  std::vector<CardEntry> entries;
  bool operator==(const ExportCard&) const = default;
};

struct SubjectOrderEntry {
  std::string card_id;
  std::vector<std::string> subject_ids;  // group ids in the editor's order
  bool operator==(const SubjectOrderEntry&) const = default;
};

// One entry the editor took out of one card: same group, same first and last line, same card.
struct ExcludedSegment {
  std::string group_id;
  uint64_t line_start = 0;
  uint64_t line_end = 0;
  std::string card_id;
  bool operator==(const ExcludedSegment&) const = default;
};

// Which sections an export writes; B-roll is off unless asked for.
struct SectionFlags {
  bool include_sync = true;
  bool include_bins = true;
  bool include_tobrels = true;
  bool include_hero = true;
  bool include_otb = true;
  bool include_transcripts = true;
  bool include_full_story = true;
  bool include_anchors = true;
  bool include_scripts = true;
  bool include_broll = false;
  bool include_broll_suggested = false;
  bool operator==(const SectionFlags&) const = default;
};

// One clip of the export's B-roll selection. `file` is the project's media record as it came;
// the B-roll preparation reads it.
struct BrollWireClip {
  std::string path;
  nlohmann::json file;
  std::optional<std::string> bin_id;
  std::optional<std::string> subject_tag;  // the id of the interview group it is tagged with
  std::optional<std::string> subject_name;
  bool needs_input = false;
  std::optional<std::string> duplicate_of;
  bool operator==(const BrollWireClip&) const = default;
};

// The project's B-roll state reduced to what an export needs. Clips stay JSON values: the run
// judges each one and drops what does not read; the lists beside them are read leniently.
struct BrollExportWire {
  std::vector<nlohmann::json> clips;
  std::vector<broll::BrollWireBin> bins;
  std::vector<broll::BrollWirePair> suggested;
  std::vector<broll::BrollWirePair> dismissed;
  uint32_t dismissed_dropped = 0;
  uint32_t unsorted_at_export = 0;
  bool operator==(const BrollExportWire&) const = default;
};

}  // namespace tobrel::export_
