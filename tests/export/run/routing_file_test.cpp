// The routing file: its members for documentary, scripted and B-roll exports, its text against
// Python's own sorted, indented form, and the request fixtures through `tobrel-testhost export
// routing`.
#include "export/run/routing_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;

// Python's reading of the text, written back sorted with two-space indentation.
std::string python_form(const std::string& text) {
  auto out = process::run({.program = "/usr/bin/python3",
                           .args = {"-c",
                                    "import json, sys\n"
                                    "sys.stdout.write(json.dumps(json.loads(sys.stdin.read()), sort_keys=True, "
                                    "indent=2, ensure_ascii=False))"},
                           .stdin_data = text});
  // A failed interpreter is reported here but does not stop the test; the caller then compares
  // against whatever output there was.
  EXPECT_TRUE(out.ok()) << out.describe() << out.err_text();
  return out.out;
}

// The group holds a single take. Its slate matters when script_id matches no script, because the
// bin is then named after the slate.
ExportGroup group(std::string id, std::string subject, std::optional<std::string> script_id, std::string slate) {
  ExportGroup g;
  g.id = std::move(id);
  g.subject_name = std::move(subject);
  g.script_id = std::move(script_id);
  TakeRecord t;
  t.slate = std::move(slate);
  t.take = 1;
  g.takes = {t};
  return g;
}

ScriptRecord script(std::string id, std::string slate, std::string title) {
  ScriptRecord s;
  s.id = std::move(id);
  s.slates = {std::move(slate)};
  s.title = std::move(title);
  return s;
}

// One default clip is enough to make a layout count as present; a layout left as constructed
// stands for a piece that was not built.
PieceLayout one_clip() { return PieceLayout{{StringoutClip{}}, {}}; }

// All the layouts start empty, so each test fills in just the pieces it wants to see routed.
ScriptStringouts record(std::string id, std::string label) {
  ScriptStringouts r;
  r.script_id = std::move(id);
  r.label = std::move(label);
  r.take_stringout = true;
  return r;
}

// With no scripts the result has neither a "scripted" nor a "sequence_bins" key; the comparison is
// of the whole object, so an extra key would fail.
TEST(RoutingFile, DocumentaryExport) {
  ExportGroup g;
  g.id = "g";
  g.subject_name = "Ana";
  const Json routing =
      build_routing_json({g}, {}, {}, SectionFlags{}, {"Why film?"}, {"Family", "Tab\there — ✓"}, true);
  EXPECT_EQ(routing, (Json{{"anchors", {"Family", "Tab\there — ✓"}},
                           {"include_non_primary_audio", true},
                           {"questions", {"Why film?"}}}));
  // The tab in the second anchor has to come out escaped, while the dash and the check mark stay
  // as UTF-8.
  const std::string text = routing_file_text(routing);
  EXPECT_EQ(text, python_form(text));
  // A null tree means no B-roll, and the routing comes back unchanged. A value that is not an
  // object, such as the empty array below, also comes back as it was, even with a tree.
  EXPECT_EQ(build_broll_routing(routing, nullptr), routing);
  BrollTree tree;
  EXPECT_EQ(build_broll_routing(Json::array(), &tree), Json::array());
}

