/*
 * Sorts an export's slate groups by the scripts they belong to, for the timelines, the Sync
 * projects and the per-script pass. Both build_script_timeline_units and match_slates_to_scripts
 * start from scripts_with_groups, so they see the same scripts in the same order. The units hold
 * positions in the caller's group list, which must therefore keep its order as long as the units
 * are in use. next_sync_group walks those units and keeps its progress in a set the caller holds
 * between calls. match_slates_to_scripts runs the pass on each script first and only then accounts
 * for the scripted groups left over.
 */
#include "export/stringouts/script_units.hpp"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <string_view>

namespace tobrel::export_ {

namespace {

// One file with one document script reference is enough; a group without files has none.
bool has_doc_refs(const ExportGroup& group) {
  return std::any_of(group.files.begin(), group.files.end(), [](const ExportFile& f) { return !f.doc_scripts.empty(); });
}

// An id that is present but empty counts as no id, so it does not make a group scripted by itself.
bool has_script_id(const ExportGroup& group) { return group.script_id && !group.script_id->empty(); }

// The number after the last "#" of a document script's id: an optional "+", then digits that
// fit in 32 bits; anything else has none.
std::optional<uint32_t> document_script_number(std::string_view id) {
  // The last "#" decides: "a#2#+7" gives 7, while "a#7b" and "a#" give none.
  const size_t hash = id.rfind('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view rest = id.substr(hash + 1);
  // Only one sign is dropped; in "++7" the second plus then fails the digit test.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Testing after every digit also keeps the sum from wrapping: v is at most 4294967295 before
    // the next multiplication, so ten times that plus 9 still fits in 64 bits. Leading zeros do no
    // harm, as "007" gives 7.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Numbers first, in value; none after every number. 0 when equal.
template <class N> int compare_numbers(const std::optional<N>& a, const std::optional<N>& b) {
  // Exactly one side has a number here, and that side goes first: 12 against none gives -1.
  if (a.has_value() != b.has_value()) return a.has_value() ? -1 : 1;
  if (a && *a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// The name of a unit that holds one group no logged script took. A group with document references
// goes by its subject name even when it has a display name; any other group falls back to the
// subject name only when its display name is empty.
std::string single_unit_name(const ExportGroup& group) {
  if (has_doc_refs(group)) return name_or_unnamed(group.subject_name);
  if (std::string shown = group_display_name(group); !shown.empty()) return shown;
  return name_or_unnamed(group.subject_name);
}

}  // namespace

// Any one of the three signs is enough, so a group with logged takes but no script id still counts
// and can later earn a note in match_slates_to_scripts.
bool group_is_scripted(const ExportGroup& group) {
  return has_script_id(group) || !group.takes.empty() || has_doc_refs(group);
}

bool export_is_scripted(const std::vector<ExportGroup>& groups) {
  return std::any_of(groups.begin(), groups.end(), group_is_scripted);
}

bool script_has_groups(const std::vector<ExportGroup>& groups, const ScriptRecord& script) {
  const bool document = is_document_script(script);
  return std::any_of(groups.begin(), groups.end(), [&](const ExportGroup& g) {
    return document ? name_in_use(g.files, script.id) : group_uses_script(script, g);
  });
}

// A strict ordering for std::stable_sort: equal scripts must compare false both ways. Numbers are
// compared by value, so a document id ending in "#2" comes before one ending in "#10", which plain
// text order would reverse.
bool compare_scripts(const ScriptRecord& a, const ScriptRecord& b) {
  const bool doc_a = is_document_script(a), doc_b = is_document_script(b);
  // The kinds differ here, so b being the document script means a is the logged one and goes
  // first.
  if (doc_a != doc_b) return doc_b;
  if (doc_a) {
    if (int c = compare_numbers(document_script_number(a.id), document_script_number(b.id))) return c < 0;
    return a.id < b.id;
  }
  const auto [na, ra] = split_take_label(script_scene_number(a));
  const auto [nb, rb] = split_take_label(script_scene_number(b));
  if (int c = compare_numbers(na, nb)) return c < 0;
  return ra < rb;
}

// The slate order of the scripted passes is this very order.
bool compare_groups_by_display_name(const ExportGroup& a, const ExportGroup& b) { return slate_group_order(a, b); }

// Filters, sorts, then drops repeated ids, so the copy that survives is the one that sorts first,
// not the one that came first in the input. Two logged scripts with one id can carry different
// scene numbers and end up apart after sorting, which is why a set of seen ids is used and not a
// comparison of neighbours.
std::vector<ScriptRecord> scripts_with_groups(const std::vector<ScriptRecord>& scripts,
                                              const std::vector<ExportGroup>& groups) {
  std::vector<ScriptRecord> kept;
  for (const auto& s : scripts)
    if (script_has_groups(groups, s)) kept.push_back(s);
  std::stable_sort(kept.begin(), kept.end(), compare_scripts);
  std::vector<ScriptRecord> out;
  std::set<std::string> seen;
  // The set takes its own copy of the id before the script is moved out of `kept`.
  for (auto& s : kept)
    if (seen.insert(s.id).second) out.push_back(std::move(s));
  return out;
}

std::optional<std::vector<ScriptTimelineUnit>> build_script_timeline_units(const std::vector<ScriptRecord>& scripts,
                                                                           const std::vector<ExportGroup>& groups) {
  if (!export_is_scripted(groups)) return std::nullopt;
  // The units store positions, so sorting compares the groups behind them.
  auto by_display_name = [&](size_t a, size_t b) { return compare_groups_by_display_name(groups[a], groups[b]); };
  std::vector<ScriptTimelineUnit> units;
  // Marks the groups already given to a unit, so that each position lands in exactly one. With
  // four groups, a script that takes 0 and 2 leaves 1 and 3 to get units of their own.
  std::vector<bool> used(groups.size(), false);
  for (const auto& script : scripts_with_groups(scripts, groups)) {
    if (is_document_script(script)) continue;  // their groups stand alone below
    ScriptTimelineUnit unit{script_display_label(script), {}};
    for (size_t i = 0; i < groups.size(); ++i)
      if (!used[i] && group_uses_script(script, groups[i])) unit.groups.push_back(i);
    // Earlier scripts may have taken all the groups this one matches; it then gets no unit.
    if (unit.groups.empty()) continue;
    std::stable_sort(unit.groups.begin(), unit.groups.end(), by_display_name);
    for (size_t i : unit.groups) used[i] = true;
    units.push_back(std::move(unit));
  }
  std::vector<size_t> rest;
  for (size_t i = 0; i < groups.size(); ++i)
    if (!used[i]) rest.push_back(i);
  std::stable_sort(rest.begin(), rest.end(), by_display_name);
  for (size_t i : rest) units.push_back({single_unit_name(groups[i]), {i}});
  return units;
}

// Each call starts again at the first unit, and `done` alone carries the progress. The range test
// comes before the insert, so a position past the end of `groups` is skipped without being marked.
std::optional<size_t> next_sync_group(const std::vector<ScriptTimelineUnit>& units,
                                      const std::vector<ExportGroup>& groups, std::set<size_t>& done) {
  for (const auto& unit : units)
    for (size_t i : unit.groups)
      if (i < groups.size() && done.insert(i).second) return i;
  return std::nullopt;
}

std::vector<ScriptStringouts> match_slates_to_scripts(const std::vector<ScriptRecord>& scripts,
                                                      const std::vector<ExportGroup>& groups,
                                                      const ExportTimelineState& state,
                                                      const ExtractedTrackMap& tracks, AlignerState* aligner,
                                                      std::vector<std::string>& notes, const ScriptPassFn& pass) {
  const std::vector<ScriptRecord> ordered = scripts_with_groups(scripts, groups);
  std::vector<ScriptRecord> documents;
  std::copy_if(ordered.begin(), ordered.end(), std::back_inserter(documents), is_document_script);
  // The context holds references to `documents` and `ordered`, so both must stay alive and
  // unchanged until the last pass has run.
  ScriptPassContext context{documents, ordered, groups, state, tracks, aligner, notes};
  std::vector<ScriptStringouts> results;
  results.reserve(ordered.size());
  // The scripts run in order on one context, so what one pass stores there, such as the
  // performance document, is there for the next.
  for (const auto& script : ordered) results.push_back(pass(context, script));

  std::set<std::string, std::less<>> ordered_ids;
  for (const auto& s : ordered) ordered_ids.insert(s.id);
  for (const auto& g : groups) {
    if (!group_is_scripted(g)) continue;
    // Checked against the scripts that were actually run, not against the whole input list.
    bool claimed = g.script_id && ordered_ids.contains(*g.script_id);
    // Every reference in every file must name an ordered script; one unknown id leaves the group
    // unclaimed. Files without references pass the test by being empty, so has_doc_refs is needed
    // to keep a group with no references at all from counting as claimed.
    if (!claimed && has_doc_refs(g)) {
      claimed = std::all_of(g.files.begin(), g.files.end(), [&](const ExportFile& f) {
        return std::all_of(f.doc_scripts.begin(), f.doc_scripts.end(),
                           [&](const DocScriptRef& d) { return ordered_ids.contains(d.script_id); });
      });
    }
    if (claimed) continue;
    // The note counts what one_record_per_take returns, not the raw take list, and the circled
    // figure is taken from the same records.
    const auto reads = one_record_per_take(g.takes);
    const size_t circled =
        static_cast<size_t>(std::count_if(reads.begin(), reads.end(), [](const TakeRecord* t) { return t->circled; }));
    notes.push_back(fmt::format(
        "SCRIPTS — slate {} is in no script's stringout: its script_id {} matches no script on the wire ({} read{}, {} "
        "circled)",
        group_display_name(g), has_script_id(g) ? fmt::format("'{}'", *g.script_id) : std::string("(none)"),
        reads.size(), reads.size() == 1 ? "" : "s", circled));
  }
  return results;
}

}  // namespace tobrel::export_
