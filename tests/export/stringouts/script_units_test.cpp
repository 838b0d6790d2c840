/*
 * Checks how scripts and groups are matched and ordered before stringouts are built. A script is
 * kept when a group names it by script_id or has a file that heard it. The kept scripts are
 * sorted, and the groups are gathered into timeline units, which also set the order of syncing. A
 * pass then runs once per kept script in that order, and notes for slates that no script claims
 * are added after it. One test puts a stub in place of the pass, so that selection, order and
 * notes can be checked alone.
 */
#include "export/stringouts/script_units.hpp"

#include <gtest/gtest.h>

namespace tobrel::export_ {
namespace {

ScriptRecord logged(std::string id, std::string slate, std::string title = "Kitchen") {
  ScriptRecord s;
  s.id = std::move(id);
  // An empty slate text leaves the list empty instead of storing an empty entry.
  if (!slate.empty()) s.slates = {std::move(slate)};
  s.title = std::move(title);
  return s;
}

ScriptRecord document(std::string id) {
  ScriptRecord s;
  s.id = std::move(id);
  s.title = "Doc " + s.id;
  // This field is what makes a document script; a logged one keeps the default.
  s.source = "document";
  return s;
}

// Takes are numbered from 1 and the first ones are circled, so takes 2 with circled 0 gives two
// plain reads. A null script_id and an empty one are different inputs.
ExportGroup slate_group(std::string id, std::string slate, std::optional<std::string> script_id, int takes = 1,
                        int circled = 0) {
  ExportGroup g;
  g.id = std::move(id);
  g.subject_name = "Dana";
  g.script_id = std::move(script_id);
  for (int i = 0; i < takes; ++i) {
    TakeRecord t;
    t.slate = slate;
    t.take = static_cast<uint32_t>(i + 1);
    t.circled = i < circled;
    g.takes.push_back(t);
  }
  return g;
}

// Here the link to a script runs through the files, one per document id, and script_id stays
// unset. An empty list gives a group that has a subject but heard nothing.
ExportGroup heard_group(std::string id, std::string subject, std::vector<std::string> doc_ids) {
  ExportGroup g;
  g.id = std::move(id);
  g.subject_name = std::move(subject);
  for (auto& d : doc_ids) {
    ExportFile f;
    f.path = "/rolls/" + d + ".wav";
    f.doc_scripts = {DocScriptRef{d, 3, 12}};
    g.files.push_back(f);
  }
  return g;
}

std::vector<std::string> ids(const std::vector<ScriptRecord>& scripts) {
  std::vector<std::string> out;
  for (const auto& s : scripts) out.push_back(s.id);
  return out;
}

TEST(ScriptUnits, ScriptsInTheirOrder) {
  const std::vector<ScriptRecord> scripts = {
      document("doc:b#10"), logged("s12", "12A"),   logged("none", "B12"), document("doc:a#x"),
      logged("s9", "9"),    document("doc:c#3"),    logged("s12", "12A", "Copy"),    logged("unused", "1"),
      logged("s12b", "12"), document("doc:d#+2"),   document("doc:e#-1"),  document("doc:f#4294967296"),
  };
  // No group names "unused", so it drops out; its slate 1 would otherwise put it first.
  std::vector<ExportGroup> groups = {slate_group("g1", "12A", "s12"), slate_group("g2", "9", "s9"),
                                     slate_group("g3", "B12", "none"), slate_group("g4", "12", "s12b")};
  // A document script is kept only if some file heard it, so each of the six gets a group of its
  // own.
  for (const char* d : {"doc:b#10", "doc:a#x", "doc:c#3", "doc:d#+2", "doc:e#-1", "doc:f#4294967296"})
    groups.push_back(heard_group(std::string("h-") + d, "Voice", {d}));
  // 9 before 12 (both "12A" scripts and "12" read as scene 12 and keep their order); a slate
  // without digits after every number; the second "s12" dropped; documents last, by number, the
  // unnumbered ones ("#x", "-1", past 32 bits) after them, by id.
  const auto ordered = scripts_with_groups(scripts, groups);
  // The first entry with an id wins, so the later one titled "Copy" is the one dropped.
  EXPECT_EQ(ordered.at(1).title, "Kitchen");
  EXPECT_EQ(ids(ordered),
            (std::vector<std::string>{"s9", "s12", "s12b", "none", "doc:d#+2", "doc:c#3", "doc:b#10", "doc:a#x",
                                      "doc:e#-1", "doc:f#4294967296"}));

  // compare_scripts says whether the first script sorts strictly before the second, so equal
  // scenes must give false in either direction. Numbers compare by value: 3 comes before 10,
  // although the text "10" sorts before "3". 4294967295 is the largest 32-bit value and still
  // counts as a number, so it comes before "#x".
  const struct {
    ScriptRecord a, b;
    bool before;
  } pairs[] = {
      {logged("x", "9"), logged("y", "12A"), true},
      {logged("x", "12A"), logged("y", "12B"), false},  // both scene 12
      {logged("x", "12"), logged("y", "12"), false},
      {logged("x", "B"), logged("y", "99"), false},
      {logged("x", "A"), logged("y", "AB"), true},
      {logged("x", "9"), document("doc:#1"), true},
      {document("doc:#3"), document("doc:#10"), true},
      {document("doc:#x"), document("doc:#99"), false},
      {document("doc:a#7"), document("doc:b#7"), true},
      {document("doc:#4294967295"), document("doc:#x"), true},
  };
  for (const auto& p : pairs) EXPECT_EQ(compare_scripts(p.a, p.b), p.before) << p.a.id << " " << p.b.id;
}

TEST(ScriptUnits, UnitsAndTheNoteForUnclaimedSlates) {
  const std::vector<ScriptRecord> scripts = {logged("s12", "12A"), logged("s9", "9", "Hall"), document("doc:v#1")};
  // The units refer to groups by their index in this list, which is not in script order: 12B
  // stands before 12A, and slate 9 comes after both.
  std::vector<ExportGroup> groups = {
      slate_group("g-12b", "12B", "s12"),
      slate_group("g-ghost", "7", "ghost", 1, 1),
      slate_group("g-12a", "12A", "s12"),
      heard_group("g-vo", "", {"doc:v#1"}),
      slate_group("g-9", "9", "s9"),
      slate_group("g-loose", "3", std::nullopt, 2, 0),
      heard_group("g-half", "Ana", {"doc:v#1", "doc:gone#2"}),
  };
  groups.push_back(ExportGroup{});  // neither scripted nor named
  groups.back().id = "g-plain";
  groups.back().short_code = "";

  const auto units = build_script_timeline_units(scripts, groups);
  ASSERT_TRUE(units);
  // The rest by display name, numbered first: a group that heard a document script by its
  // subject, the others by display name, then subject.
  EXPECT_EQ(*units, (std::vector<ScriptTimelineUnit>{{"Hall · 9", {4}},
                                                     {"Kitchen · 12", {2, 0}},
                                                     {"3", {5}},
                                                     {"7", {1}},
                                                     {"Unnamed", {3}},
                                                     {"Ana", {6}},
                                                     {"Unnamed", {7}}}));

  // The loop does not touch this set itself, so next_sync_group has to record each index it hands
  // out; otherwise it would return the same group again and the loop would not end.
  std::set<size_t> done;
  std::vector<size_t> sync_order;
  while (auto i = next_sync_group(*units, groups, done)) sync_order.push_back(*i);
  // The order is that of the units, read from first to last, with the groups inside each one kept
  // in turn.
  EXPECT_EQ(sync_order, (std::vector<size_t>{4, 2, 0, 5, 1, 3, 6, 7}));

  std::vector<std::string> passed;
  // The entry already present shows that notes are appended to the caller's list and that the list
  // is not cleared.
  std::vector<std::string> notes = {"earlier"};
  const ExportTimelineState state;
  const ExtractedTrackMap tracks;
  const auto results = match_slates_to_scripts(scripts, groups, state, tracks, nullptr, notes,
                                               [&](ScriptPassContext& in, const ScriptRecord& s) {
                                                 // The context carries the sorted and filtered
                                                 // scripts, not the input list, and beside them a
                                                 // list of just the documents.
                                                 EXPECT_EQ(ids(in.scripts),
                                                           (std::vector<std::string>{"s9", "s12", "doc:v#1"}));
                                                 EXPECT_EQ(ids(in.document_scripts), (std::vector<std::string>{"doc:v#1"}));
                                                 // Written through the context but expected in the
                                                 // caller's list below, so the two must be the same
                                                 // list.
                                                 in.notes.push_back("pass " + s.id);
                                                 passed.push_back(s.id);
                                                 ScriptStringouts out;
                                                 out.script_id = s.id;
                                                 out.take_stringout = true;
                                                 return out;
                                               });
  EXPECT_EQ(passed, (std::vector<std::string>{"s9", "s12", "doc:v#1"}));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].script_id, "s9");
  EXPECT_EQ(results[2].script_id, "doc:v#1");
  // The closing notes keep the order of the groups, so slate 7 comes before 3, unlike in the
  // units. Groups 3 and 6 are not listed, since a document they heard is known. The last group has
  // no slate name, which leaves two spaces in the text.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "earlier", "pass s9", "pass s12", "pass doc:v#1",
                       "SCRIPTS — slate 7 is in no script's stringout: its script_id 'ghost' matches no script on "
                       "the wire (1 read, 1 circled)",
                       "SCRIPTS — slate 3 is in no script's stringout: its script_id (none) matches no script on the "
                       "wire (2 reads, 0 circled)",
                       "SCRIPTS — slate  is in no script's stringout: its script_id (none) matches no script on the "
                       "wire (0 reads, 0 circled)",
                   }));
}

