/*
 * Gathers the positions of groups under each trimmed subject name, using exact comparison, and
 * gives up the result when no name repeats.
 */
#include "export/subject_groups.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace tobrel::export_ {

std::optional<std::vector<SubjectGroups>> group_subjects(const std::vector<ExportGroup>& groups) {
  std::vector<SubjectGroups> subjects;
  bool shared = false;
  for (size_t i = 0; i < groups.size(); ++i) {
    const std::string name(text::trim_unicode_view(groups[i].subject_name));
    auto it = std::find_if(subjects.begin(), subjects.end(), [&](const SubjectGroups& s) { return s.name == name; });
    if (it == subjects.end()) {
      subjects.push_back({name, {i}});
    } else {
      it->groups.push_back(i);
      // Names "Ann", "Bo", "Ann " reach this once and give Ann {0, 2}, Bo {1}.
      shared = true;
    }
  }
  if (!shared) return std::nullopt;
  return subjects;
}

}  // namespace tobrel::export_