TEST(RoutingFile, ScriptedExport) {
  // Two groups share the subject Kitchen and so compete for the same sequence names. The third has
  // no subject, and its script id is not in the list, so it falls back to Unnamed and slate 7.
  const std::vector<ExportGroup> groups = {group("g-1", "Kitchen", "s1", "1"), group("g-2", "Kitchen", "s2", "2"),
                                           group("g-7", "", "ghost", "7")};
  // The scripts stand in a different order from the groups, so a lookup by position instead of by
  // id would give Kitchen the wrong bin.
  const std::vector<ScriptRecord> scripts = {script("s2", "2", "Hall"), script("s1", "1", "Scene")};
  std::vector<ScriptStringouts> records = {record("s1", "Scene · 1"), record("s2", "Hall · 2"),
                                           record("doc:v#1", "Voice"), record("doc:w#2", "Whisper")};
  records[0].takes = records[0].circled = records[0].lines = one_clip();  // no Performance
  records[1].performance = one_clip();  // no Takes: it does not ship
  // The same lone Performance that keeps s2 out is enough for this record, whose id starts with
  // doc: and names no script in the list.
  records[2].performance = one_clip();
  records[3].lines = one_clip();
  // Whisper has a Lines layout but its flag is cleared, and no entry for it is expected below.
  records[3].take_stringout = false;

  const Json all = build_routing_json(groups, scripts, records, SectionFlags{}, {}, {}, false);
  // Kitchen appears once, with the bin of g-1 (Scene · 1) and not that of g-2 (Hall · 2).
  const Json sync = {{"Kitchen — Sync", {"_SYNC TIMELINES", "Scene · 1"}}, {"Unnamed — Sync", {"_SYNC TIMELINES", "7"}}};
  const Json scripted = {{"Scene · 1 — Takes", {"_SCRIPTS", "Scene · 1"}},
                         {"Scene · 1 — Circled", {"_SCRIPTS", "Scene · 1"}},
                         {"Scene · 1 — Lines", {"_SCRIPTS", "Scene · 1"}},
                         {"Voice — Performance", {"_SCRIPTS", "Voice"}}};
  const Json transcripts = {{"Kitchen — Full Transcript", {"_TRANSCRIPTS", "Scene · 1"}},
                            {"Unnamed — Full Transcript", {"_TRANSCRIPTS", "7"}}};
  // The three sets have no key in common, so merging them loses nothing.
  Json bins = sync;
  bins.update(scripted);
  bins.update(transcripts);
  EXPECT_EQ(all, (Json{{"anchors", Json::array()},
                       {"include_non_primary_audio", false},
                       {"questions", Json::array()},
                       {"scripted", true},
                       {"sequence_bins", bins}}));
  const std::string text = routing_file_text(all);
  EXPECT_EQ(text, python_form(text));

  // Each row turns one flag off and lists the entries of the other two sections. The lambdas are
  // called on the spot because Json::update changes its object in place and returns nothing to
  // chain on.
  const struct {
    bool SectionFlags::*off;
    Json left;
  } rows[] = {
      {&SectionFlags::include_sync, [&] { Json j = scripted; j.update(transcripts); return j; }()},
      {&SectionFlags::include_scripts, [&] { Json j = sync; j.update(transcripts); return j; }()},
      {&SectionFlags::include_transcripts, [&] { Json j = sync; j.update(scripted); return j; }()},
  };
  for (const auto& r : rows) {
    SectionFlags flags;
    flags.*r.off = false;
    EXPECT_EQ(build_routing_json(groups, scripts, records, flags, {}, {}, false)["sequence_bins"], r.left);
  }
  // With every section off the key is still there and holds an empty object, which Python writes
  // as {} even when indenting.
  SectionFlags none;
  none.include_sync = none.include_scripts = none.include_transcripts = false;
  const Json empty = build_routing_json(groups, scripts, records, none, {}, {}, false);
  EXPECT_EQ(empty["sequence_bins"], Json::object());
  EXPECT_EQ(routing_file_text(empty), python_form(routing_file_text(empty)));
}

TEST(RoutingFile, Broll) {
  BrollTree tree;
  // Stringouts and suggestions refer to these clips by index: 0 is "drone 1", 1 is "drone2" and 2
  // is "café".
  for (const char* p : {"/b/drone 1.mov", "/b/drone2.mov", "/b/café.mov"}) tree.clips.push_back({.path = p});
  // The indices {1, 0} run against the clip order, so the bin must list drone2 before "drone 1": a
  // stringout's own order is kept.
  tree.stringouts = {{"Drone — B-roll", "Drone", BrollStringoutKind::bin, "user", {1, 0}},
                     {"Café Noir — B-roll", "Café Noir", BrollStringoutKind::subject, "tobrel", {2}}};
  // A suggestion adds a timeline under _TOBREL in the folder given last, here Questions, but no
  // entry in "bins".
  tree.suggestions = {{"c1", "Water", "Water — B-roll (suggested)", {0}, "Questions"}};
  const Json base = {{"anchors", Json::array()}, {"include_non_primary_audio", true}, {"questions", Json::array()}};
  const Json routing = build_broll_routing(base, &tree);
  Json want = base;
  // "All B-roll — Stringout" comes from no entry of the tree; it is added beside the others and
  // sits directly in _BROLL.
  want["broll"] = {
      {"bins",
       {{{"clips", {"/b/drone2.mov", "/b/drone 1.mov"}}, {"path", {"_BROLL", "Drone"}}},
        {{"clips", {"/b/café.mov"}}, {"path", {"_BROLL", "Café Noir"}}}}},
      {"concepts", Json::object()},
      {"timelines",
       {{"Drone — B-roll", {"_BROLL", "Drone"}},
        {"Café Noir — B-roll", {"_BROLL", "Café Noir"}},
        {"All B-roll — Stringout", {"_BROLL"}},
        {"Water — B-roll (suggested)", {"_TOBREL", "Questions"}}}}};
  EXPECT_EQ(routing, want);
  const std::string text = routing_file_text(routing);
  EXPECT_EQ(text, python_form(text));

  // In the summary "clips" is the number of clips, not their paths, and "name" is the bin's name
  // without the B-roll suffix.
  EXPECT_EQ(write_broll_bin_summary(tree.stringouts[0]),
            (Json{{"clips", 2}, {"name", "Drone"}, {"named_by", "user"}, {"stringout", "Drone — B-roll"}}));
}

