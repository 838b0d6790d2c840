#pragma once
// Which rolls perform which script imported from a document: nothing on set ties such a script
// to a roll, so each transcribed group's files are searched, word window by word window, for the
// script's lines. Works on its own copy of the groups; nothing fails, it only answers less.
#include <string>
#include <vector>

#include "export/records/export_records.hpp"
#include "json/describe.hpp"

namespace tobrel::export_ {

struct ScriptAssignment {
  std::string path;
  std::string group_id;
  std::vector<DocScriptRef> scripts;  // strongest first
  bool operator==(const ScriptAssignment&) const = default;
};

struct ScriptAssignmentAnswer {
  std::vector<std::string> asked_groups;  // every group examined: its transcript is complete
  std::vector<ScriptAssignment> assignments;
  bool operator==(const ScriptAssignmentAnswer&) const = default;
};

// A found line of this many tokens or more weighs in with its token count; shorter ones only
// count as found.
inline constexpr size_t k_anchor_line_tokens = 6;

ScriptAssignmentAnswer match_document_scripts(std::vector<ExportGroup> groups, const std::vector<ScriptRecord>& scripts);

}  // namespace tobrel::export_

template <> struct tobrel::json::Describe<tobrel::export_::ScriptAssignment> {
  using T = tobrel::export_::ScriptAssignment;
  static constexpr std::string_view name = "ScriptAssignment";
  static constexpr auto fields = std::make_tuple(required("path", &T::path), required("group_id", &T::group_id),
                                                 required("scripts", &T::scripts));
};

template <> struct tobrel::json::Describe<tobrel::export_::ScriptAssignmentAnswer> {
  using T = tobrel::export_::ScriptAssignmentAnswer;
  static constexpr std::string_view name = "ScriptAssignmentAnswer";
  static constexpr auto fields = std::make_tuple(required("asked_groups", &T::asked_groups),
                                                 required("assignments", &T::assignments));
};
