#pragma once
// How a scripted export gathers its groups: one timeline unit per logged script that has
// slates, then one per remaining group; the scripts in the order every consumer shows them;
// and the per-script pass over the ordered scripts, with a note for each scripted group that no
// script claims. Nothing here fails: what does not match ends up in a unit of its own or a note.
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "export/records/bwf_tracks.hpp"
#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/stringouts/scripted_stringouts.hpp"

namespace tobrel::export_ {

struct AlignerState;

struct ScriptTimelineUnit {
  std::string name;
  std::vector<size_t> groups;  // positions in the export's group list
  bool operator==(const ScriptTimelineUnit&) const = default;
};

// A group with a script id, with takes, or with a file that heard a document script.
bool group_is_scripted(const ExportGroup& group);
bool export_is_scripted(const std::vector<ExportGroup>& groups);

// A document script by whether some file heard it, a logged one by the groups' script ids.
bool script_has_groups(const std::vector<ExportGroup>& groups, const ScriptRecord& script);

// Logged scripts first, by the number their slate starts with (none last), then the rest of it;
// document scripts by the number after the last "#" of their id (none last), then the id.
bool compare_scripts(const ScriptRecord& a, const ScriptRecord& b);
bool compare_groups_by_display_name(const ExportGroup& a, const ExportGroup& b);

// The scripts some group belongs to, in compare_scripts order, the first of each id only.
std::vector<ScriptRecord> scripts_with_groups(const std::vector<ScriptRecord>& scripts,
                                              const std::vector<ExportGroup>& groups);

// None when no group is scripted.
std::optional<std::vector<ScriptTimelineUnit>> build_script_timeline_units(const std::vector<ScriptRecord>& scripts,
                                                                           const std::vector<ExportGroup>& groups);

// The next group to get a Sync project: the groups of the units in unit order, each once;
// `done` holds the groups already given. None when every group has had its turn.
std::optional<size_t> next_sync_group(const std::vector<ScriptTimelineUnit>& units,
                                      const std::vector<ExportGroup>& groups, std::set<size_t>& done);

// The pass each script of one call gets, with one context shared by all of them.
using ScriptPassFn = std::function<ScriptStringouts(ScriptPassContext& context, const ScriptRecord& script)>;

// One result per script that has groups, in script order, from `pass`; then the note for every
// scripted group no ordered script claims.
std::vector<ScriptStringouts> match_slates_to_scripts(const std::vector<ScriptRecord>& scripts,
                                                      const std::vector<ExportGroup>& groups,
                                                      const ExportTimelineState& state,
                                                      const ExtractedTrackMap& tracks, AlignerState* aligner,
                                                      std::vector<std::string>& notes,
                                                      const ScriptPassFn& pass = run_scripted_performance_notes);

}  // namespace tobrel::export_