TEST(RoutingFile, FailureMessages) {
  EXPECT_EQ(markers_dir_failure_message(std::error_code()), std::nullopt);
  EXPECT_EQ(markers_dir_failure_message(std::make_error_code(std::errc::permission_denied)),
            "Failed to create markers directory: Permission denied");
  test::TempDir dir;
  EXPECT_EQ(routing_write_failure_message(files::write_file_atomically(dir / "_routing.json", "{}")), std::nullopt);
  // The writer does not create the missing folder, so this write fails.
  const auto failed = routing_write_failure_message(files::write_file_atomically(dir / "absent/_routing.json", "{}"));
  ASSERT_TRUE(failed);
  EXPECT_THAT(*failed, HasSubstr("Failed to write _routing.json: "));
  // The system's reason must follow the prefix; its wording is left open.
  EXPECT_GT(failed->size(), std::string_view("Failed to write _routing.json: ").size());
}

process::Output host(const std::vector<std::string>& args) {
  return process::run({.program = (test::build_dir() / "tobrel-testhost").string(),
                       .args = args,
                       .time_limit = std::chrono::seconds(60)});
}

TEST(RoutingFile, RequestFixturesThroughTheTestHost) {
  const auto requests = test::source_dir() / "tests/fixtures/export/requests";
  // The first two requests expect no bins because their routing has no "sequence_bins" key at all.
  const struct {
    const char* request;
    std::vector<std::string> keys;
    std::vector<std::string> bins;  // sequence_bins, in order
  } rows[] = {
      {"interview.json", {"anchors", "include_non_primary_audio", "questions"}, {}},
      {"broll.json", {"anchors", "broll", "include_non_primary_audio", "questions"}, {}},
      {"scripted.json",
       {"anchors", "include_non_primary_audio", "questions", "scripted", "sequence_bins"},
       {"Dana Ruiz — Full Transcript", "Dana Ruiz — Sync"}},
      {"document_script.json",
       {"anchors", "include_non_primary_audio", "questions", "scripted", "sequence_bins"},
       {"Café Noir — Full Transcript", "Café Noir — Sync"}},
  };
  for (const auto& r : rows) {
    const auto out = host({"export", "routing", (requests / r.request).string()});
    ASSERT_TRUE(out.ok()) << r.request << ": " << out.describe() << out.err_text();
    // The tool ends its output with one newline that python_form does not produce. Asserting it
    // first makes it right to cut exactly one character below.
    ASSERT_TRUE(out.out.ends_with("}\n")) << r.request;
    const std::string text = out.out.substr(0, out.out.size() - 1);
    EXPECT_EQ(text, python_form(text)) << r.request;
    const Json routing = Json::parse(text);
    std::vector<std::string> keys, bins;
    // Json keeps object keys sorted, so these lists say which keys exist; the order in the text
    // itself is settled by the Python comparison above.
    for (const auto& [k, v] : routing.items()) keys.push_back(k);
    if (routing.contains("sequence_bins"))
      for (const auto& [k, v] : routing["sequence_bins"].items()) bins.push_back(k);
    EXPECT_EQ(keys, r.keys) << r.request;
    EXPECT_EQ(bins, r.bins) << r.request;
  }
  // Without a request file the command exits with 1 and prints its usage line.
  const auto bad = host({"export", "routing"});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_THAT(bad.err_text(), HasSubstr("tobrel-testhost export routing REQUEST.json"));
}

}  // namespace
}  // namespace tobrel::export_
