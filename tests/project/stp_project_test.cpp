/*
 * Checks how project documents in JSON are read, given defaults, refused and written back. Small
 * documents are pasted together as text: one helper makes a file record, another wraps it in a
 * project with a single group, and the tests compare the error or the written answer. A generated
 * project then goes through the pretty, compact, piecewise and already parsed routes, which must
 * agree with each other. The tests on generated projects need python3, and one of them needs jq as
 * well.
 */
#include "project/stp_project.hpp"

#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "json/record.hpp"

namespace tobrel::project {
namespace {

// Left without its closing brace so that `file_with` can add members; it is not valid JSON by
// itself.
const std::string k_file =
    R"({"path":"/m/a.wav","filename":"a.wav","file_type":"audio","codec":"pcm_s24le","duration_secs":12.5,)"
    R"("duration_display":"0m 12s","timecode_status":"ok","audio_track_count":2,"is_bwf":true,"manually_assigned":false)";

// `extra` is raw JSON text without a leading comma, pasted in unchecked. That is how the cases get
// repeated keys and wrong types into a record.
std::string file_with(const std::string& extra) { return k_file + (extra.empty() ? "" : ",") + extra + "}"; }

// `members` lands at the top level after the required members, so `"version":2` makes a second
// `version`. `group_file` is the only file of the only group. Several tests search the result for
// `"short_code":"SC",` to put members into the group, so that spelling has to stay.
std::string doc_with(const std::string& members, const std::string& group_file = file_with("")) {
  return R"({"version":1,"project_name":"P","created_at":"t","updated_at":"t","groups":[{"id":"g1","subject_name":"S",)"
         R"("short_code":"SC","files":[)" + group_file + R"(]}],"ungrouped_files":[])" +
         (members.empty() ? "" : ",") + members + "}";
}

// The error of reading, or "" with the compact answer checked by `check`.
std::string read_error(const std::string& text) {
  auto r = read_stp_project_text(text);
  return r ? "" : r.error();
}

// On failure the error text takes the place of the document, so an expectation that fails prints
// the reason.
std::string compact_of(const std::string& text) {
  auto r = read_stp_project_text(text);
  return r ? write_stp_project_compact(*r) : r.error();
}

std::string strip_position(std::string s) {
  const size_t at = s.find(" at line ");
  return at == std::string::npos ? s : s.substr(0, at);
}

TEST(StpProject, DocumentReadingRules) {
  struct Case {
    std::string text;
    std::string error;  // without position; "" when it reads
  };
  // Keys are matched by exact case: `Version` is skipped as unknown and `version` is then missing.
  // `camera_id` is another name for `lane_id`, so the two together count as a duplicate. Null is
  // accepted for `project_mode` and `broll`, but refused for `project_brief`, `export_completed`,
  // `pause_policy` and `doc_scripts`. `pinned_themes` puts up with entries of the wrong type and
  // even with a bare string in place of the list.
  const Case cases[] = {
      {R"({"version":1,"project_name":"P","created_at":"t","updated_at":"t","ungrouped_files":[]})", "missing field `groups`"},
      {R"({"Version":1,"project_name":"P","created_at":"t","updated_at":"t","groups":[],"ungrouped_files":[]})",
       "missing field `version`"},
      {doc_with(R"("version":2)"), "duplicate field `version`"},
      {doc_with(R"("project_brief":null)"), "invalid type: null, expected a string"},
      {doc_with(R"("export_completed":null)"), "invalid type: null, expected a boolean"},
      {doc_with(R"("project_mode":null,"broll":null,"unknown_key":{"x":[1]})"), ""},
      {doc_with(R"("pinned_themes":[1,"a",{"b":2},"c"])"), ""},
      {doc_with(R"("pinned_themes":"a")"), ""},
      {doc_with(R"("pause_policy":null)"), "invalid type: null, expected struct PausePolicy"},
      {doc_with("", file_with(R"("camera_id":"A","lane_id":"B")")), "duplicate field `lane_id`"},
      {doc_with("", file_with(R"("track_audition":1,"track_audition":2)")), "duplicate field `track_audition`"},
      {doc_with("", file_with(R"("doc_scripts":null)")), "invalid type: null, expected a sequence"},
      {doc_with("", file_with(R"("listening_track_override":-1)")), "invalid value: integer `-1`, expected u32"},
      {doc_with("", file_with(R"("listening_track_override":1.5)")), "invalid type: floating point `1.5`, expected u32"},
      {doc_with("", file_with(R"("lane_assignment_origin":2)")), "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {doc_with("", file_with(R"("ltc_tc_evidence":{"windows":2,"spread_frames":0})")), "missing field `rate_label`"},
      {doc_with("", R"({"path":"/x"})"), "missing field `filename`"},
      {doc_with(R"("broll":{"clips":[],"clips":[]})"), "duplicate field `clips`"},
      {doc_with(R"("broll":{"mean":[1,null]})"), "invalid type: null, expected f32"},
      {doc_with(R"("broll":{"recipe":-1})"), "invalid value: integer `-1`, expected u32"},
      {R"({"version":-1,"project_name":"P","created_at":"t","updated_at":"t","groups":[],"ungrouped_files":[]})",
       "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    const std::string e = read_error(c.text);
    EXPECT_EQ(strip_position(e), c.error) << c.text;
    if (!c.error.empty()) {
      EXPECT_NE(e.find(" at line 1 column "), std::string::npos) << e;
      // The parsed-value road gives the same message without a position.
      auto v = json::parse(c.text);
      // Duplicates are left out because a key given twice in the text need not show any more once
      // it is parsed into a value.
      if (v && c.error.find("duplicate field") == std::string::npos) {
        EXPECT_EQ(deserialize_stp_project(*v).error(), c.error);
      }
    }
  }
}

TEST(StpProject, DefaultsAndOmissionsInTheAnswer) {
  // Only `min_secs` is given, so true and 5.0 in the policy are defaults. The number among the
  // themes is dropped, and the strings around it keep their order.
  auto p = read_stp_project_text(doc_with(R"("pause_policy":{"min_secs":2},"pinned_themes":["a",3,"b"])")).value();
  EXPECT_EQ(p.pause_policy, (export_::PausePolicy{true, 5.0, 2.0}));
  EXPECT_EQ(p.pinned_themes, (std::vector<std::string>{"a", "b"}));
  // Both flags are absent from the text and default to true, so a reader that fell back to a plain
  // false would be caught here.
  EXPECT_TRUE(p.include_non_primary_audio);
  EXPECT_TRUE(p.separate_days_by_date);
  EXPECT_FALSE(p.export_completed);
  const std::string answer = write_stp_project_compact(p);
  // Absent, these two are left out of the answer altogether, not written as null or as an empty
  // list.
  EXPECT_EQ(answer.find("\"broll\""), std::string::npos);
  EXPECT_EQ(answer.find("doc_scripts"), std::string::npos);
  EXPECT_NE(answer.find(R"("pause_policy":{"cut_by_default":true,"review_over_secs":5.0,"min_secs":2.0})"), std::string::npos);

  // A layout place that is not a number is kept as null, not turned into a clip at 0 s.
  std::string layout = doc_with("");
  // 18 is the length of `"short_code":"SC",`, which is put back with the new member behind it,
  // inside the group. Were that text not found, `replace` would throw std::out_of_range.
  layout.replace(layout.find(R"("short_code":"SC",)"), 18, R"("short_code":"SC","concat_layout_secs":[0,null,2.5],)");
  const std::string layout_answer = compact_of(layout);
  EXPECT_NE(layout_answer.find(R"("concat_layout_secs":[0.0,null,2.5])"), std::string::npos) << layout_answer;
  // Reading the answer and writing it again must change nothing, the null included.
  EXPECT_EQ(compact_of(layout_answer), layout_answer);

  // The version is not held to a known range: 99 reads and is kept.
  auto v99 = read_stp_project_text(R"({"version":99,"project_name":"P","created_at":"t","updated_at":"t","groups":[],"ungrouped_files":[]})");
  EXPECT_EQ(v99->version, 99u);

  // Covers what changes on the way through: the old key `camera_id` comes out as `lane_id`,
  // variant index 1 as the name `Explicit`, and the keys of `track_audition` in sorted order,
  // `status` before `table`. The empty `doc_scripts` entry gets its defaults, and the unknown `x_`
  // is not written behind it.
  const std::string group_file = file_with(
      R"("camera_id":"A","lane_assignment_origin":1,"track_audition":{"table":[1],"status":"ok"},"doc_scripts":[{}],"x_":1)");
  const std::string c = compact_of(doc_with(R"("broll":{})", group_file));
  EXPECT_NE(c.find(R"("lane_id":"A")"), std::string::npos) << c;
  EXPECT_NE(c.find(R"("lane_assignment_origin":"Explicit")"), std::string::npos);
  EXPECT_NE(c.find(R"("track_audition":{"status":"ok","table":[1]},"listening_track_override":null,)"
                   R"("doc_scripts":[{"script_id":"","lines_found":0,"anchor_tokens":0}]})"),
            std::string::npos)
      << c;
  // Unlike an absent `broll`, an empty one is written with every member at its default. The second
  // closing brace is the document's own, so `broll` comes last.
  EXPECT_NE(c.find(R"("broll":{"sorted_at":"","model_sha":"","recipe":0,"mean":[],"clips":[],"bins":[],)"
                   R"("dismissed":[],"suggested":[],"paired_at":"","dismissed_dropped":0}})"),
            std::string::npos)
      << c;
}

// The page marks an analysis once its segments are settled; the mark and an analysis written
// before it existed both read and are written back unchanged.
TEST(StpProject, AnalysisMarksTravelUnchanged) {
  // The keys are already in sorted order here, so the written text can be compared byte for byte.
  // The second analysis has no `normalised` and must not gain one.
  for (const std::string analysis : {R"({"normalised":true,"raw":{"segments":[{"lines":[0,3]}]},"status":"complete"})",
                                     R"({"raw":{"segments":[{"lines":[0,3]}]},"status":"complete"})"}) {
    std::string doc = doc_with("");
    doc.replace(doc.find(R"("short_code":"SC",)"), 18, R"("short_code":"SC","analysis":)" + analysis + ",");
    const std::string answer = compact_of(doc);
    EXPECT_NE(answer.find(R"("analysis":)" + analysis), std::string::npos) << answer;
    EXPECT_EQ(compact_of(answer), answer);
  }
}

TEST(StpProject, BrollListsAndClipFilesAreLenient) {
  // A bad entry costs only itself, not the document. Of the five suggestions the number, the array
  // and the object with `tier` twice are dropped. Of the five dismissals the number, the string
  // and the one whose `concept` is a number go, while one with only a `path` stays.
  const std::string block =
      R"("broll":{"suggested":[1,{"concept":"c","path":"p","tier":"Strong"},["c","p","Weak"],)"
      R"({"tier":"a","tier":"b"},{"concept":"d","score":3}],)"
      R"("dismissed":[{"concept":"c","path":"p"},5,"s",{"concept":7},{"path":"q"}],)"
      R"("clips":[{"path":"x","file":null},{"path":"y","file":{"path":"y"}},{"path":"z","file":)" +
      file_with("") + R"(}],"bins":[{}]})";
  auto p = read_stp_project_text(doc_with(block));
  ASSERT_TRUE(p) << p.error();
  const auto& b = *p->broll;
  // The sizes are asserted, not just expected, because the lines below index into the lists.
  ASSERT_EQ(b.suggested.size(), 2u);
  EXPECT_EQ(b.suggested[0].tier, "Strong");
  EXPECT_EQ(b.suggested[1].concept_title, "d");
  ASSERT_EQ(b.dismissed.size(), 2u);
  EXPECT_EQ(b.dismissed[1].path, "q");
  // A null or incomplete `file` leaves the clip in the list without its file; only the complete
  // record is kept.
  EXPECT_FALSE(b.clips[0].file);
  EXPECT_FALSE(b.clips[1].file);
  EXPECT_TRUE(b.clips[2].file);
  EXPECT_EQ(b.bins[0], BrollBin{});
  const std::string c = write_stp_project_compact(*p);
  EXPECT_NE(c.find(R"({"path":"x","bin_id":null)"), std::string::npos) << c;
  // A list of the wrong type as a whole, here an object and a null, does not fail the document
  // either.
  auto object_list = read_stp_project_text(doc_with(R"("broll":{"suggested":{"a":1},"dismissed":null})"));
  EXPECT_TRUE(object_list->broll->suggested.empty());
}

TEST(StpProject, UsableTimecode) {
  struct Case {
    bool has_valid_tc;
    std::string status;
    std::optional<std::string> start;
    std::optional<double> rate;
    bool usable;
  };
  // A true `has_valid_tc` is enough by itself. Otherwise the status must be exactly `ok` and the
  // start must have all four parts and not be all zeros: 00:00:00:01 passes, 00:00:00:00 and
  // 01:00:00 do not. A semicolon before the frames is accepted, and a missing frame rate does not
  // matter.
  const Case cases[] = {
      {true, "none", std::nullopt, std::nullopt, true},
      {false, "ok", "00:00:00:00", 25.0, false},
      {false, "ok", "00:00:00:01", 25.0, true},
      {false, "OK", "00:00:00:01", 25.0, false},
      {false, "ok", "01:00:00", 25.0, false},
      {false, "ok", "00:00:00:01", std::nullopt, true},
      {false, "ok", "", 25.0, false},
      {false, "ok", "00:00:00;01", 29.97, true},
  };
  for (const auto& c : cases) {
    media::FileMetadata m;
    m.has_valid_tc = c.has_valid_tc;
    m.timecode_status = c.status;
    m.timecode_start = c.start;
    m.frame_rate = c.rate;
    EXPECT_EQ(has_usable_timecode(m), c.usable) << c.status << " " << c.start.value_or("-");
  }
}

// A project with every record kind: written pretty, read and written again gives the same text,
// and the compact answer holds the same JSON.
TEST(StpProject, LargeProjectRoundTrips) {
  const std::string script = test::source_dir().string() + "/bench/make_project.py";
  test::TempDir dir;
  const auto path = dir / "p.stp";
  ASSERT_EQ(test::sh("/usr/bin/python3 " + script + " " + path.string() + " 1"), 0);
  const std::string source = test::read_text(path);
  auto first = read_stp_project_text(source);
  ASSERT_TRUE(first) << first.error();
  // The round trip is judged between two written texts, because the source may be laid out
  // differently.
  const std::string pretty = write_stp_project_pretty(*first);
  auto second = read_stp_project_text(pretty);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(write_stp_project_pretty(*second), pretty);
  EXPECT_EQ(*second, *first);
  EXPECT_NE(pretty.back(), '\n');
  test::write_text(dir / "pretty.json", pretty);
  test::write_text(dir / "compact.json", write_stp_project_compact(*first));
  const std::string d = dir.path().string();
  // `jq -S` sorts the keys and evens out the layout, so `cmp` sees only differences in content.
  // The steps are joined by &&, so a failure in one of them also gives a status other than 0.
  EXPECT_EQ(test::sh("jq -S . " + d + "/pretty.json > " + d + "/a && jq -S . " + d + "/compact.json > " + d +
                     "/b && cmp -s " + d + "/a " + d + "/b"),
            0);
  // Within the document JSON values keep their content; the source's own key order is gone.
  EXPECT_EQ(json::parse(pretty).value(), json::parse(source).value());

  // In pieces, the same text; a sink that says no more is not called again.
  std::string joined;
  size_t pieces = 0;
  write_stp_project_pretty(*first, [&](std::string_view piece) { joined += piece; ++pieces; return true; }, 4096);
  EXPECT_EQ(joined, pretty);
  // A writer that handed over the whole text in one call would pass the check on `joined`, so the
  // number of pieces is checked too.
  EXPECT_GT(pieces, 10u);
  size_t after_refusal = 0;
  write_stp_project_pretty(*first, [&](std::string_view) { ++after_refusal; return false; }, 4096);
  EXPECT_EQ(after_refusal, 1u);

  // The argument of a save gives the same document, read in place or moved out of.
  auto value = json::parse(source).value();
  // The copying read has to come first: it must leave `value` whole for the moving read, which may
  // empty it.
  auto copied = deserialize_stp_project(value);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, *first);
  auto moved = deserialize_stp_project(std::move(value));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, *first);
}

// Read only to be answered, a document's held values stay text: the answer, the file body and
// every failure are those of the parsed reading.
TEST(StpProject, HeldValuesKeptAsTextGiveTheSameAnswer) {
  test::TempDir dir;
  // Reads the same text by both routes and compares the answers, or the error texts with their
  // positions. If only one route fails, its message is compared with the other's document and the
  // test fails. The result tells whether the text was read, so each caller also states which
  // outcome it expects.
  auto both = [&](const std::string& text) {
    test::write_text(dir / "p.stp", text);
    auto file = files::FileText::open(dir / "p.stp");
    auto kept = read_stp_project_to_answer(*file);
    auto parsed = read_stp_project_text(text);
    EXPECT_EQ(kept ? write_stp_project_compact(*kept) : kept.error(), parsed ? write_stp_project_compact(*parsed) : parsed.error());
    if (kept && parsed) {
      EXPECT_EQ(write_stp_project_pretty(*kept), write_stp_project_pretty(*parsed));
    }
    return static_cast<bool>(kept);
  };
  ASSERT_EQ(test::sh("/usr/bin/python3 " + test::source_dir().string() + "/bench/make_project.py " + (dir / "m.stp").string() + " 1"), 0);
  EXPECT_TRUE(both(test::read_text(dir / "m.stp")));
  // Keys out of order, a repeated `b`, numbers such as 1.50 and 1e2 and escaped characters: copied
  // through as it stands, this text would not match the parsed answer.
  const std::string held = R"("analysis":{"z":[1.50,-0,{"b":1,"a":2,"b":3}],"\u00e9":"\ud83d\ude00\n","a":1e2},)";
  // 18446744073709551616 is 2 to the power of 64, one more than an unsigned 64-bit integer can
  // hold.
  std::string doc = doc_with(R"("export_options":{"nle":"fcp","flags":{}},"hero_quotes":[{"q":"x","n":18446744073709551616}])");
  doc.replace(doc.find(R"("short_code":"SC",)"), 18, R"("short_code":"SC",)" + held);
  EXPECT_TRUE(both(doc));
  EXPECT_TRUE(both(doc_with("", file_with(R"("track_audition":{"y":1,"x":[2.0,0.1]})"))));
  // Each text is broken inside a held value: an array never closed, a number with a leading zero,
  // an unknown escape, a number too large for a double. Keeping a value as text must not let it
  // pass without these checks.
  for (const std::string bad : {R"("export_options":{"a":1,"a":[})", R"("subject_order":[{"k":01}])",
                                R"("excluded_segments":[{"k":"\x"}])", R"("hero_quotes":[1e999])"})
    EXPECT_FALSE(both(doc_with(bad))) << bad;
}

}  // namespace
}  // namespace tobrel::project