TEST(ScriptUnits, UnscriptedExports) {
  // An empty script id counts as none, and a group without takes or heard scripts does not make
  // the export scripted.
  std::vector<ExportGroup> groups = {heard_group("g", "Ana", {}), slate_group("h", "1", std::string(), 0)};
  EXPECT_FALSE(export_is_scripted(groups));
  EXPECT_FALSE(build_script_timeline_units({logged("s", "1")}, groups));
  std::vector<std::string> notes;
  const ExportTimelineState state;
  const ExtractedTrackMap tracks;
  // A script in the list changes nothing while no group is scripted: there are no results and no
  // notes on unclaimed slates.
  EXPECT_TRUE(match_slates_to_scripts({logged("s", "1")}, groups, state, tracks, nullptr, notes).empty());
  EXPECT_TRUE(notes.empty());

  // One such group is enough. The first has a script id and a take, the second only a take, the
  // third only a heard document. The unary plus turns each lambda into a plain function pointer,
  // because the braced list needs one common type.
  for (auto make : {+[] { return slate_group("g", "1", std::string("s")); },
                    +[] { return slate_group("g", "1", std::nullopt, 1); },
                    +[] { return heard_group("g", "Ana", {"doc:x#1"}); }})
    EXPECT_TRUE(export_is_scripted({make()}));
}

}  // namespace
}  // namespace tobrel::export_
