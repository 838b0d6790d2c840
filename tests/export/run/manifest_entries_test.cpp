/*
 * Checks the JSON that export rows and script summaries become in the manifest, first as values
 * and then as text. One scripted summary feeds the value checks and the text check, with figures
 * picked so that rounding, matching by slate and the dropping of zero counts each show in the
 * result. The text check hands the compact form to Python, has it dump the same value with sorted
 * keys, and compares that with the pretty form character for character. It therefore needs
 * /usr/bin/python3 on the machine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/test_support.hpp"
#include "export/run/manifest_entries.hpp"
#include "json/record.hpp"

namespace tobrel::export_ {
namespace {

using Json = nlohmann::json;

// Only the first and last of the four sequence counts are above zero, so just two sequence names
// are expected from it. The single performance record is for "12A", leaving "12a" and "12B"
// without one.
ExportScriptSummary scripted_summary() {
  ExportScriptSummary s;
  s.id = "script-12a";
  s.title = "Q3 Review: Part 2/3";
  s.base_slate = "12A";
  s.sequence_name = "12A Boardroom";
  s.sequences = ScriptSequenceClipCounts{3, 0, 0, 2};
  s.scenes = {{"12A", 4, 3, 2, 1, true}, {"12a", 1, 1, 0, 0, false}, {"12B", 0, 0, 0, 0, false}};
  ScenePerformanceCounters p;
  p.slate = "12A";
  p.pieces = 5;
  p.reset_secs = 2.25;
  p.scalar_margin_secs = 0.123456;
  p.verify.moved_secs = 2.24;
  p.verify.skipped_language = true;
  s.performance = {p};
  s.pulls = 2;
  s.script_lines = 3;
  s.notes = 1;
  return s;
}

TEST(ManifestEntries, RowEntry) {
  ExportGroup a;
  a.id = "g1";
  a.subject_name = "Café Noir";
  ExportGroup twin = a;
  twin.subject_name = "Second";
  CardEntry row;
  row.group_id = "g1";
  row.lines = {4, 7};
  // Two groups share the id "g1" and the first one supplies the subject. An unset summary is
  // written as an empty string, not null.
  EXPECT_EQ(summary_row_entry(row, {a, twin}),
            (Json{{"group_id", "g1"}, {"lines", {4u, 7u}}, {"panel_summary", ""}, {"subject", "Café Noir"}}));
  row.group_id = "G1";
  row.summary = "Why the café opened";
  const Json e = summary_row_entry(row, {a});
  EXPECT_EQ(e["subject"], "Unknown");
  EXPECT_EQ(e["panel_summary"], "Why the café opened");
  // Json's == treats 4 and 4u as equal, so the unsigned type needs its own check.
  EXPECT_TRUE(e["lines"][0].is_number_unsigned());
}

TEST(ManifestEntries, ScriptEntries) {
  ExportScriptSummary doc;
  doc.id = "doc:";
  doc.document.reads = 4;
  doc.document.rolls_silent = 1;
  ExportScriptSummary not_doc;
  not_doc.id = "doc";
  const Json all = summarise_export_scripts({scripted_summary(), doc, not_doc});
  ASSERT_EQ(all.size(), 3u);

  const Json& s = all[0];
  EXPECT_EQ(s["sequences"], (Json{"12A Boardroom — Takes", "12A Boardroom — Lines"}));
  EXPECT_EQ(s["lines"], (Json{{"notes", 1u}, {"pull", 2u}, {"script_lines", 3u}}));
  EXPECT_FALSE(s.contains("document"));
  const Json& perf = s["scenes"][0]["performance"];
  // 2.25 is exact in binary and thus a true half: away from zero gives 2.3, where half-to-even
  // would give 2.2. The scalar margin below keeps its six decimals.
  EXPECT_EQ(perf["reset_secs"], 2.3);
  EXPECT_EQ(perf["verify"]["moved_secs"], 2.2);
  EXPECT_EQ(perf["scalar_margin_secs"], 0.123456);
  EXPECT_EQ(perf["pieces"], 5u);
  // A slate that differs only in case has no performance record, nor has one without any.
  EXPECT_TRUE(s["scenes"][1]["performance"].is_null());
  EXPECT_TRUE(s["scenes"][2]["performance"].is_null());
  EXPECT_EQ(s["scenes"][1]["slate"], "12a");

  EXPECT_EQ(all[1]["document"]["reads"], 4u);
  EXPECT_EQ(all[1]["document"]["rolls_silent"], 1u);
  EXPECT_EQ(all[1]["sequences"], Json::array());
  // The id needs the colon to count as a document: "doc:" is enough, "doc" is not.
  EXPECT_FALSE(all[2].contains("document"));

  // Halves go away from zero on both sides, and what is not finite is null.
  ExportScriptSummary odd = scripted_summary();
  // Adding a half and taking the floor would turn -2.25 into -2.2, so the negative side is checked
  // too.
  odd.performance[0].reset_secs = -2.25;
  odd.performance[0].scalar_margin_secs = std::numeric_limits<double>::quiet_NaN();
  odd.performance[0].verify.moved_secs = std::numeric_limits<double>::infinity();
  const Json o = summarise_export_scripts({odd})[0]["scenes"][0]["performance"];
  EXPECT_EQ(o["reset_secs"], -2.3);
  EXPECT_TRUE(o["scalar_margin_secs"].is_null());
  EXPECT_TRUE(o["verify"]["moved_secs"].is_null());
}

// The manifest's text of these entries is python's json.dumps(v, sort_keys=True, indent=2)
// (with ensure_ascii off: the manifest keeps its UTF-8).
TEST(ManifestEntries, TextEqualsPythonSortedDump) {
  CardEntry row;
  row.group_id = "g1";
  row.lines = {1, 2};
  ExportGroup g;
  g.id = "g1";
  g.subject_name = "A/B: Interview";
  ExportScriptSummary doc = scripted_summary();
  doc.id = "doc:3f9c";
  const Json value{{"rows", {summary_row_entry(row, {g})}},
                   {"scripts", summarise_export_scripts({scripted_summary(), doc})},
                   {"empty", Json::object()}};
  const std::string ours = json::write_pretty(value);
  tobrel::test::TempDir dir;
  tobrel::test::write_text(dir / "compact.json", json::write_compact(value));
  tobrel::test::write_text(dir / "dump.py",
                           "import json,sys\n"
                           "v=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                           "open(sys.argv[2],'w',encoding='utf-8').write(json.dumps(v,sort_keys=True,indent=2,"
                           "ensure_ascii=False))\n");
  // An assertion, because without a clean exit there may be no python.json to compare.
  ASSERT_EQ(tobrel::test::sh("/usr/bin/python3 " + (dir / "dump.py").string() + " " +
                             (dir / "compact.json").string() + " " + (dir / "python.json").string()),
            0);
  EXPECT_EQ(ours, tobrel::test::read_text(dir / "python.json"));
  // Scene entries open with `circled` and close with `takes`.
  const size_t circled = ours.find("\"circled\""), takes = ours.find("\"takes\"", circled);
  EXPECT_LT(circled, ours.find("\"paired\""));
  EXPECT_LT(ours.find("\"slate\"", circled), takes);
}

}  // namespace
}  // namespace tobrel::export_
