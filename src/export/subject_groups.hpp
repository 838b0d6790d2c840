#pragma once
// How the documents file the interviews' Sync and transcript timelines: by subject, when some
// subject was filmed in more than one group.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "export/export_records.hpp"

namespace tobrel::export_ {

// One subject of the export and its groups (positions in the export's group list), in order.
struct SubjectGroups {
  std::string name;
  std::vector<size_t> groups;
  bool operator==(const SubjectGroups&) const = default;
};

// The groups by trimmed subject name, in order of first appearance; none unless some subject has
// two groups or more (then the documents file the Sync and transcript timelines per subject).
std::optional<std::vector<SubjectGroups>> group_subjects(const std::vector<ExportGroup>& groups);

}  // namespace tobrel::export_
